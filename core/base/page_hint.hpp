// Hints to the system about how a large buffer is about to be used.
#pragma once

#include <cstddef>

namespace page_hint {

// Asks for large pages behind the whole pages of [data, data + bytes) that the
// caller is about to write from end to end. A fresh buffer of tens of
// megabytes otherwise takes a fault per 4 KiB page on first touch, which can
// cost more than the work that fills it. Only a hint: where the system has no
// such pages, or for buffers too small to hold one, nothing happens.
void prefer_large_pages(void* data, size_t bytes);

}  // namespace page_hint
