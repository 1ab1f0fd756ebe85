// CoreGraphics events: made from scratch, read and changed, and posted
// through the window server's routing (server.hpp). An event without a
// source starts with no modifier flags.
#include "core/base/text.hpp"
#include "mac/platform/cgevent.hpp"
#include "mac/standin/coregraphics/coregraphics.hpp"
#include "mac/standin/keys.hpp"

#include <cmath>

namespace {

// Shared start of every creator here: the event begins at the pointer's present place and carries
// the server's uptime, and creators overwrite what they know better. Both calls go to the window
// server, and pointer() takes its lock, so this cannot run while that lock is held.
CGEventRef new_event(uint32_t type) {
    auto* event = static_cast<__CGEvent*>(standin::alloc(objc_getClass("CGEvent")));
    event->event.type = type;
    event->event.location = standin::ws::pointer();
    event->event.timestamp = standin::ws::uptime();
    return event;
}

// The lead byte picks the length of each sequence, and the bound test beside it keeps the tail
// bytes inside the text: a sequence cut off at the end falls to a shorter form instead of reading
// past it. C3 A9 gives 3 << 6 | 0x29, which is 0xE9.
std::u16string utf16(const std::string& text) {
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        char32_t cp = c;
        size_t n = 1;
        if (c >= 0xF0 && i + 3 < text.size() + 0) {
            cp = (c & 0x07u) << 18 | (text[i + 1] & 0x3Fu) << 12 | (text[i + 2] & 0x3Fu) << 6 | (text[i + 3] & 0x3Fu);
            n = 4;
        } else if (c >= 0xE0 && i + 2 < text.size()) {
            cp = (c & 0x0Fu) << 12 | (text[i + 1] & 0x3Fu) << 6 | (text[i + 2] & 0x3Fu);
            n = 3;
        } else if (c >= 0xC0 && i + 1 < text.size()) {
            cp = (c & 0x1Fu) << 6 | (text[i + 1] & 0x3Fu);
            n = 2;
        }
        if (cp >= 0x10000) {
            // Code points above 0xFFFF need two units. U+1F600 less 0x10000 is 0xF600, whose top
            // ten bits give 0xD83D and whose low ten give 0xDE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += n;
    }
    return out;
}

std::string utf8(const UniChar* text, UniCharCount length) {
    std::string out;
    for (UniCharCount i = 0; i < length; ++i) {
        char32_t cp = text[i];
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200, which is U+1F600. The low half is
            // then stepped over, or it would be written a second time on its own.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        text::append_utf8(out, cp);
    }
    return out;
}

// Callers read through the event straight after this, so they rely on fatal not coming back.
void require(CGEventRef event, const char* function) {
    if (event == nullptr) standin::fatal(std::string(function) + ": NULL event");
}

}  // namespace

