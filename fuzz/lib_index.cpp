// The index reader over arbitrary text: every line either reads or is skipped,
// and what was read survives writing and reading again unchanged. The short
// way through lines as the writer makes them must read exactly what the
// general reader alone reads: the same items in the same order, and on
// loading the same lines lost.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/cpu.hpp"
#include "core/library/lib_index.hpp"
#include "fuzz/driver/scratch.hpp"

namespace {

struct Loaded {
    std::vector<LibraryItem> items;
    std::optional<size_t> lines_lost;
};

Loaded load(const fuzz::Scratch& folder, std::string_view text) {
    fuzz::write_file(folder.path() / "index.txt", text);
    Library library = library::load_index(folder.path().string());
    Loaded out{std::move(library.items), std::nullopt};
    if (library.damaged_index) out.lines_lost = library.damaged_index->lines_lost;
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fuzz::Scratch fast_folder("index-fast");
    static const fuzz::Scratch plain_folder("index-plain");
    static const cpu::Isa best = cpu::current_isa();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The same lines again after a header, so that every input reaches the lines.
    std::string with_header(library::kIndexHeader);
    with_header += '\n';
    with_header += text;

    cpu::use_isa(best);
    const auto items = library::parse_index(text);
    const auto items_after_header = library::parse_index(with_header);
    const Loaded loaded = load(fast_folder, with_header);
    cpu::use_isa(cpu::Isa::Plain);
    const auto plain_items = library::parse_index(text);
    const auto plain_after_header = library::parse_index(with_header);
    const Loaded plain_loaded = load(plain_folder, with_header);
    cpu::use_isa(best);
    if (items != plain_items || items_after_header != plain_after_header) __builtin_trap();
    if (loaded.items != plain_loaded.items || loaded.lines_lost != plain_loaded.lines_lost) __builtin_trap();

    if (library::parse_index(library::format_index(items)) != items) __builtin_trap();
    // Each line on its own, as a line of a file without a header would be.
    (void)library::parse_item_line(text);
    return 0;
}
