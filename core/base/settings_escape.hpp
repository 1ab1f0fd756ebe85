// The escaping of one value inside a settings line, shared by every writer of
// ";"-separated settings values.
#pragma once

#include <string>
#include <string_view>

namespace settings {

// Writes "%", ";", "=" and control characters (U+0000..U+001F, U+007F..U+009F)
// as "%XX" per UTF-8 byte, so that a value survives inside a ";"-separated line;
// white space at the end of the value is escaped the same way.
std::string escape_value(std::string_view value);

}  // namespace settings
