#include "DevToolsBrowser.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>
#include <unistd.h>

DevToolsBrowser::DevToolsBrowser() {
    QObject::connect(&m_socket, &QWebSocket::textMessageReceived,
                     [this](const QString& text) { onMessage(text); });
}

DevToolsBrowser::~DevToolsBrowser() {
    if (m_socket.state() == QAbstractSocket::ConnectedState) {
        QJsonObject message{{QStringLiteral("id"), m_nextId++},
                            {QStringLiteral("method"), QStringLiteral("Browser.close")}};
        m_socket.sendTextMessage(
            QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
        m_socket.flush();
    }
    if (m_process.state() != QProcess::NotRunning && !m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QString DevToolsBrowser::findChromium() {
    const QString given = qEnvironmentVariable("KAVRO_CHROMIUM");
    if (!given.isEmpty())
        return QFileInfo(given).isExecutable() ? given : QString();
    for (const char* name : {"chromium", "chromium-browser", "google-chrome"}) {
        const QString found = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!found.isEmpty())
            return found;
    }
    const QString usual = QStringLiteral("/usr/bin/chromium");
    return QFileInfo(usual).isExecutable() ? usual : QString();
}

bool DevToolsBrowser::start(const QString& chromium, int limitMs, QString* error) {
    m_limitMs = limitMs;
    QStringList arguments{QStringLiteral("--headless=new"),
                          QStringLiteral("--disable-gpu"),
                          QStringLiteral("--no-first-run"),
                          QStringLiteral("--no-default-browser-check"),
                          QStringLiteral("--disable-extensions"),
                          QStringLiteral("--remote-debugging-address=127.0.0.1"),
                          QStringLiteral("--remote-debugging-port=0"),
                          QStringLiteral("--user-data-dir=") + m_profile.path(),
                          QStringLiteral("about:blank")};
    if (geteuid() == 0)
        arguments.prepend(QStringLiteral("--no-sandbox")); // the sandbox refuses root
    m_process.start(chromium, arguments);
    const QRegularExpression listening(QStringLiteral("DevTools listening on (ws://\\S+)"));
    QByteArray said;
    QString address;
    const bool ended = !QTest::qWaitFor(
        [&] {
            said += m_process.readAllStandardError();
            const QRegularExpressionMatch m = listening.match(QString::fromUtf8(said));
            if (m.hasMatch())
                address = m.captured(1);
            return !address.isEmpty() || m_process.state() == QProcess::NotRunning;
        },
        limitMs);
    if (address.isEmpty()) {
        *error = QStringLiteral("%1 did not start%2: %3")
                     .arg(chromium, ended ? QStringLiteral(" in time") : QString(),
                          QString::fromUtf8(said));
        return false;
    }
    m_socket.open(QUrl(address));
    if (!QTest::qWaitFor([&] { return m_socket.state() == QAbstractSocket::ConnectedState; },
                         limitMs)) {
        *error = QStringLiteral("no connection to %1: %2").arg(address, m_socket.errorString());
        return false;
    }
    return true;
}

bool DevToolsBrowser::open(const QString& url, int width, int height) {
    const QJsonObject target =
        call(QStringLiteral("Target.createTarget"),
             {{QStringLiteral("url"), QStringLiteral("about:blank")}}, false);
    const QString targetId = target.value(QStringLiteral("targetId")).toString();
    if (targetId.isEmpty())
        return false;
    const QJsonObject attached =
        call(QStringLiteral("Target.attachToTarget"),
             {{QStringLiteral("targetId"), targetId}, {QStringLiteral("flatten"), true}}, false);
    m_session = attached.value(QStringLiteral("sessionId")).toString();
    if (m_session.isEmpty())
        return false;
    call(QStringLiteral("Emulation.setDeviceMetricsOverride"),
         {{QStringLiteral("width"), width},
          {QStringLiteral("height"), height},
          {QStringLiteral("deviceScaleFactor"), 1},
          {QStringLiteral("mobile"), false}});
    call(QStringLiteral("Page.navigate"), {{QStringLiteral("url"), url}});
    return waitFor(QStringLiteral("document.readyState === 'complete'"), m_limitMs);
}

QJsonValue DevToolsBrowser::evaluate(const QString& expression) {
    const QJsonObject answer =
        call(QStringLiteral("Runtime.evaluate"), {{QStringLiteral("expression"), expression},
                                                  {QStringLiteral("returnByValue"), true},
                                                  {QStringLiteral("awaitPromise"), true}});
    if (answer.contains(QStringLiteral("exceptionDetails"))) {
        m_lastError = QString::fromUtf8(
            QJsonDocument(answer.value(QStringLiteral("exceptionDetails")).toObject()).toJson());
        return QJsonValue(QJsonValue::Undefined);
    }
    return answer.value(QStringLiteral("result")).toObject().value(QStringLiteral("value"));
}

bool DevToolsBrowser::waitFor(const QString& expression, int limitMs) {
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < limitMs) {
        if (evaluate(expression).toBool())
            return true;
        QTest::qWait(50);
    }
    return false;
}

QByteArray DevToolsBrowser::screenshot() {
    const QJsonObject answer = call(QStringLiteral("Page.captureScreenshot"),
                                    {{QStringLiteral("format"), QStringLiteral("png")}});
    return QByteArray::fromBase64(answer.value(QStringLiteral("data")).toString().toLatin1());
}

QJsonObject DevToolsBrowser::call(const QString& method, const QJsonObject& params, bool onPage) {
    const int id = m_nextId++;
    QJsonObject message{{QStringLiteral("id"), id},
                        {QStringLiteral("method"), method},
                        {QStringLiteral("params"), params}};
    if (onPage)
        message.insert(QStringLiteral("sessionId"), m_session);
    m_socket.sendTextMessage(
        QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
    if (!QTest::qWaitFor([&] { return m_answers.contains(id); }, m_limitMs)) {
        m_lastError = method + QStringLiteral(": no answer");
        return {};
    }
    const QJsonObject answer = m_answers.take(id);
    if (answer.contains(QStringLiteral("error"))) {
        m_lastError =
            method + QStringLiteral(": ") +
            QString::fromUtf8(QJsonDocument(answer.value(QStringLiteral("error")).toObject())
                                  .toJson(QJsonDocument::Compact));
        return {};
    }
    return answer.value(QStringLiteral("result")).toObject();
}

void DevToolsBrowser::onMessage(const QString& text) {
    const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
    if (message.contains(QStringLiteral("id")))
        m_answers.insert(message.value(QStringLiteral("id")).toInt(), message);
}
