/*
 * Checks UTF-8 repair against ICU and the behaviour of basic Foundation classes reached through
 * Objective-C messages. Classes and selectors are looked up by name, and `send` is given the
 * return type and the exact argument types of each message. Results come back through the bridge
 * as C++ strings, vectors or numbers for comparison. Most objects are autoreleased, so the tests
 * that use them open a pool first and keep it until they end.
 */
#include "core/base/utf8.hpp"
#include "mac/bridge/bridge.hpp"
#include "tests/support/test_paths.hpp"

#include <gtest/gtest.h>
#include <unicode/ustring.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <random>
#include <string>

namespace {

using objc::selector;
using objc::send;

// A class is itself an object that takes messages, so the looked-up class is cast to id and used
// as a receiver.
id class_id(const char* name) { return objc::as_id(objc_getClass(name)); }

std::string text(id string) { return objc::string_from_nsstring(string); }

// ICU's conversion with U+FFFD per maximal ill-formed subsequence.
std::string icu_valid(std::string_view bytes) {
    // One UTF-8 byte never gives more than one UTF-16 unit: a bad byte gives one U+FFFD and a
    // four-byte sequence gives two units. The extra unit holds the terminator.
    std::u16string wide(bytes.size() + 1, u'\0');
    int32_t wide_length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(wide.data(), static_cast<int32_t>(wide.size()), &wide_length, bytes.data(),
                         static_cast<int32_t>(bytes.size()), 0xFFFD, nullptr, &status);
    EXPECT_TRUE(U_SUCCESS(status));
    // A UTF-16 unit needs at most three UTF-8 bytes; a surrogate pair needs four for its two
    // units. One more byte is for the terminator.
    std::string out(static_cast<std::size_t>(wide_length) * 3 + 1, '\0');
    int32_t out_length = 0;
    // ICU calls return at once when `status` already holds a failure, so an error in the first
    // conversion also shows in the check below.
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &out_length, wide.data(), wide_length, &status);
    EXPECT_TRUE(U_SUCCESS(status));
    out.resize(static_cast<std::size_t>(out_length));
    return out;
}

TEST(Utf8, AgreesWithIcuOnAnyBytes) {
    // Covers overlong forms, surrogates, values above U+10FFFF and cut-off sequences. The number
    // of replacements matters: the truncated F0 9F 98 is one maximal subsequence and gives one
    // U+FFFD, while E0 80 AF gives three, because 80 may not follow E0.
    const std::string crafted[] = {
        "plain", "\xC3\xA9", "\xF0\x9F\x98\x80", "\xFF", "a\x80z", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80",
        "\xF4\x90\x80\x80", "\xF0\x9F\x98", "\xE2\x82", "\xC3", "\xF8\x88\x80\x80\x80", "\xEF\xBF\xBF",
    };
    for (const std::string& bytes : crafted) EXPECT_EQ(utf8::to_valid(bytes), icu_valid(bytes)) << bytes;
    // The fixed seed gives the same byte strings on each run, so a failure can be repeated.
    std::mt19937 random(7);
    for (int round = 0; round < 3000; ++round) {
        // Lengths run from 0 to 11, enough for a few sequences in a row as well as ones cut off by
        // the end.
        std::string bytes(random() % 12, '\0');
        // Mostly bytes near the UTF-8 boundaries, where decoders differ.
        for (char& c : bytes) c = static_cast<char>(random() % 3 == 0 ? random() % 128 : 0x80 + random() % 128);
        ASSERT_EQ(utf8::to_valid(bytes), icu_valid(bytes)) << testing::PrintToString(bytes);
    }
}

TEST(NSString, HoldsValidUtf8AndCountsUtf16Units) {
    objc::AutoreleasePool pool;
    struct Case {
        std::string in;
        std::string out;
        NSUInteger length;
    };
    // Length counts UTF-16 units, not bytes or characters: the five bytes of the third case are 3
    // units, and the single emoji is 2. The bad byte FF is replaced when the string is made, so it
    // reads back as the three bytes of U+FFFD and counts as one unit.
    const Case cases[] = {
        {"", "", 0},
        {"abc", "abc", 3},
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9", 3},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", 2},
        {"a\xFFz", "a\xEF\xBF\xBDz", 3},
    };
    for (const Case& c : cases) {
        const id s = send<id>(class_id("NSString"), selector("stringWithUTF8String:"), c.in.c_str());
        EXPECT_EQ(text(s), c.out);
        EXPECT_EQ(send<NSUInteger>(s, selector("length")), c.length) << c.in;
    }
    // The cast gives `send` a const char* argument; a bare nullptr would be deduced as
    // std::nullptr_t.
    EXPECT_EQ(send<id>(class_id("NSString"), selector("stringWithUTF8String:"), static_cast<const char*>(nullptr)),
              nil);
    // The byte count is passed explicitly, so the NUL in the middle is kept as a character and the
    // length is 4. An object from alloc and init belongs to the caller, which is why it is
    // released by hand below.
    const id made = send<id>(send<id>(class_id("NSString"), selector("alloc")),
                             selector("initWithBytes:length:encoding:"), static_cast<const void*>("ab\0c"),
                             NSUInteger{4}, NSUTF8StringEncoding);
    EXPECT_EQ(send<NSUInteger>(made, selector("length")), 4u);
    send<void>(made, selector("release"));
}

