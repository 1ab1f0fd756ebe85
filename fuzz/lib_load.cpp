// The library index as the program loads it: the bytes as index.txt in a
// library folder, read by load_index (the file read, the UTF-8 check, the
// lines). Whatever loads is valid UTF-8 throughout and saves back to a text
// that reads to the same items.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/base/text.hpp"
#include "core/library/lib_index.hpp"

namespace {

struct Folder {
    std::filesystem::path path;
    Folder() {
        char name[] = "/tmp/vorlanta-fuzz-library-XXXXXX";
        if (::mkdtemp(name) == nullptr) std::abort();
        path = name;
    }
    ~Folder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Folder folder;
    {
        std::FILE* f = std::fopen((folder.path / "index.txt").c_str(), "wb");
        if (f == nullptr) std::abort();
        if (size != 0 && std::fwrite(data, 1, size, f) != size) std::abort();
        std::fclose(f);
    }
    const Library library = library::load_index(folder.path.string());
    for (const LibraryItem& item : library.items) {
        if (!text::is_valid_utf8(item.name) || !text::is_valid_utf8(item.title)) std::abort();
    }
    if (library::parse_index(library::format_index(library.items)) != library.items) std::abort();
    return 0;
}
