/*
 * Pins down what the JSON parser accepts, the exact text and byte offset of its errors, its limits
 * on size, nesting and number length, and how values are read back. A directory of sample files
 * gives breadth, and small tables give the exact results. Most refusals go through parse_error,
 * which turns a result into one string, so that success and failure can be compared in the same
 * way. Numbers keep their source text until as_u64 converts them, so parsing and conversion are
 * tested apart.
 */
#include "core/net/json.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/test_paths.hpp"

namespace {

// Returns "parsed" on success, which is no error text, so a table entry that parses unexpectedly
// fails with a readable difference.
std::string parse_error(std::string_view text) {
    const auto r = json::parse(text);
    return r ? std::string("parsed") : r.error();
}

// The file name carries the expected result: y_ must parse, n_ must be refused, and others may do
// either. Those are still parsed, so a crash on one of them would show.
TEST(Json, TestSuite) {
    int parsed = 0, refused = 0, either = 0;
    for (const auto& entry : std::filesystem::directory_iterator(test::data_path("json"))) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() != ".json") continue;
        const auto bytes = test::read_file(entry.path());
        const auto r = json::parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        if (name.starts_with("y_")) {
            // The message after << is evaluated only when the check fails, so error() is not
            // called on a result that holds a value.
            EXPECT_TRUE(r.has_value()) << name << ": " << r.error();
            ++parsed;
        } else if (name.starts_with("n_")) {
            EXPECT_FALSE(r.has_value()) << name;
            if (!r) {
                EXPECT_NE(r.error().find(" at byte "), std::string::npos) << name << ": " << r.error();
            }
            ++refused;
        } else {
            ++either;
        }
    }
    // Fixed totals catch a missing or partly copied directory, which would otherwise pass with
    // nothing checked. Adding or removing a sample means changing them.
    EXPECT_EQ(parsed, 95);
    EXPECT_EQ(refused, 188);
    EXPECT_EQ(either, 35);
}

// Offsets count from 0, but not all point at the offending byte. Where a separator, an escape or
// the end of a string is expected, the offset is one past the byte read: in "[1 2]" the 2 is byte
// 3 and the error says 4, and "[1" gives 3 although it is 2 bytes long. A wrong literal is
// reported at its first byte.
TEST(Json, ErrorTextsAndOffsets) {
    struct Case {
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {"", "unexpected end at byte 0"},
        {"   ", "unexpected end at byte 3"},
        {"[1,]", "unexpected character at byte 3"},
        {"[1", "expected , or ] at byte 3"},
        {"[1 2]", "expected , or ] at byte 4"},
        {"{1}", "expected key at byte 1"},
        {"{", "expected key at byte 1"},
        {"{\"a\" 1}", "expected : at byte 6"},
        {"{\"a\"", "expected : at byte 5"},
        {"{\"a\":1,}", "expected key at byte 7"},
        {"{\"a\":1", "expected , or } at byte 7"},
        {"{\"a\":1]", "expected , or } at byte 7"},
        {"01", "trailing characters at byte 1"},
        {"nullx", "trailing characters at byte 4"},
        {"[nul]", "invalid literal at byte 1"},
        {"tru", "invalid literal at byte 0"},
        {"+1", "unexpected character at byte 0"},
        {".5", "unexpected character at byte 0"},
        {"-", "invalid number at byte 1"},
        {"-a", "invalid number at byte 1"},
        {"1.", "invalid number at byte 2"},
        {"1.e5", "invalid number at byte 2"},
        {"1e", "invalid number at byte 2"},
        {"1e+", "invalid number at byte 3"},
        {"1E-x", "invalid number at byte 3"},
        {"\"a\tb\"", "control character in string at byte 2"},
        {"\"abc", "unterminated string at byte 5"},
        {"\"\\x\"", "invalid escape at byte 3"},
        {"\"\\", "invalid escape at byte 3"},
        {"\"\\u12G4\"", "invalid \\u escape at byte 6"},
        {"\"\\u12", "invalid \\u escape at byte 6"},
        {"\"\\uDE00\"", "lone surrogate at byte 7"},
        {"\"\\uD83D\"", "lone surrogate at byte 7"},
        {"\"\\uD83Dx\"", "lone surrogate at byte 7"},
        {"\"\\uD83D\\u0041\"", "invalid surrogate pair at byte 13"},
        {"\"\\uD83D\\uD83D\"", "invalid surrogate pair at byte 13"},
        {"\"\\uD83D\\n\"", "lone surrogate at byte 7"},
        {"[1] x", "trailing characters at byte 4"},
        {"\xef\xbb\xbf{}", "unexpected character at byte 0"},
        {"\f1", "unexpected character at byte 0"},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_error(c.text), c.error) << c.text;
}

// The limit is inclusive. One byte over is refused for its size, without an offset, before the
// blanks are looked at; exactly kMaxInput bytes, a 0 followed by blanks, still parse.
TEST(Json, InputTooLarge) {
    std::string text(json::kMaxInput + 1, ' ');
    EXPECT_EQ(parse_error(text), "input too large");
    text.resize(json::kMaxInput);
    text[0] = '0';
    EXPECT_EQ(parse_error(text), "parsed");
}

