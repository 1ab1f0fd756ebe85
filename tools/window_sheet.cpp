// run-as-test
// Paints every window and main-window screen through screens::draw_window in
// the light and the dark palette at scale 1 and 2, with made-up but typical
// state, and writes one PNG per view and scale (light left, dark right) into
// the given folder, for a person to look at.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/app/app.hpp"
#include "core/app/draw_window.hpp"
#include "core/ui/rec_bar.hpp"
#include "core/codec/png.hpp"
#include "core/raster/canvas.hpp"
#include "core/raster/font.hpp"

namespace {

namespace fs = std::filesystem;

// Builds a list of named views, each with a function that puts an App into one state, and renders
// each of them at both scales. For each palette, render makes a new App, applies the common state,
// runs the view's function, draws the window into its own frame and pastes that onto a shared
// sheet. The views with library items also write small pictures into a folder below the output
// folder, which has to exist before the first render. At scale 1, some sheets also give an
// enlarged cut-out, chosen by view name from a fixed table.
bool write_file(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // One test covers both steps: a failed open leaves the stream in a failed state, and the write
    // then does nothing.
    return static_cast<bool>(out);
}

// A small picture standing in for a capture: a gradient with a few shapes.
Image sample_picture(uint32_t w, uint32_t h, uint32_t seed) {
    Image img = Image::create(w, h);
    Canvas c{img};
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            // The mask makes the sum wrap, so each seed shifts the gradient to other colours. At x
            // 320 of 640 with seed 2, red is 127 + 80 = 207.
            const uint32_t r = (x * 255 / w + seed * 40) & 0xFF;
            const uint32_t g = (y * 255 / h + seed * 90) & 0xFF;
            img.set(x, y, 0xFF000000u | (r << 16) | (g << 8) | 0xC0u);
        }
    c.fill_round_rect(Rect{static_cast<int32_t>(w / 8), static_cast<int32_t>(h / 6), static_cast<int32_t>(w / 2),
                           static_cast<int32_t>(h / 3)},
                      0xFFFFFFFF, 8.0f);
    c.draw_text("Report", FontId::Bold, 0xFF202020, static_cast<float>(w / 8 + 10), static_cast<float>(h / 3), 18.0f);
    return img;
}

// Appends one item whose file name comes from its id, so ids have to differ or two items would
// share a file. With with_file false the item is listed but no picture is written for it.
void add_item(App& app, const fs::path& folder, uint64_t id, ItemKind kind, std::string title, bool starred,
              uint32_t duration, uint64_t size, bool with_file) {
    LibraryItem item;
    item.id = id;
    item.kind = kind;
    item.title = std::move(title);
    item.starred = starred;
    item.duration_ms = duration;
    item.size = size;
    // Anything that is not an image gets an mp4 name, GIF items included.
    item.name = kind == ItemKind::Image ? fmt::format("{}.png", id) : fmt::format("{}.mp4", id);
    if (with_file) {
        // An image item serves as its own thumbnail, so the picture is written under the item's
        // name. For the other kinds only a separate thumb.png is written, and the mp4 named in the
        // item is not created here.
        const std::string thumb = kind == ItemKind::Image ? item.name.str() : fmt::format("{}.thumb.png", id);
        // The remainder of the id picks the colours: the newest item in fill_library gives seed 1
        // and the one a minute older gives seed 5.
        write_file(folder / thumb, png::encode(sample_picture(kind == ItemKind::Gif ? 300 : 640, 400,
                                                              static_cast<uint32_t>(id % 7))));
    }
    app.library.items.push_back(item);
}

struct View {
    std::string name;
    // Used both as the index into app.windows and as the window that draw_window paints, so it has
    // to match the slot whose state the setup function fills.
    uint8_t slot;
    uint32_t width;   // design units
    uint32_t height;
    // Runs after render has set the common state, so it can override any of that, and runs once
    // per palette and scale on a new App each time.
    std::function<void(App&)> setup;
};

