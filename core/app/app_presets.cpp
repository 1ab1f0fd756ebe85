// The presets screen of window 2: the row of presets with "Save", and the
// buttons of a selected preset; and the start of a preset's capture.
#include "core/app/app_presets.hpp"

#include "core/app/app.hpp"
#include "core/app/app_screen_geometry.hpp"
#include "core/app/app_windows.hpp"
#include "core/app/settings.hpp"
#include "core/ui/layout.hpp"

namespace {

// Picture and Text both end up as Image; run marks the difference separately through text_capture.
CaptureKind capture_kind(PresetKind kind) {
    switch (kind) {
        case PresetKind::Scroll: return CaptureKind::Scroll;
        case PresetKind::Video: return CaptureKind::Video;
        case PresetKind::Gif: return CaptureKind::Gif;
        default: return CaptureKind::Image;
    }
}

// Goes round in a fixed circle: Picture, Scroll, Video, Gif, Text and back to Picture.
PresetKind next_kind(PresetKind kind) {
    switch (kind) {
        case PresetKind::Picture: return PresetKind::Scroll;
        case PresetKind::Scroll: return PresetKind::Video;
        case PresetKind::Video: return PresetKind::Gif;
        case PresetKind::Gif: return PresetKind::Text;
        default: return PresetKind::Picture;
    }
}

std::vector<screens::Choice> row_buttons(const App& app) {
    const bool selected = app.presets_selected.has_value();
    return presets_view::preset_row_buttons(selected ? 1 : 0, app.presets_selected.value_or(0), app.presets,
                                            app.preset_key_slots, app.presets_waiting_key);
}

// The buttons' rectangles: one centred row of up to 140 units wide buttons.
std::vector<Rect> row_rects(const App& app, size_t count) {
    const float s = app_screens::main_scale(app);
    const Rect area = app_screens::content_area(app);
    const int64_t width = app.windows[window_slot::main].width;
    // At least 1, because n is a divisor below; with a count of 0 the loop still yields no
    // rectangles.
    const int64_t n = std::max<int64_t>(1, static_cast<int64_t>(count));
    const int64_t gap = num::units(16.0f, s);
    // Buttons shrink once the row gets too wide. With a width of 800, a gap of 16 and a limit of
    // 140, four buttons could have 180 each and get 140, starting at 96; eight get 82 each and
    // start at 16.
    const int64_t bw = std::min<int64_t>((width - gap * (n + 1)) / n, num::units(140.0f, s));
    const int64_t bh = num::units(96.0f, s);
    const int64_t left = (width - n * bw - (n - 1) * gap) / 2;
    const int64_t top = int64_t{area.y} + int64_t{area.h} / 2 - bh / 2;
    std::vector<Rect> rects;
    for (size_t i = 0; i < count; ++i)
        rects.push_back(Rect{num::clamp_to<int32_t>(left + static_cast<int64_t>(i) * (bw + gap)),
                             num::clamp_to<int32_t>(top), num::clamp_to<int32_t>(bw), num::clamp_to<int32_t>(bh)});
    return rects;
}

// An empty or unchanged name is ignored, so a preset always keeps its last usable name and
// settings are written only on a real change.
void rename_selected(App& app, std::string text) {
    if (!app.presets_selected || *app.presets_selected >= app.presets.size()) return;
    Preset& preset = app.presets[*app.presets_selected];
    std::string name = presets::clean_name(text);
    if (name.empty() || name == preset.name) return;
    preset.name = std::move(name);
    settings::save(app);
}

// The index means different things in the two states. Without a selection, i below the preset
// count picks that preset and anything above it saves the last capture's shape as a new one, up to
// max_presets. With a selection, 0 runs it, 1 changes its kind, 2 waits for a key and 3 removes
// it.
void press_button(App& app, Platform& platform, size_t i) {
    app.presets_hover.reset();
    app.presets_notice.reset();
    if (!app.presets_selected) {
        if (i < app.presets.size()) {
            app.presets_selected = i;
            app.presets_waiting_key = false;
            app.presets_name_fresh = false;
        } else if (app.presets.size() < presets::max_presets) {
            const CaptureShape& shape = app.last_capture_shape;
            Preset preset;
            preset.name = presets::unique_name(app.presets, shape.size, shape.countdown, shape.kind);
            // Only pictures carry a fixed size; run would turn any preset that has one into an
            // image capture.
            preset.size = shape.kind == PresetKind::Picture ? shape.size : std::nullopt;
            preset.countdown = shape.countdown;
            preset.kind = shape.kind;
            app.presets.push_back(std::move(preset));
            // Key slots and presets share their indices, so both lists have to grow together.
            app.preset_key_slots.resize(app.presets.size());
            app.presets_selected = app.presets.size() - 1;
            // Marks the generated name as untouched: the first typed text replaces it instead of
            // being added to it.
            app.presets_name_fresh = true;
            settings::save(app);
        } else {
            return;
        }
        platform.request_redraw(window_slot::main);
        return;
    }
    const size_t sel = *app.presets_selected;
    if (sel >= app.presets.size()) {
        app.presets_selected.reset();
        platform.request_redraw(window_slot::main);
        return;
    }
    switch (i) {
        case 0:
            presets::run(app, platform, sel);
            // Returns without the redraw below, since run looks after the window itself.
            return;
        case 1: {
            Preset& p = app.presets[sel];
            // Compared before the kind changes, because the default name depends on the kind. A
            // name that differs from it is kept; a default one follows the new kind.
            const bool default_named = p.name == presets::default_name(p.size, p.countdown, p.kind);
            p.kind = next_kind(p.kind);
            // The size is dropped for good here: going round the kinds back to Picture does not
            // restore it.
            if (p.kind != PresetKind::Picture) p.size.reset();
            if (default_named) p.name = presets::unique_name(app.presets, p.size, p.countdown, p.kind);
            settings::save(app);
            break;
        }
        case 2:
            app.presets_waiting_key = true;
            break;
        case 3:
            presets::remove(app.presets, app.preset_key_slots, sel, App::preset_hotkeys(platform));
            // Left in place, the index would now point at the following preset or past the end.
            app.presets_selected.reset();
            settings::save(app);
            break;
        default:
            break;
    }
    platform.request_redraw(window_slot::main);
}

// Escape goes back one level at a time: from waiting for a key to the selected preset, from there
// to the list, and from the list to the keys screen.
void key_event(App& app, Platform& platform, const KeyPayload& k) {
    if (k.key.kind == KeyKind::Escape) {
        if (app.presets_waiting_key) {
            app.presets_waiting_key = false;
            platform.request_redraw(window_slot::main);
        } else if (app.presets_selected) {
            presets::show_list(app, platform);
        } else {
            app.open_keys_screen(platform);
        }
        return;
    }
    if (app.presets_waiting_key) {
        const std::optional<KeyChord> chord =
            hotkeys::chord_from_key(k.key, k.mods.primary, k.mods.shift, k.mods.option, k.mods.command);
        // Keys pressed while waiting never edit the name. One that makes no chord is swallowed and
        // the wait goes on.
        if (chord) app.set_preset_key(platform, chord);
        return;
    }
    if (!app.presets_selected) return;
    // Return accepts the generated name, so text typed afterwards is added to it.
    if (k.key.kind == KeyKind::Return) app.presets_name_fresh = false;
    else if (k.key.kind == KeyKind::Delete) app.erase_preset_name_char();
    platform.request_redraw(window_slot::main);
}

}  // namespace

