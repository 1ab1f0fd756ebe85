#include "core/library/lib_index.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <random>

#include <fmt/format.h>

#include "core/base/file_io.hpp"
#include "core/base/text.hpp"
#include "core/base/text_case.hpp"
#include "core/raster/vector_isa.hpp"
#include "tests/support/small_disk.hpp"
#include "tests/support/test_paths.hpp"

// Its own namespace: the test program may be compiled as one translation
// unit with the other files of its folder, whose helpers share these names.
namespace index_test {

namespace {

namespace fs = std::filesystem;

LibraryItem make_item(uint64_t id, std::string name = "", std::string title = "") {
    LibraryItem item;
    item.id = id;
    item.name = name.empty() ? std::to_string(id) + ".png" : std::move(name);
    item.title = std::move(title);
    item.width = 640;
    item.height = 480;
    return item;
}

std::string read_text(const fs::path& p) {
    return file_io::read_text(p).value_or("<unreadable>");
}

TEST(LibIndex, RoundTripsAwkwardText) {
    LibraryItem a = make_item(1700000000123, "we\tird\nna\\me\r.png", "tab\there\nline\rcr\\back\\, comma");
    a.tags = {"x\ty", "back\\slash", "line\nfeed", "ünïcödé"};
    a.kind = ItemKind::Gif;
    a.size = 18446744073709551615ull;
    a.duration_ms = 4294967295u;
    a.width = 4294967295u;
    a.starred = true;
    LibraryItem b = make_item(5, "b.mp4", "");
    b.kind = ItemKind::Video;
    const std::string text = library::format_index({a, b});
    EXPECT_TRUE(text.starts_with("pamtelix-library 1\n"));
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
    const std::string second = text.substr(text.find('\n') + 1);
    EXPECT_EQ(std::count(second.begin(), second.begin() + second.find('\n'), '\t'), 9);
    EXPECT_EQ(library::parse_index(text), (std::vector<LibraryItem>{a, b}));
    EXPECT_EQ(library::format_index({}), "pamtelix-library 1\n");
    EXPECT_EQ(library::format_index({b}), "pamtelix-library 1\n5\tvideo\t640\t480\tb.mp4\t\t0\t0\t0\t\n");
}

TEST(LibIndex, Escapes) {
    EXPECT_EQ(library::escape_field("a\\b\tc\nd\re,f"), "a\\\\b\\tc\\nd\\re,f");
    EXPECT_EQ(library::unescape_field("a\\\\b\\tc\\nd\\re\\,\\x"), "a\\b\tc\nd\re,x");
    EXPECT_EQ(library::unescape_field("end\\"), "end");
    EXPECT_EQ(library::unescape_field("\\"), "");
}

TEST(LibIndex, Tags) {
    EXPECT_EQ(library::parse_tags("  Work ,second,work,,, "), (std::vector<std::string>{"work", "second"}));
    EXPECT_EQ(library::parse_tags("ÉTÉ,été,\u00a0ΟΔΟΣ\u3000"), (std::vector<std::string>{"été", "οδος"}));
    EXPECT_EQ(library::parse_tags(""), std::vector<std::string>{});
    EXPECT_EQ(library::parse_tags_field("a\\,b,C\\tD"), (std::vector<std::string>{"a", "b", "c\td"}));

    // A file reads each piece above ASCII once and reuses it for later items:
    // the same pieces, and pieces that differ only in blanks or case, must come
    // out for every item as parse_tags() gives them alone.
    const std::string fields[] = {"ÉTÉ,été", " ÉTÉ ,Work", "été,ÉTÉ,ΟΔΟΣ", "ΟΔΟΣ,\u00a0ΟΔΟΣ", "ÉTÉ", "été,été"};
    std::string text = "pamtelix-library 1\n";
    for (const std::string& field : fields) text += "1\timage\t1\t1\tn\tt\t0\t0\t0\t" + field + "\n";
    const auto items = library::parse_index(text);
    ASSERT_EQ(items.size(), std::size(fields));
    for (size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i].tags, library::parse_tags(fields[i])) << fields[i];

