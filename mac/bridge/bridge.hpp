// The helpers through which the shell, the recorder, the video services and
// the network transport reach the platform's objects: name lookup, class
// definition from a method table, conversions between the system's objects
// and plain values, the text of an NSError, and a few fixed objects.
//
// Nothing here retains or releases. Objects that come back are autoreleased:
// they live until the caller's innermost autorelease pool drains, and a caller
// that keeps one longer retains it itself. Every helper may be called on any
// thread.
#pragma once

#include "core/base/result.hpp"
#include "mac/platform/objc.hpp"

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace objc {

// The selector registered under name; a name holding a NUL byte is looked up
// as the empty name.
SEL selector(std::string_view name);

// The class registered under name (nil when there is none); the same rule for
// NUL bytes as selector.
Class class_named(std::string_view name);

// [NSApplication sharedApplication].
id shared_app();

// An NSString of the text with every NUL byte removed.
id nsstring_from_str(std::string_view text);

// The text of an NSString; empty for nil. Bytes that are not UTF-8 become
// U+FFFD.
std::string string_from_nsstring(id string);

// An NSData holding a copy of the bytes.
id nsdata_from_bytes(std::span<const uint8_t> bytes);

// A copy of an NSData's bytes; empty for nil or empty data.
std::vector<uint8_t> nsdata_to_vec(id data);

// An NSArray of the objects in order.
id nsarray_from(std::span<const id> objects);

// An immutable dictionary of the given (key, value) pairs.
id nsdictionary_from(std::initializer_list<std::pair<id, id>> entries);

// An NSNumber of the value's bits taken as a signed 64-bit integer.
id nsnumber_from_i64(uint64_t value);

// The attributes that ask for pixel buffers of a format and size backed by
// IOSurface.
id pixel_buffer_attributes(uint32_t pixel_format, uint32_t width, uint32_t height);

// A file URL for a path.
id file_url(std::string_view path);

// The URL the text names; "bad url" when it is not one.
Result<id> url_from_str(std::string_view text);

// "description (domain code)", or "description (domain code; underlying)"
// when userInfo holds an underlying error, which is written the same way.
std::string error_text(id error);

// "context: " and the error's text, or "context: no reason given" for nil.
std::unexpected<std::string> error_with_context(std::string_view context, id error);

// The class of that name. A class that exists already is returned unchanged;
// otherwise it is made under the superclass with the methods of the table, in
// table order, and registered. The table may be temporary; the functions in it
// must live as long as the program.
Class define_class(std::string_view name, std::string_view superclass, std::span<const MethodSpec> methods);

// Sends close to a window.
void close_window(id window);

// A global block that does nothing, for completion handlers that nobody waits
// for.
id empty_completion_block();

}  // namespace objc

// The name of a capture kind byte as log lines write it: "Image", "Scroll",
// "Video" or "Gif".
std::string_view capture_kind_text(uint8_t kind);