TEST(NSString, EqualityAndHash) {
    objc::AutoreleasePool pool;
    const id a = objc::nsstring_from_str("key");
    const id b = objc::nsstring_from_str("key");
    const id c = objc::nsstring_from_str("other");
    // The two strings are separate objects, so the equality below has to come from their contents.
    EXPECT_NE(a, b);
    EXPECT_EQ(send<BOOL>(a, selector("isEqual:"), b), YES);
    EXPECT_EQ(send<BOOL>(a, selector("isEqualToString:"), c), NO);
    // Comparing with an object of another class must answer NO, not treat the number as a string.
    EXPECT_EQ(send<BOOL>(a, selector("isEqual:"), objc::nsnumber_from_i64(1)), NO);
    // Equal strings must have equal hashes, or a hashed lookup with a fresh key could miss its
    // entry.
    EXPECT_EQ(send<NSUInteger>(a, selector("hash")), send<NSUInteger>(b, selector("hash")));
}

TEST(NSNumber, ConvertsLikeC) {
    objc::AutoreleasePool pool;
    const id number = class_id("NSNumber");
    const id minus_one = send<id>(number, selector("numberWithLongLong:"), -1LL);
    // Converting -1 to unsigned wraps modulo 2^64, which gives the largest 64-bit value.
    EXPECT_EQ(send<unsigned long long>(minus_one, selector("unsignedLongLongValue")), UINT64_MAX);
    EXPECT_EQ(send<int>(minus_one, selector("intValue")), -1);
    EXPECT_EQ(send<double>(minus_one, selector("doubleValue")), -1.0);
    EXPECT_EQ(send<BOOL>(minus_one, selector("boolValue")), YES);
    // This lies above the largest signed 32-bit value, 2147483647. If it passed through a signed
    // int, longLongValue would give -294967296.
    const id big = send<id>(number, selector("numberWithUnsignedInt:"), 4000000000u);
    EXPECT_EQ(send<unsigned>(big, selector("unsignedIntValue")), 4000000000u);
    EXPECT_EQ(send<long long>(big, selector("longLongValue")), 4000000000LL);
    // In C, converting an out-of-range double or a NaN to an integer is undefined. Here the result
    // is fixed: too large a value gives the maximum, and NaN gives 0.
    const id huge = send<id>(number, selector("numberWithDouble:"), 1e300);
    EXPECT_EQ(send<long long>(huge, selector("longLongValue")), std::numeric_limits<long long>::max());
    const id nan = send<id>(number, selector("numberWithDouble:"), std::nan(""));
    EXPECT_EQ(send<int>(nan, selector("intValue")), 0);
    const id half = send<id>(number, selector("numberWithFloat:"), 2.5f);
    // The fraction is cut off toward zero, so 2.5 gives 2.
    EXPECT_EQ(send<int>(half, selector("intValue")), 2);
    const id yes = send<id>(number, selector("numberWithBool:"), YES);
    EXPECT_EQ(send<int>(yes, selector("intValue")), 1);
    EXPECT_EQ(text(send<id>(minus_one, selector("description"))), "-1");

    auto equal = [](id a, id b) { return send<BOOL>(a, selector("isEqualToNumber:"), b) == YES; };
    // Numbers compare by value across stored types, so an int 1 equals a double 1.0.
    EXPECT_TRUE(equal(send<id>(number, selector("numberWithInt:"), 1),
                      send<id>(number, selector("numberWithDouble:"), 1.0)));
    // Both have the same 64 bits, as the unsigned conversion above shows, but one is -1 and the
    // other 2^64 - 1. Equality must take the sign into account.
    EXPECT_FALSE(equal(minus_one, send<id>(number, selector("numberWithUnsignedLongLong:"), UINT64_MAX)));
    EXPECT_TRUE(equal(big, send<id>(number, selector("numberWithLongLong:"), 4000000000LL)));
}