    // Whole fields read before are reused too, past any number of different
    // ones, escaped or not; each item gets tags of its own.
    std::vector<std::string> many;
    for (int i = 0; i < 1500; ++i) many.push_back(i % 7 == 0 ? "Shared,ÉTÉ" : fmt::format("T{} ,Shared,x\\,y", i % 1300));
    text = "pamtelix-library 1\n";
    for (const std::string& field : many) text += "1\timage\t1\t1\tn\tt\t0\t0\t0\t" + field + "\n";
    auto again = library::parse_index(text);
    ASSERT_EQ(again.size(), many.size());
    again[0].tags.push_back("changed");
    for (size_t i = 1; i < again.size(); ++i) EXPECT_EQ(again[i].tags, library::parse_tags_field(many[i])) << many[i];
}

// Tags of ASCII alone take a shorter way; every ASCII character around and
// inside a tag must come out as the general trimming and lower-casing leave it.
TEST(LibIndex, AsciiTagsReadAsTheGeneralWayReadsThem) {
    for (int c = 1; c < 0x80; ++c) {
        if (c == ',') continue;
        const std::string ch(1, static_cast<char>(c));
        for (const std::string& text : {ch + "Ab" + ch + "Z" + ch, ch + ch, ch + "x"}) {
            std::vector<std::string> want;
            const std::string tag = text::to_lower(text::trim(text));
            if (!tag.empty()) want.push_back(tag);
            EXPECT_EQ(library::parse_tags(text), want) << "character " << c;
            EXPECT_EQ(library::parse_tags(text + ",x," + text), library::parse_tags(text + ",x")) << "character " << c;
        }
    }
}

TEST(LibIndex, LineRules) {
    struct Case {
        std::string line;
        bool read;
    };
    const Case cases[] = {
        {"1\timage\t2\t3\tn\tt", true},
        {"1\timage\t2\t3\tn\tt\t4\t5", true},
        {"1\timage\t2\t3\tn\tt\t4\t5\t1\ttag", true},
        {"1\timage\t2\t3\tn\tt\t4", false},
        {"1\timage\t2\t3\tn\tt\t4\t5\t1", false},
        {"1\timage\t2\t3\tn", false},
        {"1\timage\t2\t3\tn\tt\t4\t5\t1\ttag\textra", false},
        {"", false},
        {"+1\timage\t2\t3\tn\tt", true},
        {"-1\timage\t2\t3\tn\tt", false},
        {"\timage\t2\t3\tn\tt", false},
        {"+\timage\t2\t3\tn\tt", false},
        {"++1\timage\t2\t3\tn\tt", false},
        {"18446744073709551615\timage\t2\t3\tn\tt", true},
        {"18446744073709551616\timage\t2\t3\tn\tt", false},
        {"1\timage\t4294967296\t3\tn\tt", false},
        {"1\timage\t2\t+4294967295\tn\tt", true},
        {" 1\timage\t2\t3\tn\tt", false},
        {"1\tImage\t2\t3\tn\tt", false},
        {"1\tpicture\t2\t3\tn\tt", false},
        {"1\tgif\t2\t3\tn\tt\t4294967296\t5", false},
        {"1\tgif\t2\t3\tn\tt\t4\t18446744073709551616", false},
        {"1\tgif\t2\t3\tn\tt\t4\tx", false},
        {"1\tgif\t2\t3\tn\tt\t4\t5\tyes\t", true},
        // A name is one file of the library folder, never a way out of it.
        {"1\tgif\t2\t3\t../victim.gif\tt", false},
        {"1\tgif\t2\t3\t..\tt", false},
        {"1\tgif\t2\t3\t.\tt", false},
        {"1\tgif\t2\t3\t\tt", false},
        {"1\tgif\t2\t3\t/etc/passwd\tt", true},  // absolute: the loader checks it names a file of the folder
        {"1\tgif\t2\t3\t/lib/../etc/x\tt", false},
        {"1\tgif\t2\t3\tsub/1.gif\tt", false},
        {"1\tgif\t2\t3\tsub\\/1.gif\tt", false},  // a slash that is escaped is still one
        {std::string("1\tgif\t2\t3\tn\0x\tt", 15), false},
        {"1\tgif\t2\t3\t..gif\tt", true},
        {"1\tgif\t2\t3\t.hidden\tt", true},
        {"1\tgif\t2\t3\tback\\\\slash\tt", true},
    };
    for (const Case& c : cases) EXPECT_EQ(library::parse_item_line(c.line).has_value(), c.read) << c.line;

    const auto six = library::parse_item_line("+42\tvideo\t2\t3\tna\\tme\tti\\\\tle");
    ASSERT_TRUE(six);
    EXPECT_EQ(six->id, 42u);
    EXPECT_EQ(six->kind, ItemKind::Video);
    EXPECT_EQ(six->name, "na\tme");
    EXPECT_EQ(six->title, "ti\\tle");
    EXPECT_EQ(six->duration_ms, 0u);
    EXPECT_EQ(six->size, 0u);
    EXPECT_FALSE(six->starred);
    EXPECT_TRUE(six->tags.empty());

    for (const char* star : {"0", "yes", "11", " 1", ""}) {
        EXPECT_FALSE(library::parse_item_line(std::string("1\tgif\t2\t3\tn\tt\t4\t5\t") + star + "\ta")->starred);
    }
    const auto ten = library::parse_item_line("1\tgif\t2\t3\tn\tt\t4\t5\t1\t A ,b,a");
    EXPECT_TRUE(ten->starred);
    EXPECT_EQ(ten->tags, (std::vector<std::string>{"a", "b"}));
}

TEST(LibIndex, FileRules) {
    const std::string lf = "pamtelix-library 1\n3\timage\t1\t1\tc.png\t\n1\timage\t1\t1\ta.png\t\nbad line\n"
                           "1\tgif\t1\t1\tdup.gif\t\n";
    const auto items = library::parse_index(lf);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[1].name, "a.png");
    EXPECT_EQ(items[2].name, "dup.gif");  // equal ids are all kept, in file order

