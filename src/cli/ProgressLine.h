#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>

// The one line of progress on a terminal: rewritten in place every interval while a command
// runs, erased before anything else is printed. Off the terminal (or when disabled) it writes
// nothing at all.
class ProgressLine : public QObject {
    Q_OBJECT
public:
    using Writer = std::function<void(const QByteArray&)>;
    using TextSource = std::function<QString()>;

    static constexpr int kIntervalMs = 250;

    ProgressLine(Writer writer, bool enabled, QObject* parent = nullptr);

    bool isEnabled() const { return m_enabled; }
    // Shows text() now and then every interval.
    void start(TextSource text);
    // Stops and erases the line.
    void finish();

    // The bytes that rewrite the line in place: carriage return, the text, erase to its end.
    static QByteArray rewriteBytes(const QString& text);
    static QByteArray eraseBytes();

private:
    void show();

    Writer m_writer;
    bool m_enabled;
    bool m_shown = false;
    TextSource m_text;
    QTimer m_timer;
};
