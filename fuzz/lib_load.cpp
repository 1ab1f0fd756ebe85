// The library index as the program loads it: the bytes as index.txt in a
// library folder, read by load_index (the file read, the UTF-8 check, the
// lines). Whatever loads is valid UTF-8 throughout and saves back to a text
// that reads to the same items.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/base/text.hpp"
#include "core/library/lib_index.hpp"
#include "fuzz/driver/scratch.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fuzz::Scratch folder("library");
    folder.write("index.txt", std::span(data, size));
    const Library library = library::load_index(folder.path().string());
    for (const LibraryItem& item : library.items) {
        if (!text::is_valid_utf8(item.name) || !text::is_valid_utf8(item.title)) std::abort();
    }
    if (library::parse_index(library::format_index(library.items)) != library.items) std::abort();
    return 0;
}
