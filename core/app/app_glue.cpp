// Small App operations that tie the windows to the rest of the core: closing
// windows, starting an area capture, storing picture edits and the actions on
// an open video.
#include <algorithm>

#include "core/app/app.hpp"
#include "core/app/app_library_folder.hpp"
#include "core/app/share_start.hpp"
#include "core/base/text.hpp"
#include "core/codec/png.hpp"
#include "core/editor/items_file.hpp"
#include "core/editor/render_picture.hpp"

// Closes the windows, starts captures, stores picture edits and acts on the open video.
// close_editor saves pending edits before it lets go of a video or picture, and keeps the window
// open when that fails. save_picture_edits returns the stored item's path, and an empty result is
// how its callers learn of a failure. run_editor_action serves the open video, and close_editor
// uses its code 3 to drop that video. start_area_capture shares no state with these; it hands the
// area to the platform and prepares the recording bar.
void App::close_window(Platform& platform, uint8_t slot) {
    if (slot == window_slot::editor) {
        close_editor(platform);
    } else if (slot == window_slot::main) {
        // The window is only hidden, so the screen is set back for the next time it is shown.
        main_screen = MainScreen::Library;
        platform.show_window(window_slot::main, false);
    } else {
        platform.show_window(slot, false);
    }
}

void App::close_editor(Platform& platform) {
    if (video) {
        if (clip_job) return;  // the running job keeps the window open
        if (video->has_changes()) {
            // The save closes the window when it ends; a save that cannot
            // start keeps the edits and the window.
            if (app_video::save_edits(*this, platform, after_action::close)) return;
            // Asked again because save_edits had the whole App and may have changed or closed the
            // video.
            if (video && video->has_changes()) {
                // Keeps a failure notice that is already up from being set a second time.
                if (!toast || toast->text != "Could not save") app_video::notify_could_not_save(*this);
                platform.request_redraw(window_slot::editor);
                update_timers(platform);
                return;
            }
        }
        run_editor_action(platform, 3);
    }
    // An open text edit counts as unsaved even when changed is not set, because the save is what
    // finishes it.
    if (editor) {
        // Edits that could not be written stay open in the window.
        if ((editor->changed || editor->text_edit) && !save_picture_edits(platform)) {
            set_toast(window_slot::editor, "Could not save");
            platform.request_redraw(window_slot::editor);
            update_timers(platform);
            return;
        }
        editor.reset();
    }
    platform.show_window(window_slot::editor, false);
    // The save above may have renewed a card of the library.
    platform.request_redraw(window_slot::main);
}

void App::start_area_capture(Platform& platform, CaptureKind kind, Rect area) {
    pending_recording = PendingRecording{kind, area};
    // Still pictures need no recording state and no bar, so they end here.
    if (kind != CaptureKind::Video && kind != CaptureKind::Gif) {
        platform.begin_area_capture(kind, area);
        return;
    }
    // The options go to the platform before the capture begins, so they are in place when it
    // starts.
    platform.store_rec_options(rec_options);
    platform.begin_area_capture(kind, area);
    recording = true;
    discard_recording = false;
    // Clears what the previous recording left in the bar before it is shown.
    rec_bar.elapsed_ms = 0;
    rec_bar.paused = false;
    rec_bar.pressed.reset();
    rec_bar.tip = HoverTip{};
    rec_bar.mic = kind == CaptureKind::Video && rec_options.mic ? 0 : 2;  // a GIF has no microphone button
    rec_bar.camera = rec_options.webcam ? 1 : 2;
    rec_bar.key = registered_recording_keys[1];
    platform.show_window(window_slot::recording_bar, true);
    platform.request_redraw(window_slot::recording_bar);
}

std::optional<std::string> App::save_picture_edits(Platform& platform) {
    if (!editor) return std::nullopt;
    EditorState& ed = *editor;
    // Must come before rendering, or text still being typed would be missing from the picture.
    editor::finish_text_edit(ed);

    const Image finished = effects::render_picture(ed);
    const std::vector<uint8_t> png_bytes = png::encode(finished);

    uint64_t id = 0;
    // An item whose path can no longer be found is not updated; the picture is added as a new item
    // instead.
    if (ed.in_library && library::item_path(library, ed.item_id)) {
        // The picture without its marks and the marks themselves are stored along with the
        // finished one, so the marks stay separate from the pixels.
        const std::vector<uint8_t> base_png = png::encode(ed.doc.image);
        const std::string items_text = items_file::write(ed.doc);
        if (!library::store_edited_picture(library, ed.item_id, png_bytes, finished.width, finished.height, base_png,
                                           items_text))
            return std::nullopt;
        id = ed.item_id;
    } else {
        // The next save stores the base picture and the marks too.
        const auto added = library::add_picture(library, png_bytes, finished.width, finished.height, "",
                                                static_cast<uint64_t>(wall_clock_ms()));
        if (!added) return std::nullopt;
        id = *added;
    }

    // Reached only after a successful store. The failures above return earlier and leave changed
    // set, so the edits still count as unsaved. From now on, further saves update this item.
    ed.in_library = true;
    ed.item_id = id;
    ed.changed = false;
    library::forget_item(*this, id);
    platform.request_redraw(window_slot::main);
    return library::item_path(library, id);
}

void App::run_editor_action(Platform& platform, uint8_t code) {
    if (!video) return;
    // Path and id are copied because codes 0 and 3 destroy the video before the id is used.
    const std::string path = video->path;
    const uint64_t id = video->item_id;

    // Already repaints and updates the timers, so code 1 returns afterwards instead of reaching
    // the same calls at the end.
    const auto toast_in_editor = [&](std::string text) {
        set_toast(window_slot::editor, std::move(text));
        platform.request_redraw(window_slot::editor);
        update_timers(platform);
    };

    switch (code) {
        case 1:
            platform.clipboard_put_files({path});
            toast_in_editor("Copied");
            return;
        case 2: {
            const auto it = std::find_if(library.items.begin(), library.items.end(),
                                         [&](const LibraryItem& item) { return item.id == id; });
            // An item that has left the library is not shared; only the repaint and the timers
            // follow.
            if (it == library.items.end()) break;
            const std::string file = library::join_path(library.folder, it->name);
            std::optional<std::string> poster;
            // Only videos and GIFs get a thumbnail as poster; for other kinds it stays empty.
            if (it->kind == ItemKind::Video || it->kind == ItemKind::Gif)
                poster = library::thumbnail_path(library.folder, *it);
            share::start(*this, platform, file, std::move(poster));
            break;
        }
        // Both codes drop the video and hide the window without saving, so pending edits must be
        // dealt with before. Code 0 then also opens the library with the item selected.
        case 0:
        case 3:
            video.reset();
            platform.show_window(window_slot::editor, false);
            if (code == 0) {
                library_view.selected = id;
                main_screen = MainScreen::Library;
                library::check_files(*this, platform, std::nullopt);
                platform.show_window(window_slot::main, true);
                platform.request_redraw(window_slot::main);
            }
            break;
        default:
            break;
    }
    platform.request_redraw(window_slot::editor);
    update_timers(platform);
}
