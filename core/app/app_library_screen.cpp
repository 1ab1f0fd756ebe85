// The library screen of window 2: the Undo of the "Deleted" banner, and the
// actions that the library view answers.
#include <algorithm>

#include "core/app/app.hpp"
#include "core/app/app_library_folder.hpp"
#include "core/app/app_screen_geometry.hpp"
#include "core/app/app_windows.hpp"
#include "core/app/items_load.hpp"
#include "core/app/settings.hpp"
#include "core/base/file_io.hpp"
#include "core/base/picture_limits.hpp"
#include "core/codec/png.hpp"
#include "core/ui/library_input.hpp"

namespace {

// Gives a pointer into library.items, so it holds only until that vector changes; null when no
// item has the id.
const LibraryItem* find_item(const Library& library, uint64_t id) {
    const auto it = std::find_if(library.items.begin(), library.items.end(),
                                 [&](const LibraryItem& item) { return item.id == id; });
    return it == library.items.end() ? nullptr : &*it;
}

void copy_item(App& app, Platform& platform, uint64_t id) {
    const LibraryItem* item = find_item(app.library, id);
    if (!item) return;
    const std::string file = library::join_path(app.library.folder, item->name);
    // The file may be anyone's: no bigger than a picture file can be (a pipe
    // in its place is refused by the reader).
    const std::optional<std::string> bytes =
        file_io::read_text(library::thumbnail_path(app.library.folder, *item), picture_limits::kMaxFileBytes);
    if (bytes) {
        // The span only views the bytes read above, so `bytes` has to stay alive until the
        // clipboard call has returned.
        const auto span = std::span(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size());
        // The same bytes go out when they are a picture at all.
        if (png::decode(span) && !platform.clipboard_put_image(span, file))
            platform.log("clipboard: image put failed");
    }
    app.set_toast(window_slot::main, "Copied");
    platform.request_redraw(window_slot::main);
}

// The purge comes first because after the new delete it could also reach the item that Undo may
// still have to bring back. The caches are cleared and the scroll clamped once the list is
// shorter.
void delete_item(App& app, Platform& platform, uint64_t id) {
    library::purge_deleted(app.library);
    library::delete_item(app.library, id);
    library::forget_item(app, id);
    library_view::clamp_scroll(app.library_view, app.library);
    app.set_toast(window_slot::main, "Deleted", true);
    platform.request_redraw(window_slot::main);
}

// The item menu offers "Trim" only for a selection known to be long enough;
// finding a recording's length reads its file, so it is done once per
// selection.
void refresh_trim_cache(App& app, Platform& platform) {
    LibraryViewState& view = app.library_view;
    const std::optional<uint64_t> selected = view.selected;
    // trim_ok is 0 for no, 1 for yes and 2 for "nothing selected". With item 7 selected, trim_id 7
    // and trim_ok 1, the answer still stands and the file is not read; selecting 9 fails the id
    // test and asks trim_bounds again. Without a selection the state is settled once trim_ok is 2.
    if (selected ? view.trim_ok != 2 && view.trim_id == *selected : view.trim_ok == 2) return;
    view.trim_id = selected.value_or(0);
    view.trim_ok = selected ? (app_video::trim_bounds(app, platform, *selected) ? 1 : 0) : 2;
    platform.request_redraw(window_slot::main);
}

void carry_out(App& app, Platform& platform, LibraryAction action, uint64_t id) {
    switch (action) {
        case LibraryAction::Nothing:
            break;
        case LibraryAction::Redraw:
            platform.request_redraw(window_slot::main);
            break;
        case LibraryAction::Open:
            items_file::load(app, platform, id);
            break;
        case LibraryAction::Copy:
            copy_item(app, platform, id);
            break;
        case LibraryAction::Delete:
            // An id that is no longer listed must stop here: delete_item would still purge the
            // earlier deletion and announce "Deleted".
            if (find_item(app.library, id)) delete_item(app, platform, id);
            break;
        case LibraryAction::DragOut:
            if (const auto path = library::item_path(app.library, id)) platform.drag_file_out({*path});
            break;
        case LibraryAction::ShowInFolder:
            if (const auto path = library::item_path(app.library, id)) platform.reveal_in_finder(*path);
            break;
        case LibraryAction::Trim:
            // The list is asked first, so open_video is not called for an id that is gone; both
            // failures end in the same toast.
            if (!find_item(app.library, id) || !app_video::open_video(app, platform, id)) {
                app.set_toast(window_slot::main, "This recording could not be opened");
                platform.request_redraw(window_slot::main);
            }
            break;
        case LibraryAction::ToggleStar:
            library::toggle_star(app.library, id);
            platform.request_redraw(window_slot::main);
            break;
        case LibraryAction::SaveTags: {
            // The draft is taken out and the edit closed before set_tags runs, so editing ends
            // even when set_tags returns false and no toast follows.
            const std::string text = std::exchange(app.library_view.tag_text, std::string());
            app.library_view.tag_edit.reset();
            if (library::set_tags(app.library, id, text)) app.set_toast(window_slot::main, "Tags saved");
            platform.request_redraw(window_slot::main);
            break;
        }
        case LibraryAction::TimerButton:
            // One button does two things: it stops a running series and stays on this screen, or,
            // when none runs, opens the timed shots screen at stage 0.
            if (app.timed_running) {
                app.timed_mode = std::monostate{};
                app.timed_stage = 0;
                app.timed_running = false;
            } else {
                app.timed_stage = 0;
                app.timed_hover.reset();
                app.main_screen = MainScreen::TimedShots;
                platform.show_window(window_slot::main, true);
            }
            platform.request_redraw(window_slot::main);
            break;
        case LibraryAction::SortChanged:
            // The view already holds the new order by now; it is copied to the preferences because
            // those are what outlives the view's state.
            app.lib_prefs.sort = app.library_view.sort;
            settings::save(app);
            platform.request_redraw(window_slot::main);
            break;
    }
}

}  // namespace