App base_app(const fs::path& lib) {
    App app;
    app.library.folder = lib.string();
    app.now = 1000000;
    // The clock is fixed so that anything drawn from it stays the same from run to run. The value
    // equals the base id in fill_library, and the two should change together.
    app.wall_clock_ms = [] { return int64_t{1709629620000}; };  // 2024-03-05 09:07 UTC
    return app;
}

// Ids count down in milliseconds from base, so the items go from newest to oldest. The \"library\"
// view picks one by position, which makes the order matter.
void fill_library(App& app, const fs::path& lib) {
    const uint64_t base = 1709629620000;
    add_item(app, lib, base, ItemKind::Image, "", false, 0, 0, true);
    // The values sit next to limits: 59500 ms is just under a minute, and size 999999 is one below
    // the million that the next item has.
    add_item(app, lib, base - 60000, ItemKind::Video, "Sprint demo", true, 59500, 999999, true);
    add_item(app, lib, base - 120000, ItemKind::Gif, "", false, 4200, 1000000, true);
    add_item(app, lib, base - 180000, ItemKind::Image,
             "A very long title that goes on and on well past the edge of its card", true, 0, 0, true);
    add_item(app, lib, base - 240000, ItemKind::Image, "Missing thumbnail", false, 0, 0, false);
    // Nine days of 86400000 ms each put this item well apart from the others. Its duration of
    // 3723000 ms is 1 hour, 2 minutes and 3 seconds.
    add_item(app, lib, base - 86400000LL * 9, ItemKind::Video, "Old call with a long long name", false, 3723000,
             52400000, true);
}

