/*
 * Checks Objective-C type encodings at two stages: static assertions stop the build when a C++
 * type or signature yields another string, and the tests compare encodings at run time. The
 * comparison ignores spelling that leaves a call unchanged, such as frame offsets, but not
 * argument count, width or signedness. Broken text must still give a result.
 */
#include "mac/platform/objc.hpp"

#include <gtest/gtest.h>

namespace {

using objc::canonical_encoding;
using objc::encodings_match;
using objc::signature_encoding;
using objc::type_encoding;

// An enum is encoded as its underlying type, here uint8_t and so C.
enum class Small : uint8_t { A };

// The encodings the shell registers must come out of its C++ signatures.
static_assert(type_encoding<BOOL>::value.view() == "c");
static_assert(type_encoding<NSInteger>::value.view() == "q");
static_assert(type_encoding<NSUInteger>::value.view() == "Q");
static_assert(type_encoding<long long>::value.view() == "q");
static_assert(type_encoding<unsigned>::value.view() == "I");
static_assert(type_encoding<uint16_t>::value.view() == "S");
static_assert(type_encoding<Small>::value.view() == "C");
static_assert(type_encoding<bool>::value.view() == "B");
static_assert(type_encoding<const char*>::value.view() == "r*");
static_assert(type_encoding<const id*>::value.view() == "r^@");
static_assert(type_encoding<const void*>::value.view() == "r^v");
static_assert(type_encoding<CGPoint*>::value.view() == "^{CGPoint=dd}");
static_assert(type_encoding<void (*)(int)>::value.view() == "^?");
// The result type comes first, then the arguments in order, where @: stands for the receiver and
// selector. No offsets are written.
static_assert(signature_encoding<void, id, SEL, CGRect>().view() == "v@:{CGRect={CGPoint=dd}{CGSize=dd}}");
static_assert(signature_encoding<NSUInteger, id, SEL, id, NSInteger>().view() == "Q@:@q");
static_assert(signature_encoding<BOOL, id, SEL, id, BOOL>().view() == "c@:@c");
static_assert(signature_encoding<NSRange, id, SEL>().view() == "{_NSRange=QQ}@:");

TEST(Encoding, CanonicalFormsKeepWhatDecidesTheCall) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    // In v24@0:8@16 the digits are the argument size and the offsets 0, 8 and 16; without them it
    // reads v@:@. Digits in an array are its length and do count, so [4i] differs from [3i].
    const Case cases[] = {
        {"v@:@", "v24@0:8@16", true},           // frame offsets
        {"@@:r*", "@@:*", true},                // qualifiers
        {"v@:#", "v@:@", true},                 // a class is an object
        {"v@:@?", "v@:@", true},                // a block is an object
        {"v@:@\"NSString\"", "v@:@", true},     // typed objects
        {"v@:^{CGRect=dd}", "v@:^v", true},     // pointees do not matter
        {"v@:^^i", "v@:*", true},
        {"v@:@", "v@:@@", false},               // argument count
        {"c@:", "B@:", false},                  // BOOL is not bool
        {"q@:", "Q@:", false},                  // signedness
        {"i@:", "q@:", false},                  // width
        {"f@:", "d@:", false},
        {"v@:{CGPoint=dd}", "v@:{CGSize=dd}", false},
        {"v@:{CGRect={CGPoint=dd}{CGSize=dd}}", "v32@0:8{CGRect={CGPoint=dd}{CGSize=dd}}16", true},
        {"v@:{CGRect={CGPoint=dd}{CGSize=dd}}", "v@:{CGRect={CGPoint=dd}{CGSize=ff}}", false},
        {"v@:[4i]", "v@:[4i]", true},
        {"v@:[4i]", "v@:[3i]", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(encodings_match(c.a, c.b), c.same) << c.a << " vs " << c.b;
    }
}

TEST(Encoding, MalformedTextNeverHangs) {
    // Results are dropped because returning at all is the check: a scan for a closing bracket that
    // ignores the end of the text would never finish.
    for (const char* text : {"{", "{CGRect=", "[", "[12", "^", "@\"unterminated", "b", "(u=i", "rrr", "9"}) {
        (void)canonical_encoding(text);
    }
    // A struct cut off before its brace is closed in the result.
    EXPECT_EQ(canonical_encoding("{CGPoint=dd"), "{CGPoint=dd}");
}

}  // namespace
