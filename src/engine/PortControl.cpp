#include "engine/PortControl.h"

#include "device/naming/PortName.h"
#include "device/naming/PortNumberText.h"
#include "device/port/CommPort.h"
#include "device/serial/DeviceAccessHint.h"
#include "engine/PortControlContext.h"

#include <QFile>
#include <QLocale>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

constexpr int kLowestPort = 1;
constexpr int kHighestPort = 255;

// The system's message without the trailing blanks, line ends and full stops it may carry.
QString TrimmedMessage(const QString& message) {
    QString text = message;
    while (!text.isEmpty() && (text.back().isSpace() || text.back() == QLatin1Char('.')))
        text.chop(1);
    return text;
}

QString FormatName(int formatType) {
    switch (formatType) {
    case 0:
        return QStringLiteral("ASCII");
    case 1:
        return QStringLiteral("ISO");
    case 2:
        return QStringLiteral("EIA");
    default:
        return QString();
    }
}

} // namespace

PortControl::PortControl(CommPort& comm, PortControlContext& context)
    : m_comm(comm), m_context(context) {}

QString PortControl::portName() const {
    if (m_comm.PortNum() > 0 || m_comm.DevicePath().isEmpty())
        return QStringLiteral("COM") + QString::number(m_comm.PortNum());
    return m_comm.DevicePath();
}

void PortControl::OpenPort() {
    if (m_comm.Active())
        return;
    if (m_comm.Open()) {
        // Whatever the label said before (a lost device, a failed open) is over.
        ShowOpened();
        m_context.portOpened();
        return;
    }
    const QString message = TrimmedMessage(m_comm.lastError());
    QString text;
    if (m_comm.busyProcessId() > 0) {
        // Another program (or another Kavro) holds the device: that is no permission problem.
        text = portName();
        const QString path = m_comm.resolvedPath();
        if (!path.isEmpty() && path != text)
            text += QStringLiteral(" (") + path + QLatin1Char(')');
        text += QStringLiteral(" is in use by process ") + QString::number(m_comm.busyProcessId());
    } else {
        text = QStringLiteral("Cannot open ") + portName() + QLatin1Char(' ') + message;
        const QString hint = DeviceAccessHint::forDevice(m_comm.resolvedPath());
        if (!hint.isEmpty())
            text += QStringLiteral(" (") + hint + QLatin1Char(')');
    }
    m_context.showPortLabel(text);
}

void PortControl::ClosePort() {
    if (!m_comm.Active())
        return;
    m_comm.PurgeReadWrite();
    m_comm.Close();
}

void PortControl::SetPortNumber(int n) {
    m_comm.SetPortNum(n);
    m_applied.PortNumber = n;
}

void PortControl::SwitchPort(int n) {
    m_context.portSwitching();
    ClosePort();
    if (n < kLowestPort || n > kHighestPort)
        n = kLowestPort;
    m_comm.SetDevicePath(QString());
    SetPortNumber(n);
    OpenPort();
}

void PortControl::SwitchToDevice(const QString& path, int number) {
    m_context.portSwitching();
    ClosePort();
    m_comm.SetDevicePath(path);
    SetPortNumber(number);
    OpenPort();
}

void PortControl::ShowOpened() {
    if (!m_comm.Active())
        return;
    const int n = m_comm.PortNum();
    const QString endpoint = m_comm.EndpointState();
    if (!endpoint.isEmpty())
        m_context.showPortLabel(n > 0 ? QString::number(n) + QLatin1Char(' ') + endpoint
                                      : endpoint);
    else
        m_context.showPortLabel(n > 0 ? QString::number(n) : m_comm.DevicePath());
}

bool PortControl::PortIsOpen() const {
    return m_comm.Active();
}

void PortControl::SetPortBaud(int n) {
    static constexpr int kBaudTable[] = {1200, 2400, 4800, 9600, 14400, 19200, 38400, 115200};
    for (int baud : kBaudTable) {
        if (baud == n)
            m_comm.SetBaudrate(baud);
    }
    m_applied.BaudRate = n;
}

