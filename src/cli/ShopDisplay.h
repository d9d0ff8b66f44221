#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>

class ShopMachine;

// What a shop shows while it runs. On a terminal: a table of the machines (state, lines, rate,
// mismatches, overruns), redrawn in place at most every kIntervalMs; events show only in it.
// Elsewhere (a file, a pipe): one line per event as it happens, never a redraw, and the table
// once at the end. Quiet: nothing at all.
class ShopDisplay : public QObject {
    Q_OBJECT
public:
    using Writer = std::function<void(const QByteArray&)>;
    enum class Mode { Terminal, Log, Quiet };

    static constexpr int kIntervalMs = 250;

    ShopDisplay(Writer writer, Mode mode, QObject* parent = nullptr);

    void setMachines(const QList<const ShopMachine*>& machines) { m_machines = machines; }
    // Terminal: draws the table now and every interval.
    void start();
    // Log: "12:04:31 mill-1: program 3 received: ...".
    void showEvent(const QString& machine, const QString& text);
    // Log: "12:04:30 text", a line about the whole shop.
    void showNote(const QString& text);
    // Terminal: the last redraw; Log: the table once.
    void finish();

    // The table's lines: a heading, then one line per machine.
    static QStringList tableLines(const QList<const ShopMachine*>& machines);
    // 11520.0 -> "11.5 kB/s".
    static QString rateText(double bytesPerSecond);

private:
    void redraw();

    Writer m_writer;
    Mode m_mode;
    QList<const ShopMachine*> m_machines;
    QTimer m_timer;
    int m_drawnLines = 0;
};
