#pragma once

#include <QMetaObject>
#include <QString>
#include <optional>

class CommPort;
class PortControlContext;

// The last value passed to each port setter, accepted or not; shown in the status line.
struct AppliedPortSettings {
    int PortNumber = 0;
    int BaudRate = 0;
    int DataBits = 0;
    int StopBits = 0;
    QString Parity;
};

// The port operations of a control: opening, switching, line parameters, RTS/DTR with their
// lamps, single signal bytes, and the port label and status line texts.
class PortControl {
public:
    PortControl(CommPort& comm, PortControlContext& context);
    PortControl(const PortControl&) = delete;
    PortControl& operator=(const PortControl&) = delete;

    void OpenPort();
    void ClosePort();
    void SetPortNumber(int n);
    void SwitchPort(int n);
    // Moves to a device given by its path, showing number as its COM number (0: none).
    void SwitchToDevice(const QString& path, int number);
    bool PortIsOpen() const;
    void SetPortBaud(int n);
    void SetPortDataBits(int n);
    void SetPortStopBits(int n);
    void SetPortParity(const QString& parity);
    void ApplyPortSettings();
    void SetRtsLine(bool on);
    void SetDtrLine(bool on); // DTROnButtonClick / DTROffButtonClick
    // Writes one signal byte; nothing (false) while the port has no peer.
    bool CommWriteChar(unsigned char b);
    void ShowPortStatus();

    // The port list's change handler. The text is a port list
    // entry or a number ("33= ( /dev/ttyUSB0 )", "7"), "COM7", or a device path, which opens
    // that device and shows the COM number [Ports] or the fixed rule gives it; a text that names
    // no port changes nothing and says "Not a port number: <text>" in the port label.
    void CommPortComboChange(const QString& portListText);
    // The port a port list text names (an empty text names port 1); nothing when it names none.
    static std::optional<int> SelectedPortNumber(const QString& portListText);

    const AppliedPortSettings& applied() const { return m_applied; }
    // The port as the port label names it: "COM7", or the device path when it has no number.
    QString portName() const;

    // The port label of an open port: its number (or path), and for a network endpoint what it
    // is doing ("40 tcp-listen:127.0.0.1:4001, waiting for a host").
    void ShowOpened();
    // The port label after the device vanished while open.
    void ShowDeviceLost(const QString& message);
    // The port label while the control waits for the vanished device to return.
    void ShowWaitingForDevice();

private:
    CommPort& m_comm;
    PortControlContext& m_context;
    AppliedPortSettings m_applied;
};
