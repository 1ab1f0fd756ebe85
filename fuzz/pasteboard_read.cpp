// What another program left on the pasteboard, as a paste reads it through
// the shell: the first byte says the type (TIFF, PNG, a file URL or text),
// the rest is the data. A picture comes out within the program's size limit
// and whole; a file URL as a path.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <variant>

#include <unistd.h>

#include "core/base/picture_limits.hpp"
#include "fuzz/driver/scratch.hpp"
#include "mac/bridge/bridge.hpp"
#include "mac/platform/objc.hpp"
#include "mac/shell/pasteboard.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The stand-in keeps the pasteboard in a folder of the process's own.
    static const fuzz::Scratch folder("pasteboard");
    static const int set = ::setenv("VORLANTA_STANDIN_DIR", folder.path().c_str(), 1);
    (void)set;
    if (size == 0) return 0;
    const objc::AutoreleasePool pool;
    const char* const types[] = {"public.tiff", "public.png", "public.file-url", "public.utf8-plain-text"};
    const char* type = types[data[0] % 4];
    const id board = pasteboard::general();
    objc::send<NSInteger>(board, objc::selector("clearContents"));
    const std::span<const uint8_t> rest(data + 1, size - 1);
    if (data[0] % 4 < 2) {
        objc::send<BOOL>(board, objc::selector("setData:forType:"), objc::nsdata_from_bytes(rest),
                         objc::nsstring_from_str(type));
    } else {
        const std::string text(reinterpret_cast<const char*>(rest.data()), rest.size());
        objc::send<BOOL>(board, objc::selector("setString:forType:"), objc::nsstring_from_str(text),
                         objc::nsstring_from_str(type));
    }
    const auto clip = pasteboard::read();
    if (!clip) return 0;
    if (const Image* picture = std::get_if<Image>(&*clip)) {
        if (!picture_limits::fits(picture->width, picture->height) ||
            picture->pixels.size() != size_t{picture->width} * picture->height)
            std::abort();
    } else if (const auto* paths = std::get_if<std::vector<std::string>>(&*clip)) {
        for (const std::string& p : *paths)
            if (p.empty()) std::abort();
    }
    return 0;
}
