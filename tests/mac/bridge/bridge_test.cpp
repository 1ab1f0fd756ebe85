/*
 * Checks the C++ helpers over the Objective-C runtime and Foundation against the real system
 * classes. Text, data, numbers, arrays and URLs are converted and then read back, either by the
 * opposite helper or by sending messages directly. Where a test needs an object with odd
 * behaviour, it defines a small runtime class whose methods are plain C functions. Objects are
 * held as bare id pointers that own nothing, so tests that create autoreleased objects open an
 * AutoreleasePool first, and those objects last until it closes. Defined classes stay registered
 * for the whole process, so each test uses its own class names.
 */
#include "mac/bridge/bridge.hpp"
#include "mac/platform/block.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using objc::method;
using objc::selector;
using objc::send;

id class_id(const char* name) { return objc::as_id(objc_getClass(name)); }

// Builds a real NSError. A non-nil underlying error goes into the user info under the key that
// Foundation uses for nested errors; otherwise the user info is nil.
id make_error(const char* domain, NSInteger code, id underlying) {
    id info = nil;
    if (underlying != nil) {
        const id keys[] = {objc::nsstring_from_str("NSUnderlyingError")};
        const id values[] = {underlying};
        // The casts turn the arrays into the plain pointers this method takes, and the count has
        // the NSUInteger type it declares.
        info = send<id>(class_id("NSDictionary"), selector("dictionaryWithObjects:forKeys:count:"),
                        static_cast<const id*>(values), static_cast<const id*>(keys), NSUInteger{1});
    }
    return send<id>(class_id("NSError"), selector("errorWithDomain:code:userInfo:"), objc::nsstring_from_str(domain),
                    code, info);
}

TEST(Bridge, NulBytesInTextAndNames) {
    objc::AutoreleasePool pool;
    // The s suffix keeps the full length of the literal; as a plain C string the text would end at
    // the first NUL. The NUL is dropped and the rest kept, so three bytes become two characters.
    const id s = objc::nsstring_from_str("a\0b"s);
    EXPECT_EQ(objc::string_from_nsstring(s), "ab");
    EXPECT_EQ(send<NSUInteger>(s, selector("length")), 2u);
    EXPECT_EQ(objc::string_from_nsstring(objc::nsstring_from_str("\0\0"s)), "");
    // Names are treated more strictly than text: a NUL anywhere gives the empty selector, or Nil
    // for a class, and not a shortened name that might match something real.
    EXPECT_EQ(objc::selector("mouse\0Down:"s), objc::selector(""));
    EXPECT_STREQ(sel_getName(objc::selector("a\0"s)), "");
    EXPECT_EQ(objc::class_named("NS\0String"s), Nil);
    EXPECT_EQ(objc::class_named("NSString"), objc_getClass("NSString"));
}

TEST(Bridge, StringsFromNilAndBadBytes) {
    objc::AutoreleasePool pool;
    EXPECT_EQ(objc::string_from_nsstring(nil), "");
    // 0xC3 opens a two-byte sequence, but the bracket cannot continue it. Only that one byte
    // becomes U+FFFD, written EF BF BD; the bracket and the valid four-byte character after it
    // survive.
    EXPECT_EQ(objc::string_from_nsstring(objc::nsstring_from_str("\xC3(\xF0\x9F\x98\x80")),
              "\xEF\xBF\xBD(\xF0\x9F\x98\x80");
}

TEST(Bridge, DataRoundTripsAndEmptyDataIsEmpty) {
    objc::AutoreleasePool pool;
    // Zero bytes inside and at the end show that the length is carried along and not found by
    // looking for a terminator.
    const std::vector<uint8_t> bytes{0, 255, 7, 0};
    EXPECT_EQ(objc::nsdata_to_vec(objc::nsdata_from_bytes(bytes)), bytes);
    EXPECT_TRUE(objc::nsdata_to_vec(objc::nsdata_from_bytes({})).empty());
    EXPECT_TRUE(objc::nsdata_to_vec(send<id>(class_id("NSData"), selector("data"))).empty());
    EXPECT_TRUE(objc::nsdata_to_vec(nil).empty());
}

