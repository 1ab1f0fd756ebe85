/*
 * Checks the text format of a stored edit in both directions: the exact lines written, the syntax
 * accepted on reading, and that a document survives the trip. A wrong header or invalid UTF-8
 * rejects the whole text, whereas a bad mark line costs only itself. Most tests build a document
 * with doc_of for write, or pass text to marks_of, which wraps read. The float and base64 helpers
 * are also tested alone, with strtof and OpenSSL as independent references.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>

#include "core/codec/png.hpp"
#include "core/editor/items_file.hpp"

namespace {

using items_file::read;
using items_file::write;

// NaN is unequal to itself, so tests that read one back use isnan, and the round trip below leaves
// it out.
constexpr float nan_f = std::numeric_limits<float>::quiet_NaN();
constexpr float inf_f = std::numeric_limits<float>::infinity();

// The margin differs from the default, so a look that slipped into the output would break the
// exact comparisons below.
EditDocument doc_of(std::vector<Mark> marks, std::optional<Rect> crop = std::nullopt) {
    EditDocument d;
    d.image = Image::create(4, 4);
    d.marks = std::move(marks);
    d.crop = crop;
    d.look.margin = 6;  // never written
    return d;
}

// Gives an empty list both for rejected text and for text without marks; tests that need to tell
// these apart call read.
std::vector<Mark> marks_of(std::string_view text) {
    auto c = read(text);
    return c ? c->marks : std::vector<Mark>{};
}

TEST(ItemsWrite, LinesAsStored) {
    EXPECT_EQ(write(doc_of({})), "pamtelix-items 1\n");
    struct Case {
        Mark mark;
        const char* line;
    };
    Image red = Image::create(1, 1);
    red.set(0, 0, 0xFFFF0000);
    // A dash stands for no fill. Text comes last on its line because it may hold spaces, and empty
    // text therefore leaves a trailing space. A text mark with a tail is written as a callout,
    // tail first. Pen and marker lines give the number of points before the points.
    const Case cases[] = {
        {Mark::Arrow{10, 20, 30, 40, 6, 0xFFFF3B30}, "arrow 10 20 30 40 6 ffff3b30"},
        {Mark::Line{-0.5f, 0.1f, 1e-7f, 3e9f, 2.5f, 0x0}, "line -0.5 0.1 0.0000001 3000000000 2.5 00000000"},
        {Mark::Box{std::nullopt, {1, -2, 3, 4}, 2, 0xFF00FF00}, "box 1 -2 3 4 2 ff00ff00 -"},
        {Mark::Ellipse{0xFFFF3B30u, {0, 0, 5, 5}, 1, 0xFF000000}, "ellipse 0 0 5 5 1 ff000000 ffff3b30"},
        {Mark::Pen{{}, 3, 0xFF000000}, "pen 3 ff000000 0"},
        {Mark::Marker{{{1, 2}, {3.25f, nan_f}}, 3, 0x80FFFF00}, "marker 3 80ffff00 2 1 2 3.25 NaN"},
        {Mark::Text{"a b\nc\\\t\r", std::nullopt, 1, 2, std::nullopt, 20, 0xFF000000},
         "text 1 2 20 ff000000 - a b\\nc\\\\\\t\\r"},
        {Mark::Text{"", 0xFFFFFFFFu, 1, 2, std::nullopt, 20, 0xFF000000}, "text 1 2 20 ff000000 ffffffff "},
        {Mark::Text{"hi", std::nullopt, 1, 2, Point{-inf_f, inf_f}, 20, 0xFF000000},
         "callout -inf inf 1 2 20 ff000000 - hi"},
        {Mark::Step{5, 6, 4294967295u, 12, 0xFF007AFF}, "step 5 6 4294967295 12 ff007aff"},
        {Mark::Stamp{5, 6, 12, 0xFF007AFF, StampKind::Heart}, "stamp 5 6 heart 12 ff007aff"},
        {Mark::Blur{{1, 2, 3, 4}, 8}, "blur 1 2 3 4 8"},
        {Mark::Pixelate{{1, 2, 3, 4}, 9}, "pixelate 1 2 3 4 9"},
        {Mark::Spotlight{{-2147483647 - 1, 2, 3, 4}}, "spotlight -2147483648 2 3 4"},
        {Mark::Magnify{{1, 2, 3, 4}, 0}, "magnify 1 2 3 4 0"},
    };
    for (const Case& c : cases) EXPECT_EQ(write(doc_of({c.mark})), "pamtelix-items 1\n" + std::string(c.line) + "\n");
    EXPECT_EQ(write(doc_of({}, Rect{1, 2, 3, 4})), "pamtelix-items 1\ncrop 1 2 3 4\n");

    // Kept out of the table because the picture data depends on the PNG encoder; the expected text
    // is built from the encoder's own output.
    const std::string img_line = write(doc_of({Mark::Image{red, {0, 0, 1, 1}}}));
    const std::string prefix = "pamtelix-items 1\nimage 0 0 1 1 ";
    ASSERT_TRUE(img_line.starts_with(prefix));
    const std::vector<uint8_t> png = png::encode(red);
    EXPECT_EQ(img_line.substr(prefix.size()), items_file::encode_base64(png) + "\n");
}

TEST(ItemsWrite, FloatsAreShortestAndPlain) {
    // Every written float reads back to the same bits, without an exponent.
    std::mt19937 rng(7);
    // Spans the full 32-bit range, so the loop can meet infinities, denormals and both zeros. The
    // fixed seed makes a failure repeatable.
    std::uniform_int_distribution<uint32_t> bits;
    for (int i = 0; i < 20000; ++i) {
        uint32_t b = bits(rng);
        float v;
        std::memcpy(&v, &b, 4);
        // All NaNs are written as one word, which loses their sign and payload bits, so the bit
        // comparison cannot hold for them.
        if (std::isnan(v)) continue;
        const std::string s = items_file::write_float(v);
        ASSERT_EQ(s.find_first_of("eE"), std::string::npos) << s;
        const float back = std::strtof(s.c_str(), nullptr);
        // Compares bits, not values, since -0 and 0 are equal as floats.
        ASSERT_EQ(std::memcmp(&back, &v, 4), 0) << s;
    }
    EXPECT_EQ(items_file::write_float(3.0f), "3");
    EXPECT_EQ(items_file::write_float(-0.0f), "-0");
    EXPECT_EQ(items_file::write_float(0.1f), "0.1");
    EXPECT_EQ(items_file::write_float(-nan_f), "NaN");
}

TEST(ItemsRead, FloatFieldSyntax) {
    struct Case {
        const char* field;
        std::optional<float> want;
    };
    // Values too large read as infinity and values too small as zero; neither is an error. The
    // number must fill the field, so a trailing space, hex digits or an unfinished exponent give
    // no value. The last row is 0.1f written out in full.
    const Case cases[] = {
        {"1", 1.0f},        {"+1.5", 1.5f},      {"-2e3", -2000.0f}, {"1E-2", 0.01f},   {".5", 0.5f},
        {"5.", 5.0f},       {"INF", inf_f},      {"-Infinity", -inf_f}, {"1e50", inf_f}, {"-1e50", -inf_f},
        {"1e-50", 0.0f},    {"", std::nullopt},  {"+", std::nullopt}, {"++1", std::nullopt}, {"+-1", std::nullopt},
        {"1 ", std::nullopt}, {"0x10", std::nullopt}, {"nan(1)", std::nullopt}, {"1e", std::nullopt},
        {"abc", std::nullopt}, {"0.100000001490116119384765625", 0.1f},
    };
    for (const Case& c : cases) {
        const auto got = items_file::read_float(c.field);
        // Stops the test on a mismatch, so the dereference below is reached only when both sides
        // hold a value.
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.field;
        if (c.want) {
            EXPECT_EQ(*got, *c.want) << c.field;
        }
    }
    EXPECT_TRUE(std::isnan(*items_file::read_float("nan")));
    EXPECT_TRUE(std::isnan(*items_file::read_float("NaN")));
}

TEST(ItemsRead, RoundTripsEveryKind) {
    Image pic = Image::create(3, 2);
    // The pixels include low alpha with colour beneath it, such as 0x01020304, which a detour
    // through premultiplied colour would damage.
    pic.pixels = {0xFFFF0000u, 0x8000FF00u, 0x00000000u, 0xFF0000FFu, 0x01020304u, 0xFFFFFFFFu};
    // The first text mixes outer spaces, a blank line and a literal backslash followed by n, so it
    // comes back intact only if escaping keeps that pair apart from a real line end.
    const EditDocument d = doc_of(
        {Mark::Arrow{0.1f, -2.5f, 1e20f, 3, 6, 0xFFFF3B30}, Mark::Line{1, 2, 3, 4, 5, 6},
         Mark::Box{std::nullopt, {1, 2, 3, 4}, 2, 0xFF00FF00}, Mark::Ellipse{0x12345678u, {-1, -2, 3, 4}, 2, 7},
         Mark::Pen{{}, 3, 1}, Mark::Pen{{{1.75f, 2}, {-inf_f, 1e-30f}}, 3, 1}, Mark::Marker{{{0, 0}}, 9, 2},
         Mark::Text{" lead\n\ntrail \\n ", 0xFF000000u, 1, 2, std::nullopt, 20, 3},
         Mark::Text{"", std::nullopt, 1, 2, Point{3, 4}, 20, 3}, Mark::Step{1, 2, 0, 3, 4},
         Mark::Stamp{1, 2, 3, 4, StampKind::Question}, Mark::Blur{{1, 2, 3, 4}, 5}, Mark::Pixelate{{1, 2, 3, 4}, 0},
         Mark::Spotlight{{0, 0, 0, 0}}, Mark::Magnify{{1, 2, 3, 4}, 7}, Mark::Image{pic, {0, 0, 30, 20}}},
        Rect{-5, 6, 7, 8});
    const auto back = read(write(d));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->marks, d.marks);
    EXPECT_EQ(back->crop, d.crop);
    // doc_of set a margin of 6, but without an effects line the look reads back as the default.
    EXPECT_EQ(back->look, PictureLook{});
}

// Space around the header is ignored, but the space inside it must be exactly one, and another
// version number is refused.
TEST(ItemsRead, HeaderDecides) {
    EXPECT_TRUE(read("pamtelix-items 1"));
    EXPECT_TRUE(read("  pamtelix-items 1 \r\nline 1 2 3 4 5 6\r\n"));
    EXPECT_FALSE(read("pamtelix-items 2\n"));
    EXPECT_FALSE(read("pamtelix-items  1\n"));
    EXPECT_FALSE(read(""));
    // The header is good here; one invalid byte further down still rejects everything.
    EXPECT_FALSE(read("pamtelix-items 1\n\xff\n"));  // not UTF-8
    EXPECT_EQ(marks_of("  pamtelix-items 1 \r\nline 1 2 3 4 5 6\r\n").size(), 1u);
}

TEST(ItemsRead, BadLinesAreSkipped) {
    struct Case {
        const char* line;
        bool reads;
    };
    // Fields are split at single spaces, and surplus ones are ignored. Integers must fit their
    // type: 2147483648 is too big for a signed field and -1 is refused for an unsigned one. A pen
    // line needs at least as many points as it announces; more are dropped. Keywords and stamp
    // names are case-sensitive, hex colours are not.
    const Case cases[] = {
        {"box 1 2 3 4 2 ff00ff00 -", true},
        {"box 1 2 3 4 2 ff00ff00", false},            // no fill field
        {"box 1 2 3 4 2 ff00ff00 +", false},          // a lone "+"
        {"box 1 2 3 4 2 ff00ff00 - extra", true},     // extra fields are ignored
        {"box 1 2  3 4 2 ff00ff00 -", false},         // two spaces: an empty field
        {"box 1 2 3 4 2 +FF00ff00 -", true},
        {"box 1 2 3 4 2 1ff00ff00 -", false},         // more than 32 bits
        {"box 1 2 3 2147483648 2 0 -", false},
        {"blur 1 2 3 4 -1", false},
        {"blur 1 2 3 4 +4294967295", true},
        {"blur 1 2 3 4 4294967296", false},
        {"Box 1 2 3 4 2 0 -", false},
        {"effects 6 ff000000 1 top 16", false},
        {"boxes", false},
        {"", false},
        {"stamp 1 2 heart 3 0", true},
        {"stamp 1 2 Heart 3 0", false},
        {"stamp 1 2 hearts 3 0", false},
        {"pen 1 0 2 1 2 3 4", true},
        {"pen 1 0 2 1 2 3 4 5 6", true},
        {"pen 1 0 2 1 2 3", false},
        {"pen 1 0 4000000000 1 2 3 4", false},
        {"pen 1 0 18446744073709551616", false},
        {"pen 1 0", false},
        {"text 1 2 3 0 -", true},
        {"text 1 2 3 0", false},
        {"callout 1 2 3 4 5 0 - x y", true},
        {"callout 1 2 3 4 5 0", false},
        {"image 0 0 1 1 ", false},
        {"image 0 0 1 1 ab!c", false},
    };
    for (const Case& c : cases) {
        // The line under test stands between two good steps: three marks mean it was read, two
        // that it was skipped. The last mark must be the second step either way, which shows that
        // reading goes on after a bad line.
        const std::string text = std::string("pamtelix-items 1\nstep 1 1 1 1 0\n") + c.line + "\nstep 2 2 2 2 0\n";
        const std::vector<Mark> marks = marks_of(text);
        EXPECT_EQ(marks.size(), c.reads ? 3u : 2u) << c.line;
        if (!marks.empty()) {
            EXPECT_EQ(marks.back(), (Mark{Mark::Step{2, 2, 2, 2, 0}})) << c.line;
        }
    }
    EXPECT_EQ(marks_of("pamtelix-items 1\nstamp 1 2 heart 3 0")[0].as<Mark::Stamp>()->kind, StampKind::Heart);
    const std::vector<Mark> callout = marks_of("pamtelix-items 1\ncallout 1 2 3 4 5 0 - a  b \\q\\");
    ASSERT_EQ(callout.size(), 1u);
    const auto* text = callout[0].as<Mark::Text>();
    // The text is the rest of the line, so its double space survives. A backslash before an
    // unknown letter is dropped and the letter kept; one at the very end vanishes.
    EXPECT_EQ(text->text, "a  b q");
    EXPECT_EQ(text->tail, (Point{1, 2}));
    EXPECT_EQ(marks_of("pamtelix-items 1\npen 1 0 2 1 2 3 4 5 6")[0].as<Mark::Pen>()->points.size(), 2u);
}

TEST(ItemsRead, ImagePictureData) {
    Image pic = Image::create(2, 1);
    pic.pixels = {0xFFFF0000u, 0xFF00FF00u};
    const std::string b64 = items_file::encode_base64(png::encode(pic));
    auto one = [](const std::string& line) { return marks_of("pamtelix-items 1\n" + line); };
    ASSERT_EQ(one("image 1 2 3 4 " + b64).size(), 1u);
    EXPECT_EQ(one("image 1 2 3 4 " + b64)[0].as<Mark::Image>()->image, pic);
    // Padding depends on the length of the PNG. If the data already ends in padding, what follows
    // the first equals sign is ignored; if it ends on a full group of four, an equals sign there
    // spoils the line.
    EXPECT_EQ(one("image 1 2 3 4 " + b64 + "==junk !").size(), b64.ends_with('=') ? 1u : 0u);
    // Half the data may still be valid base64, but the picture does not decode and the mark is
    // dropped.
    EXPECT_EQ(one("image 1 2 3 4 " + b64.substr(0, b64.size() / 2)).size(), 0u);
}

TEST(ItemsRead, CropLines) {
    EXPECT_EQ(read("pamtelix-items 1\ncrop 1 2 3 4\n")->crop, (Rect{1, 2, 3, 4}));
    // The last crop line decides even when it is bad, so the good one before it is lost.
    EXPECT_FALSE(read("pamtelix-items 1\ncrop 1 2 3 4\ncrop 1 2 3\n")->crop);
    EXPECT_EQ(read("pamtelix-items 1\ncrop 1 2 3\ncrop 5 6 7 8 9\n")->crop, (Rect{5, 6, 7, 8}));
    EXPECT_FALSE(read("pamtelix-items 1\ncrop  1 2 3 4\n")->crop);
}

TEST(ItemsRead, EffectsLine) {
    struct Case {
        const char* text;
        PictureLook want;
    };
    const PictureLook none;
    // The side words top, bottom and sides give 1, 2 and 3, and an unknown word gives 0 without
    // spoiling the line. Only 1 turns the flag on; yes does not. Unlike crop, the first effects
    // line decides: a bad one is not made good by a later one.
    const Case cases[] = {
        {"pamtelix-items 1\neffects 6 ff112233 1 top 16\n", {6, 0xFF112233, 16, 1, true}},
        {"pamtelix-items 1\neffects 6 ff112233 yes sides 16 more\n", {6, 0xFF112233, 16, 3, false}},
        {"pamtelix-items 1\neffects 0 0 1 bottom 0", {0, 0, 0, 2, true}},
        {"pamtelix-items 1\neffects 6 ff112233 1 Top 16\n", {6, 0xFF112233, 16, 0, true}},
        {"pamtelix-items 1\r\neffects 6 ff112233 1 top 16\r\n", none},  // the radius keeps its CR
        {"pamtelix-items 1\neffects 6 ff112233 1 top\n", none},
        {"pamtelix-items 1\neffects x ff112233 1 top 16\neffects 6 ff112233 1 top 16\n", none},
    };
    for (const Case& c : cases) EXPECT_EQ(read(c.text)->look, c.want) << c.text;
}

TEST(ItemsRead, LineEnds) {
    // CR LF ends are accepted for marks; a last line without an end counts.
    EXPECT_EQ(marks_of("pamtelix-items 1\r\nblur 1 2 3 4 5\r\nblur 1 2 3 4 6").size(), 2u);
    // A lone CR is part of the line: "5\r" is not a number.
    EXPECT_EQ(marks_of("pamtelix-items 1\nblur 1 2 3 4 5\r").size(), 0u);
}

TEST(Base64, MatchesOpenSsl) {
    std::mt19937 rng(3);
    // Lengths 0 to 69 cover each padding case, with zero, one or two bytes left over after the
    // groups of three.
    for (size_t n = 0; n < 70; ++n) {
        std::vector<uint8_t> bytes(n);
        for (auto& b : bytes) b = static_cast<uint8_t>(rng());
        // Four characters for each started group of three bytes, plus one for the zero that
        // EVP_EncodeBlock appends. For 4 bytes that is 9; the returned length is 8, and the resize
        // cuts the zero off.
        std::string want(4 * ((n + 2) / 3) + 1, '\0');
        const int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(want.data()), bytes.data(), static_cast<int>(n));
        want.resize(static_cast<size_t>(len));
        const std::string got = items_file::encode_base64(bytes);
        EXPECT_EQ(got, want) << n;
        EXPECT_EQ(items_file::decode_base64(got), bytes) << n;
    }
    // Three characters carry 18 bits: two whole bytes and two bits over.
    EXPECT_EQ(items_file::decode_base64("TWE"), (std::vector<uint8_t>{'M', 'a'}));  // leftover bits dropped
    EXPECT_EQ(items_file::decode_base64("TQ=junk"), (std::vector<uint8_t>{'M'}));
    EXPECT_FALSE(items_file::decode_base64("TW E"));
    EXPECT_FALSE(items_file::decode_base64("TW-E"));
    EXPECT_EQ(items_file::decode_base64(""), std::vector<uint8_t>{});
}

TEST(ItemsText, Escapes) {
    EXPECT_EQ(items_file::escape_text("a\\b\nc\rd\te f"), "a\\\\b\\nc\\rd\\te f");
    // More than the reverse of the line above: an escaped space gives a plain space, and the lone
    // backslash at the end is dropped.
    EXPECT_EQ(items_file::unescape_text("a\\\\b\\nc\\rd\\te\\ f\\"), "a\\b\nc\rd\te f");
}

}  // namespace
