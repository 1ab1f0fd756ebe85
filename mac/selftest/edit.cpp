// The later checks around the picture editor and the services: copy keys,
// TIFF and file-URL pasteboards, a dropped file, the Access screen, the
// record hot keys' fallback and text recognition.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "core/codec/png.hpp"
#include "core/editor/ocr.hpp"
#include "core/editor/ocr_personal.hpp"
#include "core/prefs/hotkeys.hpp"
#include "core/raster/cover.hpp"
#include "core/raster/font.hpp"
#include "mac/bridge/bridge.hpp"
#include "mac/bridge/short_names.hpp"
#include "mac/selftest/checks.hpp"
#include "mac/selftest/pixels.hpp"
#include "mac/shell/event_queue.hpp"
#include "mac/shell/hotkeys.hpp"
#include "mac/shell/ocr.hpp"
#include "mac/shell/pasteboard.hpp"
#include "mac/shell/shell_state.hpp"
#include "mac/shell/windows.hpp"

namespace selftest {
namespace {

using objc::short_names::cls;
using objc::short_names::sel;

// Bits of NSEvent's modifier flags: bit 20 for Command, bit 18 for Control.
constexpr uint64_t kCommandFlag = 0x100000;
constexpr uint64_t kControlFlag = 0x40000;

// The sample line: "mail", an e-mail address, " call " and a phone number.
constexpr std::string_view kSampleAddress = "ann@example.org";
// Has to contain kSampleAddress between spaces, since check_ocr searches the recognized words for
// the start of that address.
constexpr std::string_view kSampleLine = "mail ann@example.org call 555 123 4567";

// Hands the close request straight to the App instead of queuing it, then pumps so that the
// window's closing settles before the caller goes on.
void close_editor_window() {
    shell::with_app([](App& app, shell::MacPlatform& platform) { app.handle_event(platform, 1, Event::close_request(1)); });
    pump_for(150);
}

// Writes "before" to the clipboard, presses C with the modifiers in window 1
// and tells whether a picture landed on the clipboard.
bool press_c(uint64_t flags) {
    (void)pasteboard::write_text("before");
    // In AppKit type 10 is key down and 11 is key up, and key code 8 is C. The event carries
    // window 1's number and goes through the application's own queue, so the key takes the normal
    // path to that window.
    for (const NSUInteger type : {NSUInteger{10}, NSUInteger{11}}) {
        {
            // Closed before the pump, so the objects made here do not pile up across the two
            // events.
            const objc::AutoreleasePool pool;
            const id c = objc::nsstring_from_str("c");
            const id event = objc::send<id>(cls("NSEvent"),
                                            sel("keyEventWithType:location:modifierFlags:timestamp:windowNumber:"
                                                "context:characters:charactersIgnoringModifiers:isARepeat:keyCode:"),
                                            type, CGPoint{0, 0}, NSUInteger{flags}, 0.0,
                                            NSInteger{shell::window_number(1)}, id{nil}, c, c, NO, uint16_t{8});
            objc::send<void>(objc::shared_app(), sel("postEvent:atStart:"), event, NO);
        }
        pump_for(80);
    }
    pump_for(150);
    // If the keys did nothing, the text "before" is still there and the answer is false. An older
    // picture cannot be mistaken for a new copy.
    const auto clip = pasteboard::read();
    return clip && std::holds_alternative<Image>(*clip);
}

// What the fake drag object answers: the pasteboard and the drop point. The Objective-C class has
// no fields of its own, so its two methods read this shared state, which must be filled before the
// drop is sent.
struct FakeDrag {
    id pasteboard = nil;
    CGPoint location{};
};
FakeDrag& fake_drag() {
    // One per thread, so the drop has to be performed on the thread that filled it in.
    thread_local FakeDrag d;
    return d;
}
id fake_drag_pasteboard(id, SEL) { return fake_drag().pasteboard; }
CGPoint fake_drag_location(id, SEL) { return fake_drag().location; }

void define_fake_drag() {
    // The encodings must agree with the functions' signatures: the first returns an object, the
    // second a struct of two doubles, and both take only self and the selector.
    const objc::MethodSpec methods[] = {
        objc::method<"@@:">("draggingPasteboard", &fake_drag_pasteboard),
        objc::method<"{CGPoint=dd}@:">("draggingLocation", &fake_drag_location),
    };
    (void)objc::define_class("VorlantaFakeDrag", "NSObject", methods);
}

// Dropped-colour pixels in the middle half of the picture.
int64_t count_dropped_middle(const Image& p) {
    // For a picture of 600 by 400 this covers x from 150 to 449 and y from 100 to 299. Leaving out
    // the edges keeps window parts near the border from being counted.
    int64_t n = 0;
    for (uint32_t y = p.height / 4; y < 3 * p.height / 4; ++y)
        for (uint32_t x = p.width / 4; x < 3 * p.width / 4; ++x) n += is_dropped_colour(p.get(x, y));
    return n;
}

std::string debug_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) out += fmt::format("{}\"{}\"", i ? ", " : "", items[i]);
    return out + "]";
}

}  // namespace