TEST(Bridge, ArraysAndNumbers) {
    objc::AutoreleasePool pool;
    const std::vector<id> items{objc::nsstring_from_str("x"), objc::nsnumber_from_i64(3), objc::nsstring_from_str("z")};
    const id array = objc::nsarray_from(items);
    ASSERT_EQ(send<NSUInteger>(array, selector("count")), 3u);
    // Compares pointers: the array holds the same objects in the same order, whatever their
    // classes.
    for (NSUInteger i = 0; i < 3; ++i) EXPECT_EQ(send<id>(array, selector("objectAtIndex:"), i), items[i]);
    EXPECT_EQ(send<NSUInteger>(objc::nsarray_from({}), selector("count")), 0u);

    // The unsigned value keeps its 64 bits but is read back as signed, so the largest value
    // becomes -1 and 2^63 becomes INT64_MIN.
    EXPECT_EQ(send<long long>(objc::nsnumber_from_i64(UINT64_MAX), selector("longLongValue")), -1);
    EXPECT_EQ(send<long long>(objc::nsnumber_from_i64(uint64_t{1} << 63), selector("longLongValue")), INT64_MIN);
    EXPECT_EQ(send<unsigned>(objc::nsnumber_from_i64(42), selector("unsignedIntValue")), 42u);
}

TEST(Bridge, PixelBufferAttributes) {
    objc::AutoreleasePool pool;
    const id attributes = objc::pixel_buffer_attributes(0x42475241, 1920, 1080);
    ASSERT_EQ(send<NSUInteger>(attributes, selector("count")), 4u);
    auto number = [&](const char* key) {
        return send<long long>(send<id>(attributes, selector("objectForKey:"), objc::nsstring_from_str(key)),
                               selector("longLongValue"));
    };
    EXPECT_EQ(number("PixelFormatType"), 0x42475241);
    EXPECT_EQ(number("Width"), 1920);
    EXPECT_EQ(number("Height"), 1080);
    const id surface = send<id>(attributes, selector("objectForKey:"), objc::nsstring_from_str("IOSurfaceProperties"));
    // The count alone would not tell an empty dictionary from a missing entry, since a message to
    // nil also answers 0.
    EXPECT_EQ(send<BOOL>(surface, selector("isKindOfClass:"), objc_getClass("NSDictionary")), YES);
    EXPECT_EQ(send<NSUInteger>(surface, selector("count")), 0u);
    // The keys come in the order the platform is given them.
    const id keys = send<id>(attributes, selector("allKeys"));
    std::vector<std::string> names;
    for (NSUInteger i = 0; i < 4; ++i) {
        names.push_back(objc::string_from_nsstring(send<id>(keys, selector("objectAtIndex:"), i)));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"PixelFormatType", "Width", "Height", "IOSurfaceProperties"}));
}

TEST(Bridge, Urls) {
    objc::AutoreleasePool pool;
    const auto url = objc::url_from_str("https://example.com/feed?v=2");
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(objc::string_from_nsstring(send<id>(*url, selector("host"))), "example.com");
    EXPECT_EQ(objc::url_from_str("not a url"), Result<id>(std::unexpected("bad url"s)));
    // The text goes through nsstring_from_str, which drops NUL bytes.
    const auto joined = objc::url_from_str("https://exa\0mple.com/"s);
    ASSERT_TRUE(joined.has_value());
    EXPECT_EQ(objc::string_from_nsstring(send<id>(*joined, selector("host"))), "example.com");
    // A file path is escaped and not refused: the space becomes %20, and the empty host leaves
    // three slashes in a row.
    const id file = objc::file_url("/tmp/shot 1.png");
    EXPECT_EQ(objc::string_from_nsstring(send<id>(file, selector("absoluteString"))), "file:///tmp/shot%201.png");
}

TEST(Bridge, ErrorTextNestsUnderlyingErrors) {
    objc::AutoreleasePool pool;
    const id inner = make_error("Inner", -3, nil);
    const id middle = make_error("Middle", 2, inner);
    const id outer = make_error("Outer", 1, middle);
    // Foundation makes up this sentence when the user info holds no description. It is localised,
    // so the expected text is the English one.
    const std::string generic = "The operation couldn\u2019t be completed. ";
    EXPECT_EQ(objc::error_text(inner), generic + "(Inner error -3.) (Inner -3)");
    // Each level is its description followed by its domain and code in brackets. An underlying
    // error goes inside those brackets after a semicolon, so three levels end in three closing
    // brackets.
    EXPECT_EQ(objc::error_text(outer), generic + "(Outer error 1.) (Outer 1; " + generic +
                                           "(Middle error 2.) (Middle 2; " + generic +
                                           "(Inner error -3.) (Inner -3)))");
    EXPECT_EQ(objc::error_with_context("start writing", inner).error(),
              "start writing: " + generic + "(Inner error -3.) (Inner -3)");
    EXPECT_EQ(objc::error_with_context("append", nil).error(), "append: no reason given");
}

// An error-like object whose description and domain are missing.
id bare_nil(id, SEL) { return nil; }
// The runtime calls a method as a C function whose first two arguments are the object and the
// selector.
NSInteger bare_code(id, SEL) { return 7; }

