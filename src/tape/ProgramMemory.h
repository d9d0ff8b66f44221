#pragma once

#include "tape/LineStore.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

// The program memory: an ordered list of text lines, kept compactly (see LineStore: one byte per
// character for lines from tape, UTF-16 for a line with a character above U+00FF; every line
// comes back exactly as it went in). Appending is amortised O(1); the line count, line n and its
// length are O(1). Every line that enters it has each tab replaced by four spaces. The view
// listens to the signals; the transfer code uses this class directly.
class ProgramMemory : public QObject {
    Q_OBJECT
public:
    static constexpr int kTabWidth = 4;

    explicit ProgramMemory(QObject* parent = nullptr);
    ~ProgramMemory() override;

    int lineCount() const { return static_cast<int>(m_lines.size()); }
    bool isEmpty() const { return m_lines.isEmpty(); }
    // Line n, built from the store (a copy the caller owns).
    QString line(int index) const { return m_lines.at(index); }
    // Line n as tape bytes, for the punch: a character above U+00FF becomes '?', as
    // TextToTapeBytes makes it.
    QByteArray lineLatin1(int index) const { return m_lines.latin1At(index); }
    // The length of line n in characters, without building the line.
    int lineLength(int index) const { return static_cast<int>(m_lines.length(index)); }
    QStringList lines() const;
    // The heap the memory holds for its lines (an estimate that counts the allocator's share),
    // for a limit on the program memory.
    qsizetype memoryBytes() const { return m_lines.memoryBytes(); }

    // An added line: split at each CR into several lines, LF dropped, tabs expanded.
    void appendLine(const QString& text);
    // Loaded lines replace the whole memory (tabs expanded; no other change).
    void setLines(const QStringList& lines);
    // The same for lines that a reader hands over one at a time (read(addLine) returns whether it
    // succeeded), so that no list of them all is needed. A reader that fails leaves the memory as
    // it was.
    using LineReader = std::function<bool(const std::function<void(QStringView)>& addLine)>;
    bool loadLines(const LineReader& read);
    // Editing: tabs expanded in every line that enters.
    void replaceLine(int index, const QString& text);
    void insertLines(int index, const QStringList& lines);
    void removeLines(int index, int count);
    void clear();

    static QString expandTabs(const QString& text);

signals:
    void linesAppended(int first, int count); // lines [first, first + count) were added at the end
    void lineReplaced(int index);             // one line's text changed
    void linesReset();                        // anything else: insert, remove, clear, load

private:
    void appendPart(QStringView part);

    LineStore m_lines;
};
