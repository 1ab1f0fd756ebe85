/*
 * Turns C++ text, bytes, numbers and lists into Foundation objects and back by sending messages
 * through the Objective-C runtime. The objects come from class factory methods, so they are
 * autoreleased: a caller needs a pool in place and must retain what is to outlive it. Text going
 * in passes through nsstring_from_str, also for URLs and dictionary keys, and text coming out
 * through string_from_nsstring, on which the error texts are built. Classes can also be defined at
 * run time, one at a time under a lock.
 */
#include "mac/bridge/bridge.hpp"

#include "core/base/utf8.hpp"
#include "mac/platform/block.hpp"
#include "mac/platform/corevideo.hpp"

#include <array>
#include <mutex>

#include <fmt/format.h>

namespace objc {
namespace {

// A NUL-terminated copy of a name; a name with a NUL inside is the empty name.
std::string name_text(std::string_view name) {
    // Without this check c_str() would end at the NUL, and a longer name would quietly stand for
    // its first part.
    return name.find('\0') == std::string_view::npos ? std::string(name) : std::string();
}

Class class_of(const char* name) { return objc_getClass(name); }

}  // namespace

SEL selector(std::string_view name) { return sel_registerName(name_text(name).c_str()); }

Class class_named(std::string_view name) { return objc_getClass(name_text(name).c_str()); }

id shared_app() { return send<id>(class_of("NSApplication"), selector("sharedApplication")); }

// Drops NUL bytes, since stringWithUTF8String: stops at the first one: "a", NUL, "b" becomes "ab"
// rather than "a".
id nsstring_from_str(std::string_view text) {
    std::string clean;
    clean.reserve(text.size());
    for (const char c : text) {
        if (c != '\0') clean.push_back(c);
    }
    return send<id>(class_of("NSString"), selector("stringWithUTF8String:"), static_cast<const char*>(clean.c_str()));
}

// Returns a copy, because the buffer behind UTF8String does not outlive the string or the pool. A
// null buffer gives empty text.
std::string string_from_nsstring(id string) {
    const char* text = send<const char*>(string, selector("UTF8String"));
    return text == nullptr ? std::string() : utf8::to_valid(text);
}

id nsdata_from_bytes(std::span<const uint8_t> bytes) {
    return send<id>(class_of("NSData"), selector("dataWithBytes:length:"), static_cast<const void*>(bytes.data()),
                    static_cast<NSUInteger>(bytes.size()));
}

// Copies the bytes out, so the result does not depend on how long the data object lives.
std::vector<uint8_t> nsdata_to_vec(id data) {
    const auto length = send<NSUInteger>(data, selector("length"));
    if (length == 0) return {};
    const auto* bytes = static_cast<const uint8_t*>(send<const void*>(data, selector("bytes")));
    if (bytes == nullptr) return {};
    return std::vector<uint8_t>(bytes, bytes + length);
}

// Splits the pairs into two arrays that match by index. No key or value may be nil, as Foundation
// raises an exception for one.
id nsdictionary_from(std::initializer_list<std::pair<id, id>> entries) {
    std::vector<id> keys;
    std::vector<id> values;
    for (const auto& [key, value] : entries) {
        keys.push_back(key);
        values.push_back(value);
    }
    return send<id>(class_named("NSDictionary"), selector("dictionaryWithObjects:forKeys:count:"),
                    static_cast<const id*>(values.data()), static_cast<const id*>(keys.data()),
                    static_cast<NSUInteger>(keys.size()));
}

id nsarray_from(std::span<const id> objects) {
    return send<id>(class_of("NSArray"), selector("arrayWithObjects:count:"), objects.data(),
                    static_cast<NSUInteger>(objects.size()));
}

id nsnumber_from_i64(uint64_t value) {
    return send<id>(class_of("NSNumber"), selector("numberWithLongLong:"), static_cast<long long>(value));
}

id pixel_buffer_attributes(uint32_t pixel_format, uint32_t width, uint32_t height) {
    const std::array<id, 4> keys{kCVPixelBufferPixelFormatTypeKey, kCVPixelBufferWidthKey, kCVPixelBufferHeightKey,
                                 kCVPixelBufferIOSurfacePropertiesKey};
    // In the order of the keys above. The empty dictionary for the IOSurface properties asks Core
    // Video for buffers backed by an IOSurface with default settings.
    const std::array<id, 4> values{nsnumber_from_i64(pixel_format), nsnumber_from_i64(width),
                                   nsnumber_from_i64(height),
                                   send<id>(class_of("NSDictionary"), selector("dictionary"))};
    return send<id>(class_of("NSDictionary"), selector("dictionaryWithObjects:forKeys:count:"), values.data(),
                    keys.data(), static_cast<NSUInteger>(keys.size()));
}

id file_url(std::string_view path) {
    return send<id>(class_of("NSURL"), selector("fileURLWithPath:"), nsstring_from_str(path));
}

Result<id> url_from_str(std::string_view text) {
    const id url = send<id>(class_of("NSURL"), selector("URLWithString:"), nsstring_from_str(text));
    if (url == nullptr) return fail("bad url");
    return url;
}

// Follows NSUnderlyingError recursively, nesting each cause in the parentheses of the error it led
// to, as in "Save failed (App 5; Disk full (Store 28))". An error without a cause ends the chain.
std::string error_text(id error) {
    const std::string description = string_from_nsstring(send<id>(error, selector("localizedDescription")));
    const std::string domain = string_from_nsstring(send<id>(error, selector("domain")));
    const auto code = send<NSInteger>(error, selector("code"));
    const id user_info = send<id>(error, selector("userInfo"));
    const id underlying = send<id>(user_info, selector("objectForKey:"), nsstring_from_str("NSUnderlyingError"));
    if (underlying != nullptr) {
        return fmt::format("{} ({} {}; {})", description, domain, code, error_text(underlying));
    }
    return fmt::format("{} ({} {})", description, domain, code);
}

std::unexpected<std::string> error_with_context(std::string_view context, id error) {
    if (error == nullptr) return fail(fmt::format("{}: no reason given", context));
    return fail(fmt::format("{}: {}", context, error_text(error)));
}

Class define_class(std::string_view name, std::string_view superclass, std::span<const MethodSpec> methods) {
    // Threads that define the same class at once must all get the one class
    // with its methods, not a half-built one or none.
    static std::mutex defining;
    const std::lock_guard guard(defining);
    const std::string class_name = name_text(name);
    // A class already registered under this name is returned as it stands; the superclass and
    // methods passed in are then ignored.
    if (const Class existing = objc_getClass(class_name.c_str())) return existing;
    const Class cls = objc_allocateClassPair(class_named(superclass), class_name.c_str(), 0);
    // Allocation gives null when the name is already taken, which code outside this lock can bring
    // about after the lookup above, so the name is looked up again.
    if (cls == nullptr) return objc_getClass(class_name.c_str());
    for (const MethodSpec& m : methods) {
        class_addMethod(cls, selector(m.selector), m.imp, m.types.c_str());
    }
    // Registered only after its methods are added, so a lookup by name never finds the class
    // without them.
    objc_registerClassPair(cls);
    return cls;
}

void close_window(id window) { send<void>(window, selector("close")); }

// A block that does nothing, built by hand. It captures nothing and is marked global, so the
// blocks runtime neither copies nor frees it, and every call returns the same static object.
id empty_completion_block() {
    static void (*const nothing)() = [] {};
    static const BlockDescriptor descriptor{0, sizeof(BlockLiteral)};
    static const BlockLiteral block{global_block_isa(), kBlockIsGlobal, 0, nothing, &descriptor};
    return reinterpret_cast<id>(const_cast<BlockLiteral*>(&block));
}

}  // namespace objc

std::string_view capture_kind_text(uint8_t kind) {
    switch (kind) {
    case 0:
        return "Image";
    case 1:
        return "Scroll";
    case 2:
        return "Video";
    case 3:
        return "Gif";
    default:
        return "None";
    }
}
