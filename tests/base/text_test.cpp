/*
 * Checks the UTF-8 and number helpers in text: white space, trimming and splitting, validation,
 * encoding and strict integer parsing. ICU is the judge where every code point can be tried, and
 * tables of chosen edge cases cover the rest. Encoding and validation are tested as separate
 * duties: append_utf8 encodes values that is_valid_utf8 then rejects.
 */
#include "core/base/text.hpp"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace {

// Surrogates are included, since the function takes a bare number and nothing has to be encoded.
TEST(Text, WhiteSpaceMatchesIcuOverAllCodePoints) {
    for (char32_t c = 0; c <= 0x10FFFF; ++c)
        ASSERT_EQ(text::is_white_space(c), static_cast<bool>(u_isUWhiteSpace(static_cast<UChar32>(c)))) << std::hex << uint32_t(c);
}

TEST(Text, TrimAndSplitUseUnicodeWhiteSpace) {
    EXPECT_EQ(text::trim("\xE3\x80\x80 a b\t\xC2\x85"), "a b");  // U+3000 ... U+0085
    EXPECT_EQ(text::trim(" \t\r\n"), "");
    EXPECT_EQ(text::trim("\xFF x \xFF"), "\xFF x \xFF");  // stray bytes are not space
    // U+00A0 separates words here although it is a no-break space. Runs of white space and those
    // at the ends yield no empty words.
    const auto words = text::split_white_space("  a\xC2\xA0" "bb\n c ");
    ASSERT_EQ(words.size(), 3u);
    EXPECT_EQ(words[0], "a");
    EXPECT_EQ(words[1], "bb");
    EXPECT_EQ(words[2], "c");
}

TEST(Text, Utf8Validity) {
    struct Case { std::string_view s; bool valid; };
    // The rejected texts are, in order, an overlong slash, the surrogate U+D800, U+110000 just
    // past the last code point, a sequence cut short and a lone continuation byte. Empty text is
    // valid.
    const Case cases[] = {
        {"plain", true},           {"\xC3\xA9", true},      {"\xF0\x9F\x98\x80", true},
        {"\xC0\xAF", false},       {"\xED\xA0\x80", false}, {"\xF4\x90\x80\x80", false},
        {"\xE2\x82", false},       {"\x80", false},         {"", true},
    };
    for (const Case& c : cases) EXPECT_EQ(text::is_valid_utf8(c.s), c.valid) << c.s;
}

TEST(Text, Utf8EncodingMatchesIcuAndKeepsItsPatternForNonScalars) {
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        uint8_t want[4];
        int32_t n = 0;
        // The macro writes without a bounds check; four bytes hold the longest form up to
        // U+10FFFF.
        U8_APPEND_UNSAFE(want, n, c);
        std::string got;
        text::append_utf8(got, c);
        ASSERT_EQ(got, std::string(reinterpret_cast<const char*>(want), static_cast<size_t>(n))) << std::hex << uint32_t(c);
    }
    // Not refused: the bits are laid out as for a scalar value of that size.
    struct Case { char32_t c; std::string_view bytes; };
    // U+D800 is 1101 100000 000000 in bits, and behind the three-byte prefixes that gives ED A0
    // 80. 0x1FFFFF fills all 21 payload bits of the four-byte form.
    const Case cases[] = {
        {0xD800, "\xED\xA0\x80"},         {0xDBFF, "\xED\xAF\xBF"},         {0xDC00, "\xED\xB0\x80"},
        {0xDFFF, "\xED\xBF\xBF"},         {0x110000, "\xF4\x90\x80\x80"}, {0x1FFFFF, "\xF7\xBF\xBF\xBF"},
    };
    for (const Case& c : cases) {
        // The leading x shows that the bytes are appended and earlier text is kept.
        std::string got = "x";
        text::append_utf8(got, c.c);
        EXPECT_EQ(got, "x" + std::string(c.bytes)) << std::hex << uint32_t(c.c);
        // A caller that needs valid output must therefore keep such values out itself.
        EXPECT_FALSE(text::is_valid_utf8(got));
    }
}

// One leading plus is accepted, but the digits must then run to the end of the text, so a trailing
// space fails. Overflow is a failure and does not wrap: 4294967296 is 2^32, one past the 32-bit
// maximum.
TEST(Text, NumberReadersAreStrict) {
    EXPECT_EQ(text::parse_unsigned<uint32_t>("+5"), 5u);
    EXPECT_EQ(text::parse_unsigned<uint32_t>("4294967295"), 4294967295u);
    EXPECT_FALSE(text::parse_unsigned<uint32_t>("4294967296"));
    EXPECT_FALSE(text::parse_unsigned<uint32_t>("+"));
    EXPECT_FALSE(text::parse_unsigned<uint32_t>("++5"));
    EXPECT_FALSE(text::parse_unsigned<uint32_t>("-5"));
    EXPECT_FALSE(text::parse_unsigned<uint32_t>("5 "));
    EXPECT_FALSE(text::parse_unsigned<uint32_t>(""));
    // Base 16 takes digits of either case, here mixed and without a prefix.
    EXPECT_EQ(text::parse_unsigned<uint32_t>("ff3B30", 16), 0xFF3B30u);
    // The magnitude 2^31 does not fit in int32_t, so reading it first as a positive int32_t and
    // then negating would fail.
    EXPECT_EQ(text::parse_signed<int32_t>("-2147483648"), INT32_MIN);
    EXPECT_EQ(text::parse_signed<int32_t>("+2147483647"), INT32_MAX);
    EXPECT_FALSE(text::parse_signed<int32_t>("2147483648"));
    EXPECT_FALSE(text::parse_signed<int32_t>("-"));
    EXPECT_FALSE(text::parse_signed<int32_t>("+-1"));
}

}  // namespace