    std::string crlf;
    for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(library::parse_index(crlf), items);
    EXPECT_EQ(library::parse_index(" \t pamtelix-library 1 \r\n3\timage\t1\t1\tc.png\t").size(), 1u);
    EXPECT_TRUE(library::parse_index("pamtelix-library 2\n3\timage\t1\t1\tc.png\t\n").empty());
    EXPECT_TRUE(library::parse_index("pamtelix-library 10\n3\timage\t1\t1\tc.png\t\n").empty());
    EXPECT_TRUE(library::parse_index("").empty());
    EXPECT_TRUE(library::parse_index("3\timage\t1\t1\tc.png\t\n").empty());
}

// The file reader splits lines and fields 64 bytes at a time, through bit
// masks made with or without vector instructions; each line, at every offset
// from the start of a block, must read as parse_item_line() reads it on its
// own (which splits field by field), either way.
TEST(LibIndex, FileLinesReadAsSingleLinesAtEveryAlignment) {
    const std::string long_text(70, 'w');
    const std::string lines[] = {
        "1\timage\t2\t3\tn\tt",
        "1700000000123\tgif\t1440\t900\t1700000000123.png\tlong title of several words\t0\t123456\t1\twork,Straße",
        "1\tvideo\t2\t3\tna\\tme\tti\\\\tle\t4\t5\t0\ta\\,b, C ",
        "1\timage\t2\t3\tn\tt\r",               // the carriage return before the line feed goes
        "1\timage\t2\t3\tn\tt\r\r",            // only one of them
        "1\timage\t2\t3\tn\t\r",                // from an empty last field
        "1\timage\t2\t3\tn\r\tt",               // one inside a field stays
        "1\timage\t2\t3\tn\tt\t4\t5\t1\ttag\textra",
        "1\timage\t2\t3\tn\tt\t4\t5\t1\ttag\t\t\t\t",
        "18446744073709551616\timage\t2\t3\tn\tt",
        "+18446744073709551615\timage\t+4294967295\t3\tn\tt\t4294967296\t5",
        "12345678\timage\t87654321\t3\tn\tt\t12345678x\t5",
        "1\timage\t2\t3\tback\\\tt",
        // Longer than a block, a backslash or the tab after it past the first one.
        "1\timage\t2\t3\tn\t" + long_text + "\\tend\t4\t5\t1\t" + long_text + ",x",
        "1\timage\t2\t3\t" + long_text + long_text + "\t\\" + long_text,
        "",
        "\t\t\t\t\t",
        // Numbers at the lengths where a word-at-a-time reader changes its way.
        "12345678\tvideo\t99999999\t123456789\tn\tt\t1234567\t123456789012345",
        "123456789012345\tvideo\t4294967295\t4294967296\tn\tt",
        "1234567890123456\tvideo\t1\t1\tn\tt\t0\t1234567890123456\t0\t",
        "1\tvideo\t1\t1\tn\tt\t0\t18446744073709551615\t0\t",
        "1\tvideo\t1\t1\tn\tt\t0\t1\t0\t\n",
        // Names the folder must not be left by, or that are not plain ASCII.
        "1\tgif\t2\t3\t.\tt",
        "1\tgif\t2\t3\t..\tt\t0\t0\t0\tx",
        "1\tgif\t2\t3\t...\tt",
        "1\tgif\t2\t3\ta/b\tt",
        "1\tgif\t2\t3\t/abs/b\tt",
        std::string("1\tgif\t2\t3\ta\0b\tt", 16),
        "1\tgif\t2\t3\tStraße.gif\tt",
        "1\tgif\t2\t3\tn\rx\tt",
        // Kinds, stars and tags near what is read.
        "1\timages\t2\t3\tn\tt",
        "1\tgif \t2\t3\tn\tt",
        "1\tvideo\t2\t3\tn\tt\t0\t0\t1\tÉté, work ,ΟΔΟΣ",
        "1\tvideo\t2\t3\tn\tΟΔΟΣ\r\t0\t0\t0\tx",
        "1\tvideo\t2\t3\tn\tt\t0\t0\t2\tx",
        "1\tvideo\t2\t3\tn\tt\t0\t0\t\tx",
        "1\tvideo\t2\t3\tn\tt\t0\t0\t1\tx\r",
        "1\tvideo\t2\t3\tn\tt\t0\t0\t1\tx\r\r",
        "1\tvideo\t2\t3\tn\tt\t0\t0\r",
        "1\tvideo\t2\t3\tn\tt\t+0\t0",
    };
    const raster::Isa before = raster::current_isa();
    for (const raster::Isa isa : raster::kAllIsas) {
        if (!raster::isa_available(isa)) continue;
        raster::use_isa(isa);
        for (const std::string& line : lines) {
            for (size_t pad = 0; pad < 66; ++pad) {
                // A refused line of `pad` bytes first moves the line across the blocks.
                const std::string lead = pad == 0 ? "" : std::string(pad - 1, 'x') + "\n";
                for (const bool last : {false, true}) {
                    const std::string text = "pamtelix-library 1\n" + lead + line + (last ? "" : "\nx\tpad");
                    std::string alone = line;
                    if (!last && alone.ends_with('\r')) alone.pop_back();
                    std::vector<LibraryItem> expected;
                    if (auto item = library::parse_item_line(alone)) expected.push_back(std::move(*item));
                    EXPECT_EQ(library::parse_index(text), expected)
                        << line << " after " << pad << (last ? " at the end" : "") << " isa " << int(isa);
                }
            }
        }
    }
    raster::use_isa(before);
}