void PortControl::SetPortDataBits(int n) {
    if (n == 7 || n == 8)
        m_comm.SetDatabits(n);
    m_applied.DataBits = n;
}

void PortControl::SetPortStopBits(int n) {
    if (n == 1 || n == 2)
        m_comm.SetStopbits(n);
    m_applied.StopBits = n;
}

void PortControl::SetPortParity(const QString& parity) {
    if (parity == QLatin1String("Even"))
        m_comm.SetParity(SerialParity::Even);
    else if (parity == QLatin1String("Odd"))
        m_comm.SetParity(SerialParity::Odd);
    else if (parity == QLatin1String("None"))
        m_comm.SetParity(SerialParity::None);
    m_applied.Parity = parity;
}

// The device never does flow control of its own (it is opened without any); the control drives
// both handshakes itself, so applying the settings only sets the line parameters and, with
// Xon/Xoff, RTS and DTR by the two "Always On" boxes.
void PortControl::ApplyPortSettings() {
    const ControlSettings& s = m_context.settings();
    SetPortBaud(s.lineBaudRate());
    SetPortDataBits(s.lineDataBits());
    SetPortStopBits(s.lineStopBits());
    SetPortParity(SettingsText::parity(s.parity));
    if (s.handshake == Handshake::XonXoff) {
        SetRtsLine(s.ctsAlways);
        SetDtrLine(s.dtrAlways);
    }
}

void PortControl::SetRtsLine(bool on) {
    m_comm.SetRTS(on);
    m_context.showLamp(Lamp::Cts, on);
}

void PortControl::SetDtrLine(bool on) {
    m_comm.SetDTR(on);
    m_context.showLamp(Lamp::Dtr, on);
}

bool PortControl::CommWriteChar(unsigned char b) {
    // A network endpoint without its host would only count the byte as lost.
    const bool written = m_comm.HasPeer() && m_comm.WriteChar(b);
    if (written)
        m_context.countSignalSent(b);
    return written;
}

void PortControl::ShowPortStatus() {
    const QString text =
        QStringLiteral("Com:") + QString::number(m_applied.PortNumber) + QStringLiteral(", Baud:") +
        QString::number(m_applied.BaudRate) + QStringLiteral(", Databits:") +
        QString::number(m_applied.DataBits) + QStringLiteral(", Stopbits:") +
        QString::number(m_applied.StopBits) + QStringLiteral(", Parity:") + m_applied.Parity +
        QStringLiteral(", Flow:") + SettingsText::handshake(m_context.settings().handshake) +
        QStringLiteral(", Format:") + FormatName(m_context.formatType());
    m_context.showStatus(text);
}

void PortControl::CommPortComboChange(const QString& portListText) {
    if (const std::optional<int> n = SelectedPortNumber(portListText)) {
        SwitchPort(*n);
        ShowPortStatus();
        return;
    }
    const std::optional<PortChoice> port = ParsePortName(portListText, m_context.configuredPorts());
    if (!port) {
        m_context.showPortLabel(QStringLiteral("Not a port number: ") + portListText);
        return;
    }
    if (port->path.isEmpty())
        SwitchPort(port->number);
    else
        SwitchToDevice(port->path, port->number);
    ShowPortStatus();
}

std::optional<int> PortControl::SelectedPortNumber(const QString& portListText) {
    if (portListText.isEmpty())
        return kLowestPort;
    return PortNumberFromText(portListText);
}

// The device is already closed; the program memory and the transfer state stay as they are.
void PortControl::ShowDeviceLost(const QString& message) {
    m_context.showPortLabel(portName() + QStringLiteral(" lost: ") + TrimmedMessage(message));
}

void PortControl::ShowWaitingForDevice() {
    m_context.showPortLabel(portName() + QStringLiteral(" lost, waiting for it to return"));
}
