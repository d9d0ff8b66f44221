#include "engine/PortControl.h"

#include "engine/Panel.h"
#include "device/CommPort.h"
#include "device/PortNumberText.h"
#include "engine/TransferState.h"

#include <QLocale>
#include <cerrno>
#include <cstring>

namespace {

constexpr int kLowestPort = 1;
constexpr int kHighestPort = 255;

const QString kXonXoff = QStringLiteral("Xon/Xoff");

// The system's message without the trailing blanks, line ends and full stops it may carry.
QString TrimmedMessage(const QString& message) {
    QString text = message;
    while (!text.isEmpty() && (text.back().isSpace() || text.back() == QLatin1Char('.')))
        text.chop(1);
    return text;
}

bool IsPermissionError(const QString& message) {
    return message == QString::fromLocal8Bit(std::strerror(EACCES));
}

// The number a pick list entry shows, or `none` when nothing is selected. A text that is no
// number counts as 0, which no setter takes.
int SelectedNumber(const Panel& panel, PickList list, int none) {
    const QString text = panel.selectedItemText(list);
    if (text.isEmpty())
        return none;
    bool ok = false;
    const int value = QLocale::c().toInt(text.trimmed(), &ok);
    return ok ? value : 0;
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

// The port label after a failed open.
QString OpenFailureText(int portNumber, const QString& systemMessage) {
    const QString message = TrimmedMessage(systemMessage);
    QString text = QStringLiteral("Cannot open COM") + QString::number(portNumber) +
                   QLatin1Char(' ') + message;
    if (IsPermissionError(message))
        text += QStringLiteral(" (the user needs the dialout group)");
    return text;
}

// The port label after the device vanished while open.
QString DeviceLostText(int portNumber, const QString& systemMessage) {
    return QStringLiteral("COM") + QString::number(portNumber) + QStringLiteral(" lost: ") +
           TrimmedMessage(systemMessage);
}

} // namespace

PortControl::PortControl(CommPort& comm, Panel& panel) : m_comm(comm), m_panel(panel) {
    m_lostConnection = QObject::connect(&m_comm, &CommPort::DeviceLost, &m_comm,
                                        [this](const QString& message) { onDeviceLost(message); });
}

PortControl::~PortControl() {
    QObject::disconnect(m_lostConnection);
}

void PortControl::OpenPort() {
    if (m_comm.Active())
        return;
    if (!m_comm.Open())
        m_panel.setPortLabel(OpenFailureText(m_comm.PortNum(), m_comm.lastError()));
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
    ClosePort();
    if (n < kLowestPort || n > kHighestPort)
        n = kLowestPort;
    SetPortNumber(n);
    OpenPort();
    if (m_comm.Active())
        m_panel.setPortLabel(QString::number(n));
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

void PortControl::ApplyPortSettings() {
    SetPortBaud(SelectedNumber(m_panel, PickList::Baud, 2400));
    SetPortDataBits(SelectedNumber(m_panel, PickList::DataBits, 8));
    SetPortStopBits(SelectedNumber(m_panel, PickList::StopBits, 1));
    SetPortParity(m_panel.selectedItemText(PickList::Parity));
    Transfer.FormatType = m_panel.selectedIndex(PickList::Format);
    const QString mode = m_panel.selectedItemText(PickList::Mode);
    if (mode == kXonXoff) {
        applyFlowControlOff(false);
        Transfer.HardwareHandshake = 0;
        SetRtsLine(m_panel.isTicked(Option::CtsAlways));
        SetDtrLine(m_panel.isTicked(Option::DtrAlways));
    } else {
        applyFlowControlOff(true);
        Transfer.HardwareHandshake = 1;
    }
}

// The device never does flow control; the program drives the handshakes itself.
void PortControl::applyFlowControlOff(bool includingRts) {
    FlowControlSettings& flow = m_comm.FlowControl();
    flow.OutCtsFlow = false;
    flow.OutDsrFlow = false;
    flow.ControlDtr = DtrControl::Disabled;
    if (includingRts)
        flow.ControlRts = RtsControl::Disabled;
    flow.XonXoffOut = false;
    flow.XonXoffIn = false;
}

void PortControl::SetRtsLine(bool on) {
    m_comm.SetRTS(on);
    m_panel.setLamp(Lamp::Cts, on);
}

void PortControl::SetDtrLine(bool on) {
    m_comm.SetDTR(on);
    m_panel.setLamp(Lamp::Dtr, on);
}

bool PortControl::CommWriteChar(unsigned char b) {
    return m_comm.WriteChar(b);
}

void PortControl::ShowPortStatus() {
    const QString text = QStringLiteral("Com:") + QString::number(m_applied.PortNumber) +
                         QStringLiteral(", Baud:") + QString::number(m_applied.BaudRate) +
                         QStringLiteral(", Databits:") + QString::number(m_applied.DataBits) +
                         QStringLiteral(", Stopbits:") + QString::number(m_applied.StopBits) +
                         QStringLiteral(", Parity:") + m_applied.Parity +
                         QStringLiteral(", Flow:") + m_panel.selectedItemText(PickList::Mode) +
                         QStringLiteral(", Format:") + FormatName(Transfer.FormatType);
    m_panel.setStatusText(text);
}

void PortControl::CommPortComboChange() {
    if (!Transfer.StartupDone)
        return;
    const std::optional<int> n = SelectedPortNumber();
    if (!n) {
        m_panel.setPortLabel(QStringLiteral("Not a port number: ") +
                             m_panel.editText(PickList::CommPort));
        return;
    }
    SwitchPort(*n);
    ShowPortStatus();
}

std::optional<int> PortControl::SelectedPortNumber() const {
    const QString text = m_panel.editText(PickList::CommPort);
    if (text.isEmpty())
        return kLowestPort;
    return PortNumberFromText(text);
}

// The device is already closed; the program memory and the transfer state stay as they are.
void PortControl::onDeviceLost(const QString& message) {
    m_panel.setPortLabel(DeviceLostText(m_comm.PortNum(), message));
}
