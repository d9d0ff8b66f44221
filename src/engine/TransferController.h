#pragma once

#include "engine/ProgramPunch.h"
#include "engine/ProgramReceiver.h"
#include "engine/TransferCommands.h"

#include <QMetaObject>

class CommPort;
class Panel;
class PortControl;

// The program transfer of one panel: the transfer commands, the receiver and the punch, with
// the port's receive event bound to the receiver for as long as this object lives.
class TransferController {
public:
    TransferController(CommPort& comm, PortControl& port, Panel& panel);
    ~TransferController();
    TransferController(const TransferController&) = delete;
    TransferController& operator=(const TransferController&) = delete;

    TransferCommands& commands() { return m_commands; }
    ProgramReceiver& receiver() { return m_receiver; }
    ProgramPunch& punch() { return m_punch; }

private:
    TransferCommands m_commands;
    ProgramReceiver m_receiver;
    ProgramPunch m_punch;
    QMetaObject::Connection m_rxConnection;
};
