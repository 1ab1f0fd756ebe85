// NSString: always valid UTF-8 inside; bytes that are not UTF-8 become U+FFFD
// when a string is made.
#include "core/base/utf8.hpp"
#include "mac/standin/foundation/foundation.hpp"

#include <functional>

namespace standin {
namespace {

struct StringObject : Object {
    std::string text;
};

StringObject& string_of(id self) { return storage<StringObject>(self); }

// Cached on first use, so no string may be made before install_string has defined the class.
Class string_class() {
    static const Class cls = objc_getClass("NSString");
    return cls;
}

id string_from_utf8(Class self, SEL, const char* text) {
    if (text == nullptr) return nullptr;
    id object = alloc(self);
    string_of(object).text = utf8::to_valid(text);
    return autorelease(object);
}

id string_empty(Class self, SEL) { return autorelease(alloc(self)); }

// An init method takes over the caller's reference. On null text it therefore releases the
// receiver before returning nil, as the caller has nothing left to release.
id string_init_utf8(id self, SEL, const char* text) {
    if (text == nullptr) {
        release(self);
        return nullptr;
    }
    string_of(self).text = utf8::to_valid(text);
    return self;
}

id string_init_bytes(id self, SEL, const void* bytes, NSUInteger length, NSUInteger encoding) {
    // UTF-8 is the one encoding accepted. Null bytes are allowed with a length of 0, which leaves
    // the new string's text empty.
    if (encoding != NSUTF8StringEncoding || (bytes == nullptr && length != 0)) {
        release(self);
        return nullptr;
    }
    if (length != 0) string_of(self).text = utf8::to_valid({static_cast<const char*>(bytes), length});
    return self;
}

// The pointer belongs to the string and dies with it, so a caller that needs the text for longer
// has to copy it.
const char* string_utf8(id self, SEL) { return string_of(self).text.c_str(); }

// Counts UTF-16 units, not bytes or characters: "é" as one code point has length 1 but takes 2
// bytes, and an emoji such as U+1F600 has length 2 and takes 4.
NSUInteger string_length(id self, SEL) { return utf8::utf16_length(string_of(self).text); }

NSUInteger string_byte_length(id self, SEL, NSUInteger encoding) {
    return encoding == NSUTF8StringEncoding ? string_of(self).text.size() : 0;
}

// Compares bytes without Unicode normalization: "é" as one code point differs from "e" followed by
// a combining accent. string_hash covers the same bytes, so equal strings hash alike.
BOOL string_equal_string(id self, SEL, id other) {
    return other != nullptr && is_kind_of(other, string_class()) && string_of(other).text == string_of(self).text
               ? YES
               : NO;
}

NSUInteger string_hash(id self, SEL) { return std::hash<std::string>{}(string_of(self).text); }

id string_self(id self, SEL) { return self; }
// Nothing changes the text after init, so a copy is the same object with one more reference.
id string_copy(id self, SEL) { return retain(self); }

}  // namespace

void install_string() {
    using objc::method;
    define_class<StringObject>(
        "NSString", "NSObject",
        {
            method<"@@:r*">("initWithUTF8String:", &string_init_utf8),
            method<"@@:r^vQQ">("initWithBytes:length:encoding:", &string_init_bytes),
            method<"r*@:">("UTF8String", &string_utf8),
            method<"Q@:">("length", &string_length),
            method<"Q@:Q">("lengthOfBytesUsingEncoding:", &string_byte_length),
            method<"c@:@">("isEqualToString:", &string_equal_string),
            method<"c@:@">("isEqual:", &string_equal_string),
            method<"Q@:">("hash", &string_hash),
            method<"@@:">("description", &string_self),
            method<"@@:">("copy", &string_copy),
        },
        {
            method<"@@:r*">("stringWithUTF8String:", &string_from_utf8),
            method<"@@:">("string", &string_empty),
        });
}

id new_string(std::string_view utf8_text) {
    id object = alloc(string_class());
    string_of(object).text = utf8::to_valid(utf8_text);
    return object;
}

id constant_string(std::string_view utf8_text) { return make_immortal(new_string(utf8_text)); }

std::string text_of(id string) {
    if (string == nullptr) return {};
    static const SEL utf8_string = sel("UTF8String");
    // Sent as a message instead of reading StringObject, so another class that answers UTF8String
    // works too. The result is a copy that outlives the object, and it ends at the first zero
    // byte.
    const char* text = objc::send<const char*>(string, utf8_string);
    return text == nullptr ? std::string() : std::string(text);
}

bool objects_equal(id a, id b) {
    // With at least one side nil, the pointers match just when both are nil.
    if (a == nullptr || b == nullptr) return a == b;
    static const SEL is_equal = sel("isEqual:");
    // The class of a decides what equal means; b is merely the argument.
    return objc::send<BOOL>(a, is_equal, b) != NO;
}

}  // namespace standin