// Some setup functions keep a reference to lib and run long after this function has returned, so
// the caller's path has to outlive the list.
std::vector<View> views(const fs::path& lib) {
    std::vector<View> v;
    v.push_back({"library", window_slot::main, 900, 640, [&lib](App& a) {
                     fill_library(a, lib);
                     // The items exist only after fill_library, so it has to run first. Index 1 is
                     // the starred video \"Sprint demo\".
                     a.library_view.selected = a.library.items[1].id;
                     a.library_view.tip.hovered = 1000;
                     a.library_view.tip.label = "Open (Ctrl+O)";
                     a.library_view.tip.shown = false;
                     a.library_view.kind_filter = 0;
                     a.library_view.day_filter = 2;
                     a.set_toast(window_slot::main, "Deleted", true);
                 }});
    v.push_back({"library-search", window_slot::main, 900, 640, [&lib](App& a) {
                     fill_library(a, lib);
                     // None of the titles added by fill_library contains this word, so the search
                     // has no title to match.
                     a.library_view.search = "zebra";
                     a.library_view.starred_only = true;
                     a.library_view.tip.hovered = 8;
                     a.library_view.tip.rect = Rect{};
                 }});
    v.push_back({"library-empty", window_slot::main, 900, 640, [](App& a) {
                     a.library_view.timed_running = true;
                     a.title_hover[window_slot::main] = 3;
                 }});
    v.push_back({"settings", window_slot::main, 900, 640, [](App& a) {
                     a.main_screen = MainScreen::Settings;
                     a.theme = Theme::Dark;
                     a.settings_hover = 21;
                     // Replaces the folder set by base_app with a very long path, to show how the
                     // screen copes with text that is too wide.
                     a.library.folder =
                         "/Users/someone/Library/Application Support/Vorlanta/a/folder/that/is/deep/and/goes/on/and/on/"
                         "for/quite/a/while/before/it/ends/Library";
                 }});
    v.push_back({"keys", window_slot::main, 900, 640, [](App& a) {
                     a.main_screen = MainScreen::Keys;
                     a.picking_recording_key = 1;
                     a.keys_notice = "That key is taken";
                     a.mackeys_shown = false;
                     a.keys_hover = 3;
                 }});
    v.push_back({"permission", window_slot::main, 900, 640, [](App& a) {
                     a.main_screen = MainScreen::Permission;
                     a.permission_hover = true;
                 }});
    v.push_back({"timed", window_slot::main, 900, 640, [](App& a) {
                     a.main_screen = MainScreen::TimedShots;
                     a.timed_hover = 1;
                 }});
    v.push_back({"timed-running", window_slot::main, 900, 640, [](App& a) {
                     a.main_screen = MainScreen::TimedShots;
                     a.timed_running = true;
                     a.timed_mode = TimedInterval{0, 5000, 3, 12};
                 }});
    v.push_back({"presets", window_slot::main, 900, 640, [](App& a) {
                     a.main_screen = MainScreen::Presets;
                     a.presets = {Preset{"Picture", {}, false, PresetKind::Picture, {}},
                                  Preset{"A preset with a long name", {}, true, PresetKind::Video, {}},
                                  Preset{"GIF", {}, false, PresetKind::Gif, {}}};
                     // Keeps one key slot per preset; the count has to follow the list above.
                     a.preset_key_slots.resize(3);
                     a.presets_hover = 1;
                 }});
    v.push_back({"presets-open", window_slot::main, 900, 640, [](App& a) {
                     a.main_screen = MainScreen::Presets;
                     a.presets = {Preset{"Picture", {}, false, PresetKind::Picture, {}}};
                     a.preset_key_slots.resize(1);
                     a.presets_selected = 0;
                     a.presets_name_fresh = true;
                     a.presets_waiting_key = true;
                     a.presets_notice = "That key is taken";
                 }});
    // Every first-start step, each as the person meets it.
    const std::vector<SetupStep> steps = {{SetupStepKind::Permission, permission_kind::screen_recording},
                                          {SetupStepKind::Permission, permission_kind::microphone},
                                          {SetupStepKind::SystemKeys, 0},
                                          {SetupStepKind::MainKey, 0},
                                          {SetupStepKind::RecordingKey, 0},
                                          {SetupStepKind::RecordingKey, 1},
                                          {SetupStepKind::TryIt, 0},
                                          {SetupStepKind::Done, 0}};
    // Makes a setup function for one step of the list. The inner lambda copies steps, step and
    // more, because it runs after these locals are gone.
    const auto setup_view = [steps](size_t step, std::function<void(SetupState&)> more) {
        return [steps, step, more](App& a) {
            a.main_screen = MainScreen::Setup;
            a.setup = SetupState{};
            a.setup->steps = steps;
            a.setup->step = step;
            // Runs last so that it can change anything set above. Views that pass {} give an empty
            // function, and calling that would throw, hence the test.
            if (more) more(*a.setup);
        };
    };
    v.push_back({"setup-screen", window_slot::main, 900, 640, setup_view(0, [](SetupState& s) { s.hover = 1; })});
    v.push_back({"setup-screen-asked", window_slot::main, 900, 640,
                 setup_view(0, [](SetupState& s) { s.permission_asked = true; })});
    v.push_back({"setup-microphone", window_slot::main, 900, 640, setup_view(1, {})});
    v.push_back({"setup-system-keys", window_slot::main, 900, 640, setup_view(2, [](SetupState& s) { s.failed = true; })});
    v.push_back({"setup-main-key", window_slot::main, 900, 640, setup_view(3, [](SetupState& s) {
                     s.picking = true;
                     s.held_modifiers = {1, 1, 0, 0};
                 })});
    v.push_back({"setup-main-key-taken", window_slot::main, 900, 640, setup_view(3, [](SetupState& s) {
                     s.chosen_key = KeyChord{Key::character('5'), true, false, true};
                     s.key_state = SetupKeyState::UsedElsewhere;
                     s.notice = "Another app uses this key";
                 })});
    v.push_back({"setup-record-key", window_slot::main, 900, 640, setup_view(4, {})});
    // Index 5 is the second RecordingKey entry, the one with value 1; index 4 is the first, with
    // value 0. Inserting a step in the list shifts these numbers.
    v.push_back({"setup-stop-key", window_slot::main, 900, 640, setup_view(5, {})});
    v.push_back({"setup-try-it", window_slot::main, 900, 640, setup_view(6, {})});
    v.push_back({"setup-done", window_slot::main, 900, 640, setup_view(7, {})});
    v.push_back({"editor-empty", window_slot::editor, 800, 560, [](App& a) {
                     a.maximised[window_slot::editor] = true;
                     a.title_hover[window_slot::editor] = 2;
                     // The toast has to be given a value before its fields can be set through the
                     // arrow.
                     a.toast = Toast{};
                     a.toast->text = "Version 2.1 is ready";
                     a.toast->window = window_slot::editor;
                     a.toast->download = "2.1";
                 }});
    v.push_back({"editor-left-buttons", window_slot::editor, 800, 400, [](App& a) {
                     a.buttons_left = true;
                     a.title_hover[window_slot::editor] = 3;
                     a.toast = Toast{};
                     a.toast->text = "The disk is full";
                     a.toast->window = window_slot::editor;
                     a.toast->disk_full = true;
                 }});
    v.push_back({"recording-bar", window_slot::recording_bar, 420, 64, [](App& a) {
                     // 3725000 ms is 1 hour, 2 minutes and 5 seconds, so the hours are in use as
                     // well.
                     a.rec_bar.elapsed_ms = 3725000;
                     a.rec_bar.mic = 1;
                     a.rec_bar.camera = 0;
                     a.rec_bar.tip.hovered = 2;
                     a.rec_bar.pressed = 3;
                 }});
    v.push_back({"recording-bar-notice", window_slot::recording_bar, 560, 120, [](App& a) {
                     a.rec_bar.paused = true;
                     a.rec_bar.mic = 0;
                     a.rec_bar.camera = 1;
                     a.rec_bar.mic_notice = 2;
                     a.rec_bar.tip.hovered = 1;
                     a.rec_bar.tip.label = "Resume";
                     // Also makes render look up the rectangle of the button whose id is in
                     // tip.hovered, so no rectangle is set here.
                     a.rec_bar.tip.shown = true;
                 }});
    v.push_back({"countdown", window_slot::recording_bar, 160, 160, [](App& a) {
                     // Taken from the fixed app.now of base_app, which gives 998800, so the
                     // countdown is caught at the same moment on each run.
                     a.countdown = RecordingCountdown{a.now - 1200, Rect{}};
                 }});
    return v;
}

