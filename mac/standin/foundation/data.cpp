// NSData: an immutable copy of some bytes.
#include "mac/standin/foundation/foundation.hpp"

#include <vector>

namespace standin {
namespace {

// A byte vector inside the object holds a private copy of what the caller passed, so the caller's
// buffer may be changed or freed afterwards. Class methods allocate, fill and autorelease; the
// init method fills an existing object. Nothing registered here alters the bytes once they are
// set, which is why a copy can be the same object retained.
struct DataObject : Object {
    std::vector<uint8_t> bytes;
};

DataObject& data_of(id self) { return storage<DataObject>(self); }

Class data_class() {
    static const Class cls = objc_getClass("NSData");
    return cls;
}

void fill(id self, const void* bytes, NSUInteger length) {
    // Tested before the pointer, so null with a length of 0 gives empty data and is not an error.
    if (length == 0) return;
    if (bytes == nullptr) fatal("-[NSData initWithBytes:length:]: no bytes for a length of " + std::to_string(length));
    const auto* begin = static_cast<const uint8_t*>(bytes);
    data_of(self).bytes.assign(begin, begin + length);
}

id data_with_bytes(Class self, SEL, const void* bytes, NSUInteger length) {
    id object = alloc(self);
    fill(object, bytes, length);
    return autorelease(object);
}

id data_empty(Class self, SEL) { return autorelease(alloc(self)); }

id data_init_bytes(id self, SEL, const void* bytes, NSUInteger length) {
    fill(self, bytes, length);
    return self;
}

NSUInteger data_length(id self, SEL) { return data_of(self).bytes.size(); }

// Empty data has no bytes pointer, as on the platform.
const void* data_bytes(id self, SEL) {
    const auto& bytes = data_of(self).bytes;
    return bytes.empty() ? nullptr : bytes.data();
}

BOOL data_equal(id self, SEL, id other) {
    // The class is checked before the other object's storage is read as bytes. Nil or an object of
    // another kind compares as NO.
    return other != nullptr && is_kind_of(other, data_class()) && data_of(other).bytes == data_of(self).bytes ? YES
                                                                                                               : NO;
}

// Equal data has equal length, so equal objects get equal hashes as isEqual: requires. Different
// bytes of the same length share a hash.
NSUInteger data_hash(id self, SEL) { return data_of(self).bytes.size(); }

id data_copy(id self, SEL) { return retain(self); }

}  // namespace

void install_data() {
    using objc::method;
    define_class<DataObject>(
        "NSData", "NSObject",
        {
            method<"@@:r^vQ">("initWithBytes:length:", &data_init_bytes),
            method<"Q@:">("length", &data_length),
            method<"r^v@:">("bytes", &data_bytes),
            method<"c@:@">("isEqualToData:", &data_equal),
            method<"c@:@">("isEqual:", &data_equal),
            method<"Q@:">("hash", &data_hash),
            method<"@@:">("copy", &data_copy),
        },
        {
            method<"@@:r^vQ">("dataWithBytes:length:", &data_with_bytes),
            method<"@@:">("data", &data_empty),
        });
}

}  // namespace standin
