#include "tape/ProgramMemory.h"

ProgramMemory::ProgramMemory(QObject* parent) : QObject(parent) {}

ProgramMemory::~ProgramMemory() = default;

QString ProgramMemory::expandTabs(const QString& text) {
    if (!text.contains(QLatin1Char('\t')))
        return text;
    QString result = text;
    result.replace(QLatin1Char('\t'), QString(kTabWidth, QLatin1Char(' ')));
    return result;
}

QStringList ProgramMemory::lines() const {
    QStringList result;
    result.reserve(m_lines.size());
    for (qsizetype i = 0; i < m_lines.size(); ++i)
        result.append(m_lines.at(i));
    return result;
}

void ProgramMemory::appendPart(QStringView part) {
    if (part.contains(QLatin1Char('\t')))
        m_lines.append(expandTabs(part.toString()));
    else
        m_lines.append(part);
}

void ProgramMemory::appendLine(const QString& text) {
    const int first = lineCount();
    if (!text.contains(QLatin1Char('\r')) && !text.contains(QLatin1Char('\n'))) {
        appendPart(text);
    } else {
        QString withoutLf = text;
        withoutLf.remove(QLatin1Char('\n'));
        for (QStringView part : QStringView(withoutLf).split(QLatin1Char('\r')))
            appendPart(part);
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

bool ProgramMemory::loadLines(const LineReader& read) {
    LineStore loaded;
    const bool ok = read([&loaded](QStringView line) {
        if (line.contains(QLatin1Char('\t')))
            loaded.append(expandTabs(line.toString()));
        else
            loaded.append(line);
    });
    if (!ok)
        return false;
    m_lines.swap(loaded);
    emit linesReset();
    return true;
}

void ProgramMemory::replaceLine(int index, const QString& text) {
    if (index < 0 || index >= lineCount())
        return;
    m_lines.replace(index, expandTabs(text));
    emit lineReplaced(index);
}

void ProgramMemory::insertLines(int index, const QStringList& lines) {
    index = qBound(0, index, lineCount());
    m_lines.insertEmpty(index, lines.size());
    for (int i = 0; i < lines.size(); ++i)
        m_lines.replace(index + i, expandTabs(lines.at(i)));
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
