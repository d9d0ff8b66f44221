#include "engine/TransferController.h"

#include "device/CommPort.h"

TransferController::TransferController(CommPort& comm, PortControl& port, Panel& panel)
    : m_commands(comm, port, panel), m_receiver(comm, panel, m_commands),
      m_punch(comm, port, panel, m_commands) {
    m_rxConnection = QObject::connect(&comm, &CommPort::RxChar, &comm,
                                      [this](int count) { m_receiver.Comm1RxChar(count); });
}

TransferController::~TransferController() {
    QObject::disconnect(m_rxConnection);
}
