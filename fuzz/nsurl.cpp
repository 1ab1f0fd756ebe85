// URLs parsed from outside text (update feeds, share answers) and file URLs
// made from paths: parsing never crashes, a parsed URL keeps its text, and its
// parts are readable.
#include "core/base/utf8.hpp"
#include "mac/bridge/bridge.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void read_parts(id url) {
    for (const char* part : {"scheme", "host", "path", "query", "fragment", "absoluteString"}) {
        (void)objc::string_from_nsstring(objc::send<id>(url, objc::selector(part)));
    }
    (void)objc::send<long long>(objc::send<id>(url, objc::selector("port")), objc::selector("longLongValue"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    objc::AutoreleasePool pool;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const std::string valid = utf8::to_valid(text);
    if (utf8::to_valid(valid) != valid) std::abort();

    const std::string clean = objc::string_from_nsstring(objc::nsstring_from_str(text));
    if (const auto url = objc::url_from_str(text)) {
        read_parts(*url);
        if (objc::string_from_nsstring(objc::send<id>(*url, objc::selector("absoluteString"))) != clean) std::abort();
    }
    read_parts(objc::file_url(text));
    return 0;
}
