// A strict reader of JSON text (RFC 8259) for the answers of the web service
// and the update feed's manifests. Numbers are kept as their text so that each
// caller decides how to read them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"

enum class JsonKind : uint8_t { Null = 0, Bool = 1, Number = 2, String = 3, Array = 4, Object = 5 };

struct JsonMember;

struct JsonValue {
    JsonKind kind = JsonKind::Null;
    bool boolean = false;              // Bool
    std::string text;                  // Number (as written) or String (decoded UTF-8)
    std::vector<JsonValue> items;      // Array, in document order
    std::vector<JsonMember> members;   // Object, in document order; repeated keys are kept

    // The value of the first member whose key equals `key` byte for byte; none when
    // this is not an Object or has no such member.
    const JsonValue* get(std::string_view key) const;

    // The Number read as an unsigned 64-bit integer: a plain decimal up to 2^64-1,
    // a non-negative signed decimal ("-0"), or a whole non-negative floating-point
    // value below 9e15 ("1e3", "12.0"). None for anything else and for non-Numbers.
    std::optional<uint64_t> as_u64() const;
};

struct JsonMember {
    std::string key;
    JsonValue value;
};

namespace json {

// Limits of the reader: whole text, one number's text, arrays and objects around a value.
inline constexpr size_t kMaxInput = 64u << 20;
inline constexpr size_t kMaxNumberLength = 512;
inline constexpr unsigned kMaxDepth = 128;

// One JSON text to a value, or "<what> at byte <offset>" (or "input too large").
Result<JsonValue> parse(std::string_view text);

}  // namespace json
