// Failures are values carrying a short fixed text ("png: bad signature").
#pragma once

#include <expected>
#include <string>

template <typename T>
using Result = std::expected<T, std::string>;

// Shorthand for returning a failure text: `return fail("png: bad signature");`
inline std::unexpected<std::string> fail(std::string text) {
    return std::unexpected<std::string>(std::move(text));
}