// Lines as the writer makes them take a short way through the reader, any
// other line the general one, and the choice follows the processor switch.
// Every way must read every index alike: the same items and the same lines
// lost, from a writer-made index, the same index damaged a few bytes at a
// time, cut short anywhere near its end, or with carriage returns before its
// line feeds; through the loader, which also checks UTF-8, as well.
TEST(LibIndex, EveryWayThroughAnIndexReadsItAlike) {
    std::mt19937 rng(11);
    const auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    const auto number = [&](size_t digits) {
        uint64_t v = 0;
        for (size_t i = 0; i < digits; ++i) v = v * 10 + (i == 0 ? 1 + pick(9) : pick(10));
        return v;
    };
    const std::string titles[] = {"", "Meeting notes 12", "ΟΔΟΣ map", "tab\there", "back\\slash", "a/b, c",
                                  "Straße " + std::string(40, 'x'), "line\nfeed\r"};
    const std::vector<std::string> tag_lists[] = {{}, {"work"}, {"work", "straße"}, {"été", "x y"}, {"a\tb"}};
    std::vector<LibraryItem> items;
    for (int i = 0; i < 300; ++i) {
        LibraryItem item = make_item(number(1 + pick(19)));
        if (i % 7 == 3) item.name = std::string(1 + pick(40), 'n') + ".png";
        if (i % 11 == 5) item.name = "ü.mp4";
        item.title = titles[pick(std::size(titles))];
        item.tags = tag_lists[pick(std::size(tag_lists))];
        item.kind = static_cast<ItemKind>(pick(3));
        item.width = static_cast<uint32_t>(number(1 + pick(10)));
        item.height = static_cast<uint32_t>(pick(100000));
        item.duration_ms = static_cast<uint32_t>(number(1 + pick(9)));
        item.size = i % 5 == 0 ? std::numeric_limits<uint64_t>::max() : number(1 + pick(16));
        item.starred = pick(2) == 1;
        items.push_back(std::move(item));
    }
    const std::string good = library::format_index(items);

    std::vector<std::string> texts = {good, good.substr(0, good.size() - 1)};
    std::string crlf;
    for (const char c : good) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    texts.push_back(crlf);
    const char damage[] = {'\t', '\n', '\r', '\\', '/', '\0', '+', '-', '0', '9', '.', ' ', 'a',
                           '\xff', '\xc3', '\xc1', '\xdf', '\x80', '\xbf', '\xed'};
    for (int n = 0; n < 120; ++n) {
        std::string text = n % 2 ? crlf : good;
        for (size_t k = 1 + pick(3); k > 0; --k) {
            // Near the end as often as anywhere else: the short way stops
            // short of the end of the text.
            const size_t at = pick(2) ? pick(text.size()) : text.size() - 1 - pick(std::min<size_t>(200, text.size()));
            const char c = damage[pick(std::size(damage))];
            switch (pick(3)) {
            case 0: text[at] = c; break;
            case 1: text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), c); break;
            default: text.erase(at, 1);
            }
        }
        texts.push_back(std::move(text));
    }
    for (size_t cut = good.size() - 150; cut < good.size(); ++cut) texts.push_back(good.substr(0, cut));

    test::TempDir dir;
    const raster::Isa before = raster::current_isa();
    struct Read {
        std::vector<LibraryItem> parsed;
        std::vector<LibraryItem> loaded;
        size_t lines_lost = 0;
    };
    for (size_t t = 0; t < texts.size(); ++t) {
        const std::string& text = texts[t];
        // Only some through the loader: each load of a damaged file keeps it.
        const bool load = t < 40 || t % 4 == 0;
        if (load) {
            ASSERT_TRUE(file_io::write_text(dir.path() / "index.txt", text));
        }
        std::optional<Read> plain;
        for (const raster::Isa isa : raster::kAllIsas) {
            if (!raster::isa_available(isa)) continue;
            raster::use_isa(isa);
            Read read;
            read.parsed = library::parse_index(text);
            if (load) {
                for (const auto& e : fs::directory_iterator(dir.path())) {
                    if (e.path().filename() != "index.txt") fs::remove(e.path());
                }
                Library lib = library::load_index(dir.path().string());
                read.loaded = std::move(lib.items);
                read.lines_lost = lib.damaged_index ? lib.damaged_index->lines_lost : 0;
            }
            if (!plain) {
                if (t == 0) {
                    EXPECT_TRUE(read.parsed == items);
                    EXPECT_TRUE(read.loaded.size() == items.size());
                }
                plain = std::move(read);
                continue;
            }
            const auto first_difference = [](const std::vector<LibraryItem>& a, const std::vector<LibraryItem>& b) {
                size_t i = 0;
                while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
                return i;
            };
            EXPECT_TRUE(read.parsed == plain->parsed)
                << "text " << t << " isa " << cpu::isa_name(isa) << ": parsed " << read.parsed.size() << " items, "
                << plain->parsed.size() << " the plain way; first difference at "
                << first_difference(read.parsed, plain->parsed);
            EXPECT_TRUE(read.loaded == plain->loaded)
                << "text " << t << " isa " << cpu::isa_name(isa) << ": loaded " << read.loaded.size()
                << " items, " << plain->loaded.size() << " the plain way; first difference at "
                << first_difference(read.loaded, plain->loaded);
            EXPECT_EQ(read.lines_lost, plain->lines_lost) << "text " << t << " isa " << cpu::isa_name(isa);
        }
    }
    raster::use_isa(before);
}

