#include "tape/ProgramMemory.h"

ProgramMemory::ProgramMemory(QObject* parent) : QObject(parent) {}

namespace {

// A line is kept for the whole run, often a million of them: drop spare capacity that a line
// assembled character by character carries (a shared buffer is copied at its exact size).
QString Compact(QString text) {
    if (text.capacity() > text.size())
        text.squeeze();
    return text;
}

} // namespace

QString ProgramMemory::expandTabs(const QString& text) {
    if (!text.contains(QLatin1Char('\t')))
        return text;
    QString result = text;
    result.replace(QLatin1Char('\t'), QString(kTabWidth, QLatin1Char(' ')));
    return result;
}

void ProgramMemory::appendLine(const QString& text) {
    const int first = lineCount();
    if (!text.contains(QLatin1Char('\r')) && !text.contains(QLatin1Char('\n'))) {
        m_lines.append(Compact(expandTabs(text)));
    } else {
        QString withoutLf = text;
        withoutLf.remove(QLatin1Char('\n'));
        const QStringList parts = withoutLf.split(QLatin1Char('\r'));
        for (const QString& part : parts)
            m_lines.append(Compact(expandTabs(part)));
    }
    emit linesAppended(first, lineCount() - first);
}

void ProgramMemory::setLines(const QStringList& lines) {
    m_lines.clear();
    m_lines.reserve(lines.size());
    for (const QString& line : lines)
        m_lines.append(expandTabs(line));
    emit linesReset();
}

void ProgramMemory::replaceLine(int index, const QString& text) {
    if (index < 0 || index >= lineCount())
        return;
    m_lines[index] = expandTabs(text);
    emit lineReplaced(index);
}

void ProgramMemory::insertLines(int index, const QStringList& lines) {
    index = qBound(0, index, lineCount());
    QStringList expanded;
    expanded.reserve(lines.size());
    for (const QString& line : lines)
        expanded.append(expandTabs(line));
    m_lines.insert(index, expanded.size(), QString());
    for (int i = 0; i < expanded.size(); ++i)
        m_lines[index + i] = expanded.at(i);
    emit linesReset();
}

void ProgramMemory::removeLines(int index, int count) {
    if (index < 0 || count <= 0 || index >= lineCount())
        return;
    count = qMin(count, lineCount() - index);
    m_lines.remove(index, count);
    emit linesReset();
}

void ProgramMemory::clear() {
    if (m_lines.isEmpty())
        return;
    m_lines.clear();
    emit linesReset();
}
