// json::parse over arbitrary bytes: every input gives a value or an error text,
// and a parsed tree can be walked and queried.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/net/json.hpp"

namespace {

size_t walk(const JsonValue& v) {
    size_t n = 1;
    (void)v.as_u64();
    for (const JsonValue& item : v.items) n += walk(item);
    for (const JsonMember& m : v.members) {
        if (v.get(m.key) == nullptr) __builtin_trap();
        n += walk(m.value);
    }
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto r = json::parse(text);
    if (r) {
        walk(*r);
    } else if (r.error() != "input too large" && r.error().find(" at byte ") == std::string::npos) {
        __builtin_trap();
    }
    return 0;
}