// Numbers are read a word at a time where the text has room before them and
// digit by digit where it has not (the start of a line read alone); both ways
// accept exactly what the general number reader accepts, at every length.
TEST(LibIndex, NumbersReadAsTheGeneralReaderReadsThem) {
    std::vector<std::string> numbers = {"", "+", "++1", "-1", "+0", "0", "00000000000000000000000001",
                                        "4294967295", "4294967296", "+4294967295", "09999999999",
                                        "18446744073709551615", "18446744073709551616", "99999999999999999999"};
    for (size_t n = 1; n <= 21; ++n) {
        const std::string digits = std::string("98765432101234567890123").substr(0, n);
        numbers.push_back(digits);
        numbers.push_back("+" + digits);
        // Every byte that is not a digit, at every place.
        for (size_t at = 0; at < n; ++at) {
            for (const char bad : {'/', ':', ' ', 'x', '\0', '\x80'}) {
                std::string s = digits;
                s[at] = bad;
                numbers.push_back(s);
            }
        }
    }
    const std::string before(20, 'w');
    for (const std::string& number : numbers) {
        const auto as64 = text::parse_unsigned<uint64_t>(number);
        const auto as32 = text::parse_unsigned<uint32_t>(number);
        // As the id, the width and the size; alone, and after another line.
        const std::string id_line = number + "\timage\t2\t3\tn\tt";
        const std::string width_line = "1\timage\t" + number + "\t3\tn\tt";
        const std::string size_line = "1\timage\t2\t3\tn\t" + before + "\t4\t" + number;
        for (const bool alone : {true, false}) {
            const auto read = [&](const std::string& line) -> std::optional<LibraryItem> {
                if (alone) return library::parse_item_line(line);
                auto items = library::parse_index("pamtelix-library 1\n" + before + "\n" + line);
                if (items.empty()) return std::nullopt;
                return items.front();
            };
            SCOPED_TRACE(testing::PrintToString(number) + (alone ? " alone" : " in a file"));
            const auto id = read(id_line);
            ASSERT_EQ(id.has_value(), as64.has_value());
            if (id) {
                EXPECT_EQ(id->id, *as64);
            }
            const auto width = read(width_line);
            ASSERT_EQ(width.has_value(), as32.has_value());
            if (width) {
                EXPECT_EQ(width->width, *as32);
            }
            const auto size = read(size_line);
            ASSERT_EQ(size.has_value(), as64.has_value());
            if (size) {
                EXPECT_EQ(size->size, *as64);
            }
        }
    }
}

TEST(LibIndex, LoadSortsStablyAndReadsAroundBadBytes) {
    test::TempDir dir;
    const fs::path folder = dir.path() / "new" / "library";
    EXPECT_TRUE(library::load_index(folder.string()).items.empty());
    EXPECT_TRUE(fs::is_directory(folder));  // created with its parents

    // Twenty and twenty-one items sort alike (the sort switches methods past 20).
    for (int n : {20, 21}) {
        std::string text = "pamtelix-library 1\n";
        for (int i = 0; i < n; ++i) text += fmt::format("{}\timage\t1\t1\t{}.png\t\n", (i * 7) % 5, i);
        ASSERT_TRUE(file_io::write_text(folder / "index.txt", text));
        const Library lib = library::load_index(folder.string());
        ASSERT_EQ(lib.items.size(), static_cast<size_t>(n));
        for (size_t i = 1; i < lib.items.size(); ++i) {
            const auto& prev = lib.items[i - 1];
            const auto& cur = lib.items[i];
            EXPECT_TRUE(prev.id > cur.id || (prev.id == cur.id && std::stoi(prev.name.str()) < std::stoi(cur.name.str())));
        }
    }
    // A byte sequence that is not UTF-8 costs its own line alone, wherever it
    // is: in an item, in a refused line, in a line longer than the reader's
    // blocks, or cut off by the end of the file.
    const std::string good = "1\timage\t1\t1\tStraße.png\tΟΔΟΣ\n";
    for (const std::string& text : {
             "pamtelix-library 1\n" + good + "1\timage\t1\t1\t\xff.png\t\n",
             "pamtelix-library 1\n" + good + "refused \xc3\x28 line\n",
             "\u00a0pamtelix-library 1\u3000\n" + good + "\xff\n",
             "pamtelix-library 1\n" + good + std::string(100, 'x') + "\xe2\x82\n",
             "pamtelix-library 1\n" + good + "\xe2\x82",
             "pamtelix-library 1\n" + good + "\xed\xa0\x80\n",  // a surrogate
         }) {
        fs::remove_all(folder);
        fs::create_directories(folder);
        ASSERT_TRUE(file_io::write_text(folder / "index.txt", text));
        const Library lib = library::load_index(folder.string());
        ASSERT_EQ(lib.items.size(), 1u) << text;
        EXPECT_EQ(lib.items[0].title, "ΟΔΟΣ");
        ASSERT_TRUE(lib.damaged_index) << text;
        EXPECT_EQ(lib.damaged_index->lines_lost, 1u);
    }
    fs::remove_all(folder);
    fs::create_directories(folder);
    ASSERT_TRUE(file_io::write_text(folder / "index.txt",
                                    "\u00a0pamtelix-library 1\n" + good + std::string(100, 'x') + "é\n" + good));
    const Library lib = library::load_index(folder.string());
    EXPECT_EQ(lib.items.size(), 2u);
    EXPECT_EQ(lib.damaged_index->lines_lost, 1u);  // the refused line
}