// Light on the left, dark on the right, on a grey mat that shows transparency.
Image render(const View& view, const fs::path& lib, float scale) {
    const uint32_t w = static_cast<uint32_t>(static_cast<float>(view.width) * scale);
    const uint32_t h = static_cast<uint32_t>(static_cast<float>(view.height) * scale);
    const uint32_t gap = 16;
    // Two frames with a gap before, between and after them: a 900 by 640 view at scale 1 gives a
    // sheet of 1848 by 672. The gap does not grow with the scale, and kZooms counts on its 16
    // pixels.
    Image sheet = Image::create(2 * w + 3 * gap, h + 2 * gap);
    std::fill(sheet.pixels.begin(), sheet.pixels.end(), 0xFF808080u);
    for (int dark = 0; dark < 2; ++dark) {
        // A new App for each palette keeps changes made by the setup function in the light pass
        // out of the dark one.
        App app = base_app(lib);
        app.theme = dark ? Theme::Dark : Theme::Light;
        // The size is in pixels, already multiplied by the scale, and equals the size of the frame
        // drawn below.
        app.windows[view.slot] = WindowSize{w, h, scale};
        app.library_view.scale = scale;
        // Adding 0.5 before the cast rounds to the nearest pixel: 40 at scale 1 and 80 at scale 2.
        app.library_view.bar_height = static_cast<int32_t>(40.0f * scale + 0.5f);
        app.rec_bar.scale = scale;
        view.setup(app);
        // This has to follow setup, which decides whether a tip is shown and for which button. The
        // bar gets its size first because the layout is computed from rec_bar. If no button has
        // the hovered id, the rectangle stays as it was.
        if (app.rec_bar.tip.shown) {
            // The tip points at the button it belongs to.
            app.rec_bar.width = w;
            app.rec_bar.height = h;
            for (const LabeledRect& item : screens::layout_rec_bar(app.rec_bar))
                if (app.rec_bar.tip.hovered == item.id) app.rec_bar.tip.rect = item.rect;
        }
        // The setup function of this view sets the dark theme in both passes, so the palette is
        // put back here; otherwise both halves would be dark. The test goes by name, so renaming
        // the view means changing it here too.
        if (view.name == "settings") app.theme = dark ? Theme::Dark : Theme::Light;
        Image frame = Image::create(w, h);
        screens::draw_window(app, view.slot, frame);
        Canvas c{sheet};
        // Only the offset changes between passes: with a width of 900 the light frame starts at x
        // 16 and the dark one at 16 + 916 = 932.
        c.draw_image(frame, Transform{1, 0, 0, 1, static_cast<float>(gap + static_cast<uint32_t>(dark) * (w + gap)),
                                      static_cast<float>(gap)},
                     1.0f);
    }
    return sheet;
}

