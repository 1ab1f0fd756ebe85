#include "core/library/lib_search.hpp"

#include <gtest/gtest.h>

#include "core/base/text_case.hpp"

namespace {

TEST(LibSearch, LocalDateText) {
    EXPECT_EQ(library::local_date_text(0, 0), "1970-01-01 00:00");
    EXPECT_EQ(library::local_date_text(0, -60), "1970-01-01 00:00");  // before 1970 counts as 1970
    EXPECT_EQ(library::local_date_text(951782400000, 0), "2000-02-29 00:00");
    EXPECT_EQ(library::local_date_text(1709251199999, 0), "2024-02-29 23:59");
    EXPECT_EQ(library::local_date_text(1709251199999, 1), "2024-03-01 00:00");
    EXPECT_EQ(library::local_date_text(1704067200000, -1), "2023-12-31 23:59");
    EXPECT_EQ(library::local_date_text(253402300800000, 0), "10000-01-01 00:00");
    EXPECT_EQ(library::local_date_text(18446744073709551615ull, 840).substr(0, 10), "584556019-");
}

TEST(LibSearch, Matches) {
    Library lib;
    LibraryItem item;
    item.id = 1704066000000;  // 2023-12-31 23:40 UTC
    item.title = "Quarterly ΟΔΟΣ Report";
    item.tags = {"work", "blue"};

    struct Case {
        const char* search;
        int32_t offset;
        bool starred;
        bool match;
    };
    const Case cases[] = {
        {"", 0, false, true},
        {"quarterly", 0, false, true},
        {"οδος", 0, false, true},
        {"report x", 0, false, false},
        {"2023-12", 0, false, true},
        {"2023-12-31 23:40", 0, false, true},
        {"2024-01", 0, false, false},
        {"2024-01", 60, false, true},  // the offset moves it past midnight
        {"2024-01-01 00:40", 60, false, true},
        {"lue", 0, false, true},
        {"star", 0, true, true},
        {"s", 0, true, true},
        {"starred", 0, true, true},
        {"star", 0, false, false},
        {"starredx", 0, true, false},
        {"stars", 0, true, false},
    };
    for (const Case& c : cases) {
        lib.utc_offset_minutes = c.offset;
        item.starred = c.starred;
        EXPECT_EQ(library::matches_search(item, lib, c.search), c.match) << c.search << " offset " << c.offset;
    }
}

// A search text of ASCII is looked for in the title with A to Z lowered in
// place; every title must match as it does through its full lower-case form,
// including characters above ASCII that lower-case to ASCII letters.
TEST(LibSearch, TitleMatchesAsItsLowerCaseForm) {
    Library lib;
    const std::string titles[] = {
        "Quarterly ΟΔΟΣ Report", "MEETING notes", "Straße", "\u212Aelvin",  // the Kelvin sign
        "\u0130stanbul",                                                      // capital I with dot above
        "x\u0130y", "ΣΑΣ", "a\xff" "B", "\xc4", "\xe2\x84", "tab\tTAB", "",    "—MEETING—",
    };
    const std::string searches[] = {"meeting", "kelvin", "k", "i", "istanbul", "i\u0307stanbul", "xi", "ss", "straße",
                                    "σας", "ς", "ab", "\xff" "b", "tab\ttab", "—meeting", "\xc4", "y", "report"};
    for (const std::string& title : titles) {
        LibraryItem item;
        item.title = title;
        for (const std::string& search : searches) {
            EXPECT_EQ(library::matches_search(item, lib, search),
                      text::to_lower(title).find(search) != std::string::npos)
                << title << " / " << search;
        }
    }
}

// The date text is worked out in 64-bit arithmetic where the id and the
// offset cannot wrap; ids at the top of their range with the widest offsets
// take the other way, and the two meet without a seam.
TEST(LibSearch, DateTextAtTheEdges) {
    struct Case {
        uint64_t id;
        int32_t offset;
        const char* text;
    };
    const Case cases[] = {
        {18446744073709551615ull, 2147483647, "584560102-04-26 16:32"},
        {18446744073709551615ull, -2147483647 - 1, "584551936-03-11 12:17"},
        {18446744073659151616ull, 840, "584556019-04-03 14:25"},  // one past the top once moved
        {18446744073659151615ull, 840, "584556019-04-03 14:25"},  // exactly the top
        {128849018820000ull, -2147483647, "1970-01-01 00:00"},
        {128849018819999ull, -2147483647, "1970-01-01 00:00"},
        {0, -2147483647 - 1, "1970-01-01 00:00"},
        {0, 2147483647, "6053-01-23 02:07"},
        {253402300799999ull, 0, "9999-12-31 23:59"},
        {94694400000ull, 0, "1973-01-01 00:00"},  // after a leap year
    };
    for (const Case& c : cases) EXPECT_EQ(library::local_date_text(c.id, c.offset), c.text) << c.id << " " << c.offset;
}

}  // namespace