// A file that did not load whole is kept beside it before any save replaces
// it, once however often it is loaded, and a later, other damage gets a name
// of its own.
TEST(LibIndex, AnIndexThatDidNotLoadWholeIsKeptBesideIt) {
    test::TempDir dir;
    const fs::path folder = dir.path();
    const std::string item = "5\timage\t1\t1\t5.png\tkept\t0\t9\t1\twork\n";
    struct Case {
        const char* what;
        std::string text;
        size_t items;
        bool damaged;
    };
    const Case cases[] = {
        {"whole", "pamtelix-library 1\n" + item, 1, false},
        {"empty", "", 0, false},
        {"a newer version's header", "pamtelix-library 2\n" + item, 1, true},
        {"the header lost", item + item, 2, true},
        {"a bad byte in a line", "pamtelix-library 1\n" + item + "6\timage\t1\t1\t6.png\t\xff\n", 1, true},
        {"a line cut short", "pamtelix-library 1\n" + item + "7\timage\t1", 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& e : fs::directory_iterator(folder)) fs::remove_all(e.path());
        ASSERT_TRUE(file_io::write_text(folder / "index.txt", c.text));
        Library lib = library::load_index(folder.string());
        EXPECT_EQ(lib.items.size(), c.items);
        EXPECT_EQ(lib.damaged_index.has_value(), c.damaged);
        if (!c.damaged) {
            EXPECT_FALSE(fs::exists(folder / "index.damaged.txt"));
            continue;
        }
        EXPECT_EQ(lib.damaged_index->kept_as, "index.damaged.txt");
        EXPECT_FALSE(lib.damaged_index->kept_before);
        EXPECT_EQ(read_text(folder / "index.damaged.txt"), c.text);
        // A second start finds it kept already.
        EXPECT_TRUE(library::load_index(folder.string()).damaged_index->kept_before);

        library::insert_item(lib, make_item(9));
        EXPECT_EQ(read_text(folder / "index.damaged.txt"), c.text);
        const Library again = library::load_index(folder.string());
        EXPECT_FALSE(again.damaged_index);
        EXPECT_EQ(again.items.size(), c.items + 1);
    }

    // Another damage later keeps the first kept file and takes the next name.
    ASSERT_TRUE(file_io::write_text(folder / "index.txt", "pamtelix-library 1\n\xfe\n"));
    EXPECT_EQ(library::load_index(folder.string()).damaged_index->kept_as, "index.damaged-2.txt");
    EXPECT_EQ(read_text(folder / "index.damaged-2.txt"), "pamtelix-library 1\n\xfe\n");
    EXPECT_TRUE(fs::exists(folder / "index.damaged.txt"));
}

// Where nothing can be kept (the folder cannot take another name), the
// damaged file is never replaced; the items stay in memory.
TEST(LibIndex, ADamagedIndexThatCannotBeKeptIsNotReplaced) {
    test::TempDir dir;
    const fs::path folder = dir.path();
    const std::string text = "pamtelix-library 1\n5\timage\t1\t1\t5.png\tkept\n\xff\n";
    ASSERT_TRUE(file_io::write_text(folder / "index.txt", text));
    for (int n = 1; n <= 99; ++n) {
        const std::string name = n == 1 ? std::string("index.damaged.txt") : fmt::format("index.damaged-{}.txt", n);
        fs::create_directories(folder / name);
    }
    Library lib = library::load_index(folder.string());
    ASSERT_TRUE(lib.damaged_index);
    EXPECT_TRUE(lib.damaged_index->kept_as.empty());
    EXPECT_EQ(library::insert_item(lib, make_item(9)), 9u);
    EXPECT_EQ(lib.items.size(), 2u);
    EXPECT_EQ(read_text(folder / "index.txt"), text);
    EXPECT_FALSE(library::save_index(lib));
    EXPECT_FALSE(fs::exists(folder / "index.tmp"));

    // Room again: the next save keeps it first, then writes.
    fs::remove_all(folder / "index.damaged-7.txt");
    ASSERT_TRUE(library::save_index(lib));
    EXPECT_EQ(lib.damaged_index->kept_as, "index.damaged-7.txt");
    EXPECT_EQ(read_text(folder / "index.damaged-7.txt"), text);
    EXPECT_EQ(library::load_index(folder.string()).items.size(), 2u);
}

