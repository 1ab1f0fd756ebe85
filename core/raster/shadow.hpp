// What the per-thread cache of shadow masks holds, for tests and diagnostics.
#pragma once

#include <cstddef>

namespace shadow {

inline constexpr size_t kMaxMasks = 8;
inline constexpr size_t kMaxPixels = 4194304;

struct CacheStats {
    size_t masks = 0;
    size_t pixels = 0;
    size_t built = 0;  // masks rendered on this thread so far
};

// The calling thread's cache.
CacheStats cache_stats();
// Empties the calling thread's cache.
void clear_cache();

}  // namespace shadow
