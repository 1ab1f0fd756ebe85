// The index reader over arbitrary text: every line either reads or is skipped,
// and what was read survives writing and reading again unchanged.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/library/lib_index.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto items = library::parse_index(text);
    if (library::parse_index(library::format_index(items)) != items) __builtin_trap();
    // Each line on its own, as a line of a file without a header would be.
    (void)library::parse_item_line(text);
    return 0;
}
