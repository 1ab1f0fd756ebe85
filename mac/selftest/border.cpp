// The recording border: shown only while recording, as four bands of the
// right thickness around (never over) the recorded area, on the screen but
// out of grabs and recordings, dimmed while paused, and gone after a stop, a
// discard and a failed start.
#include <chrono>
#include <cmath>
#include <filesystem>

#include <fmt/format.h>

#include "mac/bridge/bridge.hpp"
#include "mac/selftest/checks.hpp"
#include "mac/selftest/pixels.hpp"
#include "mac/shell/event_queue.hpp"
#include "mac/shell/own_windows.hpp"
#include "mac/shell/rec_border.hpp"
#include "mac/shell/screen_grab.hpp"
#include "mac/shell/shell_state.hpp"
#include "mac/shell/windows.hpp"

namespace selftest {
namespace {

using objc::selector;
using objc::send;

// The band windows of the recording border that exist, top, bottom, left, right.
std::vector<id> border_bands() {
    std::vector<id> out;
    for (const id band : rec_border::band_windows()) {
        // A band that does not exist is a nil entry in the list. Skipping it makes the size of the
        // result the number of real bands, which the checks rely on.
        if (band != nil) out.push_back(band);
    }
    return out;
}

std::string rect_text(const Rect& r) { return fmt::format("Rect {{ x: {}, y: {}, w: {}, h: {} }}", r.x, r.y, r.w, r.h); }

// Works out the expected thickness apart from the border code: 3 points at the first screen's
// scale, so 3 px at scale 1 and 6 px at scale 2. Without a screen it is 3, and the result is at
// least 1.
int32_t band_thickness() {
    const std::vector<shell::ScreenInfo> screens = shell::list_screens();
    if (screens.empty()) return 3;
    const float t = std::round(3.0f * static_cast<float>(screens[0].scale));
    // NaN and values too large for int32_t are sorted out before the cast, because converting them
    // would be undefined.
    const int32_t n = std::isnan(t) ? 0 : t >= 2147483647.0f ? INT32_MAX : static_cast<int32_t>(t);
    return n < 2 ? 1 : n;
}

// Returns the bands if exactly n exist and each one passes, otherwise the text of the first
// mismatch. The area is in pixels, like the rectangles it is compared with.
Result<std::vector<id>> check_border_bands(const Rect& area, size_t n) {
    std::vector<id> bands = border_bands();
    if (bands.size() != n) return std::unexpected(fmt::format("{} border windows, want {}", bands.size(), n));
    const int32_t t = band_thickness();
    // The right and bottom edges are summed in 64 bits, so an area near the int32_t limit cannot
    // overflow.
    const int64_t ar = int64_t{area.x} + area.w, ab = int64_t{area.y} + area.h;
    for (const id band : bands) {
        const BOOL visible = send<BOOL>(band, selector("isVisible"));
        const NSInteger level = send<NSInteger>(band, selector("level"));
        const BOOL ignores = send<BOOL>(band, selector("ignoresMouseEvents"));
        const NSUInteger sharing = send<NSUInteger>(band, selector("sharingType"));
        const NSUInteger behaviour = send<NSUInteger>(band, selector("collectionBehavior"));
        // Level 25 is one above the backdrop of step 2, and sharing 0 is what keeps a band out of
        // grabs. The four bits of 0x151 must all be set, while further behaviour bits are allowed.
        if (visible != YES || level != 25 || ignores != YES || sharing != 0 || (behaviour & 0x151) != 0x151) {
            return std::unexpected(fmt::format("visible {} level {} ignoresMouse {} sharing {} behavior {:#x}",
                                               visible == YES ? 1 : 0, level, ignores == YES ? 1 : 0, sharing,
                                               behaviour));
        }
        const Rect r = window_rect_px(band);
        const int64_t rr = int64_t{r.x} + r.w, rb = int64_t{r.y} + r.h;
        // The shared width is the smaller right edge minus the larger left edge. For an area from
        // x 760 to 1160, a left band from 757 to 760 gives 760 - 760 = 0, which is no overlap.
        // Both axes must be positive for a fault.
        if (std::min(rr, ar) - std::max<int64_t>(r.x, area.x) > 0 && std::min(rb, ab) - std::max<int64_t>(r.y, area.y) > 0) {
            return std::unexpected(fmt::format("band {} overlaps recorded area {}", rect_text(r), rect_text(area)));
        }
        // The same sum against the area grown by 1 px on every side must reach at least 1 on both
        // axes. The band from 757 to 760 gives 760 - 759 = 1 and touches; one from 756 to 759
        // gives 0 and fails.
        if (std::min(rr, ar + 1) - std::max<int64_t>(r.x, int64_t{area.x} - 1) < 1 ||
            std::min(rb, ab + 1) - std::max<int64_t>(r.y, int64_t{area.y} - 1) < 1) {
            return std::unexpected(fmt::format("band {} does not touch {}", rect_text(r), rect_text(area)));
        }
        // The shorter side is the thickness, whether the band lies flat or stands upright.
        if (std::min(r.w, r.h) != t) {
            return std::unexpected(fmt::format("band {} is not {} px thick", rect_text(r), t));
        }
    }
    return bands;
}

// What remains of closed bands: how many the application still finds, how many of those are
// visible, whether any is still listed, and the highest retain count among them, not the sum.
struct Leftovers {
    uint64_t known = 0;
    uint64_t visible = 0;
    bool on_screen = false;
    uint64_t retains = 0;
    bool any() const { return known != 0 || visible != 0 || on_screen || retains != 0; }
    std::string text() const { return fmt::format("({}, {}, {}, {})", known, visible, on_screen, retains); }
};

// Takes window numbers instead of pointers, because a closed band may already be freed and must
// not be sent a message. The pool lets go of objects autoreleased by these lookups, so that the
// check itself does not keep a window alive.
Leftovers band_leftovers(const std::vector<int64_t>& numbers) {
    const objc::AutoreleasePool pool;
    Leftovers out;
    out.on_screen = shell::own::is_window_listed(numbers);
    for (const int64_t number : numbers) {
        const id window = send<id>(objc::shared_app(), selector("windowWithWindowNumber:"), NSInteger{number});
        if (window == nil) continue;
        ++out.known;
        if (send<BOOL>(window, selector("isVisible")) == YES) ++out.visible;
        out.retains = std::max<uint64_t>(out.retains, send<NSUInteger>(window, selector("retainCount")));
    }
    return out;
}

// Compares in steps of 1/255, so that rounding in the stored value does not matter: 0.4314 x 255 =
// 110.007 counts as 110. An empty list passes.
bool alpha_is(const std::vector<id>& bands, int want) {
    bool ok = true;
    for (const id band : bands) {
        const double a = std::round(send<double>(band, selector("alphaValue")) * 255.0);
        ok = ok && std::clamp(a, 0.0, 255.0) == want;
    }
    return ok;
}

// Counts (accent, pixels) of each grab.
std::vector<std::pair<uint64_t, uint64_t>> accent_counts(const std::vector<Image>& grabs) {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    for (const Image& g : grabs) {
        uint64_t accent = 0;
        // The total is kept next to the accent count so that a caller can tell an empty grab, (0,
        // 0), from one without accent pixels.
        for (const uint32_t p : g.pixels) accent += is_accent(p) ? 1 : 0;
        out.emplace_back(accent, g.pixels.size());
    }
    return out;
}

std::string pairs_text(const std::vector<std::pair<uint64_t, uint64_t>>& pairs) {
    std::string out = "[";
    for (size_t i = 0; i < pairs.size(); ++i) {
        out += fmt::format("{}({}, {})", i ? ", " : "", pairs[i].first, pairs[i].second);
    }
    return out + "]";
}

// Owned by check_recording_border rather than by the steps, so the window can be closed after any
// early return. close() may be called twice, since it sets the handle to nil.
struct Backdrop {
    id window = nil;
    void close() {
        if (window == nil) return;
        objc::close_window(window);
        window = nil;
    }
};

// The pass detail, or the text of the first step that failed.
Result<std::string> run_border_check(Backdrop& backdrop) {
    const std::vector<shell::ScreenInfo> screens = shell::list_screens();
    const double s = screens.empty() ? 1.0 : screens[0].scale;
    const double hpt = screens.empty() ? 0.0 : screens[0].frame.h;
    // A 400 x 240 px area centred on the first screen. A screen of 1440 x 900 points at scale 2 is
    // 2880 x 1800 px, which gives x = 1440 - 200 = 1240 and y = 900 - 120 = 780.
    Rect a{-200, -120, 400, 240};
    if (!screens.empty()) {
        const int32_t w = saturate_i32(s * screens[0].frame.w);
        const int32_t h = saturate_i32(s * screens[0].frame.h);
        a = {w / 2 - 200, h / 2 - 120, 400, 240};
    }
    // 1. A failed start shows no border.
    shell::with_app([&](App&, shell::MacPlatform& platform) {
        // An area of no width and height is the start that has to fail.
        platform.begin_area_capture(CaptureKind::Video, Rect{a.x, a.y, 0, 0});
    });
    // Runs the event loop before looking, so a border that appears late is caught too.
    pump_for(150);
    if (!border_bands().empty()) return std::unexpected(std::string("border shown after a failed start"));

    // 2. A grey backdrop around the area, one level below the bands.
    {
        const objc::AutoreleasePool pool;
        // Turns pixels from the top left into AppKit points from the bottom left, with a 20 px
        // margin. With scale 2, height 900 and the area at 1240, 780, x is 1220 / 2 = 610, y is
        // 900 - 1040 / 2 = 380, and the size is 220 x 140.
        const CGRect frame{{(a.x - 20) / s, hpt - (a.y + a.h + 20) / s}, {(a.w + 40) / s, (a.h + 40) / s}};
        backdrop.window = send<id>(send<id>(objc::class_named("NSWindow"), selector("alloc")),
                                   selector("initWithContentRect:styleMask:backing:defer:"), frame, NSUInteger{0},
                                   NSUInteger{2}, NO);
        const id grey = send<id>(objc::class_named("NSColor"), selector("colorWithSRGBRed:green:blue:alpha:"), 0.5,
                                 0.5, 0.5, 1.0);
        send<void>(backdrop.window, selector("setBackgroundColor:"), grey);
        send<void>(backdrop.window, selector("setHasShadow:"), NO);
        send<void>(backdrop.window, selector("setIgnoresMouseEvents:"), YES);
        send<void>(backdrop.window, selector("setLevel:"), NSInteger{24});
        send<void>(backdrop.window, selector("orderFrontRegardless"));
    }
    pump_for(150);

    // 3. Recording: four bands around the area.
    shell::test_hooks().last_capture.clear();
    // The last capture is cleared before this start, because step 7 waits until its text is no
    // longer empty and an old path would end that wait at once.
    shell::with_app([&](App&, shell::MacPlatform& platform) { platform.begin_area_capture(CaptureKind::Video, a); });
    pump_for(300);
    Result<std::vector<id>> bands = check_border_bands(a, 4);
    if (!bands) return std::unexpected(bands.error());

    // 4. Grabs while the bands keep out of them.
    const std::vector<int64_t> numbers = window_numbers(*bands);
    std::vector<shell::Frame> rects;
    // The frames are saved now because steps 5 and 8 grab the same places again, the latter when
    // the bands no longer exist.
    for (const id band : *bands) rects.push_back(window_frame_top_left(band));
    const std::vector<Image> during = grab_rects(rects);

    // 5. With sharing on they are red on the screen.
    for (const id band : *bands) send<void>(band, selector("setSharingType:"), NSUInteger{1});
    std::vector<std::pair<uint64_t, uint64_t>> counts;
    // The screen may take a moment to follow the new sharing type, so up to ten rounds are tried,
    // ending early once every grab is at least nine tenths accent. Of 1000 px, 900 are enough.
    for (int tries = 0; tries < 10; ++tries) {
        pump_for(100);
        counts = accent_counts(grab_rects(rects));
        const bool all = std::all_of(counts.begin(), counts.end(),
                                     [](const auto& c) { return c.second > 0 && c.first * 10 >= c.second * 9; });
        if (all) break;
    }
    for (const id band : *bands) send<void>(band, selector("setSharingType:"), NSUInteger{0});
    uint64_t total_accent = 0, total_pixels = 0;
    bool each = true;
    for (const auto& [accent, pixels] : counts) {
        total_accent += accent;
        total_pixels += pixels;
        each = each && accent * 10 >= pixels * 9;
    }
    // The zero total catches grabs that all came back empty, for which the nine-tenths test holds
    // as 0 >= 0.
    if (total_pixels == 0 || !each) {
        return std::unexpected(fmt::format("border not on screen: {} of {} px in accent with sharing on {}",
                                           total_accent, total_pixels, pairs_text(counts)));
    }

    // 6. Pausing dims the bands, resuming restores them.
    shell::with_app([&](App&, shell::MacPlatform& platform) { platform.set_recording_paused(true); });
    // Read with no pumping in between, so the new alpha must be in place when set_recording_paused
    // returns.
    const bool dimmed = alpha_is(*bands, 110);
    shell::with_app([&](App&, shell::MacPlatform& platform) { platform.set_recording_paused(false); });
    const bool restored = alpha_is(*bands, 255);
    if (!dimmed || !restored) return std::unexpected(std::string("pause did not dim and restore the border"));

    // 7. Stopping takes the bands away for good.
    pump_for(700);
    shell::post_event(Event::of_kind(EventKind::StopRecording));
    pump_for(500);
    // The movie is joined off the main thread and comes when it is whole.
    const auto joined_by = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (last_capture_text().empty() && std::chrono::steady_clock::now() < joined_by) pump_for(20);
    // An empty list from rec_border shows only that it forgot its bands. The lookup by number
    // below also finds windows that are still alive or listed. From here on the pointers in bands
    // must not be used.
    const size_t held = border_bands().size();
    const Leftovers left = band_leftovers(numbers);
    if (held != 0 || left.any()) {
        return std::unexpected(fmt::format("border left after stop: {} held, (known, visible, on screen, retains) {}",
                                           held, left.text()));
    }

    // 8. No grab while recording showed them.
    const uint64_t reached = count_new_accent(during, grab_rects(rects));
    if (reached > 0) return std::unexpected(fmt::format("{} border px reached a screen grab", reached));

    // 9. Nor did the recording.
    const std::string path = last_capture_text();
    const std::optional<Image> frame = frame_at(path, 300);
    if (!frame) return std::unexpected(fmt::format("no frame in {:?}", path));
    std::error_code ignored;
    // The frame is already decoded, so the movie can go. The error code overload keeps a failed
    // removal from throwing, and the result is not looked at.
    std::filesystem::remove(path, ignored);
    // grab_rect takes points from the top left, so the pixel area is only divided by the scale,
    // without the flip used for the backdrop. The backdrop must still be up here, so that the grab
    // shows what was recorded.
    const Image screen = screen_grab::grab_rect(shell::Frame{a.x / s, a.y / s, 400 / s, 240 / s}).value_or(Image{});
    const uint64_t e_rec = count_edge_accent(*frame), e_scr = count_edge_accent(screen);
    // Accent pixels also found on the borderless screen are not held against the recording; only a
    // surplus in the recorded frame fails.
    if (e_scr < e_rec) {
        return std::unexpected(
            fmt::format("{} recorded edge px in the border color, {} without the border", e_rec, e_scr));
    }

    // 10. Discarding takes the bands away too.
    backdrop.close();
    shell::with_app([&](App&, shell::MacPlatform& platform) { platform.begin_area_capture(CaptureKind::Gif, a); });
    pump_for(300);
    Result<std::vector<id>> gif_bands = check_border_bands(a, 4);
    if (!gif_bands) return std::unexpected(gif_bands.error());
    // This recording has new band windows, so their numbers are read afresh while they exist.
    const std::vector<int64_t> numbers2 = window_numbers(*gif_bands);
    shell::with_app([&](App&, shell::MacPlatform& platform) { platform.discard_recording(); });
    pump_for(100);
    if (!border_bands().empty() || band_leftovers(numbers2).any()) {
        return std::unexpected(fmt::format("border left after discard: {}", band_leftovers(numbers2).text()));
    }

    // 11. The bands stop at the screens' edges.
    const Rect f = shell::all_screens_rect_px(screens);
    // Bands lie outside their area, so around all the screens together there is no room for one
    // and the count must be 0.
    rec_border::show(f);
    const size_t around_all = border_bands().size();
    // The area starts at the leftmost pixel, which leaves the left band no room: three bands
    // remain, and they must pass the same checks.
    rec_border::show(Rect{f.x, a.y, 200, 100});
    const Result<std::vector<id>> clamped = check_border_bands(Rect{f.x, a.y, 200, 100}, 3);
    // Closes before either result is judged, so a failure leaves no border behind. The pointers in
    // clamped are stale afterwards; only its success or error is read.
    rec_border::close();
    if (around_all > 0) return std::unexpected(fmt::format("{} border windows around a full-screen area", around_all));
    if (!clamped) return std::unexpected(clamped.error());

    return fmt::format(
        "4 bands {}px, level {}, click-through, excluded ({} px only with sharing on), dims on pause, gone on "
        "stop/discard/failed start, clamped at screen edge",
        band_thickness(), 25, total_accent);
}

}  // namespace

// Runs the steps, then clears up whatever an early return left behind, and reports last. After a
// full pass these closing calls find nothing more to do.
void check_recording_border(SelfTestReport& report) {
    Backdrop backdrop;
    const Result<std::string> result = run_border_check(backdrop);
    rec_border::close();
    backdrop.close();
    shell::with_app([](App&, shell::MacPlatform& platform) {
        // A recording is still here when a step failed between a start and its stop or discard. It
        // is moved out first, so the platform no longer holds it while it is discarded.
        if (!platform.recording) return;
        std::unique_ptr<shell::Recording> recording = std::move(platform.recording);
        (void)recording->discard();
    });
    record(report, "recording border", result.has_value(), result ? *result : result.error());
}

}  // namespace selftest
