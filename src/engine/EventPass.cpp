#include "engine/EventPass.h"

#include <QCoreApplication>

void EventPass::run() {
    if (!m_sinceSystemPoll.isValid() ||
        m_sinceSystemPoll.nsecsElapsed() >= kSystemPollIntervalUs * 1000) {
        QCoreApplication::processEvents();
        m_sinceSystemPoll.start();
        return;
    }
    QCoreApplication::sendPostedEvents();
}
