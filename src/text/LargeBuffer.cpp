#include "text/LargeBuffer.h"

#include <cstdint>
#include <sys/mman.h>

namespace {

constexpr qsizetype kHugePageWorthwhileBytes = 4 * 1024 * 1024;
constexpr std::uintptr_t kPageBytes = 4096;

} // namespace

void ReserveLargeBuffer(QByteArray& bytes, qsizetype size) {
    bytes.reserve(size);
    if (size < kHugePageWorthwhileBytes)
        return;
    // The whole pages inside the buffer; the advice is only a hint, its failure changes nothing.
    const auto start = reinterpret_cast<std::uintptr_t>(bytes.data());
    const std::uintptr_t first = (start + kPageBytes - 1) & ~(kPageBytes - 1);
    const std::uintptr_t last = (start + static_cast<std::uintptr_t>(size)) & ~(kPageBytes - 1);
    if (last > first)
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}
