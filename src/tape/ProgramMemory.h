#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

// The program memory: an ordered list of text lines, one string per line. Appending is amortised
// O(1); the line count and line n are O(1). Every line that enters it has each tab replaced by
// four spaces. The view listens to the signals; the transfer code uses this class directly.
class ProgramMemory : public QObject {
    Q_OBJECT
public:
    static constexpr int kTabWidth = 4;

    explicit ProgramMemory(QObject* parent = nullptr);

    int lineCount() const { return static_cast<int>(m_lines.size()); }
    bool isEmpty() const { return m_lines.isEmpty(); }
    const QString& line(int index) const { return m_lines.at(index); }
    QStringList lines() const { return m_lines; }

    // An added line: split at each CR into several lines, LF dropped, tabs expanded.
    void appendLine(const QString& text);
    // Loaded lines replace the whole memory (tabs expanded; no other change).
    void setLines(const QStringList& lines);
    // Editing: tabs expanded in every line that enters.
    void replaceLine(int index, const QString& text);
    void insertLines(int index, const QStringList& lines);
    void removeLines(int index, int count);
    void clear();

    static QString expandTabs(const QString& text);

signals:
    void linesAppended(int first, int count);  // lines [first, first + count) were added at the end
    void lineReplaced(int index);              // one line's text changed
    void linesReset();                         // anything else: insert, remove, clear, load

private:
    QStringList m_lines;
};
