// run-as-test
// Paints the capture overlay mid-selection with quick marks, a video area with
// its recording options, and the picture editor with marks of every kind, in
// both palettes at scale 1 and 2, to PNG files in the given folder for a person
// to look at.
#include <cstdio>
#include <string>
#include <vector>

#include "core/base/num.hpp"
#include "core/editor/editor.hpp"
#include "core/editor/editor_view.hpp"
#include "core/platform/event.hpp"
#include "core/ui/overlay/draw.hpp"
#include "core/ui/overlay/layout.hpp"
#include "core/ui/overlay/overlay.hpp"
#include "tools/sheet_png.hpp"

namespace {

// Builds overlay and editor states and paints each into a blank frame that is saved as a PNG. The
// overlay states are driven through the overlay's own event handler over a striped backdrop: a
// resize first, then pointer, text and timer events. The editor state is filled in field by field
// instead. Overlay positions are given for scale 1 and multiplied, so both scales show the same
// scene. main paints five pictures for each pair of scale and palette, twenty in all, and stops at
// the first that cannot be written.
Image desktop(uint32_t w, uint32_t h) {
    Image img = Image::create(w, h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const bool window = x > w / 8 && x < w * 5 / 8 && y > h / 6 && y < h * 3 / 4;
            // The integer division makes six stripes with band from 0 to 150, so neither 40 + band
            // nor 200 - band leaves its byte. With h = 600, row 250 gives 2 * 30 = 60, so red is
            // 100 and blue 140.
            const uint32_t band = (y * 6 / h) * 30;
            img.pixels[size_t{y} * w + x] =
                window ? ((y - h / 6) < h / 20 ? 0xFFDDDDE2u : 0xFFFAFAFAu) : 0xFF000000u | (40 + band) << 16 | 90 << 8 | (200 - band);
        }
    return img;
}

void send(OverlayState& s, const Event& e, uint64_t t = 1000) { overlay::handle_event(s, e, t); }

// The order matters: the first drag makes the area, and the marks are then pressed inside it.
// Tools are chosen by writing quick_tool before a press, not by clicking the panel.
OverlayState picture_overlay(float scale) {
    const uint32_t w = static_cast<uint32_t>(900 * scale), h = static_cast<uint32_t>(600 * scale);
    OverlayState s;
    s.shot = desktop(w, h);
    s.screens = {{0, 0, int32_t(w), int32_t(h)}};
    s.last_area = Rect{10, 10, 50, 50};
    send(s, Event::resize(0, w, h, scale));
    const auto at = [&](float v) { return v * scale; };
    // Selects from (150, 140) to (600, 380), which at scale 2 is (300, 280) to (1200, 760) in
    // pixels.
    send(s, Event::pointer_down(0, at(150), at(140)));
    send(s, Event::pointer_move(0, at(400), at(300)));
    send(s, Event::pointer_move(0, at(600), at(380)));
    send(s, Event::pointer_up(0, at(600), at(380)));
    s.quick_tool = 1;
    send(s, Event::pointer_down(0, at(200), at(330)));
    send(s, Event::pointer_move(0, at(330), at(220)));
    send(s, Event::pointer_up(0, at(330), at(220)));
    s.quick_tool = 10;
    send(s, Event::pointer_down(0, at(360), at(200)));
    send(s, Event::pointer_up(0, at(360), at(200)));
    s.quick_tool = 9;
    send(s, Event::pointer_down(0, at(420), at(260)));
    send(s, Event::pointer_up(0, at(420), at(260)));
    send(s, Event::text_input(0, "Look here"));
    // Hover the undo button of the quick panel and let its tip show.
    for (const LabeledRect& item : options_row::hint_items(s))
        if (item.label == "Undo (Ctrl+Z)")
            send(s, Event::pointer_move(0, float(item.rect.x + 5), float(item.rect.y + 5)), 1000);
    // The later time, 2000 against the hover's 1000, is what lets the tip's wait run out.
    send(s, Event::timer(0), 2000);
    return s;
}

// kind is set before the first event, so the drag is handled as a video selection. The microphone
// names and level are plain values, so no device is needed.
OverlayState video_overlay(float scale) {
    const uint32_t w = static_cast<uint32_t>(900 * scale), h = static_cast<uint32_t>(600 * scale);
    OverlayState s;
    s.shot = desktop(w, h);
    s.screens = {{0, 0, int32_t(w), int32_t(h)}};
    s.kind = CaptureKind::Video;
    s.mic_names = {"Desk microphone", "Headset"};
    s.rec.mic = true;
    s.rec.webcam = true;
    s.mic_level = 0.6f;
    send(s, Event::resize(0, w, h, scale));
    const auto at = [&](float v) { return v * scale; };
    send(s, Event::pointer_down(0, at(120), at(90)));
    send(s, Event::pointer_move(0, at(700), at(420)));
    send(s, Event::pointer_up(0, at(700), at(420)));
    for (const LabeledRect& item : options_row::hint_items(s))
        if (item.id == 21) send(s, Event::pointer_move(0, float(item.rect.x + 3), float(item.rect.y + 3)));
    return s;
}

OverlayState hover_overlay(float scale) {
    const uint32_t w = static_cast<uint32_t>(900 * scale), h = static_cast<uint32_t>(600 * scale);
    OverlayState s;
    s.shot = desktop(w, h);
    s.screens = {{0, 0, int32_t(w), int32_t(h)}};
    // Repeats the window that desktop paints: at 900 by 600 it is 450 by 350 at (112, 100), ending
    // at x = 562 and y = 450. The pointer at (300, 330) falls inside it, and no button is pressed,
    // so nothing gets selected by a drag.
    s.windows = {{"window", {int32_t(w / 8), int32_t(h / 6), int32_t(w / 2), int32_t(h * 7 / 12)}}};
    send(s, Event::resize(0, w, h, scale));
    send(s, Event::pointer_move(0, 300 * scale, 330 * scale));
    return s;
}

// The picture stays 640 by 400 at both scales; only the window and the interface grow. crop_tool
// chooses between a crop in progress and a selected mark with the look tray and a tip.
EditorState editor_with_marks(float scale, bool crop_tool) {
    EditorState s;
    s.doc.image = desktop(640, 400);
    s.doc.marks = {
        Mark::Arrow{30, 60, 180, 20, 6, 0xFFFF3B30},
        Mark::Line{200, 20, 300, 80, 4, 0xFF0A84FF},
        Mark::Box{std::nullopt, {320, 20, 90, 60}, 4, 0xFF34C759},
        Mark::Ellipse{0x8034C759u, {430, 20, 100, 60}, 3, 0xFF34C759},
        Mark::Pen{{{550, 30}, {580, 70}, {610, 30}}, 5, 0xFFAF52DE},
        Mark::Marker{{{30, 130}, {200, 130}}, 20, 0xFFFFCC00},
        Mark::Text{"Text mark\nsecond line", std::nullopt, 230, 110, std::nullopt, 18, 0xFF111111},
        Mark::Text{"Callout", 0xFFFF3B30u, 420, 110, Point{400, 170}, 18, 0xFFFFFFFF},
        Mark::Step{560, 130, 3, 16, 0xFF0A84FF},
        Mark::Stamp{600, 200, 20, 0xFF34C759, StampKind::Check},
        Mark::Blur{{30, 300, 120, 40}, 6},
        Mark::Pixelate{{170, 300, 120, 40}, 5},
        Mark::Magnify{{310, 280, 80, 80}, 3},
        Mark::Spotlight{{0, 0, 640, 280}},
        Mark::Spotlight{{480, 280, 160, 120}},
        Mark::Box{std::nullopt, {-40, 200, 80, 60}, 4, 0xFFFF9500},  // reaches outside: checkerboard
    };
    s.strip_open = true;
    s.text_button = true;
    s.saved_looks = {{0xFFFF3B30, 3}, {0xFF0A84FF, 8}};
    s.picked_color = 0xFF34C759;
    s.undo_stack.push_back({});
    s.scale = scale;
    s.top = num::units(40, scale);
    s.window_w = static_cast<uint32_t>(1280 * scale);
    s.window_h = static_cast<uint32_t>(860 * scale);
    if (crop_tool) {
        s.doc.crop = Rect{80, 40, 420, 300};
        s.tool = Tool::Crop;
    } else {
        s.tool = Tool::Select;
        // Counted from zero, this is the unfilled green box at (320, 20), so reordering the marks
        // changes what is selected.
        s.selection = 2;
        s.look_tray = true;
        s.tip.hovered = 303;
        s.tip.shown = true;
        s.tip.label = "Copy (Ctrl+C)";
        s.tip.command_labels = true;
        // Asked only after the scale, window size, tool and tray are in place, because the layout
        // has nothing but s to go by.
        for (const LabeledRect& item : editor_view::hover_items(s))
            if (item.id == 303) s.tip.rect = item.rect;
    }
    // Comes last, since it too works from s alone and must see the final picture, crop and window
    // size.
    editor::fit_view(s);
    return s;
}

// The folder must exist already, since opening a file does not create it. A false result makes
// main stop with exit code 1.
bool write(const std::string& dir, const std::string& name, const Image& img) {
    const std::string path = dir + "/" + name + ".png";
    if (!sheet::write_png(path, img)) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return false;
    }
    std::printf("wrote %s\n", path.c_str());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    for (const float scale : {1.0f, 2.0f}) {
        for (const bool dark : {false, true}) {
            const Palette& p = dark ? Palette::kDark : Palette::kLight;
            const std::string tag = std::string(dark ? "dark" : "light") + (scale > 1 ? "_2x" : "_1x");
            const struct {
                const char* name;
                OverlayState state;
            } overlays[] = {{"overlay_marks_", picture_overlay(scale)},
                            {"overlay_video_", video_overlay(scale)},
                            {"overlay_hover_", hover_overlay(scale)}};
            for (const auto& o : overlays) {
                Image frame = Image::create(o.state.shot.width, o.state.shot.height);
                draw::draw_overlay(o.state, frame, p);
                if (!write(dir, o.name + tag, frame)) return 1;
            }
            for (const bool crop : {false, true}) {
                const EditorState s = editor_with_marks(scale, crop);
                Image frame = Image::create(s.window_w, s.window_h);
                editor_view::draw(s, frame, p);
                if (!write(dir, std::string(crop ? "editor_crop_" : "editor_marks_") + tag, frame)) return 1;
            }
        }
    }
    return 0;
}
