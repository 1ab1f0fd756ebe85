// The library screen: header with search, Starred and Timer, the filter chips,
// the grid of cards with thumbnails and badges, the empty state, the selected
// item's bar and the hover tip.
#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "core/app/app.hpp"
#include "core/app/draw_parts.hpp"
#include "core/base/num.hpp"
#include "core/editor/editor_view.hpp"
#include "core/library/lib_search.hpp"
#include "core/library/lib_thumbs.hpp"
#include "core/raster/font.hpp"
#include "core/ui/library_input.hpp"
#include "core/ui/screen_paint.hpp"
#include "core/widgets/widgets.hpp"

namespace screens {

namespace {

// Ids are matched against the tip's hovered and pressed ids in state_for, so they have to agree
// with the ids the input side reports.
constexpr uint32_t kStarredId = 8;
constexpr uint32_t kTimerId = 10;
// A grid cell's hover id is this base plus its index in the layout's cell list, so cell 6 answers
// to 1006.
constexpr uint32_t kFirstCellId = 1000;

// An empty string counts as blank too, because the search for another character then finds
// nothing. Only ASCII white space is skipped.
bool is_blank(std::string_view text) {
    return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

// The reasons for an empty grid are ranked: a typed search first, then Starred, then a kind or day
// filter, and the general hint last. With kind 2, Starred on and a search of spaces, the result is
// "Nothing starred yet". The views returned point at string literals, so they stay valid after the
// call.
std::string_view empty_text(const LibraryViewState& v) {
    const bool searching = !is_blank(v.search);
    if (v.kind_filter != 0) {
        if (!searching && v.starred_only) return "Nothing starred yet";
        return searching ? "Nothing found" : "Nothing here yet";
    }
    if (searching) return "Nothing found";
    if (v.starred_only) return "Nothing starred yet";
    if (v.day_filter != 0) return "Nothing here yet";
    return "Your captures show up here";
}

// Units are decimal, and KB rounds up so that a tiny file never reads as 0: 1 byte gives "1 KB",
// 999999 bytes give "1000 KB" and 1000000 give "1.0 MB".
std::string size_text(uint64_t bytes) {
    if (bytes >= 1000000) return fmt::format("{:.1f} MB", static_cast<double>(bytes) / 1000000.0);
    return fmt::format("{} KB", (bytes + 999) / 1000);
}

// Rounds to the nearest second, so 59500 ms becomes 60 s and reads "1:00". Widening to 64 bits
// first keeps the added 500 from wrapping near the top of the range. Minutes are not split into
// hours: one hour reads "60:00".
std::string duration_text(uint32_t ms) {
    const uint64_t secs = (uint64_t{ms} + 500) / 1000;
    return fmt::format("{}:{:02}", secs / 60, secs % 60);
}

ButtonState state_for(const HoverTip& tip, uint32_t id) {
    ButtonState st;
    st.hover = tip.hovered == id;
    st.pressed = tip.pressed_item == id;
    return st;
}

void draw_header(const LibraryViewState& v, const LibraryLayout& lay, Canvas& canvas, const Palette& palette, float s) {
    // The caret is on for 530 ms and off for the next 530: at 500 ms the quotient is 0 (on), at
    // 600 ms it is 1 (off). This relies on now_ms having been refreshed earlier in the same frame.
    const bool blink_on = (v.now_ms / 530) % 2 == 0;
    // Tag typing borrows the search field's rectangle, so only one of the two texts is on screen
    // at a time and a running search is hidden until tag editing ends.
    if (v.tag_edit)
        draw_text_field(canvas, lay.search, v.tag_text, blink_on, 42, "Type tags, like work, bug", s, palette);
    else
        draw_text_field(canvas, lay.search, v.search, blink_on, 27, "Search", s, palette);
    ButtonState star = state_for(v.tip, kStarredId);
    star.selected = v.starred_only;
    widgets::draw_pill_button(canvas, lay.starred, v.starred_only ? 43 : 41, "Starred", star, s, palette);
    ButtonState timer = state_for(v.tip, kTimerId);
    timer.selected = v.timed_running;
    widgets::draw_pill_button(canvas, lay.timer, v.timed_running ? 23 : 35, v.timed_running ? "Stop" : "Timer", timer,
                              s, palette);
}

void draw_chips(const LibraryViewState& v, const LibraryLayout& lay, Canvas& canvas, const Palette& palette, float s) {
    for (const FilterChip& chip : lay.chips) {
        ButtonState st = state_for(v.tip, chip.id);
        // Kind chips count from 0, so chip 20 lights up when no kind filter is set and chip 22
        // when the filter is 2.
        if (chip.id >= 20 && chip.id <= 22) st.selected = v.kind_filter == chip.id - 20;
        // Day chips count from 1, because a day filter of 0 means none: chip 30 stands for 1 and
        // chip 32 for 3. With no day filter, none of these three is lit.
        if (chip.id >= 30 && chip.id <= 32) st.selected = v.day_filter == chip.id - 30 + 1;
        auto [back, fore] = widgets::button_colors(st, palette);
        // The top byte is alpha. A fully transparent back is swapped for the control colour, so
        // that an idle chip still shows its shape.
        if ((back >> 24) == 0) back = palette.control;
        const Rect r{chip.x, chip.y, chip.w, chip.h};
        const float h = static_cast<float>(chip.h);
        canvas.fill_round_rect(r, back, h / 2.0f);
        if (st.selected) {
            Path ring;
            // The stroke is 2 units wide and centred on its path, so moving the path in by 1 unit
            // puts the ring's outer edge on the chip's edge. The radius shrinks by the same unit
            // to keep both curves concentric.
            ring.add_round_rect(static_cast<float>(chip.x) + s, static_cast<float>(chip.y) + s,
                                static_cast<float>(chip.w) - 2.0f * s, h - 2.0f * s, h / 2.0f - s);
            StrokeStyle style{{}, 2.0f * s, LineCap::Round, LineJoin::Round};
            canvas.stroke_path(ring, palette.accent, BlendMode::Normal, style);
        }
        const float size = 13.0f * s;
        const float tw = text_width(FontId::Bold, chip.label, size);
        canvas.draw_text(chip.label, FontId::Bold, fore,
                         static_cast<float>(chip.x) + static_cast<float>(chip.w) / 2.0f - tw / 2.0f,
                         static_cast<float>(chip.y) + h / 2.0f, size);
    }
}

void draw_empty_state(const LibraryViewState& v, const LibraryLayout& lay, Canvas& canvas, const Palette& palette,
                      float s) {
    // The icon is placed in whole pixels, centred in the visible grid area. The text below is then
    // positioned from the icon's bottom edge, so moving one moves the other.
    const int64_t icon = units_px(64, s);
    const int64_t ix = lay.grid_left + (lay.grid_width - icon) / 2;
    const int64_t iy = lay.grid_top + (lay.view_height - icon) / 2;
    // The choice uses the same blank test as empty_text, so the search icon appears exactly when a
    // search is being made. Spaces alone don't bring it up.
    canvas.draw_icon(is_blank(v.search) ? 0 : 27, palette.text_dim, static_cast<float>(ix), static_cast<float>(iy),
                     64.0f * s);
    const std::string_view text = empty_text(v);
    const float size = 15.0f * s;
    const float tw = text_width(FontId::Regular, text, size);
    const float cx = static_cast<float>(lay.grid_left) + static_cast<float>(lay.grid_width) / 2.0f;
    canvas.draw_text(text, FontId::Regular, palette.text_secondary, cx - tw / 2.0f,
                     static_cast<float>(iy + icon + units_px(28, s)), size);
}

// Scales the picture to fit the box with its proportions kept, and centres it. A 400x100 picture
// in a 200x150 box gets k = min(0.5, 1.5, 1) = 0.5, so it covers 200x50 and starts 50 px down.
void draw_picture(Canvas& canvas, const Image& picture, Rect box) {
    // Empty pictures reach this point when a thumbnail failed to load. Leaving here also keeps the
    // divisions below from dividing by zero.
    if (picture.width == 0 || picture.height == 0 || box.w <= 0 || box.h <= 0) return;
    // The cap of 1.0 means a picture smaller than the box is centred at its own size and not
    // enlarged.
    const float k = std::min({static_cast<float>(box.w) / static_cast<float>(picture.width),
                              static_cast<float>(box.h) / static_cast<float>(picture.height), 1.0f});
    const int64_t dw = num::saturate<int32_t>(static_cast<float>(picture.width) * k);
    const int64_t dh = num::saturate<int32_t>(static_cast<float>(picture.height) * k);
    const float ox = static_cast<float>(box.x + (box.w - dw) / 2);
    const float oy = static_cast<float>(box.y + (box.h - dh) / 2);
    canvas.draw_image(picture, Transform{k, 0.0f, 0.0f, k, ox, oy}, 1.0f);
}

// Holds borrowed pointers for one frame: the item lives in the app's library and the picture in a
// vector local to draw_library_screen. The item must be set before drawing, while the picture may
// be null.
struct CardInput {
    const LibraryItem* item = nullptr;
    const Image* picture = nullptr;
    Rect cell;
    bool hovered = false;
    bool selected = false;
};

// Paints from back to front: panel, picture, badges, caption line, then the selection ring. The
// caller has already set the clip to the band, and this leaves the clip as it found it.
void draw_card(const CardInput& in, Rect band, int32_t utc_offset, Canvas& canvas, const Palette& palette, float s) {
    const Rect cell = in.cell;
    canvas.fill_round_rect(cell, in.hovered ? palette.control_hover : palette.panel, 12.0f * s);
    const int32_t P = units_px(8, s);
    const int32_t AW = std::max(0, cell.w - 2 * P);
    // The bottom 32 units are kept for the caption line. A cell too small for that gives a height
    // of 0, which draw_picture skips.
    const int32_t AH = std::max(0, cell.h - units_px(32, s) - 2 * P);
    if (in.picture) draw_picture(canvas, *in.picture, Rect{cell.x + P, cell.y + P, AW, AH});
    const LibraryItem& item = *in.item;
    // Only items that are not still images get a kind badge. Its 24 unit icon sits 4 units inside
    // the 32 unit disc, which centres it.
    if (item.kind != ItemKind::Image) {
        const float X = static_cast<float>(cell.x + P + units_px(6, s));
        const float Y = static_cast<float>(cell.y + P + units_px(6, s));
        canvas.fill_circle(palette.dim, X + 16.0f * s, Y + 16.0f * s, 16.0f * s);
        canvas.draw_icon(item.kind == ItemKind::Video ? 31 : 3, 0xFFFFFFFF, X + 4.0f * s, Y + 4.0f * s, 24.0f * s);
    }
    if (item.starred) {
        // The centre is 22 units in from the picture area's corner, a 6 unit margin plus the 16
        // unit radius, mirroring the kind badge on the other side.
        const float cx = static_cast<float>(cell.x + P + AW) - 22.0f * s;
        const float cy = static_cast<float>(cell.y + P) + 22.0f * s;
        canvas.fill_circle(palette.dim, cx, cy, 16.0f * s);
        canvas.draw_icon(43, 0xFFF5B400, cx - 11.0f * s, cy - 11.0f * s, 22.0f * s);
    }

    // Caption and duration stay inside the card so that a long title never
    // runs into the next one.
    const std::optional<Rect> saved_clip = canvas.clip;
    // Sideways the clip is the overlap of band and card, less 8 units at the card's right. Up and
    // down it stays the band's, so text of a half-scrolled card is still cut. A band 800 wide and
    // a card at 780 leave 20 px. The sums are 64-bit so they can't overflow.
    const int64_t left = std::max<int64_t>(band.x, cell.x);
    const int64_t right = std::min<int64_t>(int64_t{band.x} + band.w, int64_t{cell.x} + cell.w - units_px(8, s));
    canvas.clip = Rect{num::clamp_to<int32_t>(left), band.y, num::clamp_to<int32_t>(std::max<int64_t>(0, right - left)),
                       band.h};
    const float line_y = static_cast<float>(cell.y + cell.h - units_px(32, s) / 2);
    const float size = 13.0f * s;
    const float cap_x = static_cast<float>(cell.x + units_px(12, s));
    if (item.duration_ms > 0) {
        const std::string info = fmt::format("{}  {}", duration_text(item.duration_ms), size_text(item.size));
        const float iw = text_width(FontId::Regular, info, size);
        const float info_x = static_cast<float>(cell.x + cell.w) - 12.0f * s - iw;
        canvas.draw_text(info, FontId::Regular, palette.text_dim, info_x, line_y, size);
        // The caption gives way to the duration.
        const float cap_right = info_x - 8.0f * s;
        // Narrowed only after the duration has been drawn, since it would otherwise cut that text
        // off. If the duration starts at 138 at scale 1, the caption must end by 130, and a
        // negative width becomes 0.
        const int64_t cr = std::min<int64_t>(right, num::saturate<int32_t>(cap_right));
        canvas.clip->w = num::clamp_to<int32_t>(std::max<int64_t>(0, cr - left));
    }
    // An item without a title is captioned with a local date worked out from its id and the
    // library's UTC offset.
    const std::string caption = item.title.empty() ? library::local_date_text(item.id, utc_offset) : item.title.str();
    canvas.draw_text(caption, FontId::Regular, palette.text_secondary, cap_x, line_y, size);
    canvas.clip = saved_clip;

    if (in.selected) {
        Path ring;
        // The ring comes after the clip is restored, or the caption's narrower clip would cut it.
        // Its inset is half the 3 unit stroke, and the radius of 10.5 is the card's 12 less that
        // inset.
        ring.add_round_rect(static_cast<float>(cell.x) + 1.5f * s, static_cast<float>(cell.y) + 1.5f * s,
                            static_cast<float>(cell.w) - 3.0f * s, static_cast<float>(cell.h) - 3.0f * s, 10.5f * s);
        StrokeStyle style{{}, 3.0f * s, LineCap::Round, LineJoin::Round};
        canvas.stroke_path(ring, palette.accent, BlendMode::Normal, style);
    }
}

// The selected item's menu: "Open" stands out (or "Tag" while tags are
// typed), "Delete" is lettered in red.
void draw_item_bar(const LibraryViewState& v, const Library& library, Canvas& canvas, const Palette& palette, float s) {
    // Entries and rectangles are paired by index, so both calls must be given the same view and
    // items. The loop stops at the shorter list.
    const std::vector<ItemMenuEntry> menu = presets_view::item_menu(v, library.items);
    const std::vector<LabeledRect> rects = presets_view::layout_item_menu(v, library.items);
    for (size_t i = 0; i < menu.size() && i < rects.size(); ++i) {
        const ItemMenuEntry& entry = menu[i];
        ButtonState st = state_for(v.tip, entry.id);
        st.primary = entry.id == (v.tag_edit ? 7u : 1u);
        if (entry.id == 4) {
            // A pill's label and icon take the palette's text colour.
            Palette destructive = palette;
            destructive.text = palette.alert;
            widgets::draw_pill_button(canvas, rects[i].rect, entry.icon, entry.label, st, s, destructive);
            continue;
        }
        widgets::draw_pill_button(canvas, rects[i].rect, entry.icon, entry.label, st, s, palette);
    }
}

}  // namespace

// Refreshes the view's size and clock, lays the screen out, gathers the visible cards, and then
// paints header, chips, cards, bar and tip in that order, so that later parts cover earlier ones.
void draw_library_screen(App& app, Canvas& canvas, const Palette& palette) {
    LibraryViewState& v = app.library_view;
    const int32_t W = num::clamp_to<int32_t>(canvas.image.width);
    const int32_t H = num::clamp_to<int32_t>(canvas.image.height);
    v.width = canvas.image.width;
    v.height = canvas.image.height;
    // Size and time go into the view before the layout call and the caret use them. A negative
    // clock reading becomes 0, since the cast would turn it into a huge number.
    v.now_ms = static_cast<uint64_t>(std::max<int64_t>(0, app.wall_clock_ms()));
    const float s = num::effective_scale(v.scale);
    canvas.fill_rect(Rect{0, 0, W, H}, palette.background);
    const LibraryLayout lay = library_view::layout(v, app.library);

    // Only cards that reach into the visible band of the grid are loaded and painted.
    const Rect band{0, lay.grid_top, W, lay.view_height};
    const uint32_t tw = static_cast<uint32_t>(std::max(1, units_px(240, s)));
    // The thumbnail request leaves out the 32 unit caption strip, about 240x148 at scale 1, and
    // never falls below 1 px a side.
    const uint32_t th = static_cast<uint32_t>(std::max(1, units_px(180, s) - units_px(32, s)));
    std::vector<CardInput> cards;
    std::vector<Image> pictures;
    pictures.reserve(lay.cells.size());
    for (size_t i = 0; i < lay.cells.size(); ++i) {
        const LibraryCell& cell = lay.cells[i];
        const int64_t top = std::max<int64_t>(lay.grid_top, cell.rect.y);
        const int64_t bottom = std::min<int64_t>(int64_t{lay.grid_top} + lay.view_height, int64_t{cell.rect.y} + cell.rect.h);
        // A cell that merely touches the band's edge is skipped as well: with the band ending at
        // 520 and a cell starting there, top and bottom are both 520.
        if (top >= bottom) continue;
        const auto found = std::find_if(app.library.items.begin(), app.library.items.end(),
                                        [&](const LibraryItem& it) { return it.id == cell.id; });
        if (found == app.library.items.end()) continue;
        std::optional<Image> thumb = library::load_thumbnail(app.library_thumbs, app.library, cell.id, tw, th);
        // A failed load still adds an empty picture, because cards and pictures are paired by
        // index below.
        pictures.push_back(thumb ? std::move(*thumb) : Image{});
        CardInput in;
        in.item = &*found;
        in.cell = cell.rect;
        // The index counts all laid out cells, including those skipped above, so hover ids don't
        // shift as the grid scrolls.
        in.hovered = v.tip.hovered == kFirstCellId + i;
        in.selected = v.selected == cell.id;
        cards.push_back(in);
    }
    // The pointers are taken only once the vector has stopped growing, because growth could move
    // the pictures and leave earlier pointers dangling.
    for (size_t i = 0; i < cards.size(); ++i) cards[i].picture = &pictures[i];

    draw_header(v, lay, canvas, palette, s);
    draw_chips(v, lay, canvas, palette, s);
    if (lay.cells.empty()) draw_empty_state(v, lay, canvas, palette, s);

    // Cards scrolled under the header are cut at the grid's top.
    const std::optional<Rect> saved_clip = canvas.clip;
    canvas.clip = band;
    for (const CardInput& card : cards) draw_card(card, band, app.library.utc_offset_minutes, canvas, palette, s);
    canvas.clip = saved_clip;

    // The bar is painted after the band's clip is lifted, so it covers cards that reach into the
    // bottom 88 units.
    if (v.selected) {
        const int32_t bar = units_px(88, s);
        canvas.fill_rect(Rect{0, H - bar, W, bar}, palette.panel);
        draw_item_bar(v, app.library, canvas, palette, s);
    }
    if (v.tip.shown && !v.tip.label.empty() && v.tip.hovered)
        widgets::draw_tip(canvas, v.tip.rect, editor_view::cmd_labels(v.tip), W, H, s, palette);
}

}  // namespace screens
