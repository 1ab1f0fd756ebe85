// Window 1 while a video is open: job ticks, the join picker, dropped movies
// and pictures, playback on the timer, and the view's action codes.
#include <algorithm>
#include <cmath>

#include "core/app/app.hpp"
#include "core/app/app_clips.hpp"
#include "core/app/app_video.hpp"
#include "core/app/settings.hpp"
#include "core/base/file_io.hpp"
#include "core/base/picture_limits.hpp"
#include "core/base/num.hpp"
#include "core/codec/jpeg_decode.hpp"
#include "core/codec/png.hpp"
#include "core/library/lib_files.hpp"
#include "core/ui/video_view.hpp"
#include "core/widgets/widgets.hpp"

namespace app_video {

namespace {

// The right and bottom edges lie outside: a rect at x 10 with width 5 holds 10 to 14. The sums run
// in 64 bits, so a rect close to INT32_MAX cannot overflow.
bool inside(const Rect& r, int32_t x, int32_t y) {
    return x >= r.x && y >= r.y && int64_t{x} < int64_t{r.x} + r.w && int64_t{y} < int64_t{r.y} + r.h;
}

void close_picker(App& app, Platform& platform) {
    app.join_picker.reset();
    platform.request_redraw(window_slot::editor);
}

// Needs an open picker and an index below its candidate count. The id is copied out first because
// close_picker destroys the list. The item is then looked up afresh in the library; if it is gone,
// the picker just closes. The last argument of join_with is true for an id below the open video's:
// with 9 open, 7 gives true and 12 gives false.
void pick(App& app, Platform& platform, size_t index) {
    const uint64_t id = app.join_picker->candidates[index].id;
    close_picker(app, platform);
    const auto it = std::find_if(app.library.items.begin(), app.library.items.end(),
                                 [&](const LibraryItem& item) { return item.id == id; });
    if (it == app.library.items.end() || !app.video) return;
    video_clips::join_with(app, platform, library::join_path(app.library.folder, it->name), id < app.video->item_id);
}

void handle_picker(App& app, Platform& platform, const Event& event, Rect content, float scale) {
    video_clips::JoinPick& picker = *app.join_picker;
    const TileGrid grid = TileGrid::layout(content, picker.candidates.size(), scale);
    // An index below this count is valid for both the tiles and the candidates, whichever list is
    // shorter.
    const size_t shown = std::min(grid.tiles.size(), picker.candidates.size());
    const auto under = [&](const PointerPayload& p) -> std::optional<size_t> {
        const int32_t x = num::saturate<int32_t>(std::trunc(p.x)), y = num::saturate<int32_t>(std::trunc(p.y));
        for (size_t i = 0; i < shown; ++i)
            if (inside(grid.tiles[i], x, y)) return i;
        if (inside(grid.footer, x, y)) return video_clips::JoinPick::cancel;
        return std::nullopt;
    };
    switch (event.kind) {
        case EventKind::PointerDown: {
            const PointerPayload* p = event.pointer();
            if (p == nullptr || event.sub != 0) return;
            const std::optional<size_t> hit = under(*p);
            // Cancel has to be tested before the general case, which would pass it to pick as a
            // candidate index. A press on neither a tile nor the footer leaves the picker open.
            if (hit == video_clips::JoinPick::cancel)
                close_picker(app, platform);
            else if (hit)
                pick(app, platform, *hit);
            return;
        }
        case EventKind::PointerMove: {
            const PointerPayload* p = event.pointer();
            if (p == nullptr) return;
            const std::optional<size_t> hit = under(*p);
            if (hit != picker.hover) {
                picker.hover = hit;
                platform.request_redraw(window_slot::editor);
            }
            return;
        }
        case EventKind::Key: {
            const KeyPayload* key = event.key();
            if (key == nullptr || event.sub == 0) return;
            if (key->key.kind == KeyKind::Escape) {
                close_picker(app, platform);
            } else if (key->key.kind == KeyKind::Return) {
                // A preselected value at or past the candidate count leaves nothing to accept, and
                // Return then closes the picker as Escape does.
                if (picker.preselected < picker.candidates.size())
                    pick(app, platform, picker.preselected);
                else
                    close_picker(app, platform);
            }
            return;
        }
        default:
            return;
    }
}

// Lowers ASCII letters only, so "CLIP.MP4" matches. The length test comes first because size() - 4
// would wrap for a shorter path and substr would throw.
bool ends_in_mp4(const std::string& path) {
    if (path.size() < 4) return false;
    std::string tail = path.substr(path.size() - 4);
    for (char& c : tail)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return tail == ".mp4";
}

// The first path ending in .mp4 is joined and the rest of the drop is ignored: of a.png, b.mp4 and
// c.mp4 only b.mp4 is used. Pictures become overlays only when no movie is among the paths.
void handle_drop(App& app, Platform& platform, const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        if (!ends_in_mp4(path)) continue;
        app.join_picker.reset();
        video_clips::join_with(app, platform, path, false);
        platform.request_redraw(window_slot::editor);
        return;
    }
    for (const std::string& path : paths) {
        const std::optional<std::string> bytes = file_io::read_text(path, picture_limits::kMaxFileBytes);
        if (!bytes || !app.video) continue;
        const auto* data = reinterpret_cast<const uint8_t*>(bytes->data());
        const std::span<const uint8_t> span(data, bytes->size());
        Result<Image> picture = png::decode(span);
        // The bytes decide the format, not the file name; a file that neither decoder accepts is
        // passed over.
        if (!picture) picture = jpeg::decode(span);
        if (picture) app.video->add_image_overlay(std::move(*picture));
    }
    platform.request_redraw(window_slot::editor);
}

// One playback step per timer event: 100 ms on from the playhead, then to the time the edit gives
// as next kept. When there is none, playback stops and the playhead stays where it was. The sum is
// made in 64 bits and capped, since 4294967250 + 100 in 32 bits would wrap to 54, near the start.
void play_on(App& app, Platform& platform) {
    VideoSession& v = *app.video;
    if (!v.playing) return;
    const std::optional<uint32_t> next =
        VideoEdit::next_kept_time(v.edit, static_cast<uint32_t>(std::min<uint64_t>(uint64_t{v.playhead_ms} + 100, UINT32_MAX)));
    if (next) {
        v.playhead_ms = *next;
        v.set_frame(frame_at_time(platform, v.path, *next));
    } else {
        v.playing = false;
    }
    platform.request_redraw(window_slot::editor);
}

void carry_out(App& app, Platform& platform, uint32_t code, uint32_t t) {
    switch (code) {
        case video_action::seek:
            if (app.video) app.video->set_frame(frame_at_time(platform, app.video->path, t));
            break;
        case video_action::done:
            video_clips::act_on_clip(app, platform, after_action::show_in_library);
            break;
        case video_action::copy:
            video_clips::act_on_clip(app, platform, after_action::copy);
            break;
        case video_action::drag_out:
            (void)run_job_slice(app, platform);
            if (app.video) platform.drag_file_out({app.video->path});
            break;
        case video_action::share:
            video_clips::act_on_clip(app, platform, after_action::share);
            break;
        case video_action::paste:
            if (std::optional<ClipboardData> data = platform.clipboard_read())
                if (Image* picture = std::get_if<Image>(&*data); picture != nullptr && app.video)
                    app.video->add_image_overlay(std::move(*picture));
            break;
        case video_action::close:
            video_clips::act_on_clip(app, platform, after_action::close);
            break;
        case video_action::join:
        case video_action::split:
        case video_action::photo:
            video_clips::run_action(app, platform, code);
            break;
        case video_action::size_chosen:
            if (app.video) {
                app.video_size = static_cast<VideoSize>(std::min<uint8_t>(app.video->out_height, 3));
                settings::save(app);
            }
            break;
        default:
            break;
    }
}

}  // namespace

