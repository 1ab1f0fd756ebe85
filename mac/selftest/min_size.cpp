// The editor window at its minimum size: the window refuses to get smaller,
// and at that size no piece of the editor, the video editor or the join
// picker is empty, clipped, overlapping another or under the recent strip.
#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "core/editor/editor.hpp"
#include "core/editor/editor_view.hpp"
#include "core/ui/min_size.hpp"
#include "core/ui/video_bar.hpp"
#include "core/widgets/widgets.hpp"
#include "mac/bridge/bridge.hpp"
#include "mac/selftest/checks.hpp"
#include "mac/shell/shell_state.hpp"
#include "mac/shell/windows.hpp"

namespace selftest {
namespace {

using min_size::Piece;

// The size is in points and covers the content area without the window's border. Asking for less
// than the minimum is allowed: run_check does so to see whether the window holds.
void set_editor_content_size(double w, double h) {
    objc::send<void>(shell::window_of(1), objc::selector("setContentSize:"), CGSize{w, h});
}

int32_t px(double v) { return static_cast<int32_t>(std::round(v)); }

// The shared width is the smaller right edge minus the larger left edge, and likewise for the
// height. Rectangles that only touch give 0 and do not overlap, and neither does one with no width
// or height. The sums are made in 64 bits so that they cannot overflow.
bool overlaps(const Rect& a, const Rect& b) {
    return std::min(int64_t{a.x} + a.w, int64_t{b.x} + b.w) - std::max(a.x, b.x) > 0 &&
           std::min(int64_t{a.y} + a.h, int64_t{b.y} + b.h) - std::max(a.y, b.y) > 0;
}

// One editor state to lay out. The name goes into the fault messages, and "strip" is also compared
// in layout_faults, so renaming that entry would switch its strip test off.
struct Variant {
    const char* name;
    void (*apply)(EditorState&);
};

constexpr Variant kVariants[] = {
    {"plain", [](EditorState&) {}},
    {"text", [](EditorState& e) { e.text_tray = true; }},
    {"effects", [](EditorState& e) { e.look_tray = true; }},
    {"save", [](EditorState& e) { e.save_tray = true; }},
    {"turn", [](EditorState& e) { e.turn_tray = true; }},
    {"margin", [](EditorState& e) { e.margin_tray = true; }},
    {"resize", [](EditorState& e) { e.resize_tray = true; }},
    {"stamp", [](EditorState& e) { editor::select_tool(e, Tool::Stamp); }},
    {"strip", [](EditorState& e) { e.strip_open = true; }},
};

// Every layout fault at the editor's size (w, h) pixels and scale s.
std::vector<std::string> layout_faults(uint32_t w, uint32_t h, float scale, double s) {
    std::vector<std::string> messages;
    // The title bar is 40 points high and a caption button 46 wide. At scale 2 that is 80 and 92
    // pixels, and a 640-point window is 1280 pixels wide.
    const int32_t tb = px(s * 40);
    const int32_t bw = px(s * 46);
    const int32_t W = static_cast<int32_t>(w);
    const int32_t H = static_cast<int32_t>(h);
    const Rect title{0, 0, W, tb};
    const Rect content{0, tb, W, H - tb};

    // The caption pieces are computed here for buttons on the right and on the left. The body
    // takes what the three buttons leave, so the four fill the bar exactly: at scale 2, 1280 - 3 *
    // 92 = 1004 pixels.
    for (const bool left : {false, true}) {
        auto name = [&](const char* part) { return fmt::format("caption {} left={}", part, left); };
        std::vector<Piece> pieces;
        if (!left) {
            pieces = {{name("Body"), {0, 0, W - 3 * bw, tb}},
                      {name("Minimize"), {W - 3 * bw, 0, bw, tb}},
                      {name("Maximize"), {W - 2 * bw, 0, bw, tb}},
                      {name("Close"), {W - bw, 0, bw, tb}}};
        } else {
            pieces = {{name("Close"), {0, 0, bw, tb}},
                      {name("Minimize"), {bw, 0, bw, tb}},
                      {name("Maximize"), {2 * bw, 0, bw, tb}},
                      {name("Body"), {3 * bw, 0, W - 3 * bw, tb}}};
        }
        min_size::check_layout(messages, title, pieces);
    }

    for (const Variant& v : kVariants) {
        // A fresh editor for each variant, so a tray opened by one cannot stay open in the next.
        EditorState e;
        e.doc.image = filled(1600, 1000, 0xFF808080);
        // The top offset is in place before the resize event arrives, and the variant is applied
        // last, to an editor that already has its size.
        e.top = tb;
        (void)editor::handle_event(e, Event::resize(1, w, h, scale), 0);
        v.apply(e);
        const bool strip_shown = std::string_view(v.name) == "strip";
        const int32_t strip_w = strip_shown ? px(s * 148) : 0;
        const Rect bar = editor_view::layout_bar(e);
        // The strip lies against the right edge and spans only the bar's rows. When it is not
        // shown its width is 0, so the overlap test below cannot report anything.
        const Rect strip{W - strip_w, bar.y, strip_w, std::max(bar.h, 0)};
        std::vector<Piece> pieces;
        for (const LabeledRect& item : editor_view::hover_items(e)) {
            Piece p{fmt::format("editor {} id {} ({:?})", v.name, item.id, item.label), item.rect};
            if (overlaps(p.rect, strip))
                messages.push_back(fmt::format("{} {} under the recent strip {}", p.name, p.rect, strip));
            pieces.push_back(std::move(p));
        }
        min_size::check_layout(messages, content, pieces);
    }

    const VideoBarLayout bar = ui::video_bar::layout(content, static_cast<float>(s));
    std::vector<Piece> pieces;
    for (size_t i = 0; i < bar.buttons.size(); ++i) pieces.push_back({fmt::format("video button {}", i), bar.buttons[i]});
    pieces.push_back({"video Done", bar.done_button});
    pieces.push_back({"video size chip", bar.size_button});
    pieces.push_back({"video timeline", bar.track});
    min_size::check_layout(messages, content, pieces);
    // The size choices are checked as a group of their own, so one that lies over the bar's pieces
    // is not reported as an overlap.
    pieces.clear();
    for (size_t i = 0; i < bar.sizes.size(); ++i) pieces.push_back({fmt::format("video size {}", i), bar.sizes[i]});
    min_size::check_layout(messages, content, pieces);

    const TileGrid grid = TileGrid::layout(content, 6, static_cast<float>(s));
    // Header, footer and tiles go into one list, so they are also checked against each other.
    pieces = {{"join title", grid.header}, {"join cancel", grid.footer}};
    for (size_t i = 0; i < grid.tiles.size(); ++i) pieces.push_back({fmt::format("join tile {}", i), grid.tiles[i]});
    min_size::check_layout(messages, content, pieces);
    return messages;
}

std::string run_check(bool& ok) {
    // Failure is the default: the early returns leave it so, and only the end of the function sets
    // it to true.
    ok = false;
    keep_picture(test_pattern(1600, 1000));
    pump_for(300);
    set_editor_content_size(640, 440);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    shell::ViewSize size;
    double s = 1;
    // The request is in points but the view reports pixels, so the scale is read again on each
    // turn. A difference of one pixel passes: at scale 2 the target is 1280 by 880, and 1279 is
    // accepted while 1278 is not.
    for (;;) {
        size = shell::view_size_px(1);
        s = size.scale;
        // Has to come before the clamp, which would let NaN through and turn infinity into 4.
        if (!std::isfinite(s) || s <= 0) s = 1;
        s = std::clamp(s, 0.5, 4.0);
        const double want_w = std::round(s * 640);
        const double want_h = std::round(s * 440);
        if (std::abs(want_w - size.width) < 2 && std::abs(want_h - size.height) < 2) break;
        // Tested after the comparison, so the size read last still gets its chance before the
        // timeout is reported.
        if (std::chrono::steady_clock::now() >= deadline)
            return fmt::format("timeout: editor never reached {}x{} pt, at ({}, {}, {}) px", 640, 440, size.width,
                               size.height, size.scale);
        pump_for(50);
    }
    const std::vector<std::string> faults = layout_faults(size.width, size.height, size.scale, s);
    if (!faults.empty())
        return fmt::format("{}x{}@{}: {} clipped, first: {}", size.width, size.height, size.scale, faults.size(), faults[0]);
    set_editor_content_size(540, 340);
    // A fixed wait instead of polling, because the wanted outcome is that the size does not
    // change.
    pump_for(300);
    const shell::ViewSize after = shell::view_size_px(1);
    // Only shrinking counts as a fault, with one pixel of slack for rounding: from 1280, 1279
    // passes and 1278 fails.
    if (after.width + 1 < size.width || after.height + 1 < size.height)
        return fmt::format("asked 100 pt below the minimum and got {}x{} px, under {}x{}", after.width, after.height,
                           size.width, size.height);
    ok = true;
    return fmt::format("{}x{}@{} fits, below the minimum held at {}x{}", size.width, size.height, size.scale, after.width,
                       after.height);
}

}  // namespace

void check_editor_min_size(SelfTestReport& report) {
    bool ok = false;
    const std::string detail = run_check(ok);
    // Closing is done here rather than in run_check, so the editor is asked to close after a
    // failure or timeout as well.
    shell::with_app([](App& app, shell::MacPlatform& platform) { app.handle_event(platform, 1, Event::close_request(1)); });
    pump_for(150);
    record(report, "editor minimum size clamps and nothing clips", ok, detail);
}

}  // namespace selftest