TEST(NSData, CopiesBytesAndHasNoPointerWhenEmpty) {
    objc::AutoreleasePool pool;
    uint8_t bytes[] = {1, 2, 3};
    const id data = send<id>(class_id("NSData"), selector("dataWithBytes:length:"), static_cast<const void*>(bytes),
                             NSUInteger{3});
    // Changing the source afterwards shows that the data holds its own copy.
    bytes[0] = 9;
    EXPECT_EQ(objc::nsdata_to_vec(data), (std::vector<uint8_t>{1, 2, 3}));
    const id empty = send<id>(class_id("NSData"), selector("data"));
    EXPECT_EQ(send<NSUInteger>(empty, selector("length")), 0u);
    // An empty data object gives a null pointer, so readers must go by the length before they
    // touch the bytes.
    EXPECT_EQ(send<const void*>(empty, selector("bytes")), nullptr);
    EXPECT_EQ(send<BOOL>(data, selector("isEqual:"), objc::nsdata_from_bytes(std::vector<uint8_t>{1, 2, 3})), YES);
}

TEST(NSArrayDeathTest, IndexBeyondTheEndStopsTheProgram) {
    // The threadsafe style runs the test program anew for the child process instead of only
    // forking, which matters if other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            objc::AutoreleasePool pool;
            const id items[] = {objc::nsstring_from_str("a")};
            send<id>(objc::nsarray_from(items), selector("objectAtIndex:"), NSUInteger{1});
        },
        "index 1 beyond bounds of 1");
    // The lambda keeps the comma of the braced list out of the macro call: the preprocessor splits
    // arguments at commas that only braces enclose.
    auto with_nil = [] {
        const std::vector<id> items{objc::nsstring_from_str("a"), nil};
        objc::nsarray_from(items);
    };
    EXPECT_DEATH(with_nil(), "nil object at 1");
}

TEST(NSDictionary, FindsKeysByEquality) {
    objc::AutoreleasePool pool;
    // The first and third keys are different objects with the same text, so three pairs make two
    // entries.
    const id keys[] = {objc::nsstring_from_str("a"), objc::nsstring_from_str("b"), objc::nsstring_from_str("a")};
    const id values[] = {objc::nsnumber_from_i64(1), objc::nsnumber_from_i64(2), objc::nsnumber_from_i64(3)};
    const id dictionary = send<id>(class_id("NSDictionary"), selector("dictionaryWithObjects:forKeys:count:"),
                                   static_cast<const id*>(values), static_cast<const id*>(keys), NSUInteger{3});
    EXPECT_EQ(send<NSUInteger>(dictionary, selector("count")), 2u);
    auto get = [&](const char* key) {
        // Each lookup makes a new key string, so it can succeed only by comparing contents.
        return send<id>(dictionary, selector("objectForKey:"), objc::nsstring_from_str(key));
    };
    // This compares pointers: the dictionary hands back the very object that was put in, not an
    // equal copy.
    EXPECT_EQ(get("a"), values[2]);  // a later duplicate replaces the earlier
    EXPECT_EQ(get("b"), values[1]);
    EXPECT_EQ(get("c"), nil);
    EXPECT_EQ(send<id>(dictionary, selector("objectForKey:"), nil), nil);
    EXPECT_EQ(send<NSUInteger>(send<id>(dictionary, selector("allKeys")), selector("count")), 2u);
}

// The expected parts of one URL. A null pointer means the part is absent and its getter must
// return nil, which is not the same as an empty string.
struct UrlCase {
    const char* text;
    const char* scheme;
    const char* host;
    int port;  // -1: none
    const char* path;
    const char* query;
    const char* fragment;
};

// Keeps nil apart from an empty string, which a plain std::string could not do.
std::optional<std::string> optional_text(id string) {
    if (string == nil) return std::nullopt;
    return text(string);
}

TEST(NSURL, ParsesUriReferences) {
    objc::AutoreleasePool pool;
    // The brackets of an IPv6 host are dropped, and a colon with no digits after it means no port.
    // A mailto address has no host; what follows the scheme is its path. The path is
    // percent-decoded and loses a trailing slash, so `/a%20b/` reads `/a b`, though a lone `/`
    // stays. The query keeps its escapes, as `a=%2F` shows. After the first `#` everything belongs
    // to the fragment, even a question mark.
    const UrlCase cases[] = {
        {"https://example.com/a/b?x=1&y=2#top", "https", "example.com", -1, "/a/b", "x=1&y=2", "top"},
        {"http://user:pw@[::1]:8080/", "http", "::1", 8080, "/", nullptr, nullptr},
        {"http://host:/p", "http", "host", -1, "/p", nullptr, nullptr},
        {"mailto:someone@example.com", "mailto", nullptr, -1, "someone@example.com", nullptr, nullptr},
        {"relative/path?q", nullptr, nullptr, -1, "relative/path", "q", nullptr},
        {"/a%20b/", nullptr, nullptr, -1, "/a b", nullptr, nullptr},
        {"ws://h/x?a=%2F#f?g/", "ws", "h", -1, "/x", "a=%2F", "f?g/"},
    };
    for (const UrlCase& c : cases) {
        SCOPED_TRACE(c.text);
        auto url = objc::url_from_str(c.text);
        ASSERT_TRUE(url.has_value());
        auto expect = [](id got, const char* want) {
            if (want == nullptr) {
                EXPECT_EQ(got, nil);
            } else {
                // Going through the optional makes an unexpected nil a plain mismatch in the
                // report.
                EXPECT_EQ(optional_text(got), std::optional<std::string>(want));
            }
        };
        EXPECT_EQ(text(send<id>(*url, selector("absoluteString"))), c.text);
        expect(send<id>(*url, selector("scheme")), c.scheme);
        expect(send<id>(*url, selector("host")), c.host);
        expect(send<id>(*url, selector("path")), c.path);
        expect(send<id>(*url, selector("query")), c.query);
        expect(send<id>(*url, selector("fragment")), c.fragment);
        const id port = send<id>(*url, selector("port"));
        // A missing port is nil, not a number object, so it is mapped to -1 to match the table.
        EXPECT_EQ(port == nil ? -1 : send<int>(port, selector("intValue")), c.port);
    }
}

