#include "cli/ShopHttpApi.h"

#include "cli/ShopEventStream.h"
#include "cli/ShopMachine.h"
#include "cli/ShopMachineKeys.h"
#include "cli/ShopMachineStatus.h"
#include "cli/ShopWireLog.h"
#include "engine/ControlEngine.h"
#include "tape/ProgramFile.h"

#include <QFile>
#include <QHostAddress>
#include <QHttpServerRequest>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>
#include <cmath>

namespace {

using Method = QHttpServerRequest::Method;

// The longest a port may be away through the API: a day.
constexpr double kMaxAwaySeconds = 86400;

// Compares in a time that does not depend on where the two differ.
bool SameBytes(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// The cookie a browser gets at /?token=TOKEN and sends with every request after it.
constexpr char kTokenCookie[] = "kavro-token";

// The value of cookie name in a Cookie header (empty: none).
QByteArray CookieValue(const QByteArray& header, const QByteArray& name) {
    for (const QByteArray& part : header.split(';')) {
        const QByteArray pair = part.trimmed();
        if (pair.startsWith(name + '='))
            return QByteArray::fromPercentEncoding(pair.mid(name.size() + 1));
    }
    return {};
}

QStringList PathSegments(const QUrl& url) {
    QStringList segments;
    const QList<QByteArray> parts = url.path(QUrl::FullyEncoded).toLatin1().split('/');
    for (const QByteArray& part : parts) {
        if (!part.isEmpty())
            segments.append(QUrl::fromPercentEncoding(part));
    }
    return segments;
}

bool HasLatin1Only(const QStringList& lines) {
    for (const QString& line : lines) {
        for (const QChar c : line) {
            if (c.unicode() > 0xFF)
                return false;
        }
    }
    return true;
}

} // namespace

ShopHttpApi::ShopHttpApi(MachineList machines, QObject* parent)
    : QAbstractHttpServer(parent), m_machines(std::move(machines)),
      m_stream(new ShopEventStream(m_machines, this)) {}

ShopHttpApi::~ShopHttpApi() = default;

bool ShopHttpApi::listenOn(const QString& address, quint16 port, QString* error) {
    const QHostAddress host = address.isEmpty() || address == QLatin1String("localhost")
                                  ? QHostAddress(QHostAddress::LocalHost)
                                  : QHostAddress(address);
    auto* server = new QTcpServer(this);
    if (!server->listen(host, port)) {
        if (error)
            *error = QStringLiteral("cannot listen on %1:%2: %3")
                         .arg(host.toString())
                         .arg(port)
                         .arg(server->errorString());
        delete server;
        return false;
    }
    m_server = server;
    bind(server);
    return true;
}

QString ShopHttpApi::url() const {
    if (!m_server)
        return QString();
    const QHostAddress host = m_server->serverAddress();
    const QString hostText = host.protocol() == QAbstractSocket::IPv6Protocol
                                 ? QStringLiteral("[%1]").arg(host.toString())
                                 : host.toString();
    return QStringLiteral("http://%1:%2/").arg(hostText).arg(m_server->serverPort());
}

bool ShopHttpApi::authorized(const QHttpServerRequest& request) const {
    if (m_token.isEmpty())
        return true;
    const QByteArray given = request.value(QByteArrayLiteral("authorization")).trimmed();
    if (!given.isEmpty())
        return SameBytes(given, QByteArrayLiteral("Bearer ") + m_token);
    const QByteArray cookie =
        CookieValue(request.value(QByteArrayLiteral("cookie")), QByteArray(kTokenCookie));
    return !cookie.isEmpty() && SameBytes(cookie, m_token);
}

// GET /?token=TOKEN: a browser, which cannot add a header to a page or an event stream, gets the
// token as a cookie (HttpOnly, only for this site's own requests) and goes on to the dashboard.
bool ShopHttpApi::signIn(const QHttpServerRequest& request, QTcpSocket* socket) {
    const QUrlQuery query(request.url());
    if (m_token.isEmpty() || request.method() != Method::Get ||
        !query.hasQueryItem(QStringLiteral("token")) || !PathSegments(request.url()).isEmpty())
        return false;
    const QByteArray given = query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded).toUtf8();
    if (!SameBytes(given, m_token)) {
        write(request, socket,
              error(Status::Unauthorized, QStringLiteral("that is not the shop's token")));
        return true;
    }
    Reply reply;
    reply.status = Status::SeeOther;
    reply.contentType = "text/plain; charset=utf-8";
    reply.body = "signed in: on to /\n";
    reply.headers.append({QByteArrayLiteral("Location"), QByteArrayLiteral("/")});
    reply.headers.append({QByteArrayLiteral("Set-Cookie"),
                          QByteArray(kTokenCookie) + '=' + m_token.toPercentEncoding() +
                              "; Path=/; HttpOnly; SameSite=Strict"});
    reply.headers.append({QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-store")});
    write(request, socket, reply);
    return true;
}

bool ShopHttpApi::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    if (signIn(request, socket))
        return true;
    if (!authorized(request)) {
        Reply reply = error(Status::Unauthorized,
                            QStringLiteral("a valid bearer token is needed (a browser: open "
                                           "/?token=TOKEN once)"));
        reply.headers.append({QByteArrayLiteral("WWW-Authenticate"), QByteArrayLiteral("Bearer")});
        write(request, socket, reply);
        return true;
    }
    bool streaming = false;
    const Reply reply = route(request, socket, &streaming);
    if (!streaming)
        write(request, socket, reply);
    return true;
}

void ShopHttpApi::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) {
    write(request, socket, error(Status::NotFound, QStringLiteral("no such path")));
}