extern "C" {

CGEventRef CGEventCreate(CGEventSourceRef) { return new_event(kCGEventNull); }

CGEventRef CGEventCreateMouseEvent(CGEventSourceRef, CGEventType type, CGPoint location, CGMouseButton button) {
    CGEventRef event = new_event(type);
    event->event.location = location;
    // The type decides the button, and the argument counts only for the "other" types: a left
    // press made with button 2 still carries 0. post_input keeps one bit for each held button, so
    // a press and its release must agree on this number.
    event->event.button = type == kCGEventRightMouseDown || type == kCGEventRightMouseUp ||
                                  type == kCGEventRightMouseDragged
                              ? 1
                          : type >= kCGEventOtherMouseDown && type <= kCGEventOtherMouseDragged ? button
                                                                                                 : 0;
    return event;
}

// No text is stored. It is worked out from the key code and flags when the event is posted or its
// string is read.
CGEventRef CGEventCreateKeyboardEvent(CGEventSourceRef, CGKeyCode key, bool key_down) {
    CGEventRef event = new_event(key_down ? kCGEventKeyDown : kCGEventKeyUp);
    event->event.key_code = key;
    return event;
}

CGEventRef CGEventCreateScrollWheelEvent2(CGEventSourceRef, CGScrollEventUnit units, uint32_t wheel_count,
                                          int32_t wheel1, int32_t wheel2, int32_t) {
    if (wheel_count < 1 || wheel_count > 3) return nullptr;
    CGEventRef event = new_event(kCGEventScrollWheel);
    event->event.scroll_dy = wheel1;
    // With one wheel counted, wheel2 is not looked at, whatever the caller passed. The third wheel
    // is dropped at any count.
    event->event.scroll_dx = wheel_count >= 2 ? wheel2 : 0;
    event->event.continuous = units == kCGScrollEventUnitPixel;
    return event;
}

CGEventRef CGEventCreateCopy(CGEventRef event) {
    require(event, "CGEventCreateCopy");
    CGEventRef copy = new_event(event->event.type);
    // Copies the whole payload over the fresh one, so the copy keeps the first event's time and
    // place and not those new_event just set. The object around the payload stays its own.
    copy->event = event->event;
    return copy;
}

CGEventType CGEventGetType(CGEventRef event) {
    require(event, "CGEventGetType");
    return event->event.type;
}

void CGEventSetType(CGEventRef event, CGEventType type) {
    require(event, "CGEventSetType");
    event->event.type = type;
}

CGPoint CGEventGetLocation(CGEventRef event) {
    require(event, "CGEventGetLocation");
    return event->event.location;
}

void CGEventSetLocation(CGEventRef event, CGPoint location) {
    require(event, "CGEventSetLocation");
    event->event.location = location;
}

CGEventFlags CGEventGetFlags(CGEventRef event) {
    require(event, "CGEventGetFlags");
    return event->event.flags;
}

// Replaces the whole set. For key events post_input still adds the flags that belong to the key
// itself.
void CGEventSetFlags(CGEventRef event, CGEventFlags flags) {
    require(event, "CGEventSetFlags");
    event->event.flags = flags;
}

int64_t CGEventGetIntegerValueField(CGEventRef event, CGEventField field) {
    require(event, "CGEventGetIntegerValueField");
    const auto& e = event->event;
    switch (field) {
    case kCGMouseEventClickState:
        return e.click_count;
    case kCGMouseEventButtonNumber:
        return e.button;
    case kCGKeyboardEventAutorepeat:
        return e.autorepeat ? 1 : 0;
    case kCGKeyboardEventKeycode:
        return e.key_code;
    case kCGScrollWheelEventDeltaAxis1:
        // The stored delta is in points when continuous and in lines otherwise, at ten points to
        // the line. A continuous 30 reads as 3 lines here and as 30 in the point fields; a wheel
        // step of 3 reads as 3 here and 30 there.
        return std::llround(e.continuous ? e.scroll_dy / 10 : e.scroll_dy);
    case kCGScrollWheelEventDeltaAxis2:
        return std::llround(e.continuous ? e.scroll_dx / 10 : e.scroll_dx);
    case kCGScrollWheelEventPointDeltaAxis1:
        return std::llround(e.continuous ? e.scroll_dy : e.scroll_dy * 10);
    case kCGScrollWheelEventPointDeltaAxis2:
        return std::llround(e.continuous ? e.scroll_dx : e.scroll_dx * 10);
    case kCGScrollWheelEventIsContinuous:
        return e.continuous ? 1 : 0;
    default:
        return 0;
    }
}

void CGEventSetIntegerValueField(CGEventRef event, CGEventField field, int64_t value) {
    require(event, "CGEventSetIntegerValueField");
    auto& e = event->event;
    switch (field) {
    case kCGMouseEventClickState:
        e.click_count = value;
        break;
    case kCGMouseEventButtonNumber:
        e.button = static_cast<uint32_t>(value);
        break;
    case kCGKeyboardEventAutorepeat:
        e.autorepeat = value != 0;
        break;
    case kCGKeyboardEventKeycode:
        // Keeps the low 16 bits, so 65537 becomes key 1.
        e.key_code = static_cast<uint16_t>(value);
        break;
    default:
        break;
    }
}

double CGEventGetDoubleValueField(CGEventRef event, CGEventField field) {
    return static_cast<double>(CGEventGetIntegerValueField(event, field));
}

void CGEventSetDoubleValueField(CGEventRef event, CGEventField field, double value) {
    // Rounds to the nearest whole number, halves away from zero: 1.5 is stored as 2.
    CGEventSetIntegerValueField(event, field, std::llround(value));
}

void CGEventKeyboardSetUnicodeString(CGEventRef event, UniCharCount length, const UniChar* text) {
    require(event, "CGEventKeyboardSetUnicodeString");
    // A null or zero-length text leaves both strings empty, which makes post_input and the getter
    // go back to the key's own text.
    event->event.characters = text == nullptr ? std::string() : utf8(text, length);
    event->event.characters_ignoring_modifiers = event->event.characters;
}

void CGEventKeyboardGetUnicodeString(CGEventRef event, UniCharCount max_length, UniCharCount* actual_length,
                                     UniChar* text) {
    require(event, "CGEventKeyboardGetUnicodeString");
    std::string chars = event->event.characters;
    if (chars.empty()) chars = standin::key_text(event->event.key_code, event->event.flags).characters;
    const std::u16string units = utf16(chars);
    const UniCharCount n = std::min<UniCharCount>(units.size(), max_length);
    // With no buffer nothing is copied, but the count is still reported. That count is already cut
    // to max_length: five units with room for three report 3.
    for (UniCharCount i = 0; i < n && text != nullptr; ++i) text[i] = units[i];
    if (actual_length != nullptr) *actual_length = n;
}

void CGEventPost(CGEventTapLocation, CGEventRef event) {
    require(event, "CGEventPost");
    // No process is named, so keys pass the key filter and go to the active process, and the rest
    // is routed by place. The event itself is not changed by posting.
    standin::ws::post_input(event->event, std::nullopt);
}

void CGEventPostToPid(pid_t pid, CGEventRef event) {
    require(event, "CGEventPostToPid");
    // Naming a process skips the key filter and limits the search for a window to that process's
    // own.
    standin::ws::post_input(event->event, pid);
}

}  // extern "C"
