#pragma once

#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Collects the warnings the code under test writes (qWarning) while it lives, so a test can
// check the log line a refusal or a broken connection leaves. One at a time.
class WarningCatcher {
public:
    WarningCatcher() {
        current() = this;
        m_previous = qInstallMessageHandler(&WarningCatcher::handle);
    }
    ~WarningCatcher() {
        qInstallMessageHandler(m_previous);
        current() = nullptr;
    }
    WarningCatcher(const WarningCatcher&) = delete;
    WarningCatcher& operator=(const WarningCatcher&) = delete;

    QStringList warnings() const {
        QMutexLocker lock(&m_mutex);
        return m_warnings;
    }
    // The warnings that contain text.
    QStringList matching(const QString& text) const { return warnings().filter(text); }

private:
    static WarningCatcher*& current() {
        static WarningCatcher* catcher = nullptr;
        return catcher;
    }
    static void handle(QtMsgType type, const QMessageLogContext&, const QString& message) {
        WarningCatcher* catcher = current();
        if (catcher && type == QtWarningMsg) {
            QMutexLocker lock(&catcher->m_mutex);
            catcher->m_warnings.append(message);
        }
    }

    QtMessageHandler m_previous = nullptr;
    mutable QMutex m_mutex;
    QStringList m_warnings;
};