ShopHttpApi::Reply ShopHttpApi::route(const QHttpServerRequest& request, QTcpSocket* socket,
                                      bool* streaming) {
    const QStringList path = PathSegments(request.url());
    const Method method = request.method();
    // The dashboard.
    if (path.isEmpty() || (path.size() == 1 && path[0] == QLatin1String("index.html"))) {
        if (method != Method::Get)
            return methodNotAllowed("GET");
        return page(QStringLiteral("index.html"), "text/html; charset=utf-8");
    }
    if (path.size() == 1 && path[0] == QLatin1String("dashboard.js")) {
        if (method != Method::Get)
            return methodNotAllowed("GET");
        return page(path[0], "text/javascript; charset=utf-8");
    }
    if (path.size() == 1 && path[0] == QLatin1String("dashboard.css")) {
        if (method != Method::Get)
            return methodNotAllowed("GET");
        return page(path[0], "text/css; charset=utf-8");
    }
    if (path.size() < 2 || path[0] != QLatin1String("api"))
        return error(Status::NotFound, QStringLiteral("no such path"));
    if (path.size() == 2 && path[1] == QLatin1String("events")) {
        if (method != Method::Get)
            return methodNotAllowed("GET");
        *streaming = true;
        startStream(request, socket);
        return Reply();
    }
    if (path[1] != QLatin1String("machines") || path.size() > 4)
        return error(Status::NotFound, QStringLiteral("no such path"));
    if (path.size() == 2) {
        if (method != Method::Get)
            return methodNotAllowed("GET");
        QJsonArray machines;
        for (const ShopMachine* machine : m_machines())
            machines.append(ShopMachineStatus::of(*machine).json());
        return json(QJsonObject{{QStringLiteral("machines"), machines}});
    }
    ShopMachine* machine = machineNamed(path[2]);
    if (!machine)
        return error(Status::NotFound, QStringLiteral("no machine named '%1'").arg(path[2]));
    if (path.size() == 3) {
        if (method != Method::Get)
            return methodNotAllowed("GET");
        return json(ShopMachineStatus::of(*machine).json());
    }
    return machineRoute(request, *machine, path[3]);
}

ShopHttpApi::Reply ShopHttpApi::machineRoute(const QHttpServerRequest& request,
                                             ShopMachine& machine, const QString& what) {
    const Method method = request.method();
    if (const std::optional<ShopMachineKeys::Key> key = ShopMachineKeys::named(what)) {
        if (method != Method::Post)
            return methodNotAllowed("POST");
        const QString refused = ShopMachineKeys::press(machine, *key);
        if (!refused.isEmpty())
            return error(Status::Conflict, refused);
        return json(ShopMachineStatus::of(machine).json());
    }
    if (what == QLatin1String("power-off") || what == QLatin1String("unplug")) {
        if (method != Method::Post)
            return methodNotAllowed("POST");
        return portAway(request, machine, what == QLatin1String("power-off"));
    }
    if (what == QLatin1String("program")) {
        if (method == Method::Get)
            return programGet(machine);
        if (method == Method::Put)
            return programPut(request, machine);
        return methodNotAllowed("GET, PUT");
    }
    if (what == QLatin1String("wire")) {
        if (method != Method::Get)
            return methodNotAllowed("GET");
        qint64 since = 0;
        const QUrlQuery query = request.query();
        if (query.hasQueryItem(QStringLiteral("since"))) {
            bool ok = false;
            since = query.queryItemValue(QStringLiteral("since")).toLongLong(&ok);
            if (!ok || since < 0)
                return error(Status::BadRequest,
                             QStringLiteral("since: '%1' is no event number (0 or more)")
                                 .arg(query.queryItemValue(QStringLiteral("since"))));
        }
        return json(ShopWireLog::json(machine.engine().recorder(), since));
    }
    return error(Status::NotFound, QStringLiteral("no such path"));
}

ShopHttpApi::Reply ShopHttpApi::portAway(const QHttpServerRequest& request, ShopMachine& machine,
                                         bool powerOff) {
    const QUrlQuery query = request.query();
    const QString text = query.queryItemValue(QStringLiteral("seconds"));
    bool ok = false;
    const double seconds = QLocale::c().toDouble(text, &ok);
    if (!ok || !std::isfinite(seconds) || seconds <= 0 || seconds > kMaxAwaySeconds)
        return error(Status::BadRequest,
                     QStringLiteral("seconds: '%1' is not allowed; allowed: above 0, at most %2")
                         .arg(text)
                         .arg(kMaxAwaySeconds));
    const QString refused = ShopMachineKeys::refusal(machine);
    if (!refused.isEmpty())
        return error(Status::Conflict, refused);
    const qint64 ms = std::max<qint64>(1, std::llround(seconds * 1000));
    if (powerOff)
        machine.powerOff(ms);
    else
        machine.unplug(ms);
    return json(ShopMachineStatus::of(machine).json());
}