// Tests both modifiers on the same open picture. The Control press is not fooled by the copy that
// Command made, because press_c puts its text on the clipboard first.
void check_copy_keys(SelfTestReport& report) {
    keep_picture(test_pattern(320, 200));
    pump_for(300);
    // The editor has to be the key window before the key events are posted.
    objc::send<void>(shell::window_of(1), sel("makeKeyAndOrderFront:"), nil);
    pump_for(100);
    const bool cmd = press_c(kCommandFlag);
    const bool control = press_c(kControlFlag);
    record(report, "Cmd+C copies, Control+C does not", cmd && !control, fmt::format("cmd {}, control {}", cmd, control));
}

// Puts a picture on the clipboard as TIFF and nothing else, then reads it through the App's own
// pasteboard code.
void check_tiff_pasteboard(SelfTestReport& report) {
    close_editor_window();
    const Image pattern = test_pattern(48, 32);
    bool set = false;
    {
        const objc::AutoreleasePool pool;
        // AppKit does the conversion: the PNG bytes become a bitmap representation, which then
        // gives its TIFF form.
        const id rep = objc::send<id>(cls("NSBitmapImageRep"), sel("imageRepWithData:"),
                                      objc::nsdata_from_bytes(png::encode(pattern)));
        const id tiff = objc::send<id>(rep, sel("TIFFRepresentation"));
        const id board = pasteboard::general();
        // Clearing removes what earlier checks left, so a picture read back can only come from the
        // TIFF data.
        objc::send<NSInteger>(board, sel("clearContents"));
        set = objc::send<BOOL>(board, sel("setData:forType:"), tiff, objc::nsstring_from_str("public.tiff")) == YES;
    }
    double match = 0;
    std::optional<ClipboardData> clip;
    shell::with_app([&](App&, shell::MacPlatform&) { clip = pasteboard::read(); });
    if (clip && std::holds_alternative<Image>(*clip)) {
        const Image& got = std::get<Image>(*clip);
        // Another size leaves the match at 0, which fails the check.
        if (got.width == 48 && got.height == 32) match = match_percent(pattern, got);
    }
    record(report, "TIFF pasteboard reads as a picture", set && match >= 99,
           fmt::format("set {}, match {:.2f}%", set, match));
}

