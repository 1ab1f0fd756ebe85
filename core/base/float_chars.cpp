/*
 * Reads floating-point text through std::from_chars where the standard library has it, and
 * otherwise through strtof_l and strtod_l. On that second path read() measures the part from_chars
 * would accept, converts a terminated copy of just that part in a fixed "C" locale, and maps the
 * end pointer and errno back to a from_chars_result. The second path is compiled in either case,
 * so it can be called directly.
 */
#include "core/base/float_chars.hpp"

#include <locale.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>
#include <type_traits>
#if defined(__APPLE__)
#include <xlocale.h>
#endif

namespace text {

namespace detail {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `word` must be lower case, since only the text is lowered.
bool starts_with_word(const char* p, const char* last, std::string_view word) {
    if (static_cast<size_t>(last - p) < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i)
        if (lower(p[i]) != word[i]) return false;
    return true;
}

// Length of the longest start of the text that from_chars reads; 0 for none.
// The C library reads more (space, "+", hexadecimal), so only this much is
// handed to it.
size_t pattern_length(const char* first, const char* last) {
    const char* p = first;
    if (p != last && *p == '-') ++p;
    // Tried before "inf", which would also match here and leave "inity" unread.
    if (starts_with_word(p, last, "infinity")) return static_cast<size_t>(p + 8 - first);
    if (starts_with_word(p, last, "inf")) return static_cast<size_t>(p + 3 - first);
    if (starts_with_word(p, last, "nan")) {
        p += 3;
        if (p != last && *p == '(') {
            const char* q = p + 1;
            while (q != last && (is_alnum(*q) || *q == '_')) ++q;
            // Without the closing bracket only the word counts: "nan(a" gives 3, "nan(a)" gives 6.
            if (q != last && *q == ')') p = q + 1;
        }
        return static_cast<size_t>(p - first);
    }
    size_t digits = 0;
    while (p != last && is_digit(*p)) ++p, ++digits;
    if (p != last && *p == '.') {
        ++p;
        while (p != last && is_digit(*p)) ++p, ++digits;
    }
    // Digits on both sides of the point are counted together, so "5." and ".5" pass while "." and
    // "-" do not.
    if (digits == 0) return 0;
    if (p != last && (*p == 'e' || *p == 'E')) {
        const char* q = p + 1;
        if (q != last && (*q == '+' || *q == '-')) ++q;
        // An exponent counts only with a digit: "1e+" gives 1, "1e+5" gives 4.
        if (q != last && is_digit(*q)) {
            while (q != last && is_digit(*q)) ++q;
            p = q;
        }
    }
    return static_cast<size_t>(p - first);
}

locale_t c_locale() {
    static const locale_t l = newlocale(LC_ALL_MASK, "C", locale_t{});
    return l;
}

template <class F>
std::from_chars_result read(const char* first, const char* last, F& value) {
    const size_t n = pattern_length(first, last);
    if (n == 0) return {first, std::errc::invalid_argument};
    // The C functions need a terminator, which the range may lack, and would read "0x10" as 16
    // where this copy holds only "0".
    const std::string copy(first, n);
    char* end = nullptr;
    // A successful conversion leaves errno as it was, so an older ERANGE would be taken for this
    // one.
    errno = 0;
    F v;
    if constexpr (std::is_same_v<F, float>) {
        // Converted straight to float, because going through double would round twice.
        v = strtof_l(copy.c_str(), &end, c_locale());
    } else {
        v = strtod_l(copy.c_str(), &end, c_locale());
    }
    const char* stop = first + (end - copy.c_str());
    // The C library also reports a result in the subnormal range; from_chars
    // only one that became infinite or zero.
    if (errno == ERANGE && (v == 0 || std::isinf(v))) return {stop, std::errc::result_out_of_range};
    // Reached only on success, so both error returns leave the caller's value untouched.
    value = v;
    return {stop, std::errc{}};
}

}  // namespace

std::from_chars_result float_from_chars_c(const char* first, const char* last, double& value) {
    return read(first, last, value);
}
std::from_chars_result float_from_chars_c(const char* first, const char* last, float& value) {
    return read(first, last, value);
}

}  // namespace detail

#if defined(__cpp_lib_to_chars)
std::from_chars_result float_from_chars(const char* first, const char* last, double& value) {
    return std::from_chars(first, last, value, std::chars_format::general);
}
std::from_chars_result float_from_chars(const char* first, const char* last, float& value) {
    return std::from_chars(first, last, value, std::chars_format::general);
}
#else
std::from_chars_result float_from_chars(const char* first, const char* last, double& value) {
    return detail::float_from_chars_c(first, last, value);
}
std::from_chars_result float_from_chars(const char* first, const char* last, float& value) {
    return detail::float_from_chars_c(first, last, value);
}
#endif

}  // namespace text
