/*
 * Carries a capture from the frozen screen to the library, the clipboard and the editor.
 * begin_capture hands the picture to a timed shot that is due, or else builds the overlay around
 * it. A fixed timed shot ends in keep_picture, which stores, copies and, unless only a copy is
 * wanted, opens the editor; an interval shot goes into the library alone. keep_recording does the
 * like for movies and can fall back to the default folder. All of them work on the shared App
 * state, and app.now is refreshed before deadlines or toast times are reckoned from it.
 */
#include "core/app/app_shots.hpp"

#include <algorithm>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "core/app/app.hpp"
#include "core/app/app_library_folder.hpp"
#include "core/app/app_setup_flow.hpp"
#include "core/base/num.hpp"
#include "core/codec/png.hpp"
#include "core/editor/editor.hpp"
#include "core/platform/event.hpp"
#include "core/platform/platform.hpp"

namespace fs = std::filesystem;

namespace app_shots {

namespace {

// The open video leaves the editor window for the picture: its running job
// and any unsaved edits are brought to an end first, so nothing is lost.
void finish_open_video(App& app, Platform& platform) {
    (void)app_video::run_job_slice(app, platform);
    app.video.reset();
}

// Plans the platform's next capture of an interval series.
void plan_interval(App& app, Platform& platform, const TimedInterval& series) {
    // Deadlines count from the start of the series, so late shots don't add up to a drift. With
    // start 1000, interval 5000 and index 3 the shot is due at 16000; at 14000 the delay is 2000.
    // A deadline already reached gives a delay of 1, which also keeps the unsigned subtraction
    // from wrapping.
    const uint64_t due = series.start + series.next_index * series.interval;
    const uint64_t delay = due > app.now ? due - app.now : 1;
    app.timed_next_at = app.now + delay;
    // The platform takes 32 bits, so a longer delay is cut to the largest value, while
    // timed_next_at keeps the full deadline.
    platform.schedule_capture(CaptureKind::Image,
                              static_cast<uint32_t>(std::min<uint64_t>(delay, std::numeric_limits<uint32_t>::max())));
}

// Start of a `size`-long span centred on `centre`, kept inside 0..screen.
int32_t span_start(int64_t centre, int64_t size, int64_t screen) {
    // Needs size <= screen, or the clamp's bounds would be reversed; the caller limits the size
    // first. On a 1920 wide screen, a span of 800 centred on 1800 would start at 1400 and is moved
    // back to 1120.
    return static_cast<int32_t>(std::clamp<int64_t>(centre - size / 2, 0, screen - size));
}

// The deadline is cleared first: a fixed shot happens once, and a series sets a new one through
// plan_interval at the end.
void take_timed_shot(App& app, Platform& platform, Image& screen) {
    app.timed_next_at.reset();
    const std::optional<ScreenPoint> pointer = platform.mouse_position();
    if (const auto* fixed = std::get_if<TimedFixed>(&app.timed_mode)) {
        // Copied before the mode is reset, since assigning monostate destroys the TimedFixed that
        // `fixed` points to.
        const TimedFixed size = *fixed;
        app.timed_mode = std::monostate{};
        const int64_t sw = screen.width, sh = screen.height;
        const int64_t w = std::clamp<int64_t>(size.width, 0, sw), h = std::clamp<int64_t>(size.height, 0, sh);
        // Without a pointer position the area is centred on the screen.
        const int64_t cx = pointer ? pointer->x : sw / 2, cy = pointer ? pointer->y : sh / 2;
        const Rect area{span_start(cx, w, sw), span_start(cy, h, sh), static_cast<int32_t>(w), static_cast<int32_t>(h)};
        keep_picture(app, platform, screen.crop(area));
    } else if (auto* series = std::get_if<TimedInterval>(&app.timed_mode)) {
        const uint64_t due = series->start + series->next_index * series->interval;
        // A capture that came early, before the deadline itself, stores nothing here and is only
        // planned again for the time that remains.
        if (app.now >= due) {
            // Skips shots that were missed instead of catching up on them. With start 0, interval
            // 1000 and index 2, a capture at 4300 sets the index to 4; the next one is then 5, due
            // at 5000, so the new delay is 700. The division needs an interval above zero.
            series->next_index = (app.now - series->start) / series->interval;
            const auto added = library::add_picture(app.library, png::encode(screen), screen.width, screen.height, "",
                                                    static_cast<uint64_t>(app.wall_clock_ms()));
            if (added) {
                library_view::clamp_scroll(app.library_view, app.library);
                platform.request_redraw(window_slot::main);
            }
            // Moves on even when the library refused the picture, so a failed shot is not tried
            // again at once.
            series->next_index += 1;
            series->taken += 1;
        }
        plan_interval(app, platform, *series);
    }
}

}  // namespace

// Takes the picture and the window list by value and moves from both, so the screen is not copied
// on its way into the overlay.
void begin_capture(App& app, Platform& platform, CaptureKind kind, Image screen, std::vector<ScreenWindow> windows) {
    app.now = platform.now_ms();
    // With the deadline at 10000, a capture at 9760 counts as the timed one, while one at 9700 is
    // an ordinary capture and opens the overlay.
    if (app.timed_next_at && app.now + 250 >= *app.timed_next_at) {
        // A timed capture fires up to 250 ms before its deadline.
        take_timed_shot(app, platform, screen);
        // An overlay that was open before the timed shot stays in view; otherwise its window is
        // hidden.
        platform.show_window(window_slot::overlay, app.overlay.has_value());
        return;
    }
    // An ordinary capture doesn't end a running series: its next shot is planned again from the
    // present time, with the index unchanged.
    if (const auto* series = std::get_if<TimedInterval>(&app.timed_mode)) plan_interval(app, platform, *series);

    // Taking a capture is what completes the TryIt step. The screen is tested again afterwards
    // because next_step may have left the setup, and then the main window is not hidden here.
    if (app.main_screen == MainScreen::Setup && app.setup) {
        if (const SetupStep* step = app.setup->current(); step && step->kind == SetupStepKind::TryIt)
            app_setup::next_step(app, platform);
        // The setup must not cover the overlay.
        if (app.main_screen == MainScreen::Setup) platform.show_window(window_slot::main, false);
    }

    OverlayState overlay;
    overlay.kind = kind;
    overlay.rec = app.rec_options;
    if (kind != CaptureKind::Image) overlay.mic_names = platform.microphone_names();
    overlay.last_area = app.last_area;
    overlay.quick_tools = app.lib_prefs.quick;
    // A point outside the picture, so nothing counts as pointed at until a real position arrives.
    overlay.pointer = Point{-1.0f, -1.0f};
    overlay.phase = DragPhase::Hover;
    overlay.windows.reserve(windows.size());
    for (ScreenWindow& w : windows) overlay.windows.push_back(OverlayWindow{std::move(w.name), w.rect});
    overlay.shot = std::move(screen);
    // The new state has not seen the window's size, so the last one on record is replayed as a
    // resize event. A width of 0 means that none is known yet.
    const WindowSize& win = app.windows[window_slot::overlay];
    if (win.width != 0)
        (void)overlay::handle_event(overlay, Event::resize(window_slot::overlay, win.width, win.height, win.scale),
                                    app.now);
    app.overlay = std::move(overlay);
    platform.show_window(window_slot::overlay, true);
    platform.request_redraw(window_slot::overlay);
    app.update_timers(platform);
}

// The picture is encoded once, and the same bytes serve the library and the clipboard. A library
// failure doesn't stop the copy: the clipboard then gets the image without a file path.
void keep_picture(App& app, Platform& platform, Image picture) {
    app.now = platform.now_ms();
    const std::vector<uint8_t> png_bytes = png::encode(picture);
    const auto added = library::add_picture(app.library, png_bytes, picture.width, picture.height, "",
                                            static_cast<uint64_t>(app.wall_clock_ms()));
    const std::optional<std::string> path = added ? library::item_path(app.library, *added) : std::nullopt;
    if (!platform.clipboard_put_image(png_bytes, path)) platform.log("clipboard: image put failed");
    // The picture's file is whole but the library's list may not name it
    // (the next start lists it from the file): that is no save either.
    const bool listed = added && !app.library.index_unsaved;
    if (added && !listed) platform.log(fmt::format("library: index not written: {}", *app.library.index_unsaved));
    if (added) {
        // The library may be on the screen behind the editor: it shows the new card at once.
        library_view::clamp_scroll(app.library_view, app.library);
        platform.request_redraw(window_slot::main);
    }

    // Holds for one picture: the flag is cleared here and the editor stays as it was.
    if (app.copy_only) {
        app.copy_only = false;
        app.update_timers(platform);
        return;
    }
    EditDocument doc;
    // The picture is moved away here, so encoding and reading its size must come before this line.
    doc.image = std::move(picture);
    // A picture the library refused is still opened, marked as belonging to no item and with 0 as
    // a placeholder id.
    const bool opened = open_editor(app, platform, std::move(doc), added.has_value(), added ? *added : 0);
    app.set_toast(window_slot::editor, listed && opened ? "Copied" : "Could not save");
    app.update_timers(platform);
}

namespace {

// The recording's thumbnail beside it, with the movie's length.
void write_recording_thumbnail(App& app, Platform& platform, uint64_t id, const std::vector<uint8_t>& thumb,
                               uint32_t width, uint32_t height) {
    // Stays 0 when the item has no path or the platform can't tell the movie's length; the
    // thumbnail is written all the same.
    uint32_t duration = 0;
    if (const auto item_file = library::item_path(app.library, id))
        duration = platform.video_duration_ms(*item_file).value_or(0);
    (void)library::write_thumbnail(app.library, id, thumb, width, height, duration);
}

}  // namespace

// set_toast must come first, as the next line changes the toast it made. The end is reckoned from
// app.now, so callers refresh that beforehand: at 12000 the toast lasts until 17000.
void tell_long(App& app, uint8_t window, std::string text) {
    app.set_toast(window, std::move(text));
    app.toast->expires_at = app.now + 5000;
}

// The thumbnail and the size are taken at the top because first_frame is moved into the video
// editor later. The recording state is ended before anything that can fail, so the bar is gone on
// every path.
void keep_recording(App& app, Platform& platform, const std::string& path, Image first_frame) {
    const std::vector<uint8_t> thumb = png::encode(library::scale_thumbnail(first_frame, 480, 360));
    const uint32_t width = first_frame.width, height = first_frame.height;

    app.now = platform.now_ms();
    if (app.recording) {
        app.recording = false;
        platform.show_window(window_slot::recording_bar, false);
    }
    app.rec_bar.mic_notice = 0;
    // Clearing the flag keeps the request from reaching the next recording. The error code form of
    // remove doesn't throw when the file can't be deleted.
    if (app.discard_recording) {
        app.discard_recording = false;
        std::error_code ec;
        fs::remove(fs::path(path), ec);
        return;
    }

    auto added = library::add_recording(app.library, path, thumb, width, height,
                                        static_cast<uint64_t>(app.wall_clock_ms()));
    bool fell_back = false;
    const std::string default_folder = library::library_folder(app.support_dir.string(), std::nullopt);
    // A second try makes sense only if the failed folder was a custom one and the library isn't
    // already in the default folder, as it is after an earlier fallback.
    if (!added && app.custom_folder && fs::path(app.library.folder) != fs::path(default_folder)) {
        // The custom folder is unusable for this run; settings.txt keeps it.
        fell_back = true;
        std::error_code ec;
        fs::create_directories(fs::path(default_folder), ec);
        // load_index replaces the whole library object, so the offset is saved and put back before
        // the recording is added.
        const int32_t offset = app.library.utc_offset_minutes;
        app.library = library::load_index(default_folder);
        app.library.utc_offset_minutes = offset;
        // Thumbnails, cached sizes, selection and scroll belong to the library just replaced, and
        // its item ids could stand for other items in the new one.
        app.library_thumbs = ThumbnailCache{{}, 256};
        app.library_view.size_cache.clear();
        app.library_view.selected.reset();
        app.library_view.scroll = 0;
        added = library::add_recording(app.library, path, thumb, width, height,
                                       static_cast<uint64_t>(app.wall_clock_ms()));
    }

    // The shared end for a recording that was not stored and for one that was stored but didn't
    // open: the user lands in the library with a toast on the main window.
    const auto failure_end = [&] {
        app.main_screen = MainScreen::Library;
        library::check_files(app, platform, std::nullopt);
        platform.show_window(window_slot::main, true);
        platform.request_redraw(window_slot::main);
        app.set_toast(window_slot::main, "This recording could not be opened");
        app.update_timers(platform);
    };
    if (!added) return failure_end();

    const uint64_t id = *added;
    write_recording_thumbnail(app, platform, id, thumb, width, height);
    app.library_view.selected = id;
    app.library_view.scroll = 0;

    if (!app_video::open_video(app, platform, id, std::move(first_frame))) return failure_end();

    if (fell_back) {
        app.now = platform.now_ms();
        uint8_t window = window_slot::editor;
        // When no video is held after the opening, the editor window can't carry the notice, so
        // the library is shown and the main window carries it.
        if (!app.video) {
            if (app.recording) {
                app.recording = false;
                platform.show_window(window_slot::recording_bar, false);
            }
            app.rec_bar.mic_notice = 0;
            app.main_screen = MainScreen::Library;
            library::check_files(app, platform, std::nullopt);
            platform.show_window(window_slot::main, true);
            platform.request_redraw(window_slot::main);
            window = window_slot::main;
        }
        app.set_toast(window, "Save folder not available. Saved in the Vorlanta folder.", true);
        app.update_timers(platform);
        platform.request_redraw(window);
    }
    // Runs after a fallback too, since the default folder's index can also fail to be written.
    if (app.library.index_unsaved) {
        // The movie is in the library folder, and the next start lists it,
        // but the library's list does not name it yet.
        platform.log(fmt::format("library: index not written: {}", *app.library.index_unsaved));
        app.set_toast(app.video ? window_slot::editor : window_slot::main, "Could not save");
    }
    app.update_timers(platform);
}

// Ends the recording as keep_recording does, but adds nothing to the library and deletes no file.
// The discard flag is cleared so that it can't apply to the next recording.
void keep_recording_in_pieces(App& app, Platform& platform) {
    app.now = platform.now_ms();
    if (app.recording) {
        app.recording = false;
        platform.show_window(window_slot::recording_bar, false);
    }
    app.rec_bar.mic_notice = 0;
    app.discard_recording = false;
    app.main_screen = MainScreen::Library;
    library::check_files(app, platform, std::nullopt);
    platform.show_window(window_slot::main, true);
    platform.request_redraw(window_slot::main);
    tell_long(app, window_slot::main, "The disk is full. The recording is kept and is finished at the next start.");
    app.update_timers(platform);
}

// Unlike keep_recording, this tries no other folder and opens no editor; the caller learns of a
// refusal from the result. The thumbnail comes second because it needs the new item's id.
bool add_recovered_recording(App& app, Platform& platform, const std::string& path, const Image& first_frame) {
    app.now = platform.now_ms();
    const std::vector<uint8_t> thumb = png::encode(library::scale_thumbnail(first_frame, 480, 360));
    const auto added = library::add_recording(app.library, path, thumb, first_frame.width, first_frame.height,
                                              static_cast<uint64_t>(app.wall_clock_ms()));
    if (!added) {
        platform.log(fmt::format("recovered recording {}: {}", path, added.error()));
        return false;
    }
    write_recording_thumbnail(app, platform, *added, thumb, first_frame.width, first_frame.height);
    return true;
}

// The cached entry for this id is dropped after the file is written, so the redraw can't go on
// using the old one. Width and height passed on are those of the full frame, not of the scaled
// thumbnail.
void restore_thumbnail(App& app, Platform& platform, uint64_t id, const Image& first_frame) {
    const std::vector<uint8_t> thumb = png::encode(library::scale_thumbnail(first_frame, 480, 360));
    write_recording_thumbnail(app, platform, id, thumb, first_frame.width, first_frame.height);
    std::erase_if(app.library_thumbs.entries, [id](const ThumbEntry& e) { return e.id == id; });
    platform.request_redraw(window_slot::main);
}

// A count of 0 shows nothing, so callers need no check of their own. The clock is read before
// tell_long, which reckons the toast's end from it.
void tell_recovered(App& app, Platform& platform, size_t count) {
    if (count == 0) return;
    app.now = platform.now_ms();
    tell_long(app, window_slot::main,
              count == 1 ? "A recording cut off when Vorlanta last ended was recovered into the library."
                         : "Recordings cut off when Vorlanta last ended were recovered into the library.");
    platform.request_redraw(window_slot::main);
    app.update_timers(platform);
}

// What is open is dealt with before any new state is built, so a refusal leaves the old editor
// untouched. The save is tried only when there are changes or a text is still being edited.
bool open_editor(App& app, Platform& platform, EditDocument doc, bool in_library, uint64_t id) {
    if (app.video) {
        finish_open_video(app, platform);
    } else if (app.editor && (app.editor->changed || app.editor->text_edit) && !app.save_picture_edits(platform)) {
        // Edits that could not be written keep the window; the new picture
        // is in the library already.
        app.set_toast(window_slot::editor, "Could not save");
        platform.request_redraw(window_slot::editor);
        app.update_timers(platform);
        return false;
    }

    // Built apart and moved into app.editor once filled, replacing the former picture's state as a
    // whole.
    EditorState s;
    s.doc = std::move(doc);
    s.saved_looks = app.editor_prefs.favorites;
    s.tool_styles = app.editor_prefs.styles;
    s.border_on_copy = app.frame;
    s.picked_color = app.picked_color;
    // A save format set as the default wins over the one in the editor's preferences.
    s.save_format = app.save_default.value_or(app.editor_prefs.save_format);
    s.strip_open = !app.library.items.empty();
    s.text_button = platform.text_recognition_available();
    const WindowSize& win = app.windows[window_slot::editor];
    s.top = num::units(40, win.scale);
    s.in_library = in_library;
    s.item_id = id;
    editor::select_tool(s, Tool::Arrow);
    app.editor = std::move(s);
    // As with the overlay, the recorded window size is replayed to the new state, unless none is
    // known yet.
    if (win.width != 0)
        editor::handle_event(*app.editor, Event::resize(window_slot::editor, win.width, win.height, win.scale),
                             platform.now_ms());
    platform.show_window(window_slot::editor, true);
    platform.request_redraw(window_slot::editor);

    // The last setup step stays in view beside the editor.
    if (app.setup && app.main_screen == MainScreen::Setup) {
        // begin_capture hides the main window while the setup is on, so it is brought back here
        // once the setup has reached its Done step.
        if (const SetupStep* step = app.setup->current(); step && step->kind == SetupStepKind::Done) {
            platform.show_window(window_slot::main, true);
            platform.request_redraw(window_slot::main);
        }
    }
    return true;
}

}  // namespace app_shots