// A part of a sheet enlarged without smoothing, so that single pixels show.
Image enlarged(const Image& src, Rect part, uint32_t k) {
    Image out = Image::create(static_cast<uint32_t>(part.w) * k, static_cast<uint32_t>(part.h) * k);
    for (uint32_t y = 0; y < out.height; ++y)
        for (uint32_t x = 0; x < out.width; ++x) {
            // Integer division repeats each source pixel k times in both directions: with k 4,
            // output columns 0 to 3 all read the first column of the part. A part of 150 by 42
            // becomes 600 by 168, and k must not be 0.
            const uint32_t sx = static_cast<uint32_t>(part.x) + x / k;
            const uint32_t sy = static_cast<uint32_t>(part.y) + y / k;
            // Positions beyond the source get the grey of the mat instead of being read.
            out.set(x, y, sx < src.width && sy < src.height ? src.get(sx, sy) : 0xFF808080u);
        }
    return out;
}

// Where small details live, at scale 1 (sheet coordinates: 16 pixels of mat).
struct Zoom {
    // Has to equal the name of a view exactly; an entry that matches none is passed over without a
    // message.
    const char* view;
    Rect part;
};
// The leading 16 skips the mat, so these parts lie in the light half. The first starts at 16 + 800
// - 150 = 666 and ends at 816, the right edge of that frame. Changing a view's size or the gap in
// render means adjusting them.
constexpr Zoom kZooms[] = {
    {"editor-empty", Rect{16 + 800 - 150, 16, 150, 42}},         // restore glyph, hovered
    {"editor-left-buttons", Rect{16, 16, 220, 42}},              // close at the left, title
    {"library", Rect{16 + 280, 16 + 150, 260, 200}},             // selected card, badges
    {"recording-bar", Rect{16, 16, 420, 64}},
    {"countdown", Rect{16, 16, 160, 160}},
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    const fs::path out = argv[1];
    const fs::path lib = out / "window_sheet_library";
    std::error_code ec;
    // Makes the output folder too if needed, and a folder that is already there is no error. It
    // comes before the first render because add_item writes its pictures here.
    fs::create_directories(lib, ec);
    if (ec) {
        std::fprintf(stderr, "cannot make %s\n", lib.c_str());
        return 1;
    }
    int failures = 0;
    for (const View& view : views(lib)) {
        for (const float scale : {1.0f, 2.0f}) {
            const Image sheet = render(view, lib, scale);
            const fs::path path = out / fmt::format("window_{}_{}x.png", view.name, static_cast<int>(scale));
            if (!write_file(path, png::encode(sheet))) {
                std::fprintf(stderr, "cannot write %s\n", path.c_str());
                // A failed sheet is counted and the rest still get written; continue also skips
                // the cut-out of this sheet.
                ++failures;
                continue;
            }
            std::printf("wrote %s\n", path.c_str());
            // The parts in kZooms are measured on the scale 1 sheet and would hit other places on
            // the larger one.
            if (scale != 1.0f) continue;
            for (const Zoom& zoom : kZooms) {
                if (view.name != zoom.view) continue;
                // The name holds only the view, so a second entry for the same view in kZooms
                // would overwrite the first.
                const fs::path zpath = out / fmt::format("window_{}_zoom.png", view.name);
                if (!write_file(zpath, png::encode(enlarged(sheet, zoom.part, 4)))) ++failures;
            }
        }
    }
    return failures == 0 ? 0 : 1;
}
