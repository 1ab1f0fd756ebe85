// Window 0: every event goes to the capture overlay; the App carries out what
// it answers and keeps the recording options, the pointer shape and the
// microphone preview in step with it.
#include <algorithm>
#include <cmath>
#include <fmt/format.h>

#include "core/app/app.hpp"
#include "core/app/app_shots.hpp"
#include "core/app/app_text_action.hpp"
#include "core/app/app_windows.hpp"
#include "core/app/settings.hpp"
#include "core/base/num.hpp"
#include "core/codec/png.hpp"
#include "core/ui/overlay/layout.hpp"

namespace {

const char* phase_name(DragPhase phase) {
    switch (phase) {
        case DragPhase::Hover: return "Hover";
        case DragPhase::Pressing: return "Pressing";
        case DragPhase::Dragging: return "Dragging";
        case DragPhase::Moving: return "Moving";
        case DragPhase::Selected: return "Selected";
    }
    return "?";
}

const char* kind_name(CaptureKind kind) {
    switch (kind) {
        case CaptureKind::Image: return "Image";
        case CaptureKind::Scroll: return "Scroll";
        case CaptureKind::Video: return "Video";
        case CaptureKind::Gif: return "Gif";
    }
    return "?";
}

// `text` matters for images only: a text capture is taken as an image and differs just in what is
// done with it afterwards.
PresetKind shape_kind(CaptureKind kind, bool text) {
    switch (kind) {
        case CaptureKind::Image: return text ? PresetKind::Text : PresetKind::Picture;
        case CaptureKind::Scroll: return PresetKind::Scroll;
        case CaptureKind::Video: return PresetKind::Video;
        case CaptureKind::Gif: return PresetKind::Gif;
    }
    return PresetKind::Picture;
}

void log_press(Platform& platform, const OverlayState& ov, const PointerPayload& p) {
    const auto [found, id] = options_row::item_at(ov, p.x, p.y);
    const std::string hit = found ? std::to_string(id) : std::string("none");
    platform.log(fmt::format("overlay press {:.0f},{:.0f} hit {} phase {} kind {} sel {} marked {}", p.x, p.y, hit,
                             phase_name(ov.phase), kind_name(ov.kind), to_debug_text(ov.selection),
                             ov.note_has_marks()));
}

// The tests run from most to least specific. The options row comes first, so its items keep the
// pointing hand even where they lie over the selection.
CursorKind pointer_shape(const OverlayState& ov, float x, float y) {
    if (options_row::item_at(ov, x, y).first) return cursor_kind::pointing_hand;
    if (ov.phase == DragPhase::Moving) return cursor_kind::open_hand;
    if (ov.phase == DragPhase::Selected && ov.quick_tool == 255) {
        // Flooring keeps points just outside from slipping in: -0.5 becomes -1, where a plain cast
        // would give 0.
        const int64_t fx = num::floor_to<int32_t>(x), fy = num::floor_to<int32_t>(y);
        const Rect& s = ov.selection;
        // The right and bottom edges are exclusive: with x 100 and w 50, 149 is inside and 150 is
        // not. The sums are 64-bit because x + w may exceed the 32-bit range.
        const bool inside = fx >= s.x && fx < int64_t{s.x} + s.w && fy >= s.y && fy < int64_t{s.y} + s.h;
        return inside ? cursor_kind::open_hand : cursor_kind::crosshair;
    }
    return cursor_kind::crosshair;
}

// This destroys the overlay state, so whatever a caller still needs from it has to be read or
// moved out beforehand.
void close_overlay(App& app, Platform& platform) {
    app.overlay.reset();
    platform.show_window(window_slot::overlay, false);
}

void put_png(Platform& platform, const Image& image) {
    if (!platform.clipboard_put_image(png::encode(image), std::nullopt)) platform.log("clipboard: image put failed");
}

// Finishes a selection: remembers its area and shape, closes the overlay, then passes a picture on
// at once or starts an area capture for the other kinds. text_capture is left set on purpose,
// since capture_arrived reads and clears it.
void take_capture(App& app, Platform& platform, Rect rect, CaptureKind kind) {
    app.last_area = rect;
    // delayed_capture_pending is recorded in the shape here, before the line below clears it;
    // swapped, the shape would never show a countdown.
    app.last_capture_shape = CaptureShape{std::nullopt, app.delayed_capture_pending,
                                          shape_kind(kind, kind == CaptureKind::Image && app.text_capture)};
    app.delayed_capture_pending = false;
    // The state is moved out because close_overlay resets app.overlay, while the shot and its
    // marks are still needed to make the picture.
    OverlayState ov = std::move(*app.overlay);
    close_overlay(app, platform);
    if (kind == CaptureKind::Image) {
        std::optional<Image> picture;
        if (ov.note_has_marks()) picture = overlay::render_annotated_selection(ov);
        // Covers both a selection without marks and a rendering that gave nothing.
        if (!picture) picture = ov.shot.crop(rect);
        app_shots::capture_arrived(app, platform, std::move(*picture));
        return;
    }
    app.start_area_capture(platform, kind, rect);
}

void carry_out(App& app, Platform& platform, OverlayAction action) {
    switch (action.type) {
        case OverlayAction::Type::Nothing:
            break;
        case OverlayAction::Type::Redraw:
            platform.request_redraw(window_slot::overlay);
            break;
        case OverlayAction::Type::Delay:
            close_overlay(app, platform);
            app.timed_next_at.reset();
            // The flag has to survive until the delayed capture is taken, where take_capture
            // stores it as the shape's countdown.
            app.delayed_capture_pending = true;
            platform.schedule_capture(action.kind, action.ms);
            break;
        case OverlayAction::Type::Close:
            app.delayed_capture_pending = false;
            app.text_capture = false;
            close_overlay(app, platform);
            break;
        case OverlayAction::Type::Copy:
            // last_area is read from the overlay before close_overlay destroys it; the image lies
            // in the action and is still there afterwards.
            app.last_area = app.overlay->last_area;
            app.delayed_capture_pending = false;
            app.text_capture = false;
            close_overlay(app, platform);
            put_png(platform, action.image);
            break;
        case OverlayAction::Type::Capture:
            take_capture(app, platform, action.rect, action.kind);
            break;
    }
}

// Starts, switches or stops the microphone preview so that it runs exactly
// while a video area with the microphone on is selected.
void follow_mic_preview(App& app, Platform& platform) {
    // The outer optional says whether a preview should run, the inner one which device, with no
    // name being a valid choice. "Run without a named device" therefore differs from "do not run",
    // and one comparison covers starting, switching and stopping.
    std::optional<std::optional<std::string>> wanted;
    if (app.overlay && app.overlay->phase == DragPhase::Selected && app.overlay->kind == CaptureKind::Video &&
        app.overlay->rec.mic)
        wanted = app.overlay->rec.mic_device;
    if (wanted == app.mic_preview_device) return;
    // When the device changes, both calls run: the old preview is stopped before the new one
    // starts.
    if (app.mic_preview_device) platform.set_mic_preview(false, std::nullopt);
    if (wanted) platform.set_mic_preview(true, *wanted);
    app.mic_preview_device = std::move(wanted);
}

int32_t level_steps(float level) {
    // NaN is caught first because clamp would let it through, and converting it to an integer is
    // undefined. The result runs from 0 to 20: 0.52 gives 10 and 0.56 gives 11.
    const float clamped = std::isnan(level) ? 0.0f : std::clamp(level, 0.0f, 1.0f);
    return static_cast<int32_t>(clamped * 20.0f);
}

// Redraws only when the level appears, disappears or moves to another step, so 0.51 to 0.53 draws
// nothing new. Needs an open overlay.
void follow_level(App& app, Platform& platform) {
    OverlayState& ov = *app.overlay;
    const std::optional<float> level = app.mic_preview_device ? platform.mic_preview_level() : std::nullopt;
    // The first test makes the second one valid: by then either both levels are there or neither
    // is.
    const bool differs = level.has_value() != ov.mic_level.has_value() ||
                         (level && level_steps(*level) != level_steps(*ov.mic_level));
    if (differs) platform.request_redraw(window_slot::overlay);
    ov.mic_level = level;
}

}  // namespace

