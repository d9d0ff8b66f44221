#include "cli/ProgressLine.h"

ProgressLine::ProgressLine(Writer writer, bool enabled, QObject* parent)
    : QObject(parent), m_writer(std::move(writer)), m_enabled(enabled) {
    m_timer.setInterval(kIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &ProgressLine::show);
}

void ProgressLine::start(TextSource text) {
    if (!m_enabled)
        return;
    m_text = std::move(text);
    show();
    m_timer.start();
}

void ProgressLine::finish() {
    m_timer.stop();
    if (m_shown)
        m_writer(eraseBytes());
    m_shown = false;
}

void ProgressLine::show() {
    if (!m_text)
        return;
    m_writer(rewriteBytes(m_text()));
    m_shown = true;
}

QByteArray ProgressLine::rewriteBytes(const QString& text) {
    return '\r' + text.toLocal8Bit() + "\x1b[K";
}

QByteArray ProgressLine::eraseBytes() {
    return QByteArrayLiteral("\r\x1b[K");
}