namespace presets {

// Does nothing for an index out of range or while a recording, overlay or countdown is active.
// Otherwise it hides the presets screen, sets the flags that the later capture reads, and
// schedules it.
void run(App& app, Platform& platform, size_t index) {
    if (index >= app.presets.size() || app.recording || app.overlay || app.countdown) return;
    const Preset preset = app.presets[index];
    if (app.main_screen == MainScreen::Presets) {
        app.main_screen = MainScreen::Library;
        platform.show_window(window_slot::main, false);
    }
    app.delayed_capture_pending = preset.countdown;
    app.text_capture = preset.kind == PresetKind::Text;
    const uint32_t delay = preset.countdown ? countdown_ms : 1;
    CaptureKind kind = capture_kind(preset.kind);
    // A fixed size goes through the timed mode, with its next shot due at the same delay and the
    // kind forced to Image. Without a size, a due time left from earlier is cleared so that it
    // cannot affect this capture.
    if (preset.size) {
        app.timed_mode = TimedFixed{preset.size->w, preset.size->h};
        app.timed_next_at = platform.now_ms() + delay;
        kind = CaptureKind::Image;
    } else {
        app.timed_next_at.reset();
    }
    platform.schedule_capture(kind, delay);
}

// Entering the list clears what was left of an earlier visit, so it opens with nothing selected
// and no key awaited.
void show_list(App& app, Platform& platform) {
    app.presets_selected.reset();
    app.presets_hover.reset();
    app.presets_waiting_key = false;
    app.presets_name_fresh = false;
    app.presets_notice.reset();
    app.main_screen = MainScreen::Presets;
    platform.show_window(window_slot::main, true);
    platform.request_redraw(window_slot::main);
}

}  // namespace presets

