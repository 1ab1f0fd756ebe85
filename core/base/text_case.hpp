// Full Unicode lower-casing (the root locale's rules, final sigma included) for
// tags and searches, which users type in any script.
#pragma once

#include <string>
#include <string_view>

namespace text {

// The text in lower case. Bytes that are not well-formed UTF-8 are kept as they are.
std::string to_lower(std::string_view s);

}  // namespace text