// Drops a solid-coloured PNG on the middle of an open editor and counts that colour before and
// after. The backdrop is a plain light grey, so the count has to start at 0.
void check_file_drop(SelfTestReport& report) {
    const std::string path = temp_path("drop.png");
    {
        const std::vector<uint8_t> bytes = png::encode(filled(120, 90, kDroppedColour));
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    keep_picture(filled(600, 400, 0xFFF0F0F0));
    pump_for(300);
    redraw_and_wait(1);
    // Stays at -1 if the first grab fails. The check asks for exactly 0, so a missing picture does
    // not pass as an empty one.
    int64_t before = -1;
    if (const Result<Image> grab = grab_slot(1)) {
        save_png(report, "drop_editor_before.png", *grab);
        before = count_dropped_middle(*grab);
    }
    define_fake_drag();
    bool accepted = false;
    {
        const objc::AutoreleasePool pool;
        // A pasteboard of its own carries the file URL, which leaves the general clipboard
        // untouched.
        const id board = objc::send<id>(cls("NSPasteboard"), sel("pasteboardWithUniqueName"));
        objc::send<NSInteger>(board, sel("clearContents"));
        const id url = objc::send<id>(objc::file_url(path), sel("absoluteString"));
        objc::send<BOOL>(board, sel("setString:forType:"), url, objc::nsstring_from_str("public.file-url"));
        const id view = shell::view_of(1);
        const CGRect bounds = objc::send<CGRect>(view, sel("bounds"));
        // Aims at the centre of the view, in the region count_dropped_middle looks at.
        fake_drag() = {board, CGPoint{bounds.size.width / 2, bounds.size.height / 2}};
        const id drag = objc::send<id>(objc::send<id>(cls("VorlantaFakeDrag"), sel("alloc")), sel("init"));
        // Calls the view's drop method directly with the fake object, without a real mouse drag.
        accepted = objc::send<BOOL>(view, sel("performDragOperation:"), drag) == YES;
        // Undoes alloc, gives the private pasteboard back to the system and clears the shared
        // state, so no pointer to either is kept past the drop.
        objc::send<void>(drag, sel("release"));
        objc::send<void>(board, sel("releaseGlobally"));
        fake_drag() = {};
    }
    pump_for(300);
    redraw_and_wait(1);
    int64_t after = 0;
    if (const Result<Image> grab = grab_slot(1)) {
        after = count_dropped_middle(*grab);
        save_png(report, "drop_editor.png", *grab);
    }
    // The dropped picture has 120 * 90 = 10800 pixels. Asking for just over a thousand lets the
    // editor show it smaller, while a few stray pixels are not enough.
    record(report, "file dropped on editor lands as a layer", before == 0 && after >= 1001 && accepted,
           fmt::format("accepted {}, dropped color px {} -> {}", accepted, before, after));
    std::error_code ec;
    // The overload with an error code does not throw, so a failed removal cannot end the run.
    std::filesystem::remove(path, ec);
}

// Only means something without the Screen Recording grant; with it, an information line stands in
// for the result. Otherwise a capture is requested and window 2 is expected to show the Access
// screen.
void check_access_screen(SelfTestReport& report) {
    close_editor_window();
    if (screen_recording_granted()) {
        info(report, "access screen: Screen Recording granted, the ask screen is not shown");
        return;
    }
    shell::post_event(Event::of_kind(EventKind::StartCapture));
    pump_for(400);
    redraw_and_wait(2);
    uint64_t accent = 0;
    if (const Result<Image> grab = grab_slot(2)) {
        // The screen is recognized by how much of its accent colour the grab holds. Without a grab
        // the count stays 0 and the check fails.
        for (const uint32_t p : grab->pixels) accent += is_access_accent(p);
        save_png(report, "access_screen.png", *grab);
    }
    record(report, "capture key without the grant shows the one-button Access screen", accent >= 20001,
           fmt::format("accent px {}", accent));
    // Closes window 2 again, so the Access screen does not stay up for later checks.
    shell::with_app([](App& app, shell::MacPlatform& platform) { app.handle_event(platform, 2, Event::close_request(2)); });
    pump_for(150);
}

// Puts one file on the clipboard and reads it back two ways: as NSURL objects, the way another
// program might, and through the App's own reader. Both must give exactly this one path.
void check_clipboard_files(SelfTestReport& report) {
    // The space in the name is deliberate work for the reader: a file URL writes it as %20, and
    // the path must come back with a plain space.
    const std::string path = temp_path("clip copy.mp4");
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << "vorlanta";
    }
    shell::with_app([&](App&, shell::MacPlatform& platform) { (void)platform.clipboard_put_files({path}); });
    std::vector<std::string> urls;
    {
        const objc::AutoreleasePool pool;
        const id classes = objc::nsarray_from(std::array<id, 1>{cls("NSURL")});
        const id array = objc::send<id>(pasteboard::general(), sel("readObjectsForClasses:options:"), classes, id{nil});
        // No array at all is walked as one of length 0, which leaves the list of URLs empty.
        ArrayWalk walk{array, 0, array == nil ? 0 : objc::send<NSUInteger>(array, sel("count"))};
        while (const auto p = first_file_url_path(walk)) urls.push_back(*p);
    }
    const std::optional<ClipboardData> clip = pasteboard::read();
    std::error_code ec;
    // The file is removed only after both reads, so it exists while its URL is being resolved.
    std::filesystem::remove(path, ec);
    const bool files = clip && std::holds_alternative<std::vector<std::string>>(*clip);
    if (urls == std::vector<std::string>{path} && files &&
        std::get<std::vector<std::string>>(*clip) == std::vector<std::string>{path}) {
        record(report, "clipboard files (file URLs)", true, fmt::format("file URL reads back {}", path));
        return;
    }
    record(report, "clipboard files (file URLs)", false,
           fmt::format("file URLs {}, clip reads {}", debug_list(urls),
                       clip ? fmt::format("Some({})", files) : std::string("None")));
}

