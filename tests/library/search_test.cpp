#include "core/library/lib_search.hpp"

#include <gtest/gtest.h>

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

}  // namespace
