#include "tape/LineStore.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

constexpr qsizetype kFirstPageBytes = 4 * 1024;
constexpr qsizetype kLargestPageBytes = 1024 * 1024;
// A line longer than this gets a page of its own, so the shared pages waste little at their end.
constexpr qsizetype kOwnPageBytes = kLargestPageBytes / 4;
// What the allocator adds to each block it hands out (glibc: a size word, 16-byte granules).
constexpr qsizetype kAllocatorOverhead = 16;
// Compaction waits until the garbage is worth the copy.
constexpr qsizetype kLeastGarbageToCompact = 64 * 1024;

bool FitsLatin1(QStringView text) {
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() <= 0xFF; });
}

// A page's bytes, not cleared: each byte is written before it is read.
std::unique_ptr<char[]> NewBytes(qsizetype size) {
    return std::unique_ptr<char[]>(new char[static_cast<size_t>(size)]);
}

char16_t UnitAt(const char* data, qsizetype i) {
    char16_t unit;
    std::memcpy(&unit, data + 2 * i, sizeof unit);
    return unit;
}

} // namespace

LineStore::LineStore() = default;
LineStore::~LineStore() = default;

const char* LineStore::dataOf(const LineRef& ref) const {
    return byteCount(ref) == 0 ? nullptr : m_pages[ref.page].data.get() + ref.offset;
}

QString LineStore::at(qsizetype index) const {
    const LineRef& ref = m_index[static_cast<size_t>(index)];
    const qsizetype bytes = byteCount(ref);
    if (bytes == 0)
        return QString();
    if (!(ref.bytes & kWideBit))
        return QString::fromLatin1(dataOf(ref), bytes);
    QString text(bytes / 2, Qt::Uninitialized);
    std::memcpy(text.data(), dataOf(ref), static_cast<size_t>(bytes));
    return text;
}

QByteArray LineStore::latin1At(qsizetype index) const {
    const LineRef& ref = m_index[static_cast<size_t>(index)];
    const qsizetype bytes = byteCount(ref);
    if (bytes == 0)
        return QByteArray();
    if (!(ref.bytes & kWideBit))
        return QByteArray(dataOf(ref), bytes);
    const char* data = dataOf(ref);
    QByteArray text(bytes / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = UnitAt(data, i);
        text[i] = unit <= 0xFF ? static_cast<char>(unit) : '?';
    }
    return text;
}

qsizetype LineStore::length(qsizetype index) const {
    const LineRef& ref = m_index[static_cast<size_t>(index)];
    return ref.bytes & kWideBit ? byteCount(ref) / 2 : byteCount(ref);
}

bool LineStore::isWide(qsizetype index) const {
    return m_index[static_cast<size_t>(index)].bytes & kWideBit;
}

char* LineStore::allocate(qsizetype bytes, LineRef& ref) {
    if (bytes > kOwnPageBytes) {
        // A long line: a page of its own, and short lines go on filling the tail page.
        m_pages.push_back(Page{NewBytes(bytes), bytes, bytes});
        ref.page = static_cast<quint32>(m_pages.size() - 1);
        ref.offset = 0;
        return m_pages.back().data.get();
    }
    if (m_tailPage < 0 || m_pages[m_tailPage].capacity - m_pages[m_tailPage].used < bytes) {
        // Pages grow from small to large, so a short program does not hold a large page.
        const qsizetype previous = m_tailPage < 0 ? 0 : m_pages[m_tailPage].capacity;
        const qsizetype capacity =
            std::max(bytes, std::clamp(2 * previous, kFirstPageBytes, kLargestPageBytes));
        m_pages.push_back(Page{NewBytes(capacity), capacity, 0});
        m_tailPage = static_cast<qsizetype>(m_pages.size() - 1);
    }
    Page& page = m_pages[m_tailPage];
    ref.page = static_cast<quint32>(m_tailPage);
    ref.offset = static_cast<quint32>(page.used);
    page.used += bytes;
    return page.data.get() + ref.offset;
}

LineStore::LineRef LineStore::store(QStringView text) {
    LineRef ref;
    if (text.isEmpty())
        return ref;
    const bool narrow = FitsLatin1(text);
    const qsizetype bytes = narrow ? text.size() : 2 * text.size();
    char* out = allocate(bytes, ref);
    if (narrow) {
        for (qsizetype i = 0; i < text.size(); ++i)
            out[i] = static_cast<char>(text[i].unicode());
    } else {
        std::memcpy(out, text.utf16(), static_cast<size_t>(bytes));
    }
    ref.bytes = static_cast<quint32>(bytes) | (narrow ? 0 : kWideBit);
    m_liveBytes += bytes;
    return ref;
}

void LineStore::release(const LineRef& ref) {
    m_liveBytes -= byteCount(ref);
    m_garbageBytes += byteCount(ref);
}

void LineStore::append(QStringView text) {
    m_index.push_back(store(text));
}

void LineStore::replace(qsizetype index, QStringView text) {
    LineRef& ref = m_index[static_cast<size_t>(index)];
    release(ref);
    ref = store(text);
    compactIfWasteful();
}

void LineStore::insertEmpty(qsizetype index, qsizetype count) {
    m_index.insert(m_index.begin() + index, static_cast<size_t>(count), LineRef{});
}

void LineStore::remove(qsizetype index, qsizetype count) {
    const auto first = m_index.begin() + index;
    std::for_each(first, first + count, [this](const LineRef& ref) { release(ref); });
    m_index.erase(first, first + count);
    compactIfWasteful();
}

void LineStore::clear() {
    m_index.clear();
    m_index.shrink_to_fit();
    m_pages.clear();
    m_pages.shrink_to_fit();
    m_tailPage = -1;
    m_liveBytes = 0;
    m_garbageBytes = 0;
}

void LineStore::reserve(qsizetype lines) {
    m_index.reserve(static_cast<size_t>(lines));
}

void LineStore::compactIfWasteful() {
    if (m_garbageBytes < kLeastGarbageToCompact || m_garbageBytes < m_liveBytes)
        return;
    // Every line copied into fresh pages, in line order; the old pages go.
    std::vector<Page> old;
    old.swap(m_pages);
    m_tailPage = -1;
    m_liveBytes = 0;
    m_garbageBytes = 0;
    for (LineRef& ref : m_index) {
        const qsizetype bytes = byteCount(ref);
        if (bytes == 0)
            continue;
        const char* from = old[ref.page].data.get() + ref.offset;
        LineRef moved;
        std::memcpy(allocate(bytes, moved), from, static_cast<size_t>(bytes));
        moved.bytes = ref.bytes;
        ref = moved;
        m_liveBytes += bytes;
    }
}

qsizetype LineStore::memoryBytes() const {
    qsizetype total = 0;
    if (m_index.capacity() > 0)
        total += static_cast<qsizetype>(m_index.capacity() * sizeof(LineRef)) + kAllocatorOverhead;
    if (m_pages.capacity() > 0)
        total += static_cast<qsizetype>(m_pages.capacity() * sizeof(Page)) + kAllocatorOverhead;
    for (const Page& page : m_pages)
        total += page.capacity + kAllocatorOverhead;
    return total;
}

void LineStore::swap(LineStore& other) noexcept {
    std::swap(m_index, other.m_index);
    std::swap(m_pages, other.m_pages);
    std::swap(m_tailPage, other.m_tailPage);
    std::swap(m_liveBytes, other.m_liveBytes);
    std::swap(m_garbageBytes, other.m_garbageBytes);
}
