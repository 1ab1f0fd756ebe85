// Reads a float or double from text as std::from_chars does in the general
// format (no leading space, no "+", no hexadecimal; "inf", "infinity", "nan"
// and "nan(...)" in any case; correctly rounded; result_out_of_range, with the
// value untouched, when the number rounds to infinity or to zero), also with a
// standard library that lacks the floating-point from_chars (libc++ before 17).
#pragma once

#include <charconv>

namespace text {

std::from_chars_result float_from_chars(const char* first, const char* last, double& value);
std::from_chars_result float_from_chars(const char* first, const char* last, float& value);

namespace detail {
// The reading through the C library in the "C" locale, which float_from_chars
// uses where std::from_chars has no floating-point overloads.
std::from_chars_result float_from_chars_c(const char* first, const char* last, double& value);
std::from_chars_result float_from_chars_c(const char* first, const char* last, float& value);
}  // namespace detail

}  // namespace text
