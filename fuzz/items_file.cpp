// The ".items" reader on arbitrary text. Whatever reads must write back to a
// text that reads to the same document again: write(read(write(read(x)))) is
// write(read(x)), compared as text so that NaN coordinates compare too.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "core/editor/items_file.hpp"

namespace {

std::string rewrite(const items_file::Contents& c) {
    EditDocument doc;
    doc.marks = c.marks;
    doc.crop = c.crop;
    return items_file::write(doc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto first = items_file::read(text);
    if (!first) return 0;
    const std::string once = rewrite(*first);
    const auto second = items_file::read(once);
    if (!second || rewrite(*second) != once || second->marks.size() != first->marks.size()) {
        std::fprintf(stderr, "the written document does not read back the same\n");
        std::abort();
    }
    return 0;
}