TEST(Bridge, MissingDescriptionAndDomainGiveEmptyText) {
    objc::AutoreleasePool pool;
    // The encoding lists the return type, then the object (@) and the selector (:). So "@@:"
    // returns an object and "q@:" a 64-bit integer, and each must agree with the function beside
    // it.
    const objc::MethodSpec methods[] = {
        method<"@@:">("localizedDescription", &bare_nil),
        method<"@@:">("domain", &bare_nil),
        method<"q@:">("code", &bare_code),
        method<"@@:">("userInfo", &bare_nil),
    };
    const Class cls = objc::define_class("BareError", "NSObject", methods);
    // An object from new is owned by the caller; autorelease hands it to the pool, so no release
    // is needed here.
    const id error = send<id>(send<id>(cls, selector("new")), selector("autorelease"));
    // With both texts empty only the fixed parts are left: the space after the description, the
    // brackets, and the space before the code.
    EXPECT_EQ(objc::error_text(error), " ( 7)");
}

BOOL answer_yes(id, SEL) { return YES; }
BOOL answer_no(id, SEL) { return NO; }
NSInteger answer_one(id, SEL) { return 1; }

TEST(Bridge, DefineClassTwiceKeepsTheFirst) {
    objc::AutoreleasePool pool;
    const objc::MethodSpec first[] = {method<"c@:">("isOpaque", &answer_yes)};
    const objc::MethodSpec second[] = {method<"c@:">("isOpaque", &answer_no), method<"q@:">("extra", &answer_one)};
    const Class a = objc::define_class("TwiceDefined", "NSObject", first);
    // The name is already taken, so the second call returns the existing class and ignores its own
    // method list: isOpaque still answers YES and extra is not added.
    const Class b = objc::define_class("TwiceDefined", "NSObject", second);
    EXPECT_EQ(a, b);
    const id object = send<id>(send<id>(a, selector("new")), selector("autorelease"));
    EXPECT_EQ(send<BOOL>(object, selector("isOpaque")), YES);
    EXPECT_EQ(class_respondsToSelector(a, selector("extra")), NO);
}

// The method is a plain function with no state of its own, so the count lives in a global.
int g_closed = 0;
void count_close(id, SEL) { ++g_closed; }

TEST(Bridge, CloseWindowSendsClose) {
    objc::AutoreleasePool pool;
    g_closed = 0;  // counts this run only, also under --gtest_repeat
    const objc::MethodSpec methods[] = {method<"v@:">("close", &count_close)};
    const Class cls = objc::define_class("ClosableThing", "NSObject", methods);
    objc::close_window(send<id>(send<id>(cls, selector("new")), selector("autorelease")));
    // Nil is accepted and closes nothing, so the count stays at 1.
    objc::close_window(nil);
    EXPECT_EQ(g_closed, 1);
}

TEST(Bridge, SharedApplicationIsOneObject) {
    const id app = objc::shared_app();
    ASSERT_NE(app, nil);
    EXPECT_EQ(objc::shared_app(), app);
    EXPECT_STREQ(object_getClassName(app), "NSApplication");
    // The shared application must still answer messages after this release.
    send<void>(app, selector("release"));
    EXPECT_EQ(send<BOOL>(app, selector("isKindOfClass:"), objc_getClass("NSResponder")), YES);
}

TEST(Bridge, EmptyCompletionBlockIsAGlobalBlock) {
    const id block = objc::empty_completion_block();
    EXPECT_EQ(objc::empty_completion_block(), block);
    EXPECT_STREQ(object_getClassName(block), "__NSGlobalBlock__");
    // A global block lives as long as the process: copy and retain return the same pointer, while
    // release and autorelease do nothing. That is why this test needs no pool.
    EXPECT_EQ(send<id>(block, selector("copy")), block);
    EXPECT_EQ(send<id>(block, selector("retain")), block);
    send<void>(block, selector("release"));
    send<id>(block, selector("autorelease"));
    const auto* literal = reinterpret_cast<const objc::BlockLiteral*>(block);
    EXPECT_NE(literal->flags & objc::kBlockIsGlobal, 0);
    // Calls the block as the system would: its code takes the block itself as a hidden first
    // argument, then the BOOL. The pointer must be cast to that exact signature before the call.
    reinterpret_cast<void (*)(const objc::BlockLiteral*, BOOL)>(literal->invoke)(literal, YES);
}

TEST(Bridge, CaptureKindText) {
    EXPECT_EQ(capture_kind_text(0), "Image");
    EXPECT_EQ(capture_kind_text(1), "Scroll");
    EXPECT_EQ(capture_kind_text(2), "Video");
    EXPECT_EQ(capture_kind_text(3), "Gif");
}

}  // namespace