void App::set_preset_key(Platform& platform, const std::optional<KeyChord>& chord) {
    if (main_screen != MainScreen::Presets || !presets_selected || !presets_waiting_key || !chord) return;
    // The wait ends whatever the outcome: after a refused chord the notice shows, and the key
    // button has to be pressed again for another try.
    presets_waiting_key = false;
    const uint8_t result =
        presets::set_key(presets, preset_key_slots, *presets_selected, *chord, fixed_chords(), preset_hotkeys(platform));
    // Only result 2 counts as a change worth saving; every other result shows the notice instead.
    if (result == 2) {
        presets_notice.reset();
        settings::save(*this);
    } else {
        presets_notice = presets::key_taken;
    }
    platform.request_redraw(window_slot::main);
}

// Erasing from a fresh name, or erasing the only character, gives an empty text, which
// rename_selected ignores, so the old name stays.
void App::erase_preset_name_char() {
    if (!presets_selected || *presets_selected >= presets.size()) return;
    std::string name = presets_name_fresh ? std::string() : presets[*presets_selected].name;
    if (!name.empty()) {
        // Steps back over UTF-8 continuation bytes so that a whole character goes. For "né", bytes
        // 6E C3 A9, end starts at 2, A9 is a continuation byte, and C3 at 1 stops the loop;
        // erasing from 1 leaves "n".
        size_t end = name.size() - 1;
        while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
        name.erase(end);
    }
    rename_selected(*this, std::move(name));
}

namespace app_windows {

void presets_screen_event(App& app, Platform& platform, const Event& event) {
    // Drops a selection past the end first; the text branch below indexes the presets with it
    // unchecked.
    if (app.presets_selected && *app.presets_selected >= app.presets.size()) app.presets_selected.reset();
    if (event.kind == EventKind::Key && event.sub != 0 && event.key()) return key_event(app, platform, *event.key());
    if (event.kind == EventKind::Text && event.text()) {
        if (!app.presets_selected) return;
        const std::string base = app.presets_name_fresh ? std::string() : app.presets[*app.presets_selected].name;
        app.presets_name_fresh = false;
        rename_selected(app, base + *event.text());
        platform.request_redraw(window_slot::main);
        return;
    }
    const PointerPayload* p = event.pointer();
    if (!p) return;
    // The rectangles are worked out anew from the current buttons, so a hit index fits the meaning
    // press_button gives it in the present state.
    const std::vector<Rect> rects = row_rects(app, row_buttons(app).size());
    std::optional<size_t> hit;
    for (size_t i = 0; i < rects.size() && !hit; ++i)
        if (app_screens::rect_holds(rects[i], p->x, p->y)) hit = i;
    if (event.kind == EventKind::PointerMove) {
        platform.set_cursor(hit ? cursor_kind::pointing_hand : cursor_kind::arrow);
        if (hit != app.presets_hover) {
            app.presets_hover = hit;
            platform.request_redraw(window_slot::main);
        }
    } else if (event.kind == EventKind::PointerUp && event.sub == 0 && hit) {
        // Buttons act on release, and only for the one under the pointer at that moment.
        press_button(app, platform, *hit);
    }
}

}  // namespace app_windows
