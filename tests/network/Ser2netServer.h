#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>

// ser2net 4 in the foreground in front of a tty (a pty's slave in the tests), accepting on a free
// port of 127.0.0.1: raw ("tcp") or Telnet with RFC 2217 ("telnet(rfc2217),tcp"), with the
// configuration written into a folder of its own.
class Ser2netServer {
public:
    Ser2netServer() { m_process.setProcessChannelMode(QProcess::MergedChannels); }
    ~Ser2netServer() { stop(); }
    Ser2netServer(const Ser2netServer&) = delete;
    Ser2netServer& operator=(const Ser2netServer&) = delete;

    static QString program() { return QStandardPaths::findExecutable(QStringLiteral("ser2net")); }

    bool start(const QString& accepterKind, const QString& ttyPath, QString* error) {
        m_port = freePort();
        const QString config = m_dir.filePath(QStringLiteral("ser2net.yaml"));
        QFile file(config);
        if (!m_dir.isValid() || !file.open(QIODevice::WriteOnly)) {
            *error = QStringLiteral("cannot write ") + config;
            return false;
        }
        file.write(QStringLiteral("connection: &test\n"
                                  "  accepter: %1,127.0.0.1,%2\n"
                                  "  connector: serialdev,%3,9600n81,local\n")
                       .arg(accepterKind)
                       .arg(m_port)
                       .arg(ttyPath)
                       .toUtf8());
        file.close();
        m_process.start(program(),
                        {QStringLiteral("-n"), QStringLiteral("-d"), QStringLiteral("-c"), config});
        if (!m_process.waitForStarted(10000)) {
            *error = QStringLiteral("ser2net did not start: ") + m_process.errorString();
            return false;
        }
        return true;
    }

    quint16 port() const { return m_port; }
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    QString output() { return QString::fromLocal8Bit(m_process.readAll()); }

    // Ends it as a crash would: SIGKILL, nothing closed in order.
    void kill() {
        if (running())
            ::kill(pid_t(m_process.processId()), SIGKILL);
        m_process.waitForFinished(5000);
    }
    void stop() {
        if (running()) {
            m_process.terminate();
            if (!m_process.waitForFinished(5000)) {
                m_process.kill();
                m_process.waitForFinished(5000);
            }
        }
    }

private:
    static quint16 freePort() {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return probe.serverPort();
    }

    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
};
