#pragma once

#include <QMetaObject>
#include <QString>
#include <optional>

class CommPort;
class Panel;

// The last value passed to each port setter, accepted or not; shown in the status line.
struct AppliedPortSettings {
    int PortNumber = 0;
    int BaudRate = 0;
    int DataBits = 0;
    int StopBits = 0;
    QString Parity;
};

// The port operations of the panel: opening, switching, line parameters, RTS/DTR with their
// lamps, single signal bytes, and the port label and status line texts.
class PortControl {
public:
    PortControl(CommPort& comm, Panel& panel);
    ~PortControl();
    PortControl(const PortControl&) = delete;
    PortControl& operator=(const PortControl&) = delete;

    void OpenPort();
    void ClosePort();
    void SetPortNumber(int n);
    void SwitchPort(int n);
    bool PortIsOpen() const;
    void SetPortBaud(int n);
    void SetPortDataBits(int n);
    void SetPortStopBits(int n);
    void SetPortParity(const QString& parity);
    void ApplyPortSettings();
    void SetRtsLine(bool on);
    void SetDtrLine(bool on);  // DTROnButtonClick / DTROffButtonClick
    bool CommWriteChar(unsigned char b);
    void ShowPortStatus();

    // The port list's change handler: switches only after start-up; a text that names no port
    // changes nothing and says so in the port label.
    void CommPortComboChange();
    std::optional<int> SelectedPortNumber() const;  // nothing when the text names no port

    const AppliedPortSettings& applied() const { return m_applied; }
    CommPort& comm() { return m_comm; }

private:
    void onDeviceLost(const QString& message);
    void applyFlowControlOff(bool includingRts);

    CommPort& m_comm;
    Panel& m_panel;
    AppliedPortSettings m_applied;
    QMetaObject::Connection m_lostConnection;
};