namespace app_windows {

// Handles a press on the banner's button itself and gives the rest to the library view. The view
// answers with an action and an item id, which carry_out performs after the pointer shape and the
// Trim answer are up to date.
void library_screen_event(App& app, Platform& platform, const Event& event) {
    if (event.kind == EventKind::PointerDown && event.sub == 0 && event.pointer()) {
        const PointerPayload& p = *event.pointer();
        const auto banner = app_screens::banner_of(app, window_slot::main);
        if (banner && banner->button && app_screens::rect_holds(*banner->button, p.x, p.y)) {
            app.toast.reset();
            // The toast goes either way, but the selection moves only when an item really came
            // back.
            if (const auto restored = library::undo_delete(app.library)) app.library_view.selected = *restored;
            platform.request_redraw(window_slot::main);
            // Returning here keeps the press from also reaching whatever the view has under the
            // banner.
            return;
        }
    }

    LibraryViewState& view = app.library_view;
    // The view reads the timer state and the wall clock from its own copies, so both are refreshed
    // before it handles the event.
    view.timed_running = app.timed_running;
    // A clock before the epoch counts as 0; cast directly, -1 would become the largest unsigned
    // value.
    view.now_ms = static_cast<uint64_t>(std::max<int64_t>(0, app.wall_clock_ms()));
    const auto [action, id] = library_view::handle_event(view, app.library, event, app.now);
    if (event.kind == EventKind::PointerMove) {
        // Hover ids from 1000 up count as cells: 1000 gives the pointing hand, 999 keeps the
        // arrow.
        const bool over_cell = view.tip.hovered && *view.tip.hovered >= 1000;
        platform.set_cursor(over_cell ? cursor_kind::pointing_hand : cursor_kind::arrow);
    }
    // This runs after handle_event, which is given the view and may change its selection; any
    // earlier, the Trim answer would belong to the previous one.
    refresh_trim_cache(app, platform);
    carry_out(app, platform, action, id);
}

}  // namespace app_windows
