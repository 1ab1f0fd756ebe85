// Method type encodings in the runtime's notation ("v@:@", "c@:",
// "v@:{CGRect={CGPoint=dd}{CGSize=dd}}"), built at compile time from C++ types,
// and the comparison the stand-in uses to check every message against the
// method it reaches.
#pragma once

#include "mac/platform/types.hpp"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

namespace objc {

// A string usable as a template argument and concatenable at compile time.
template <std::size_t N>
struct FixedString {
    char chars[N]{};

    constexpr FixedString() = default;
    constexpr FixedString(const char (&text)[N]) { std::copy_n(text, N, chars); }

    constexpr std::string_view view() const { return {chars, N - 1}; }
    constexpr const char* c_str() const { return chars; }
};

template <std::size_t A, std::size_t B>
constexpr FixedString<A + B - 1> operator+(const FixedString<A>& a, const FixedString<B>& b) {
    FixedString<A + B - 1> out;
    std::copy_n(a.chars, A - 1, out.chars);
    std::copy_n(b.chars, B, out.chars + A - 1);
    return out;
}

// type_encoding<T>::value is the encoding of T. Types without one fail to
// compile where they are sent, which is the point: the runtime cannot check a
// type it cannot name.
template <typename T>
struct type_encoding;

namespace detail {

template <typename T>
constexpr auto integer_encoding() {
    constexpr bool is_signed = std::is_signed_v<T>;
    if constexpr (sizeof(T) == 1) {
        return FixedString{is_signed ? "c" : "C"};
    } else if constexpr (sizeof(T) == 2) {
        return FixedString{is_signed ? "s" : "S"};
    } else if constexpr (sizeof(T) == 4) {
        return FixedString{is_signed ? "i" : "I"};
    } else {
        static_assert(sizeof(T) == 8, "no encoding for this integer width");
        return FixedString{is_signed ? "q" : "Q"};
    }
}

template <typename T>
concept HasEncoding = requires { type_encoding<T>::value; };

}  // namespace detail

template <> struct type_encoding<void> { static constexpr FixedString value{"v"}; };
template <> struct type_encoding<bool> { static constexpr FixedString value{"B"}; };
template <> struct type_encoding<char> { static constexpr FixedString value{"c"}; };
template <> struct type_encoding<float> { static constexpr FixedString value{"f"}; };
template <> struct type_encoding<double> { static constexpr FixedString value{"d"}; };
template <> struct type_encoding<id> { static constexpr FixedString value{"@"}; };
template <> struct type_encoding<Class> { static constexpr FixedString value{"#"}; };
template <> struct type_encoding<SEL> { static constexpr FixedString value{":"}; };
template <> struct type_encoding<std::nullptr_t> { static constexpr FixedString value{"@"}; };
template <> struct type_encoding<char*> { static constexpr FixedString value{"*"}; };
template <> struct type_encoding<const char*> { static constexpr FixedString value{"r*"}; };
template <> struct type_encoding<void*> { static constexpr FixedString value{"^v"}; };
template <> struct type_encoding<const void*> { static constexpr FixedString value{"r^v"}; };
template <> struct type_encoding<CGPoint> { static constexpr FixedString value{"{CGPoint=dd}"}; };
template <> struct type_encoding<CGSize> { static constexpr FixedString value{"{CGSize=dd}"}; };
template <> struct type_encoding<CGRect> {
    static constexpr FixedString value{"{CGRect={CGPoint=dd}{CGSize=dd}}"};
};
template <> struct type_encoding<NSRange> { static constexpr FixedString value{"{_NSRange=QQ}"}; };

template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
struct type_encoding<T> {
    static constexpr auto value = detail::integer_encoding<T>();
};

template <typename T>
    requires std::is_enum_v<T>
struct type_encoding<T> {
    static constexpr auto value = type_encoding<std::underlying_type_t<T>>::value;
};

// Pointers to data: "^" and the pointee's encoding ("^?" when it has none),
// "r^" when the pointee is const. Function pointers are "^?".
template <typename T>
struct type_encoding<T*> {
    static constexpr auto value = [] {
        if constexpr (std::is_function_v<T>) {
            return FixedString{"^?"};
        } else if constexpr (std::is_const_v<T>) {
            return FixedString{"r"} + type_encoding<std::remove_const_t<T>*>::value;
        } else if constexpr (detail::HasEncoding<T>) {
            return FixedString{"^"} + type_encoding<T>::value;
        } else {
            return FixedString{"^?"};
        }
    }();
};

// The full encoding of a method: result, then self and _cmd, then the
// arguments, each after decay (as they are passed).
template <typename R, typename... Args>
constexpr auto signature_encoding() {
    return (type_encoding<std::decay_t<R>>::value + ... + type_encoding<std::decay_t<Args>>::value);
}

namespace detail {

constexpr bool is_qualifier(char c) {
    return c == 'r' || c == 'n' || c == 'N' || c == 'o' || c == 'O' || c == 'R' || c == 'V';
}

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

constexpr void skip_digits(std::string_view s, std::size_t& i) {
    while (i < s.size() && is_digit(s[i])) ++i;
}

// Where canonical forms are written at compile time (no allocation, and no
// library code that sanitizer builds refuse to evaluate).
struct FixedSink {
    static constexpr std::size_t kCapacity = 512;
    char chars[kCapacity]{};
    std::size_t size = 0;
    bool overflow = false;

