#include <fmt/format.h>

#include "core/base/settings_escape.hpp"
#include "core/base/text.hpp"

namespace settings {

std::string escape_value(std::string_view value) {
    // White space at the end of a value would be lost when the line is
    // trimmed on reading, so it is escaped like a control character.
    size_t tail = 0;
    for (size_t i = 0; i < value.size();) {
        const text::CodePoint cp = text::decode_at(value, i);
        i += cp.length;
        if (!cp.valid || !text::is_white_space(cp.value)) tail = i;
    }
    std::string out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size();) {
        const text::CodePoint cp = text::decode_at(value, i);
        const std::string_view bytes = value.substr(i, cp.length);
        i += cp.length;
        // Stray bytes that are not UTF-8 are escaped too, so the file stays text.
        const bool escape = i > tail || !cp.valid || cp.value == '%' || cp.value == ';' || cp.value == '=' || cp.value < 0x20 ||
                            (cp.value >= 0x7F && cp.value <= 0x9F);
        if (!escape) {
            out += bytes;
            continue;
        }
        for (const char b : bytes) out += fmt::format("%{:02X}", static_cast<unsigned char>(b));
    }
    return out;
}

}  // namespace settings
