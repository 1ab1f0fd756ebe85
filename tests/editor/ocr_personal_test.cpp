#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/editor/ocr_personal.hpp"

namespace {

// A line of words set like text: each word 10 pixels per byte wide and
// `height` high, one `gap` after the other, starting at (x, y).
OcrLine set_line(const std::vector<std::string>& words, int32_t x = 100, int32_t y = 50, int32_t height = 20,
                 int32_t gap = 10) {
    OcrLine line;
    for (const std::string& w : words) {
        const auto width = static_cast<int32_t>(w.size()) * 10;
        line.push_back(OcrWord{w, Rect{x, y, width, height}});
        x += width + gap;
    }
    return line;
}

std::optional<std::string> kind_of(const std::vector<std::string>& words) {
    const OcrLine line = set_line(words);
    const auto kind = ocr::classify_span(line);
    return kind ? std::optional<std::string>(*kind) : std::nullopt;
}

const Rect whole{0, 0, 4000, 1000};

TEST(OcrEmail, Rule) {
    struct Case {
        const char* text;
        bool email;
    };
    const Case cases[] = {
        {"ann.lee+news@mail.example.org", true},
        {"a_b%c-d@x-y.io", true},
        {"x@host.de", true},
        {"x@host.d", false},         // last label of one letter
        {"x@host..org", false},      // empty label
        {"x@host.or9", false},       // digit in the last label
        {"@host.org", false},        // empty part before the "@"
        {"x@localhost", false},      // no dot
        {"x@host.org.", false},      // empty last label
        {"x@@host.org", false},      // a second "@"
        {"x@a@host.org", false},
        {"a b@host.org", false},
        {"x@h_st.org", false},
        {"j\xc3\xb6rg@host.org", false},  // non-ASCII local part
        {"x@host.\xc3\xa9u", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(ocr::is_email(c.text), c.email) << c.text;
}

TEST(OcrDigitGroups, CutsAtSeparatorsAndRefusesOtherCharacters) {
    using Groups = std::optional<std::vector<size_t>>;
    EXPECT_EQ(ocr::digit_groups("555-123-4567", " -"), Groups({3, 3, 4}));
    EXPECT_EQ(ocr::digit_groups("--12  345-", " -"), Groups({2, 3}));  // no empty groups
    EXPECT_EQ(ocr::digit_groups("", " -"), Groups(std::vector<size_t>{}));
    EXPECT_EQ(ocr::digit_groups("- -", " -"), Groups(std::vector<size_t>{}));
    EXPECT_EQ(ocr::digit_groups("(555) 123.4567", " -.()"), Groups({3, 3, 4}));
    EXPECT_EQ(ocr::digit_groups("12a34", " -"), std::nullopt);
    EXPECT_EQ(ocr::digit_groups("12.34", " -"), std::nullopt);
    EXPECT_EQ(ocr::digit_groups("12\xc2\xa0" "34", " -\xc2\xa0"), std::nullopt);  // never a non-ASCII separator
    EXPECT_EQ(ocr::digit_groups("\xd9\xa3", " -"), std::nullopt);  // an Arabic-Indic digit is no ASCII digit
}

TEST(OcrClassify, KindsOfSpans) {
    struct Case {
        std::vector<std::string> words;
        std::optional<std::string> kind;
    };
    const Case cases[] = {
        // e-mail, with punctuation around it and split where recognition splits it
        {{"<ann@mail.example.org>,"}, "email"},
        {{"ann@mail.example.org."}, "email"},
        {{"ann@", "mail.example.org"}, "email"},
        {{"ann", "@mail.example.org"}, "email"},
        {{"ann.", "lee@mail.org"}, "email"},
        {{"ann", "lee@mail.org"}, std::nullopt},  // meet at neither "." nor "@"
        // cards: sixteen digits in fours passing the Luhn check, or one group
        {{"4111", "1111", "1111", "1111"}, "card"},
        {{"4111-1111-1111-1111"}, "card"},
        {{"Card:", "4111111111111111"}, std::nullopt},  // the first word has no digit
        {{"No.4111111111111111."}, "card"},
        {{"4111", "1111", "1111", "1112"}, std::nullopt},  // Luhn fails; 16 digits are too many for a phone
        {{"41", "11111111111111"}, std::nullopt},          // a card group of two digits; phone group too long
        // phones
        {{"555-123-4567"}, "phone"},
        {{"(555)", "123", "4567"}, "phone"},
        {{"+44", "20", "7946", "0958"}, "phone"},
        {{"555-1234"}, "phone"},
        {{"1", "555", "123", "4567"}, "phone"},
        {{"+49301234"}, "phone"},
        {{"Tel:", "555-123-4567,"}, std::nullopt},  // the first word has no digit
        {{"Tel:555-123-4567,"}, "phone"},
        {{"555.123.4567"}, "phone"},
        {{"+1.555.123.4567"}, std::nullopt},  // a dot with four groups, even after a plus
        // not phones
        {{"1234", "5678"}, std::nullopt},        // 8 digits, no dash or bracket
        {{"555.123.4.5"}, std::nullopt},         // a later group of one digit
        {{"12.34.567.890"}, std::nullopt},       // a dot with four groups
        {{"12345678"}, std::nullopt},            // one group without a plus
        {{"+1234567"}, std::nullopt},            // one group with a plus but only 7 digits
        {{"12.34.56"}, std::nullopt},            // 6 digits
        {{"555.123", "4567"}, std::nullopt},     // a dot and a space
        {{"1234", "5678", "9012"}, std::nullopt},  // every group exactly four digits
        {{"2", "555", "123", "4567"}, std::nullopt},  // one leading digit that is not 1
        {{"123456789", "12"}, std::nullopt},     // a group of nine digits
        {{"12.345678"}, std::nullopt},           // two groups with a dot
        {{"12345", "678"}, std::nullopt},        // two groups, 8 digits, no dash or bracket
        {{"12345", "6789"}, "phone"},            // two groups of 9 digits
        {{"555-12x-4567"}, std::nullopt},
        {{"Hello"}, std::nullopt},
        {{"2024-01-15"}, std::nullopt},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& w : c.words) joined += "[" + w + "]";
        EXPECT_EQ(kind_of(c.words), c.kind) << joined;
    }
    EXPECT_EQ(ocr::classify_span({}), std::nullopt);
}

TEST(OcrFind, AddressWithFullStopAtLineEnd) {
    const std::vector<OcrLine> lines{set_line({"Write", "to", "ann@mail.org."})};
    // The third word: x 100 + 50 + 10 + 20 + 10 = 190, 130 wide, 20 high: rim 4.
    EXPECT_EQ(ocr::find_personal_data(lines, whole), (std::vector<Rect>{{186, 46, 138, 28}}));
}

TEST(OcrFind, SplitAddressGivesOneRectangleOverBothWords) {
    const std::vector<OcrLine> lines{set_line({"ann@", "mail.org", "today"}, 0, 100, 12)};
    // "ann@" 0..40, "mail.org" 50..130; 12 high: rim 2.
    EXPECT_EQ(ocr::find_personal_data(lines, whole), (std::vector<Rect>{{0, 98, 132, 16}}));
}

TEST(OcrFind, RunsAreCutAtWideGaps) {
    // A date and a phone number far apart on one line are judged apart: the
    // number alone is found. Together they would read as one long number.
    OcrLine far{OcrWord{"2024-01-15", Rect{0, 0, 100, 20}}, OcrWord{"555-1234", Rect{131, 0, 80, 20}}};  // gap 31
    EXPECT_EQ(ocr::find_personal_data(std::vector<OcrLine>{far}, whole), (std::vector<Rect>{{127, 0, 88, 24}}));
    OcrLine near{OcrWord{"2024-01-15", Rect{0, 0, 100, 20}}, OcrWord{"555-1234", Rect{130, 0, 80, 20}}};  // gap 30
    EXPECT_EQ(ocr::find_personal_data(std::vector<OcrLine>{near}, whole), (std::vector<Rect>{{0, 0, 214, 24}}));
}

TEST(OcrFind, LongestMatchingSpanWinsAndRunsStopAtSevenWords) {
    // "+44 20 7946" is a phone number too, but the whole number wins.
    const std::vector<OcrLine> one{set_line({"+44", "20", "7946", "0958"}, 0, 0, 20)};
    EXPECT_EQ(ocr::find_personal_data(one, whole), (std::vector<Rect>{{0, 0, 164, 24}}));

    // Seven two-digit groups are too many for a phone; the first five are one.
    const std::vector<OcrLine> groups{set_line({"12", "34", "56", "78", "90", "12", "34"}, 0, 0, 20)};
    EXPECT_EQ(ocr::find_personal_data(groups, whole), (std::vector<Rect>{{0, 0, 144, 24}}));

    // An address in eight pieces: the run holds only the first seven, which
    // still form an address; ".net" alone is nothing.
    const std::vector<OcrLine> pieces{
        set_line({"ann", ".lee", "@mail", ".example", ".co", ".uk", ".org", ".net"}, 0, 0, 20)};
    EXPECT_EQ(ocr::find_personal_data(pieces, whole), (std::vector<Rect>{{0, 0, 364, 24}}));
}

TEST(OcrFind, RimClippingAndRepeats) {
    // 20 high grows by 4, 12 high by 2 (union heights).
    const std::vector<OcrLine> lines{set_line({"a@b.cd"}, 100, 100, 20), set_line({"a@b.cd"}, 100, 200, 12),
                                     set_line({"a@b.cd"}, 100, 200, 12)};
    EXPECT_EQ(ocr::find_personal_data(lines, whole), (std::vector<Rect>{{96, 96, 68, 28}, {98, 198, 64, 16}}));

    // Clipped to the crop; a match whose grown box lies wholly outside is dropped.
    const std::vector<OcrLine> cropped{set_line({"a@b.cd"}, 100, 100, 20), set_line({"x@y.org"}, 500, 100, 20)};
    EXPECT_EQ(ocr::find_personal_data(cropped, Rect{110, 90, 200, 100}), (std::vector<Rect>{{110, 96, 54, 28}}));
    EXPECT_EQ(ocr::find_personal_data(cropped, Rect{0, 0, 96, 1000}), std::vector<Rect>{});
}

TEST(OcrFind, ExtremeBoxesDoNotOverflow) {
    const int32_t big = std::numeric_limits<int32_t>::max();
    const int32_t low = std::numeric_limits<int32_t>::min();
    const std::vector<OcrLine> lines{
        {OcrWord{"a@b.cd", Rect{big, big, big, big}}, OcrWord{"555-123-4567", Rect{low, low, big, big}}},
        {OcrWord{"555-1234", Rect{low, 0, -5, low}}},
    };
    const auto rects = ocr::find_personal_data(lines, Rect{low, low, big, big});
    for (const Rect& r : rects) {
        EXPECT_GE(r.w, 1);
        EXPECT_GE(r.h, 1);
    }
    EXPECT_EQ(ocr::find_personal_data(lines, Rect{0, 0, 0, 0}), std::vector<Rect>{});
}

}  // namespace
