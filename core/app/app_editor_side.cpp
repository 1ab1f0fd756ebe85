// Window 1 around the picture editor: files dropped onto it become picture
// marks, and the recent-captures strip at its right edge is scrolled, clicked
// and dragged from here.
#include <algorithm>
#include <cmath>

#include "core/app/app.hpp"
#include "core/app/app_library_folder.hpp"
#include "core/app/app_windows.hpp"
#include "core/app/items_load.hpp"
#include "core/base/file_io.hpp"
#include "core/base/picture_limits.hpp"
#include "core/base/num.hpp"
#include "core/codec/jpeg_decode.hpp"
#include "core/codec/png.hpp"
#include "core/editor/editor_view.hpp"
#include "core/ui/screens_input.hpp"

namespace {

// Handles dropped files and the strip's pointer and scroll events before the picture editor sees
// them; editor_side_event returns true when the event is used up. The strip's geometry is worked
// out anew from the App for each event, while app.recent_strip carries a gesture from press to
// release. In it, press is 0 for a row, 1 for the library button and 2 for neither; drag is 0
// while undecided, 1 for scrolling and 2 for pulling a picture out. Dropped and pulled-out
// pictures both go through read_picture, which goes by content and not by file name, and then
// through paste_at.
std::optional<Image> read_picture(const std::string& path, bool jpeg_too) {
    const std::optional<std::string> bytes = file_io::read_text(path, picture_limits::kMaxFileBytes);
    if (!bytes) return std::nullopt;
    // A view into bytes, which must stay alive until decoding is done.
    const auto span = std::span(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size());
    if (auto png_image = png::decode(span)) return std::move(*png_image);
    if (!jpeg_too) return std::nullopt;
    if (auto jpeg_image = jpeg::decode(span)) return std::move(*jpeg_image);
    return std::nullopt;
}

// The right and bottom edges are outside: x 10 with w 5 holds 10 to 14, not 15. The sums are
// 64-bit so that x + w cannot overflow.
bool holds(const Rect& r, float x, float y) {
    const int64_t px = num::saturate<int32_t>(x), py = num::saturate<int32_t>(y);
    return px >= r.x && px < int64_t{r.x} + r.w && py >= r.y && py < int64_t{r.y} + r.h;
}

// Turns a window point into picture coordinates: x 300 with offset 100 and zoom 2 gives 100. A
// zoom of 0 counts as 1 to avoid a division by zero.
void paste_at(EditorState& e, Image picture, Point window_point) {
    const float zoom = e.zoom != 0.0f ? e.zoom : 1.0f;
    editor::paste_image(e, std::move(picture), (window_point.x - e.offset_x) / zoom,
                        (window_point.y - e.offset_y) / zoom);
}

void redraw_editor(App& app, Platform& platform) {
    if (app.editor) app.editor->redraw = true;
    platform.request_redraw(window_slot::editor);
}

void drop_files(App& app, Platform& platform, const PathsPayload& paths) {
    EditorState& e = *app.editor;
    const Rect area = editor_view::canvas_area(e);
    Point at = e.pointer;
    // A drop outside the canvas, such as one over the strip, is placed at the middle of the canvas
    // instead.
    if (!holds(area, at.x, at.y))
        at = Point{static_cast<float>(area.x) + static_cast<float>(area.w) / 2.0f,
                   static_cast<float>(area.y) + static_cast<float>(area.h) / 2.0f};
    for (const std::string& path : paths) {
        std::optional<Image> picture = read_picture(path, true);
        // A file that cannot be read or decoded is skipped and leaves no gap in the cascade.
        if (!picture) continue;
        paste_at(e, std::move(*picture), at);
        // Each picture is shifted by 24 window pixels so that they don't cover each other: from
        // 100 they land at 100, 124 and 148.
        at.x += 24.0f;
        at.y += 24.0f;
    }
    // Fitting waits until after the loop so that it does not move the view between two pastes. A
    // view that is not fitted keeps its zoom.
    if (e.fitted) editor::fit_view(e);
    redraw_editor(app, platform);
}

// Where the strip and its library button are.
struct StripGeometry {
    Rect panel;
    Rect button;
    std::vector<uint64_t> ids;
    float scale = 1.0f;
};

// Empty when the strip is closed or the window leaves it no width; the caller then passes the
// event on to the editor.
std::optional<StripGeometry> strip_geometry(const App& app) {
    const EditorState& e = *app.editor;
    if (!e.strip_open) return std::nullopt;
    const float s = num::effective_scale(e.scale);
    const Rect bar = editor_view::layout_bar(e);
    const int64_t w = num::units(148.0f, s);
    const int64_t x = int64_t{e.window_w} - w;
    StripGeometry g;
    g.scale = s;
    g.panel = Rect{num::clamp_to<int32_t>(x), bar.y, num::clamp_to<int32_t>(std::min<int64_t>(w, e.window_w)), bar.h};
    if (g.panel.w < 1) return std::nullopt;
    const int64_t inset = num::units(8.0f, s), bh = num::units(56.0f, s);
    // The button sits at the bottom of the panel. Its width stops at 0: a panel 10 wide with an
    // inset of 8 would otherwise give -6.
    g.button = Rect{num::clamp_to<int32_t>(int64_t{g.panel.x} + inset),
                    num::clamp_to<int32_t>(int64_t{g.panel.y} + g.panel.h - inset - bh),
                    num::clamp_to<int32_t>(std::max<int64_t>(0, int64_t{g.panel.w} - 2 * inset)),
                    num::clamp_to<int32_t>(bh)};
    // The strip shows the first items of the library in their own order, at most as many as the
    // preference allows.
    const size_t n = std::min<size_t>(app.lib_prefs.recent, app.library.items.size());
    for (size_t i = 0; i < n; ++i) g.ids.push_back(app.library.items[i].id);
    return g;
}

// Dragging and wheel scrolling share this limit, so both stop at the same place.
int32_t max_scroll(const StripGeometry& g) { return screens::recent_max_scroll(g.panel.h, g.ids.size(), g.scale); }

std::optional<uint64_t> row_at(const App& app, const StripGeometry& g, float x, float y) {
    const auto [found, id] = screens::hit_recent_row(app.recent_strip.scroll, g.panel, g.ids, g.scale, x, y);
    return found ? std::optional<uint64_t>(id) : std::nullopt;
}

bool strip_down(App& app, Platform& platform, const StripGeometry& g, const PointerPayload& p) {
    RecentStripState& st = app.recent_strip;
    if (!holds(g.panel, p.x, p.y)) {
        // Remembers that the gesture began outside, so its moves go to the editor even when they
        // cross the strip. The release clears it.
        st.outside = true;
        return false;
    }
    const std::optional<uint64_t> row = row_at(app, g, p.x, p.y);
    // The button is tested first, so it wins over a row that lies under it. Empty panel space
    // gives 2, which starts no gesture.
    if (holds(g.button, p.x, p.y)) st.press = 1;
    else st.press = row ? 0 : 2;
    st.press_id = row.value_or(0);
    st.drag = 0;
    st.press_point = {p.x, p.y};
    st.last_point = {p.x, p.y};
    // A scroll drag measures from this value, not from the previous move.
    st.press_scroll = st.scroll;
    redraw_editor(app, platform);
    return true;
}

bool strip_move(App& app, Platform& platform, const StripGeometry& g, const PointerPayload& p) {
    RecentStripState& st = app.recent_strip;
    if (st.outside) return false;
    // Nothing is held, so this is plain hovering; a repaint is asked for only when the lit row or
    // button changes.
    if (st.press == 2) {
        if (!holds(g.panel, p.x, p.y)) {
            const bool changed = st.hover_row || st.hover_button;
            st.hover_row.reset();
            st.hover_button = false;
            if (changed) redraw_editor(app, platform);
            return false;
        }
        const std::optional<uint64_t> row = row_at(app, g, p.x, p.y);
        const bool over_button = holds(g.button, p.x, p.y);
        if (row != st.hover_row || over_button != st.hover_button) {
            st.hover_row = row;
            st.hover_button = over_button;
            redraw_editor(app, platform);
        }
        return true;
    }
    // While the button is held, moves are used up and neither scroll nor pull anything out.
    if (st.press == 1) return true;

    const float dx = p.x - st.press_point.x, dy = p.y - st.press_point.y;
    const float moved = std::max(std::fabs(dx), std::fabs(dy));
    st.last_point = {p.x, p.y};
    if (st.drag == 0) {
        // Up to 6 pixels, times the scale, still counts as a click; at scale 2 the pointer must
        // move more than 12.
        if (!(moved > 6.0f * g.scale)) return true;
        const bool left_of_panel = num::saturate<int32_t>(p.x) < g.panel.x;
        // Mostly sideways to the left pulls the picture out, otherwise the list scrolls: dx -10
        // with dy 4 pulls, dx -4 with dy 10 scrolls. The choice holds until the release.
        const bool leftwards = dx < 0.0f && std::fabs(dx) > std::fabs(dy);
        if (left_of_panel || leftwards) {
            st.drag = 2;
            st.dragging_out = true;
        } else {
            st.drag = 1;
        }
    }
    // Tested after the choice above, so the move that crosses the threshold already scrolls.
    if (st.drag == 1) {
        // The list follows the pointer: pressed at scroll 100 and moved up by 30, it stands at
        // 130, within the limits. Using the whole distance since the press keeps rounding from
        // adding up.
        const int64_t offset = int64_t{st.press_scroll} - num::saturate<int32_t>(dy);
        st.scroll = num::clamp_to<int32_t>(std::clamp<int64_t>(offset, 0, max_scroll(g)));
    }
    redraw_editor(app, platform);
    return true;
}

bool strip_up(App& app, Platform& platform, const StripGeometry& g, const PointerPayload& p) {
    RecentStripState& st = app.recent_strip;
    // Copied before the reset below, which has to happen on every path out of here. press_id is
    // left as it is and is still read further down.
    const uint8_t press = st.press, drag = st.drag;
    st.outside = false;
    st.dragging_out = false;
    st.press = 2;
    st.drag = 0;
    if (press == 2) return false;

    const bool left_of_panel = num::saturate<int32_t>(p.x) < g.panel.x;
    if (press == 1) {
        // Letting go away from the button cancels the click.
        if (!holds(g.button, p.x, p.y)) {
            redraw_editor(app, platform);
            return true;
        }
        app.main_screen = MainScreen::Library;
        library::check_files(app, platform, std::nullopt);
        platform.show_window(window_slot::main, true);
        platform.request_redraw(window_slot::main);
        return true;
    }
    if (drag == 2 && left_of_panel) {
        // Looked up by id because the library may have changed since the press; an item that is
        // gone pastes nothing.
        const auto it = std::find_if(app.library.items.begin(), app.library.items.end(),
                                     [&](const LibraryItem& item) { return item.id == st.press_id; });
        if (it != app.library.items.end() && it->kind == ItemKind::Image && app.editor) {
            // Library pictures are read as PNG only, unlike dropped files.
            if (std::optional<Image> picture = read_picture(library::join_path(app.library.folder, it->name), false)) {
                paste_at(*app.editor, std::move(*picture), Point{p.x, p.y});
                if (app.editor->fitted) editor::fit_view(*app.editor);
            }
        }
        redraw_editor(app, platform);
        return true;
    }
    if (drag == 0) {
        const std::optional<uint64_t> row = row_at(app, g, p.x, p.y);
        // A click counts only when press and release are on the same row.
        if (row && *row == st.press_id) {
            items_file::load(app, platform, *row);
            return true;
        }
    }
    redraw_editor(app, platform);
    return true;
}

bool strip_scroll(App& app, Platform& platform, const StripGeometry& g, const ScrollPayload& s) {
    RecentStripState& st = app.recent_strip;
    if (!holds(g.panel, s.x, s.y)) return false;
    // Whole pixels scroll now and the fraction waits for the next event: dy 0.03 at scale 1 gives
    // 1.44, so 1 is used and 0.44 kept. Without this, slow scrolling would not move the list.
    const float acc = s.dy * 48.0f * g.scale + st.scroll_rest;
    const float whole = std::trunc(acc);
    st.scroll_rest = acc - whole;
    const int64_t offset = int64_t{st.scroll} - num::saturate<int32_t>(whole);
    st.scroll = num::clamp_to<int32_t>(std::clamp<int64_t>(offset, 0, max_scroll(g)));
    redraw_editor(app, platform);
    return true;
}

}  // namespace

namespace app_windows {

bool editor_side_event(App& app, Platform& platform, const Event& event) {
    if (!app.editor) return false;
    if (event.kind == EventKind::Drop) {
        if (const PathsPayload* paths = event.paths()) drop_files(app, platform, *paths);
        // A drop is used up even when it carries no paths.
        return true;
    }
    const std::optional<StripGeometry> g = strip_geometry(app);
    if (!g) return false;
    switch (event.kind) {
        case EventKind::PointerDown:
            // Only sub 0 works the strip; other presses go on to the editor.
            if (event.sub != 0 || !event.pointer()) return false;
            return strip_down(app, platform, *g, *event.pointer());
        case EventKind::PointerMove:
            return event.pointer() && strip_move(app, platform, *g, *event.pointer());
        case EventKind::PointerUp:
            if (event.sub != 0 || !event.pointer()) return false;
            return strip_up(app, platform, *g, *event.pointer());
        case EventKind::Scroll:
            return event.scroll() && strip_scroll(app, platform, *g, *event.scroll());
        default:
            return false;
    }
}

}  // namespace app_windows