// Makes the first choice for starting unavailable and expects the second to be taken, while
// stopping keeps its first choice. Afterwards it proves that the chords are free again. Ids 2 and
// 3 are left unregistered at the end.
void check_record_hotkeys(SelfTestReport& report) {
    namespace hk = shell::hotkeys;
    const KeyChord shift_f9{Key::function(9), true, false, true};
    const KeyChord shift_f10{Key::function(10), true, false, true};
    const KeyChord option_f9{Key::function(9), true, true, false};
    const KeyChord option_f10{Key::function(10), true, true, false};
    constexpr uint32_t kHold = 0x7F00;
    constexpr uint32_t kProbe = 0x7F01;

    // Freed first, so that chords registered earlier under these ids do not get in the way of the
    // picks.
    hk::unregister(2);
    hk::unregister(3);
    const bool held = hk::register_chord(kHold, shift_f9);
    // Gives the first candidate that registers, or none. For id 2, Shift+F9 is refused because
    // kHold has it, so Option+F9 is the result; for id 3, Shift+F10 succeeds at once.
    auto pick = [](uint32_t id, std::initializer_list<KeyChord> candidates) -> std::optional<KeyChord> {
        for (const KeyChord& c : candidates) {
            hk::unregister(id);
            if (hk::register_chord(id, c)) return c;
        }
        return std::nullopt;
    };
    const std::optional<KeyChord> start = pick(2, {shift_f9, option_f9});
    const std::optional<KeyChord> stop = pick(3, {shift_f10, option_f10});
    hk::unregister(2);
    hk::unregister(3);
    if (held) hk::unregister(kHold);
    // Registering a chord works only while nobody holds it, so taking each of the four in turn
    // shows that unregister really let go. Each is released before the next one is tried.
    bool freed = true;
    for (const KeyChord& c : {shift_f9, shift_f10, option_f9, option_f10}) {
        if (!hk::register_chord(kProbe, c)) {
            freed = false;
            break;
        }
        hk::unregister(kProbe);
    }
    auto text = [](const std::optional<KeyChord>& c) { return c ? c->to_text(true) : std::string("none"); };
    record(report, "record hotkeys fallback + release", start == option_f9 && stop == shift_f10 && freed,
           fmt::format("default {} {}, start={} stop={} freed={}", shift_f9.to_text(true),
                       held ? "held by selftest" : "owned by another app", text(start), text(stop), freed));
}

// Draws a line of black text on white, has it recognized, and checks that the personal-data search
// puts a box over the e-mail address. Failed recognition, an unread address and an uncovered one
// give different messages.
void check_ocr(SelfTestReport& report) {
    Image picture = filled(900, 80, 0xFFFFFFFF);
    font::embedded_font(FontId::Regular)
        .draw_text(picture, 0, 0, ClipBox{0, 0, 900, 80}, kSampleLine, 10, 50, 32, 0xFF000000);
    const std::optional<std::vector<OcrLine>> lines = mac_ocr::recognize_text(picture);
    if (!lines) {
        record(report, "ocr read + email box", false, "Vision read failed");
        return;
    }
    const std::string text = ocr::join_text(*lines, std::nullopt);
    const std::vector<Rect> boxes = ocr::find_personal_data(*lines, Rect{0, 0, 900, 80});
    // The first eleven characters are "ann@example". The ending is left out, so a slip in reading
    // it does not hide the word.
    const std::string_view needle = kSampleAddress.substr(0, 11);
    const OcrWord* found = nullptr;
    for (const OcrLine& line : *lines) {
        for (const OcrWord& word : line) {
            // Keeps the first match. The pointer refers into lines, which must stay unchanged
            // until the box has been compared.
            if (found == nullptr && word.text.find(needle) != std::string::npos) found = &word;
        }
    }
    if (found == nullptr) {
        record(report, "ocr read + email box", false, fmt::format("email not read, text {:?}", text));
        return;
    }
    // The address counts as covered when the centre of its word lies in one of the boxes, so the
    // edges need not agree exactly. The right and bottom edges are outside: a box at x 100 with
    // width 200 covers 100 to 299. The sums use 64 bits so that they cannot overflow.
    const int64_t cx = found->box.x + found->box.w / 2;
    const int64_t cy = found->box.y + found->box.h / 2;
    bool covered = false;
    for (const Rect& b : boxes)
        covered = covered || (cx >= b.x && cx < int64_t{b.x} + b.w && cy >= b.y && cy < int64_t{b.y} + b.h);
    if (covered) {
        record(report, "ocr read + email box", true, fmt::format("{} boxes, text {:?}", boxes.size(), text));
    } else {
        record(report, "ocr read + email box", false, fmt::format("email read but not covered, text {:?}", text));
    }
}

}  // namespace selftest
