#include "core/library/item_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace {

// Lengths on both sides of what fits in the item itself, and of the fixed
// copy sizes.
const size_t kLengths[] = {0, 1, 2, 3, 4, 7, 8, 15, 16, 17, 29, 30, 31, 32, 100};

std::string sample(size_t n, char first) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += static_cast<char>(first + i % 23);
    return s;
}

void expect_holds(const ItemText& t, const std::string& s) {
    EXPECT_EQ(t.size(), s.size());
    EXPECT_EQ(t.empty(), s.empty());
    EXPECT_EQ(t.view(), s);
    EXPECT_EQ(t.c_str()[s.size()], '\0');
    EXPECT_EQ(std::string(t.c_str()), s);
}

TEST(ItemText, CopiesMovesAndAssignmentsKeepTheirOwnText) {
    for (const size_t a : kLengths) {
        for (const size_t b : kLengths) {
            const std::string sa = sample(a, 'a'), sb = sample(b, 'A');
            SCOPED_TRACE(fmt::format("{} and {}", a, b));
            ItemText x(sa);
            ItemText y(sb);
            expect_holds(x, sa);

            ItemText copy(x);
            x = sb;  // the copy does not share the first text
            expect_holds(copy, sa);
            expect_holds(x, sb);

            ItemText moved(std::move(copy));
            expect_holds(moved, sa);
            expect_holds(copy, "");  // NOLINT: a moved-from text is empty and usable
            copy = y;
            expect_holds(copy, sb);

            y = std::move(moved);
            expect_holds(y, sa);
            moved = x;
            expect_holds(moved, sb);

            // From a part of its own text, and from itself.
            ItemText self(sa);
            self = self.view().substr(a / 2);
            expect_holds(self, sa.substr(a / 2));
            ItemText& same = self;
            self = same;
            self = std::move(same);
            expect_holds(self, sa.substr(a / 2));
        }
    }
}

TEST(ItemText, ReadsAsTheTextItHolds) {
    const ItemText name("1700000000000.thumb.png");
    EXPECT_TRUE(name == "1700000000000.thumb.png");
    EXPECT_FALSE(name == "1700000000000.thumb.pn");
    EXPECT_TRUE(name == std::string("1700000000000.thumb.png"));
    EXPECT_TRUE(name == ItemText("1700000000000.thumb.png"));
    EXPECT_TRUE(name < ItemText("2"));
    EXPECT_TRUE(name.starts_with("1700") && name.ends_with(".png") && !name.starts_with('/'));
    EXPECT_EQ(fmt::format("[{:>25}]", name), "[  1700000000000.thumb.png]");
    EXPECT_EQ((std::filesystem::path("/lib") / name).string(), "/lib/1700000000000.thumb.png");
    const std::string zero("a\0b", 3);
    EXPECT_EQ(ItemText(zero).size(), 3u);  // a zero byte is text like any other
}

}  // namespace