ShopHttpApi::Reply ShopHttpApi::programGet(const ShopMachine& machine) const {
    const QStringList lines = machine.engine().programMemory().lines();
    // A program file as the window saves one: Latin-1 (the tape's bytes as they are) unless a
    // line holds a character beyond it.
    if (HasLatin1Only(lines)) {
        Reply reply;
        reply.body = EncodeProgramFile(lines, ProgramEncoding::Latin1);
        reply.contentType = "text/plain; charset=iso-8859-1";
        return reply;
    }
    Reply reply;
    reply.body = EncodeProgramFile(lines, ProgramEncoding::Utf8);
    reply.contentType = "text/plain; charset=utf-8";
    return reply;
}

ShopHttpApi::Reply ShopHttpApi::programPut(const QHttpServerRequest& request,
                                           ShopMachine& machine) {
    const qint64 limit = machine.engine().settings().maxProgramBytes;
    const QByteArray body = request.body();
    if (body.size() > limit)
        return error(Status::PayloadTooLarge,
                     QStringLiteral("the program has %1 bytes; %2 takes at most %3 (MaxProgramMB)")
                         .arg(body.size())
                         .arg(machine.name())
                         .arg(limit));
    const QString refused = ShopMachineKeys::refusal(machine);
    if (!refused.isEmpty())
        return error(Status::Conflict, refused);
    if (const std::optional<TransferKind> kind = machine.engine().activeTransfer())
        return error(Status::Conflict,
                     QStringLiteral("%1 is in %2: press RESET before loading a program")
                         .arg(machine.name(), QString::fromLatin1(TransferKindName(*kind))));
    const ProgramText program = DecodeProgramFile(body);
    machine.takeOver();
    machine.engine().loadProgram(program.lines);
    return json(ShopMachineStatus::of(machine).json());
}

ShopHttpApi::Reply ShopHttpApi::page(const QString& file, const QByteArray& contentType) const {
    QFile resource(QStringLiteral(":/dashboard/") + file);
    if (!resource.open(QIODevice::ReadOnly))
        return error(Status::NotFound, QStringLiteral("no such path"));
    Reply reply;
    reply.body = resource.readAll();
    reply.contentType = contentType;
    reply.headers.append({QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-cache")});
    return reply;
}

ShopMachine* ShopHttpApi::machineNamed(const QString& name) {
    const QList<ShopMachine*> machines = m_machines();
    if (m_byName.size() != machines.size()) {
        m_byName.clear();
        for (ShopMachine* machine : machines)
            m_byName.insert(machine->name(), machine);
    }
    return m_byName.value(name);
}

void ShopHttpApi::startStream(const QHttpServerRequest& request, QTcpSocket* socket) {
    QHttpServerResponder responder = makeResponder(request, socket);
    responder.writeStatusLine(Status::Ok);
    responder.writeHeader(QByteArrayLiteral("Content-Type"),
                          QByteArrayLiteral("text/event-stream"));
    responder.writeHeader(QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-cache"));
    responder.writeHeader(QByteArrayLiteral("Connection"), QByteArrayLiteral("close"));
    // The body runs until the client goes: every message is written to the socket as it comes.
    responder.writeBody(QByteArrayLiteral(": kavro shop events\n\n"));
    m_stream->addClient(socket);
}

void ShopHttpApi::write(const QHttpServerRequest& request, QTcpSocket* socket, const Reply& reply) {
    QHttpServerResponder responder = makeResponder(request, socket);
    responder.writeStatusLine(reply.status);
    responder.writeHeader(QByteArrayLiteral("Content-Type"), reply.contentType);
    for (const auto& [name, value] : reply.headers)
        responder.writeHeader(name, value);
    responder.writeHeader(QByteArrayLiteral("Content-Length"),
                          QByteArray::number(reply.body.size()));
    responder.writeBody(reply.body);
}

ShopHttpApi::Reply ShopHttpApi::json(const QJsonObject& object, Status status) {
    Reply reply;
    reply.status = status;
    reply.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return reply;
}

ShopHttpApi::Reply ShopHttpApi::error(Status status, const QString& message) {
    return json(QJsonObject{{QStringLiteral("error"), message}}, status);
}

ShopHttpApi::Reply ShopHttpApi::methodNotAllowed(const QByteArray& allowed) {
    Reply reply = error(Status::MethodNotAllowed,
                        QStringLiteral("this path takes %1").arg(QString::fromLatin1(allowed)));
    reply.headers.append({QByteArrayLiteral("Allow"), allowed});
    return reply;
}