namespace app_windows {

// The press is logged before the overlay handles it, so the log shows the phase and selection it
// met. The pointer shape is set between handling and carry_out, while the overlay surely still
// exists; after carry_out it may be closed, hence the checks below.
void overlay_event(App& app, Platform& platform, const Event& event) {
    if (!app.overlay) return;
    if (event.kind == EventKind::PointerDown)
        if (const PointerPayload* p = event.pointer()) log_press(platform, *app.overlay, *p);

    OverlayAction action = overlay::handle_event(*app.overlay, event, app.now);

    if (event.kind == EventKind::PointerMove)
        if (const PointerPayload* p = event.pointer()) platform.set_cursor(pointer_shape(*app.overlay, p->x, p->y));

    carry_out(app, platform, std::move(action));

    // Pointer moves are left out so that dragging does not write the settings over and over; a
    // change made meanwhile is saved with the next event of another kind that leaves the overlay
    // open.
    if (app.overlay && event.kind != EventKind::PointerMove && app.overlay->rec != app.rec_options) {
        app.rec_options = app.overlay->rec;
        settings::save(app);
    }
    // This also runs when the overlay has just closed: nothing is wanted then, and a running
    // preview is stopped.
    follow_mic_preview(app, platform);
    if (app.overlay) follow_level(app, platform);
}

}  // namespace app_windows

namespace app_shots {

void capture_arrived(App& app, Platform& platform, Image picture) {
    // The flag is taken and cleared before the picture is kept, so it applies to this capture
    // alone. The text action then runs only if an editor is open afterwards.
    const bool text = app.text_capture;
    app.text_capture = false;
    keep_picture(app, platform, std::move(picture));
    if (text && app.editor) ocr::run_text_action(app, platform, TextAction::CopyText, true);
}

}  // namespace app_shots