// The order of the tests is the order of precedence: a running job takes the timer, then come an
// open picker, drops and playback, and the view gets the rest. Playback therefore stands still
// while a job runs.
void handle_window_event(App& app, Platform& platform, const Event& event) {
    if (!app.video) return;
    if (event.kind == EventKind::Timer && app.clip_job) {
        (void)step_job(app, platform);
        platform.request_redraw(window_slot::editor);
        return;
    }
    const WindowSize& win = app.windows[window_slot::editor];
    const int32_t top = num::units(40, win.scale);
    // With top at 40 and a window 30 high the difference is -10, and the height becomes 0 instead
    // of negative.
    const Rect content{0, top, static_cast<int32_t>(std::min<uint32_t>(win.width, INT32_MAX)),
                       std::max(num::clamp_to<int32_t>(int64_t{win.height} - top), 0)};
    // Depends on the order in which EventKind is declared: kinds up to Key go to the picker, even
    // those it ignores, and later ones pass it by.
    if (app.join_picker && static_cast<uint8_t>(event.kind) <= static_cast<uint8_t>(EventKind::Key)) {
        handle_picker(app, platform, event, content, win.scale);
        return;
    }
    if (event.kind == EventKind::Drop) {
        if (const PathsPayload* paths = event.paths()) handle_drop(app, platform, *paths);
        return;
    }
    if (event.kind == EventKind::Timer) {
        play_on(app, platform);
        return;
    }
    const auto [code, t] = ui::video_view::handle_input(*app.video, content, win.scale, event);
    carry_out(app, platform, code, t);
    // Needs only the code: carry_out can run a close, so app.video is not used after it.
    if (code != video_action::none) platform.request_redraw(window_slot::editor);
}

}  // namespace app_video
