#include "cli/ShopDisplay.h"

#include "cli/ShopMachine.h"

#include <QLocale>
#include <QTime>
#include <algorithm>

namespace {

// One row of the table, each column padded to its width.
QString Row(const QStringList& cells, const QList<int>& widths) {
    QString line;
    for (qsizetype i = 0; i < cells.size(); ++i) {
        const bool number = i >= 4; // lines, rate, mismatches, overruns: right-aligned
        const QString cell = number ? cells.at(i).rightJustified(widths.at(i))
                                    : cells.at(i).leftJustified(widths.at(i));
        line += i == 0 ? cell : QStringLiteral("  ") + cell;
    }
    while (line.endsWith(QLatin1Char(' ')))
        line.chop(1);
    return line;
}

} // namespace

ShopDisplay::ShopDisplay(Writer writer, Mode mode, QObject* parent)
    : QObject(parent), m_writer(std::move(writer)), m_mode(mode) {
    m_timer.setInterval(kIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &ShopDisplay::redraw);
}

void ShopDisplay::start() {
    if (m_mode != Mode::Terminal)
        return;
    redraw();
    m_timer.start();
}

void ShopDisplay::showEvent(const QString& machine, const QString& text) {
    if (m_mode != Mode::Log)
        return;
    m_writer((QTime::currentTime().toString(QStringLiteral("HH:mm:ss")) + QLatin1Char(' ') +
              machine + QStringLiteral(": ") + text + QLatin1Char('\n'))
                 .toLocal8Bit());
}

void ShopDisplay::showNote(const QString& text) {
    if (m_mode != Mode::Log)
        return;
    m_writer((QTime::currentTime().toString(QStringLiteral("HH:mm:ss")) + QLatin1Char(' ') + text +
              QLatin1Char('\n'))
                 .toLocal8Bit());
}

void ShopDisplay::finish() {
    m_timer.stop();
    if (m_mode == Mode::Terminal) {
        redraw();
    } else if (m_mode == Mode::Log) {
        QByteArray bytes;
        for (const QString& line : tableLines(m_machines))
            bytes += (line + QLatin1Char('\n')).toLocal8Bit();
        m_writer(bytes);
    }
}

// Moves up over the table drawn last and writes each line over its old one.
void ShopDisplay::redraw() {
    QByteArray bytes;
    if (m_drawnLines > 0)
        bytes += "\x1b[" + QByteArray::number(m_drawnLines) + 'A';
    const QStringList lines = tableLines(m_machines);
    for (const QString& line : lines)
        bytes += '\r' + line.toLocal8Bit() + "\x1b[K\n";
    m_drawnLines = static_cast<int>(lines.size());
    m_writer(bytes);
}

QString ShopDisplay::rateText(double perSecond) {
    if (perSecond <= 0)
        return QStringLiteral("-");
    if (perSecond >= 1e6)
        return QStringLiteral("%1 MB/s").arg(perSecond / 1e6, 0, 'f', 2);
    if (perSecond >= 1e3)
        return QStringLiteral("%1 kB/s").arg(perSecond / 1e3, 0, 'f', 1);
    return QStringLiteral("%1 B/s").arg(perSecond, 0, 'f', 0);
}

QStringList ShopDisplay::tableLines(const QList<const ShopMachine*>& machines) {
    QList<QStringList> rows;
    rows.append({QStringLiteral("MACHINE"), QStringLiteral("PORT"), QStringLiteral("ACTION"),
                 QStringLiteral("STATE"), QStringLiteral("LINES"), QStringLiteral("RATE"),
                 QStringLiteral("MISMATCHES"), QStringLiteral("OVERRUNS")});
    const QLocale c = QLocale::c();
    for (const ShopMachine* m : machines) {
        QString state = m->stateText();
        if (m->programCount() > 0)
            state += QStringLiteral(" (%1 received)").arg(m->programCount());
        // A script shows the step it runs; an action its name.
        const QString action =
            m->config().action == QLatin1String("script") ? m->currentStep() : m->config().action;
        rows.append({m->name(), m->portName(), action, state, c.toString(m->lines()),
                     rateText(m->bytesPerSecond()), c.toString(m->mismatches()),
                     c.toString(m->overruns())});
    }
    QList<int> widths(rows.first().size(), 0);
    for (const QStringList& row : rows)
        for (qsizetype i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths.at(i), static_cast<int>(row.at(i).size()));
    QStringList lines;
    for (const QStringList& row : rows)
        lines.append(Row(row, widths));
    return lines;
}
