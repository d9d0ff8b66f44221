#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <QtGlobal>

#include <memory>
#include <vector>

// Text lines kept compactly, for a program memory of millions of lines. A line whose characters
// all fit in Latin-1 (every line that came from tape) is kept as one byte per character; any
// other line as its UTF-16 code units. The bytes of all lines go one after the other into large
// pages, and each line costs one 12-byte entry in an index on top of its bytes: heap per line is
// about its characters plus 12 to 24 bytes (an empty line costs only the entry), against about
// 120 bytes for a 34-character line held as a QString of its own.
//
// A line's bytes never move while it lives, except in a compaction: a replaced or removed line
// leaves its bytes as garbage, and once there is more garbage than live text all lines are
// copied into fresh pages. Appending is amortised O(1); at(), size() and length() are O(1);
// inserting and removing move index entries, O(lines).
class LineStore {
public:
    LineStore();
    ~LineStore();
    LineStore(const LineStore&) = delete;
    LineStore& operator=(const LineStore&) = delete;

    qsizetype size() const { return static_cast<qsizetype>(m_index.size()); }
    bool isEmpty() const { return m_index.empty(); }

    QString at(qsizetype index) const;
    // The line as tape bytes: a character above U+00FF becomes '?' (as TextToTapeBytes does).
    QByteArray latin1At(qsizetype index) const;
    // The line's length in characters, without building it.
    qsizetype length(qsizetype index) const;
    // Whether the line is kept as UTF-16 (it has a character above U+00FF).
    bool isWide(qsizetype index) const;

    void append(QStringView text);
    void replace(qsizetype index, QStringView text);
    // count empty lines at index (0 <= index <= size()), to be replaced afterwards.
    void insertEmpty(qsizetype index, qsizetype count);
    void remove(qsizetype index, qsizetype count);
    void clear();
    void reserve(qsizetype lines);
    void swap(LineStore& other) noexcept;

    // The heap the store holds: its pages, its index and its page list, with what the allocator
    // adds per block.
    qsizetype memoryBytes() const;

private:
    // Where a line's bytes are: page number, offset in the page and the number of bytes, whose
    // top bit tells a UTF-16 line.
    struct LineRef {
        quint32 page = 0;
        quint32 offset = 0;
        quint32 bytes = 0;
    };
    struct Page {
        std::unique_ptr<char[]> data;
        qsizetype capacity = 0;
        qsizetype used = 0;
    };
    static constexpr quint32 kWideBit = 0x80000000u;

    LineRef store(QStringView text);
    char* allocate(qsizetype bytes, LineRef& ref);
    const char* dataOf(const LineRef& ref) const;
    static qsizetype byteCount(const LineRef& ref) { return ref.bytes & ~kWideBit; }
    void release(const LineRef& ref);
    void compactIfWasteful();

    std::vector<LineRef> m_index;
    std::vector<Page> m_pages;
    qsizetype m_tailPage = -1;    // the page that short lines are appended to
    qsizetype m_liveBytes = 0;    // bytes of the lines there are
    qsizetype m_garbageBytes = 0; // bytes of lines replaced or removed, still in the pages
};
