#pragma once

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QHash>
#include <QHttpServerResponder>
#include <QList>
#include <QString>
#include <functional>

class QTcpServer;
class ShopEventStream;
class ShopMachine;

// The shop's HTTP API and its dashboard (kavro-cli shop --http), on Qt's HTTP server:
//   GET  /                                   the dashboard (a page inside the program)
//   GET  /api/machines                       every machine's status (ShopMachineStatus)
//   GET  /api/machines/{name}                one machine's
//   POST /api/machines/{name}/read|punch|reset|delete            its keys (ShopMachineKeys)
//   POST /api/machines/{name}/power-off|unplug?seconds=T         its port away for T seconds
//   GET  /api/machines/{name}/program        the program memory as a program file
//   PUT  /api/machines/{name}/program        a program file into the program memory
//   GET  /api/machines/{name}/wire?since=N   its wire log's rows (ShopWireLog)
//   GET  /api/events                         the live stream (ShopEventStream)
// Every answer but the page and the stream is JSON; an error is {"error": "..."} with 400 (a
// bad parameter), 401 (no or a wrong token), 404 (no such machine or path), 405 (the path takes
// other methods: Allow names them), 409 (the machine's state refuses it), 413 (a program over
// the machine's MaxProgramMB). With a token every request must carry "Authorization: Bearer
// TOKEN", or the cookie a browser gets once at /?token=TOKEN (HttpOnly, SameSite=Strict).
// Everything runs on the event loop's thread; nothing waits.
class ShopHttpApi : public QAbstractHttpServer {
    Q_OBJECT
public:
    using MachineList = std::function<QList<ShopMachine*>()>;

    explicit ShopHttpApi(MachineList machines, QObject* parent = nullptr);
    ~ShopHttpApi() override;

    // Empty: no token is asked for.
    void setToken(const QByteArray& token) { m_token = token; }
    // Listens on address ("" or "localhost": 127.0.0.1) and port (0: any free one); false with
    // the reason when it cannot.
    bool listenOn(const QString& address, quint16 port, QString* error);
    // "http://127.0.0.1:8080/" once listening.
    QString url() const;

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    using Status = QHttpServerResponder::StatusCode;
    struct Reply {
        Status status = Status::Ok;
        QByteArray body;
        QByteArray contentType = "application/json";
        QList<std::pair<QByteArray, QByteArray>> headers;
    };

    bool authorized(const QHttpServerRequest& request) const;
    bool signIn(const QHttpServerRequest& request, QTcpSocket* socket);
    Reply route(const QHttpServerRequest& request, QTcpSocket* socket, bool* streaming);
    Reply machineRoute(const QHttpServerRequest& request, ShopMachine& machine,
                       const QString& what);
    Reply programPut(const QHttpServerRequest& request, ShopMachine& machine);
    Reply programGet(const ShopMachine& machine) const;
    Reply portAway(const QHttpServerRequest& request, ShopMachine& machine, bool powerOff);
    Reply page(const QString& file, const QByteArray& contentType) const;
    ShopMachine* machineNamed(const QString& name);
    void startStream(const QHttpServerRequest& request, QTcpSocket* socket);
    static void write(const QHttpServerRequest& request, QTcpSocket* socket, const Reply& reply);
    static Reply json(const QJsonObject& object, Status status = Status::Ok);
    static Reply error(Status status, const QString& message);
    static Reply methodNotAllowed(const QByteArray& allowed);

    MachineList m_machines;
    QHash<QString, ShopMachine*> m_byName;
    QByteArray m_token;
    QTcpServer* m_server = nullptr;      // given to the HTTP server, which owns it
    ShopEventStream* m_stream = nullptr; // a child
};
