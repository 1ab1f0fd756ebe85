#include "core/base/page_hint.hpp"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace page_hint {

void prefer_large_pages([[maybe_unused]] void* data, [[maybe_unused]] size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // Below two large pages at least one whole large page is unlikely to fit
    // inside the buffer, and the call would be wasted.
    constexpr uintptr_t large_page = uintptr_t{2} << 20;
    constexpr uintptr_t page = 4096;
    if (data == nullptr || bytes < 2 * large_page) return;
    const auto start = reinterpret_cast<uintptr_t>(data);
    const uintptr_t first = (start + page - 1) & ~(page - 1);
    const uintptr_t last = (start + bytes) & ~(page - 1);
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
}

}  // namespace page_hint
