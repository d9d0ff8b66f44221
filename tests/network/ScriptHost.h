#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QThread>

// A host of tests/network/hosts.py run as a process beside the code under test, whose event
// loop runs while the test waits for what the host prints.
class ScriptHost {
public:
    ScriptHost() { m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel); }
    ~ScriptHost() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    ScriptHost(const ScriptHost&) = delete;
    ScriptHost& operator=(const ScriptHost&) = delete;

    // The system's python 3 that can import module (none: any), or empty when there is none.
    // Debian's python3-serial is the system's: a python of another installation may lack it.
    static QString python(const QString& module = QString()) {
        for (const QString& candidate :
             {QStringLiteral("/usr/bin/python3"), QStringLiteral("python3")}) {
            if (candidate.startsWith(QLatin1Char('/')) && !QFileInfo::exists(candidate))
                continue;
            QProcess probe;
            const QString code =
                module.isEmpty() ? QStringLiteral("pass") : QStringLiteral("import ") + module;
            probe.start(candidate, {QStringLiteral("-c"), code});
            if (probe.waitForFinished(20000) && probe.exitStatus() == QProcess::NormalExit &&
                probe.exitCode() == 0)
                return candidate;
        }
        return QString();
    }

    bool start(const QString& python, const QStringList& arguments) {
        m_process.start(python, QStringList{QStringLiteral(KAVRO_NETWORK_HOSTS)} + arguments);
        return m_process.waitForStarted(10000);
    }

    // Lets events run until the host printed a line holding text, or ended, or limitMs passed.
    bool waitForLine(const QString& text, int limitMs = 30000) {
        const QDeadlineTimer deadline(limitMs);
        while (!deadline.hasExpired()) {
            m_output += QString::fromLocal8Bit(m_process.readAllStandardOutput());
            if (m_output.contains(text))
                return true;
            if (m_process.state() == QProcess::NotRunning) {
                m_output += QString::fromLocal8Bit(m_process.readAllStandardOutput());
                return m_output.contains(text);
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::usleep(500);
        }
        return false;
    }

    // Lets events run until the host ended; its exit code, or -1.
    int waitForExit(int limitMs = 30000) {
        const QDeadlineTimer deadline(limitMs);
        while (m_process.state() != QProcess::NotRunning && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::usleep(500);
        }
        m_output += QString::fromLocal8Bit(m_process.readAllStandardOutput());
        if (m_process.state() != QProcess::NotRunning)
            return -1;
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }

    void closeInput() { m_process.closeWriteChannel(); }
    QString output() const { return m_output; }

private:
    QProcess m_process;
    QString m_output;
};
