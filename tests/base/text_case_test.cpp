/*
 * Compares text::to_lower and text::is_white_space with ICU. Single code points are tried
 * exhaustively, then words and seeded random strings, because the lower case of a capital sigma
 * depends on its neighbours. Malformed bytes have written-out results, as the ICU helper accepts
 * only valid UTF-8.
 */
#include "core/base/text.hpp"
#include "core/base/text_case.hpp"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <random>
#include <string>

namespace {

// Goes from UTF-8 to UTF-16, lowers there and comes back. The one err value runs through all three
// calls, and ICU functions do nothing once it holds a failure.
std::string icu_lower(std::string_view utf8) {
    UErrorCode err = U_ZERO_ERROR;
    // A UTF-16 text never has more units than its UTF-8 form has bytes. The extra unit leaves room
    // for a terminator.
    std::u16string src(utf8.size() + 1, u'\0');
    int32_t src_len = 0;
    u_strFromUTF8(reinterpret_cast<UChar*>(src.data()), static_cast<int32_t>(src.size()), &src_len, utf8.data(),
                  static_cast<int32_t>(utf8.size()), &err);
    EXPECT_TRUE(U_SUCCESS(err));
    // Lowering can lengthen a text: U+0130 becomes i followed by a combining dot.
    std::u16string dst(src_len * 3 + 4, u'\0');
    const int32_t dst_len = u_strToLower(reinterpret_cast<UChar*>(dst.data()), static_cast<int32_t>(dst.size()),
                                         reinterpret_cast<const UChar*>(src.data()), src_len, "", &err);
    EXPECT_TRUE(U_SUCCESS(err));
    // One UTF-16 unit needs at most three UTF-8 bytes; a surrogate pair needs four for its two
    // units.
    std::string out(dst_len * 3 + 4, '\0');
    int32_t out_len = 0;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &out_len, reinterpret_cast<const UChar*>(dst.data()),
                dst_len, &err);
    EXPECT_TRUE(U_SUCCESS(err));
    out.resize(out_len);
    return out;
}

std::string utf8_of(char32_t c) {
    std::string s;
    text::append_utf8(s, c);
    return s;
}

// Surrogates are skipped because they have no valid UTF-8 form to give to ICU.
TEST(TextCase, EveryCodePointLowersAsIcuDoes) {
    int mismatches = 0;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        const std::string s = utf8_of(c);
        // The count rises only on a mismatch, and just the first nine are printed, so a broken
        // table does not flood the log.
        if (text::to_lower(s) != icu_lower(s) && ++mismatches < 10) ADD_FAILURE() << "U+" << std::hex << unsigned(c);
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(TextCase, WordsAndFinalSigmaAsIcu) {
    const char* cases[] = {
        "ΟΔΟΣ", "ΣΑΣ ΣΑΣ.", "Σ", "AΣ", "AΣb", "AΣ.", "A\u00adΣ", "AΣ\u00ad", "AΣ\u00adB", "'Σ'", "A'Σ'",
        "İSTANBUL", "Straße", "ǅUNGLA", "ΆΈΉ", "Photos 2024", "ＦＵＬＬ", "𐐀𐐁", "ᏸᏹ", "ꭰ",
    };
    for (const char* s : cases) EXPECT_EQ(text::to_lower(s), icu_lower(s)) << s;
    // Random strings drawn from letters, marks and punctuation that sway the sigma rule.
    const char32_t pool[] = {U'A', U'a', U'Σ', U'σ', U'.', U' ', U'\'', 0x00AD, 0x0301, 0x0345, U'İ', U'Ω', 0x10400,
                             U'1', 0x02B0, U'ǅ'};
    // The fixed seed gives the same strings on every run, each of 0 to 7 code points.
    std::mt19937 rng(7);
    for (int round = 0; round < 3000; ++round) {
        std::string s;
        const int n = static_cast<int>(rng() % 8);
        for (int i = 0; i < n; ++i) text::append_utf8(s, pool[rng() % std::size(pool)]);
        ASSERT_EQ(text::to_lower(s), icu_lower(s)) << s;
    }
}

TEST(TextCase, MalformedBytesPassThrough) {
    // The literals are split because a hex escape would otherwise take the B as another digit.
    EXPECT_EQ(text::to_lower("A\xff" "B\xc3"), "a\xff" "b\xc3");
    EXPECT_EQ(text::to_lower("\xce\xa3\xff"), "\xcf\x83\xff");  // no cased letter before: not final
}

TEST(TextCase, WhiteSpaceMatchesIcu) {
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        ASSERT_EQ(text::is_white_space(c), static_cast<bool>(u_isUWhiteSpace(static_cast<UChar32>(c))))
            << std::hex << unsigned(c);
    }
}

}  // namespace
