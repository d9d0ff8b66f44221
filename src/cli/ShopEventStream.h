#pragma once

#include "cli/ShopMachineStatus.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>

class QTcpSocket;
class ShopMachine;

// The shop's live event stream (Server-Sent Events): a client first gets every machine, then at
// most kBatchesPerSecond messages a second, each carrying every machine whose status
// (ShopMachineStatus) changed since the last one; fewer where a message takes long to build (a
// thousand machines that all change): the pause before the next is at least kPauseTimesCost
// times what the last one took, so the stream takes at most a twentieth of the shop's thread:
//   event: machines
//   data: {"machines": [{...}, ...]}
// The machines are looked at only while a client listens. A client that does not take what it
// is sent (more than kMaxPendingBytes waiting) is dropped, so memory stays bounded.
class ShopEventStream : public QObject {
    Q_OBJECT
public:
    static constexpr int kBatchesPerSecond = 10;
    static constexpr int kPauseTimesCost = 20;
    static constexpr qint64 kMaxPendingBytes = 8 * 1024 * 1024;

    using MachineList = std::function<QList<ShopMachine*>()>;

    explicit ShopEventStream(MachineList machines, QObject* parent = nullptr);
    ~ShopEventStream() override;

    // The socket's response headers have been written; the stream's messages follow on it.
    void addClient(QTcpSocket* socket);
    int clientCount() const;

private:
    void publish();
    void publishChanges();
    void send(QTcpSocket* socket, const QByteArray& message);
    QByteArray message(const QList<ShopMachineStatus>& statuses) const;

    MachineList m_machines;
    QList<QPointer<QTcpSocket>> m_clients;
    QHash<QString, ShopMachineStatus> m_published;
    QTimer m_batchTimer;
};