// 129 levels pass, and the bracket opening the 130th, at byte 129, is refused. Objects count like
// arrays. The last input has no closing brackets, yet the depth error comes first, so parsing
// stops there and does not descend 100000 levels.
TEST(Json, NestingLimit) {
    const auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
    EXPECT_EQ(parse_error(nested(129)), "parsed");
    EXPECT_EQ(parse_error(nested(130)), "nesting too deep at byte 129");
    EXPECT_EQ(parse_error(std::string(129, '[') + "{\"k\":1}" + std::string(129, ']')), "nesting too deep at byte 129");
    EXPECT_EQ(parse_error(std::string(100000, '[')), "nesting too deep at byte 129");
}

// 512 characters are allowed, with sign and point counted. The longer number starts at byte 1 and
// has 513 characters, so the error is at its end, byte 514.
TEST(Json, NumberLengthLimit) {
    const std::string n512 = "-1." + std::string(509, '5');
    ASSERT_EQ(n512.size(), 512u);
    const auto r = json::parse("[" + n512 + "]");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->items.at(0).text, n512);
    EXPECT_EQ(parse_error("[" + n512 + "5]"), "number too long at byte 514");
}

// Covers each kind of value in one document. The pair D83D DE00 joins into U+1F600, which is f0 9f
// 98 80 in UTF-8, while é arrives once as an escape and once as raw bytes and ends up the same.
TEST(Json, ValuesAndStrings) {
    const auto r = json::parse(
        " {\"s\":\"a\\u00e9\\uD83D\\uDE00\\\"\\\\\\/\\b\\f\\n\\r\\t\xc3\xa9\",\"n\":-12.5e+3,"
        "\"a\":[true,false,null,{}],\"k\":1,\"k\":2,\"\":0} ");
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->kind, JsonKind::Object);
    ASSERT_EQ(r->members.size(), 6u);
    EXPECT_EQ(r->get("s")->text, "a\xc3\xa9\xf0\x9f\x98\x80\"\\/\b\f\n\r\t\xc3\xa9");
    EXPECT_EQ(r->get("n")->kind, JsonKind::Number);
    EXPECT_EQ(r->get("n")->text, "-12.5e+3");
    const JsonValue& a = *r->get("a");
    ASSERT_EQ(a.items.size(), 4u);
    EXPECT_TRUE(a.items[0].kind == JsonKind::Bool && a.items[0].boolean);
    EXPECT_TRUE(a.items[1].kind == JsonKind::Bool && !a.items[1].boolean);
    EXPECT_EQ(a.items[2].kind, JsonKind::Null);
    EXPECT_EQ(a.items[3].kind, JsonKind::Object);
    // With a repeated key, get returns the first member; the second stays reachable through
    // members.
    EXPECT_EQ(r->get("k")->text, "1");
    EXPECT_EQ(r->members[4].value.text, "2");
    EXPECT_EQ(r->get("")->text, "0");
    EXPECT_EQ(r->get("missing"), nullptr);
    EXPECT_EQ(a.get("k"), nullptr);
    // Raw bytes of 0x80 and above pass through as they are; NUL via an escape.
    const auto raw = json::parse("\"\xff\\u0000\"");
    ASSERT_TRUE(raw);
    // The length is given because the NUL would otherwise end the literal.
    EXPECT_EQ(raw->text, std::string("\xff\0", 2));
}

// Plain digits work up to 2^64 - 1. A fraction or exponent is allowed if the value is whole, as in
// 12.0 or 1e3, but 9e15 is already refused in that form although the number would fit. The last
// entry has digits beyond 64 bits, and its exponent brings it back to 1234567890.
TEST(Json, AsU64) {
    struct Case {
        std::string text;
        std::optional<uint64_t> value;
    };
    const Case cases[] = {
        {"0", 0},
        {"18446744073709551615", 18446744073709551615ull},
        {"18446744073709551616", std::nullopt},
        {"-0", 0},
        {"-1", std::nullopt},
        {"1e3", 1000},
        {"12.0", 12},
        {"2.5", std::nullopt},
        {"1e16", std::nullopt},
        {"8999999999999999", 8999999999999999ull},
        {"9e15", std::nullopt},
        {"-0.0", 0},
        {"1e-400", 0},
        {"1e400", std::nullopt},
        {"0.1e1", 1},
        {"1234567890000000000000e-12", 1234567890},
    };
    for (const Case& c : cases) {
        const auto r = json::parse(c.text);
        ASSERT_TRUE(r) << c.text;
        EXPECT_EQ(r->as_u64(), c.value) << c.text;
    }
    // Values built by hand may carry a plus sign.
    JsonValue plus;
    plus.kind = JsonKind::Number;
    plus.text = "+7";
    EXPECT_EQ(plus.as_u64(), 7u);
    // Digits in a string are not a number: the kind is checked, not only the text.
    JsonValue string;
    string.kind = JsonKind::String;
    string.text = "5";
    EXPECT_EQ(string.as_u64(), std::nullopt);
}

}  // namespace