    constexpr void append(std::string_view text) {
        for (const char c : text) {
            if (size < kCapacity) {
                chars[size++] = c;
            } else {
                overflow = true;
            }
        }
    }
};

// Reads one type at s[i] and appends its canonical form to out (when out is
// given). The canonical form keeps what decides how a value is passed and drops
// what does not: qualifiers, frame offsets, class names of objects, and what a
// pointer points to.
template <typename Sink>
constexpr void canonical_type(std::string_view s, std::size_t& i, Sink* out) {
    while (i < s.size() && is_qualifier(s[i])) ++i;
    if (i >= s.size()) return;
    const char c = s[i++];
    auto emit = [&](std::string_view text) {
        if (out) out->append(text);
    };
    switch (c) {
    case '@':  // objects, blocks ("@?") and typed objects ('@"NSString"')
    case '#':  // a class is an object too
        if (i < s.size() && s[i] == '?') {
            ++i;
        } else if (i < s.size() && s[i] == '"') {
            ++i;
            while (i < s.size() && s[i] != '"') ++i;
            if (i < s.size()) ++i;
        }
        emit("@");
        break;
    case '^':
        canonical_type<Sink>(s, i, nullptr);
        emit("^");
        break;
    case '*':
        emit("^");
        break;
    case '{':
    case '(': {
        const char close = c == '{' ? '}' : ')';
        const std::size_t name_start = i;
        while (i < s.size() && s[i] != '=' && s[i] != close) ++i;
        emit(std::string_view(&c, 1));
        emit(s.substr(name_start, i - name_start));
        if (i < s.size() && s[i] == '=') {
            emit("=");
            ++i;
            while (i < s.size() && s[i] != close) {
                const std::size_t before = i;
                canonical_type(s, i, out);
                if (i == before) ++i;  // never stall on malformed text
            }
        }
        if (i < s.size()) ++i;
        emit(std::string_view(&close, 1));
        break;
    }
    case '[': {
        const std::size_t count_start = i;
        skip_digits(s, i);
        emit("[");
        emit(s.substr(count_start, i - count_start));
        canonical_type(s, i, out);
        if (i < s.size() && s[i] == ']') ++i;
        emit("]");
        break;
    }
    case 'b': {
        const std::size_t width_start = i;
        skip_digits(s, i);
        emit("b");
        emit(s.substr(width_start, i - width_start));
        break;
    }
    default:
        emit(std::string_view(&c, 1));
        break;
    }
    skip_digits(s, i);
}

template <typename Sink>
constexpr void canonical_into(std::string_view types, Sink& out) {
    std::size_t i = 0;
    skip_digits(types, i);
    while (i < types.size()) {
        const std::size_t before = i;
        canonical_type(types, i, &out);
        if (i == before) ++i;
    }
}

}  // namespace detail

// The canonical form of a whole method encoding, one canonical type after the
// other.
inline std::string canonical_encoding(std::string_view types) {
    std::string out;
    detail::canonical_into(types, out);
    return out;
}

// Whether a message built with encoding `a` may call a method registered
// with encoding `b`: same sizes, same kinds of registers, same order.
constexpr bool encodings_match(std::string_view a, std::string_view b) {
    detail::FixedSink x;
    detail::FixedSink y;
    detail::canonical_into(a, x);
    detail::canonical_into(b, y);
    if (x.overflow || y.overflow || x.size != y.size) return false;
    for (std::size_t i = 0; i < x.size; ++i) {
        if (x.chars[i] != y.chars[i]) return false;
    }
    return true;
}

}  // namespace objc
