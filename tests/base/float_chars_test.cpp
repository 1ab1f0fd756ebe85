/*
 * Holds two float readers to the from_chars contract: which characters are used, which error comes
 * back and what is left in the output. Where the standard library has floating-point from_chars,
 * it serves as the judge of text::detail::float_from_chars_c over a table of edge texts. The
 * public text::float_from_chars is checked against written-out results, so that test runs on every
 * library.
 */
#include "core/base/float_chars.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>

namespace {

#if defined(__cpp_lib_to_chars)
// Texts at the edges of the grammar and of the ranges of both types.
constexpr std::string_view kTexts[] = {
    "0", "-0", "1.5", "-2.25e3", ".5", "5.", "1e", "1e+", "1e-2x", "1.2.3", "007", "0x1p3", "0x", "+1", " 1",
    "-", ".", "e5", "", "inf", "-INF", "Infinity", "infinit", "nan", "NaN(abc_1)", "nan(", "nan()x",
    "3.4028235e38", "3.4028236e38", "1e39", "1.4e-45", "7e-46", "1e-50", "1.7976931348623157e308",
    "1.7976931348623159e308", "1e309", "4.9e-324", "2.4e-324", "1e-400", "-1e-400",
    "0.1000000000000000055511151231257827", "9007199254740993", "2.5e-8x", "123456789012345678901234567890",
};

// Both outputs start from the same sentinel, so the value comparison also shows whether a failed
// read left its output alone.
template <class F>
void expect_same(std::string_view s, F sentinel) {
    F a = sentinel;
    F b = sentinel;
    const auto ra = text::detail::float_from_chars_c(s.data(), s.data() + s.size(), a);
    const auto rb = std::from_chars(s.data(), s.data() + s.size(), b, std::chars_format::general);
    EXPECT_EQ(ra.ec, rb.ec) << s;
    EXPECT_EQ(ra.ptr - s.data(), rb.ptr - s.data()) << s;
    // NaN is unequal to itself, so EXPECT_EQ would fail even when both readers agree.
    if (std::isnan(a) || std::isnan(b)) {
        EXPECT_TRUE(std::isnan(a) && std::isnan(b)) << s;
    } else {
        EXPECT_EQ(a, b) << s;
        // 0.0 == -0.0 holds, so only the sign bit shows that "-0" was read as negative zero.
        EXPECT_EQ(std::signbit(a), std::signbit(b)) << s;
    }
}
#endif

TEST(FloatChars, TheCLibraryReadingIsTheStandardOne) {
#if defined(__cpp_lib_to_chars)
    for (const std::string_view s : kTexts) {
        // Both types are needed because their ranges differ: "1e39" is an ordinary double but is
        // past the largest float.
        expect_same<double>(s, 42.0);
        expect_same<float>(s, 42.0f);
    }
#else
    GTEST_SKIP() << "this standard library has no floating-point from_chars to compare with";
#endif
}

TEST(FloatChars, ReadsWhereverItIsBuilt) {
    struct Case {
        std::string_view text;
        double value;
        std::errc ec;
        size_t used;
    };
    // An expected value of 42 means the output was not written. An exponent without digits is left
    // unread, so "1e" gives 1 and uses one character, while an out-of-range number is still used
    // up whole: "1e999" uses 5.
    for (const Case& c : {Case{"0.1", 0.1, std::errc{}, 3}, Case{"-2.5e3xyz", -2500, std::errc{}, 6},
                          Case{"1e", 1, std::errc{}, 1}, Case{"0x10", 0, std::errc{}, 1},
                          Case{"+1", 42, std::errc::invalid_argument, 0}, Case{" 1", 42, std::errc::invalid_argument, 0},
                          Case{"1e999", 42, std::errc::result_out_of_range, 5},
                          Case{"1e-999", 42, std::errc::result_out_of_range, 6},
                          Case{"4.9e-324", 4.9e-324, std::errc{}, 8}}) {
        double v = 42;
        const auto r = text::float_from_chars(c.text.data(), c.text.data() + c.text.size(), v);
        EXPECT_EQ(r.ec, c.ec) << c.text;
        EXPECT_EQ(static_cast<size_t>(r.ptr - c.text.data()), c.used) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
    // The largest float, and the first text past the half-way to the next power of two.
    float f = 0;
    const std::string_view top = "3.4028235e38";
    EXPECT_EQ(text::float_from_chars(top.data(), top.data() + top.size(), f).ec, std::errc{});
    EXPECT_EQ(f, std::numeric_limits<float>::max());
    const std::string_view past = "3.4028236e38";
    EXPECT_EQ(text::float_from_chars(past.data(), past.data() + past.size(), f).ec, std::errc::result_out_of_range);
    // Still the maximum from the read before, since the failed read must not store infinity.
    EXPECT_EQ(f, std::numeric_limits<float>::max());
}

}  // namespace
