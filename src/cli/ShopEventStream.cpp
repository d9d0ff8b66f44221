#include "cli/ShopEventStream.h"

#include "cli/ShopMachine.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpSocket>

ShopEventStream::ShopEventStream(MachineList machines, QObject* parent)
    : QObject(parent), m_machines(std::move(machines)) {
    m_batchTimer.setInterval(1000 / kBatchesPerSecond);
    connect(&m_batchTimer, &QTimer::timeout, this, &ShopEventStream::publish);
}

ShopEventStream::~ShopEventStream() = default;

int ShopEventStream::clientCount() const {
    int n = 0;
    for (const QPointer<QTcpSocket>& socket : m_clients)
        n += socket ? 1 : 0;
    return n;
}

void ShopEventStream::addClient(QTcpSocket* socket) {
    QList<ShopMachineStatus> all;
    // The others keep getting what changed since their last message; a machine none of them
    // has seen yet counts as seen from now on.
    for (const ShopMachine* machine : m_machines()) {
        ShopMachineStatus status = ShopMachineStatus::of(*machine);
        if (!m_published.contains(status.name))
            m_published.insert(status.name, status);
        all.append(std::move(status));
    }
    m_clients.append(QPointer<QTcpSocket>(socket));
    send(socket, message(all));
    if (!m_batchTimer.isActive())
        m_batchTimer.start();
}

void ShopEventStream::publish() {
    m_clients.removeAll(QPointer<QTcpSocket>());
    if (m_clients.isEmpty()) {
        m_batchTimer.stop();
        return;
    }
    QElapsedTimer took;
    took.start();
    publishChanges();
    // A thousand machines that all change make a message of some 500 KB, which takes tens of
    // milliseconds to build: the next one waits kPauseTimesCost as long, so the stream never
    // holds the shop's thread for more than a small share of its time.
    const qint64 pauseMs = took.elapsed() * kPauseTimesCost;
    m_batchTimer.setInterval(int(qBound(qint64(1000 / kBatchesPerSecond), pauseMs, qint64(10000))));
}

void ShopEventStream::publishChanges() {
    QList<ShopMachineStatus> changed;
    for (const ShopMachine* machine : m_machines()) {
        ShopMachineStatus status = ShopMachineStatus::of(*machine);
        auto it = m_published.find(status.name);
        if (it != m_published.end() && *it == status)
            continue;
        m_published.insert(status.name, status);
        changed.append(std::move(status));
    }
    if (changed.isEmpty())
        return;
    const QByteArray bytes = message(changed);
    const QList<QPointer<QTcpSocket>> clients = m_clients;
    for (const QPointer<QTcpSocket>& socket : clients) {
        if (socket)
            send(socket, bytes);
    }
}

void ShopEventStream::send(QTcpSocket* socket, const QByteArray& message) {
    if (socket->state() != QAbstractSocket::ConnectedState) {
        m_clients.removeAll(QPointer<QTcpSocket>(socket));
        return;
    }
    if (socket->bytesToWrite() > kMaxPendingBytes) {
        m_clients.removeAll(QPointer<QTcpSocket>(socket));
        socket->abort();
        return;
    }
    socket->write(message);
}

QByteArray ShopEventStream::message(const QList<ShopMachineStatus>& statuses) const {
    QJsonArray machines;
    for (const ShopMachineStatus& status : statuses)
        machines.append(status.json());
    return QByteArrayLiteral("event: machines\ndata: ") +
           QJsonDocument(QJsonObject{{QStringLiteral("machines"), machines}})
               .toJson(QJsonDocument::Compact) +
           QByteArrayLiteral("\n\n");
}