// The saved file is written a buffer at a time; it holds exactly the text the
// general formatter gives for each line, across buffer ends, for lines longer
// than a buffer and for numbers of every length.
TEST(LibIndex, SavedFileHoldsEveryLineAsTheGeneralFormatterWritesIt) {
    test::TempDir dir;
    Library lib = library::load_index(dir.path().string());
    std::vector<uint64_t> numbers = {0, std::numeric_limits<uint64_t>::max()};
    for (uint64_t power = 1; power <= 1000000000000000000u; power *= 10) {
        numbers.insert(numbers.end(), {power - 1, power, power + 1, power * 9 + power / 2});
    }
    const std::string awkward = "a\\b\tc\nd\re,f Straße";
    for (size_t i = 0; i < 3000; ++i) {
        LibraryItem item = make_item(numbers[i % numbers.size()] + i / numbers.size());
        item.width = static_cast<uint32_t>(numbers[(i + 7) % numbers.size()]);
        item.height = static_cast<uint32_t>(numbers[(i + 3) % numbers.size()] >> 20);
        item.duration_ms = static_cast<uint32_t>(i * 2654435761u);
        item.size = numbers[(i + 11) % numbers.size()];
        item.title = awkward.substr(0, i % awkward.size()) + std::string(i % 97, 'x');
        item.starred = i % 3 == 0;
        if (i % 5 == 0) item.tags = {"work", awkward.substr(i % 4)};
        if (i == 1500) item.title = std::string(100000, '\t');  // longer than the buffer
        if (i == 1501) item.tags = {std::string(70000, 'w')};
        lib.items.push_back(std::move(item));
    }
    library::sort_newest_first(lib.items);
    ASSERT_TRUE(library::save_index(lib));

    std::string expected = "pamtelix-library 1\n";
    for (const LibraryItem& item : lib.items) {
        std::string tags;
        for (const std::string& tag : item.tags) tags += (tags.empty() ? "" : ",") + tag;
        const char* kinds[] = {"image", "video", "gif"};
        expected += fmt::format("{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\n", item.id, kinds[int(item.kind)], item.width,
                                item.height, library::escape_field(item.name), library::escape_field(item.title),
                                item.duration_ms, item.size, item.starred ? 1 : 0, library::escape_field(tags));
    }
    const std::string saved = read_text(dir.path() / "index.txt");
    EXPECT_TRUE(saved == expected) << "saved " << saved.size() << " bytes, expected " << expected.size();
    EXPECT_TRUE(library::format_index(lib.items) == expected);
}

TEST(LibIndex, InsertKeepsNewestFirstAndSaves) {
    test::TempDir dir;
    Library lib = library::load_index(dir.path().string());
    for (uint64_t id : {5, 9, 1, 7}) EXPECT_EQ(library::insert_item(lib, make_item(id)), id);
    LibraryItem twin = make_item(7, "twin.png");
    library::insert_item(lib, twin);
    std::vector<std::string> names;
    for (const auto& item : lib.items) names.push_back(item.name.str());
    EXPECT_EQ(names, (std::vector<std::string>{"9.png", "twin.png", "7.png", "5.png", "1.png"}));
    EXPECT_EQ(library::load_index(dir.path().string()).items, lib.items);
    EXPECT_TRUE(test::temporaries(dir.path()).empty());
}

// Items taken out of a library stay whole after it is reloaded, edited,
// saved and dropped: their names and titles are their own, not views into
// the text they were read from (run under the address checker too).
TEST(LibIndex, ItemsOutliveTheLibraryTheyCameFrom) {
    test::TempDir dir;
    const std::string long_title(80, 't');
    {
        Library lib = library::load_index(dir.path().string());
        for (uint64_t id = 1; id <= 40; ++id) {
            library::insert_item(lib, make_item(1700000000000 + id, "", id % 2 ? long_title : "short"));
        }
    }
    Library first = library::load_index(dir.path().string());
    ASSERT_EQ(first.items.size(), 40u);
    std::vector<LibraryItem> held(first.items.begin(), first.items.begin() + 10);
    LibraryItem moved = std::move(first.items[20]);
    first.items.erase(first.items.begin() + 20);
    const LibraryItem expected_moved = make_item(1700000000020, "", "short");

    first.items[0].title = "edited";
    ASSERT_TRUE(library::save_index(first));
    first = library::load_index(dir.path().string());  // the first text and items are dropped
    first.items[1].name = first.items[2].name;
    first.items[2].title = first.items[3].title;
    first.deleted.push_back(std::move(first.items[4]));
    first.items.erase(first.items.begin() + 4);
    ASSERT_TRUE(library::save_index(first));
    first = Library{};

    for (size_t i = 0; i < held.size(); ++i) {
        const uint64_t id = 1700000000040 - i;
        EXPECT_EQ(held[i].id, id);
        EXPECT_EQ(held[i].name, std::to_string(id) + ".png");
        EXPECT_EQ(held[i].title, id % 2 ? long_title : "short");
    }
    EXPECT_EQ(moved, expected_moved);
    const Library reread = library::load_index(dir.path().string());
    ASSERT_EQ(reread.items.size(), 38u);
    EXPECT_FALSE(reread.damaged_index);
    EXPECT_EQ(reread.items[0].title, "edited");
    EXPECT_EQ(reread.items[1].name, "1700000000038.png");
    EXPECT_EQ(reread.items[2].title, long_title);
}