TEST(NSURL, TextThatIsNotAUrlGivesNil) {
    objc::AutoreleasePool pool;
    for (const char* bad : {"", "has space", "http://exa mple.com/", "bad%zz", "50%", "%4", "1http://x",
                            "http://host:port/", "http://host:123456/", "caf\xC3\xA9", "a#b#c", "http://[::1/",
                            "http://h/<x>", "tab\there", "http://a@b@c/", "-x:y", "quote\"d"}) {
        EXPECT_EQ(send<id>(class_id("NSURL"), selector("URLWithString:"), objc::nsstring_from_str(bad)), nil)
            << bad;
    }
    EXPECT_EQ(send<id>(class_id("NSURL"), selector("URLWithString:"), nil), nil);
}

TEST(NSURL, FileUrlsEncodeThePath) {
    objc::AutoreleasePool pool;
    const id url = objc::file_url("/tmp/no such dir/\xC3\xA9.png");
    // Escapes work on UTF-8 bytes, so the one letter é becomes `%C3%A9`, and a space becomes
    // `%20`. The `path` getter undoes both.
    EXPECT_EQ(text(send<id>(url, selector("absoluteString"))), "file:///tmp/no%20such%20dir/%C3%A9.png");
    EXPECT_EQ(text(send<id>(url, selector("path"))), "/tmp/no such dir/\xC3\xA9.png");
    EXPECT_EQ(send<BOOL>(url, selector("isFileURL")), YES);

    test::TempDir dir;
    const std::string folder = dir.path().string();
    // An existing directory gets a trailing slash in its URL, while `path` returns it without one.
    // The folder name is compared unencoded, so this holds only while the temporary path has no
    // characters that need escaping.
    EXPECT_EQ(text(send<id>(objc::file_url(folder), selector("absoluteString"))), "file://" + folder + "/");
    EXPECT_EQ(text(send<id>(objc::file_url(folder), selector("path"))), folder);
    const std::string cwd = std::filesystem::current_path().string();
    // A relative path is resolved against the current directory, so the URL is absolute.
    EXPECT_EQ(text(send<id>(objc::file_url("x.txt"), selector("path"))), cwd + "/x.txt");
}

TEST(NSError, DescribesItself) {
    objc::AutoreleasePool pool;
    // With no user info, the description is put together from the domain and the code. The
    // expected text has a typographic apostrophe, U+2019, not the ASCII one.
    const id plain = send<id>(class_id("NSError"), selector("errorWithDomain:code:userInfo:"),
                              objc::nsstring_from_str("NSPOSIXErrorDomain"), NSInteger{2}, nil);
    EXPECT_EQ(text(send<id>(plain, selector("localizedDescription"))),
              "The operation couldn\u2019t be completed. (NSPOSIXErrorDomain error 2.)");
    EXPECT_EQ(send<NSInteger>(plain, selector("code")), 2);
    EXPECT_EQ(send<id>(plain, selector("userInfo")), nil);

    // A text under this key replaces the generic sentence, and `description` then quotes it after
    // the domain and the code.
    const id keys[] = {objc::nsstring_from_str("NSLocalizedDescription")};
    const id values[] = {objc::nsstring_from_str("No such file.")};
    const id info = send<id>(class_id("NSDictionary"), selector("dictionaryWithObjects:forKeys:count:"),
                             static_cast<const id*>(values), static_cast<const id*>(keys), NSUInteger{1});
    const id described = send<id>(class_id("NSError"), selector("errorWithDomain:code:userInfo:"),
                                  objc::nsstring_from_str("D"), NSInteger{-5}, info);
    EXPECT_EQ(text(send<id>(described, selector("localizedDescription"))), "No such file.");
    EXPECT_EQ(text(send<id>(described, selector("description"))), "Error Domain=D Code=-5 \"No such file.\"");
}

}  // namespace