TEST(LibIndex, FailedSaveKeepsOldIndexAndLeavesNoTemporary) {
    test::SmallDisk disk;
    SMALL_DISK(disk, 256 << 10);
    const fs::path dir = disk.path() / "Library";
    Library lib = library::load_index(dir.string());
    library::insert_item(lib, make_item(1));
    const std::string old_text = read_text(dir / "index.txt");

    // A full disk: the new index cannot be written, the old one stays.
    disk.fill();
    EXPECT_EQ(library::insert_item(lib, make_item(2)), 2u);
    EXPECT_EQ(lib.items.size(), 2u);
    EXPECT_EQ(read_text(dir / "index.txt"), old_text);
    EXPECT_TRUE(test::temporaries(dir).empty());
    EXPECT_FALSE(library::save_index(lib));
    EXPECT_EQ(read_text(dir / "index.txt"), old_text);
    EXPECT_TRUE(test::temporaries(dir).empty());
    disk.unfill();

    // A folder that cannot be written (only where permissions bind this process).
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    const bool writable = access(dir.c_str(), W_OK) == 0;
    if (!writable) {
        EXPECT_EQ(library::insert_item(lib, make_item(3)), 3u);
        EXPECT_EQ(lib.items.size(), 3u);
        EXPECT_EQ(read_text(dir / "index.txt"), old_text);
    }
    fs::permissions(dir, fs::perms::owner_all);
    EXPECT_TRUE(test::temporaries(dir).empty());

    // index.txt replaced by something a rename cannot overwrite.
    fs::remove(dir / "index.txt");
    fs::create_directories(dir / "index.txt" / "inside");
    EXPECT_FALSE(library::save_index(lib));
    EXPECT_TRUE(test::temporaries(dir).empty());
}

TEST(LibIndex, AbsoluteNamesLoadOnlyForFilesOfTheFolder) {
    test::TempDir dir;
    const fs::path folder = dir.path() / "lib";
    fs::create_directories(folder);
    const std::string text = library::format_index({make_item(3, (folder / "3.png").string()),
                                                    make_item(2, (dir.path() / "victim.png").string()),
                                                    make_item(1, "1.png")});
    ASSERT_TRUE(file_io::write_text(folder / "index.txt", text));
    const Library lib = library::load_index(folder.string());
    ASSERT_EQ(lib.items.size(), 2u);
    EXPECT_EQ(lib.items[0].name, "3.png");
    EXPECT_EQ(lib.items[1].name, "1.png");
    // The line that was not loaded is kept with the old file.
    ASSERT_TRUE(lib.damaged_index);
    EXPECT_EQ(file_io::read_text(folder / lib.damaged_index->kept_as), text);
}

// What is put in place of index.txt is read only while it is a file no
// larger than any library's list: a pipe is not waited on and a huge file is
// not read; either is kept beside the new list as a damaged index.
TEST(LibIndex, AnIndexPastTheLimitOrNotAFileIsNotRead) {
    test::TempDir dir;
    const fs::path folder = dir.path();
    const std::string text = "pamtelix-library 1\n5\timage\t1\t1\t5.png\tkept\t0\t9\t1\twork\n";
    ASSERT_TRUE(file_io::write_text(folder / "index.txt", text));
    fs::resize_file(folder / "index.txt", library::kMaxIndexBytes + 1);  // sparse: costs no disk
    Library lib = library::load_index(folder.string());
    EXPECT_TRUE(lib.items.empty());
    ASSERT_TRUE(lib.damaged_index);
    EXPECT_EQ(lib.damaged_index->kept_as, "index.damaged.txt");
    library::insert_item(lib, make_item(9));
    EXPECT_EQ(library::load_index(folder.string()).items.size(), 1u);
    EXPECT_EQ(fs::file_size(folder / "index.damaged.txt"), library::kMaxIndexBytes + 1);

    for (const auto& e : fs::directory_iterator(folder)) fs::remove_all(e.path());
    ASSERT_EQ(::mkfifo((folder / "index.txt").c_str(), 0600), 0);
    lib = library::load_index(folder.string());  // returns at once, no writer needed
    EXPECT_TRUE(lib.items.empty());
    ASSERT_TRUE(lib.damaged_index);
    library::insert_item(lib, make_item(9));
    EXPECT_TRUE(fs::is_regular_file(folder / "index.txt"));
    EXPECT_EQ(library::load_index(folder.string()).items.size(), 1u);
}

}  // namespace

}  // namespace index_test
