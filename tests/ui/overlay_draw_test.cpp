#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "core/ui/overlay/draw.hpp"
#include "core/ui/overlay/layout.hpp"
#include "core/ui/overlay/overlay.hpp"
#include "core/raster/font.hpp"
#include "core/ui/overlay/frame.hpp"
#include "core/widgets/widgets.hpp"
#include "tests/support/text_pixels.hpp"
#include "tests/ui/overlay_fixture.hpp"

// Its own namespace: the test program may be compiled as one translation
// unit with the other files of its folder, whose helpers share these names.
namespace overlay_draw_test {

namespace {

using overlay_test::Driver;
using overlay_test::make_state;

constexpr Color kSentinel = 0x12345678;

Color dimmed(Color p, Color tint) {
    const uint32_t a0 = tint >> 24, a = a0 >= 128 ? a0 + 1 : a0;
    Color out = 0xFF000000u;
    for (int sh : {16, 8, 0}) out |= ((((tint >> sh) & 0xFF) * a + (256 - a) * ((p >> sh) & 0xFF)) >> 8) << sh;
    return out;
}

Image full(const OverlayState& s, const Palette& p) {
    Image frame = Image::create(s.shot.width, s.shot.height);
    draw::draw_overlay(s, frame, p);
    return frame;
}

// Each state shows a different set of elements.
std::vector<OverlayState> sample_states() {
    std::vector<OverlayState> out;
    {  // hovering a window: frame, badge, options row, hint and loupe
        OverlayState s = make_state();
        Driver{s}.move(250, 220);
        out.push_back(std::move(s));
    }
    {  // a picture area with quick marks and a text being typed
        OverlayState s = make_state();
        Driver d{s};
        d.select({200, 150, 300, 200});
        s.quick_tool = 1;
        d.drag(230, 180, 400, 300);
        s.quick_tool = 9;
        d.down(260, 320);
        d.up(260, 320);
        d.send(Event::text_input(0, "Hi"));
        out.push_back(std::move(s));
    }
    {  // a video area: take bar, recording bar, camera bubble, a shown tip
        OverlayState s = make_state(CaptureKind::Video);
        s.mic_names = {"A", "B"};
        s.rec.webcam = true;
        s.rec.mic = true;
        s.mic_level = 0.5f;
        Driver d{s};
        d.select({300, 200, 400, 300});
        for (const LabeledRect& item : options_row::hint_items(s)) {
            if (item.id != 21) continue;
            d.move(static_cast<float>(item.rect.x + 2), static_cast<float>(item.rect.y + 2));
        }
        d.tick(5000);
        out.push_back(std::move(s));
    }
    {  // the countdown
        OverlayState s = make_state(CaptureKind::Video);
        s.rec.countdown = true;
        s.rec.webcam = true;
        Driver d{s};
        d.select({300, 200, 400, 300});
        d.named(KeyKind::Return);
        d.tick(2100);
        out.push_back(std::move(s));
    }
    return out;
}

TEST(OverlayDraw, SelectionFrameDimmingAndBadge) {
    for (const Palette& p : {Palette::kDark, Palette::kLight}) {
        OverlayState s = make_state();
        Driver{s}.select({200, 150, 300, 200});
        const Image frame = full(s, p);
        // The frame's bars sit outside the area, dashed red over white with a
        // period of 7 pixels anchored at x = 0.
        EXPECT_EQ(frame.get(211, 148), p.danger);
        EXPECT_EQ(frame.get(208, 148), p.white);
        EXPECT_EQ(frame.get(501, 220), p.danger);  // the right bar: rows 217..220 dashed
        // Handles while selected: white centre at the corner.
        EXPECT_EQ(frame.get(200, 150), p.white);
        // Inside undimmed, outside dimmed with the palette's tint.
        EXPECT_EQ(frame.get(350, 250), s.shot.get(350, 250));
        EXPECT_EQ(frame.get(50, 700), dimmed(s.shot.get(50, 700), p.dim));
        EXPECT_EQ(frame.get(600, 300), dimmed(s.shot.get(600, 300), p.dim));
        // The size badge above the area, in the badge colour over the dimmed shot.
        const Rect badge = draw::size_badge_rect(s, s.selection);
        EXPECT_EQ(badge.y, 150 - 26 - 8);
        EXPECT_NE(frame.get(badge.x + 3, badge.y + badge.h / 2), dimmed(s.shot.get(badge.x + 3, badge.y + badge.h / 2), p.dim));
    }
}

TEST(OverlayDraw, NoTargetDimsEverythingAndHandlesOnlyWhileSelecting) {
    OverlayState s = make_state();
    s.windows.clear();
    s.screens.clear();
    s.pointer = {-50, -50};  // outside: no target, no loupe
    const Image frame = full(s, Palette::kDark);
    EXPECT_EQ(frame.get(500, 700), dimmed(s.shot.get(500, 700), Palette::kDark.dim));

    OverlayState hover = make_state();
    Driver{hover}.move(250, 220);  // over the back window (100, 100, 400, 300)
    const Image h = full(hover, Palette::kDark);
    EXPECT_EQ(h.get(100, 100), hover.shot.get(100, 100));  // no handle while hovering: the corner is the shot
    EXPECT_EQ(h.get(250, 220), hover.shot.get(250, 220));
}

TEST(OverlayDraw, DamageRedrawTouchesNothingOutsideAndAddsUpToTheFullFrame) {
    for (const OverlayState& s : sample_states()) {
        const Image whole = full(s, Palette::kDark);
        // Uneven tiles that cover the frame, dashes and shapes crossing their edges.
        std::vector<Rect> tiles;
        const int32_t xs[] = {0, 137, 301, 302, 555, 870, 1000};
        const int32_t ys[] = {0, 99, 251, 480, 481, 800};
        for (size_t i = 0; i + 1 < std::size(xs); ++i)
            for (size_t j = 0; j + 1 < std::size(ys); ++j) tiles.push_back({xs[i], ys[j], xs[i + 1] - xs[i], ys[j + 1] - ys[j]});
        Image pieced = Image::create(1000, 800);
        std::fill(pieced.pixels.begin(), pieced.pixels.end(), kSentinel);
        draw::draw_overlay(s, pieced, Palette::kDark, tiles);
        EXPECT_TRUE(pieced.pixels == whole.pixels) << "phase " << int(s.phase);

        // One small rectangle changes nothing outside itself.
        Image part = Image::create(1000, 800);
        std::fill(part.pixels.begin(), part.pixels.end(), kSentinel);
        const Rect d{280, 140, 240, 90};
        draw::draw_overlay(s, part, Palette::kDark, {d});
        for (uint32_t y = 0; y < 800; ++y)
            for (uint32_t x = 0; x < 1000; ++x) {
                const bool in = int(x) >= d.x && int(x) < d.x + d.w && int(y) >= d.y && int(y) < d.y + d.h;
                const Color want = in ? whole.get(x, y) : kSentinel;
                if (part.get(x, y) != want) {
                    ADD_FAILURE() << "pixel " << x << "," << y << " phase " << int(s.phase);
                    return;
                }
            }
    }
}

TEST(OverlayDraw, ChangedAreasOfADragStepBringTheFrameUpToDate) {
    OverlayState s = make_state();
    Driver d{s};
    d.down(200, 150);
    d.move(400, 300);
    Image frame = full(s, Palette::kLight);
    const OverlayFrame before = draw::layout_frame(s, Palette::kLight, 1000, 800);
    d.move(407, 296);
    const OverlayFrame after = draw::layout_frame(s, Palette::kLight, 1000, 800);
    const std::vector<Rect> damage = draw::changed_areas(before, after);
    ASSERT_FALSE(damage.empty());
    draw::draw_overlay(s, frame, Palette::kLight, damage);
    EXPECT_TRUE(frame.pixels == full(s, Palette::kLight).pixels);
}

// The damage of a drag step covers no pixel beyond the pieces that changed
// and the strips where the area grew or shrank: elements far apart keep
// their own rectangles instead of one box over all of them.
TEST(OverlayDraw, ChangedAreasOfADragStepStayOnWhatChanged) {
    const auto area = [](Rect r) { return int64_t{r.w} * r.h; };
    const auto lacking = [&](const OverlayFrame& from, const OverlayFrame& other) {
        int64_t sum = 0;
        for (const OverlayPiece& p : from.pieces)
            if (std::none_of(other.pieces.begin(), other.pieces.end(), [&](const OverlayPiece& q) {
                    return q.kind == p.kind && q.rect == p.rect && q.key == p.key;
                }))
                sum += area(p.rect);
        return sum;
    };
    struct Step {
        float x0, y0, x1, y1;
    };
    for (const Step st : {Step{600, 500, 606, 497}, Step{150, 120, 149, 131}, Step{820, 650, 790, 640}}) {
        OverlayState s = make_state();
        Driver d{s};
        d.down(200, 150);
        d.move(st.x0, st.y0);
        Image frame = full(s, Palette::kDark);
        const OverlayFrame before = draw::layout_frame(s, Palette::kDark, 1000, 800);
        d.move(st.x1, st.y1);
        const OverlayFrame after = draw::layout_frame(s, Palette::kDark, 1000, 800);
        ASSERT_TRUE(before.target && after.target);
        const Rect a = *before.target, b = *after.target;
        // What the two areas do not share, counted generously.
        const int64_t strips = area(a) + area(b) -
                               2 * std::max<int64_t>(0, std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x)) *
                                   std::max<int64_t>(0, std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y));
        const std::vector<Rect> damage = draw::changed_areas(before, after);
        int64_t painted = 0;
        for (const Rect& r : damage) painted += area(r);
        EXPECT_LE(painted, lacking(before, after) + lacking(after, before) + strips) << st.x1 << "," << st.y1;
        draw::draw_overlay(s, frame, Palette::kDark, damage);
        EXPECT_TRUE(frame.pixels == full(s, Palette::kDark).pixels) << st.x1 << "," << st.y1;
    }
}

// An edge of the frame that stays on its line while the area grows or
// shrinks along it is repainted only at its ends: dragging the bottom right
// corner leaves the top and left edges alone, the bottom left corner the top
// and right edges.
TEST(OverlayDraw, EdgesThatOnlyGrowOrShrinkAreRepaintedAtTheirEnds) {
    struct Step {
        float x0, y0, x1, y1;
        bool left_kept;  // else the right edge keeps its line
    };
    // The last two move the handles in the middle of two sides by half a
    // pixel, which leaves their squares where they were.
    for (const Step st : {Step{600, 500, 606, 497, true}, Step{100, 400, 95, 404, false}, Step{600, 500, 600, 501, true},
                          Step{600, 500, 601, 500, true}}) {
        OverlayState s = make_state();
        Driver d{s};
        d.down(200, 150);
        d.move(st.x0, st.y0);
        Image frame = full(s, Palette::kDark);
        const OverlayFrame before = draw::layout_frame(s, Palette::kDark, 1000, 800);
        d.move(st.x1, st.y1);
        const OverlayFrame after = draw::layout_frame(s, Palette::kDark, 1000, 800);
        ASSERT_TRUE(after.target);
        const Rect b = *after.target;
        const int32_t side_x = st.left_kept ? b.x - 1 : b.x + b.w;
        const std::vector<Rect> damage = draw::changed_areas(before, after);
        for (const auto& [px, py] : {std::pair{b.x + b.w / 4, b.y - 1}, {b.x + 3 * b.w / 4, b.y - 1},
                                     {side_x, b.y + b.h / 4}, {side_x, b.y + 3 * b.h / 4}})
            for (const Rect& r : damage)
                EXPECT_FALSE(px >= r.x && px < r.x + r.w && py >= r.y && py < r.y + r.h)
                    << px << "," << py << " in " << r.x << "," << r.y << " " << r.w << "x" << r.h;
        draw::draw_overlay(s, frame, Palette::kDark, damage);
        EXPECT_TRUE(frame.pixels == full(s, Palette::kDark).pixels) << st.x1 << "," << st.y1;
    }
}

// A long drag of every kind of step, from one pixel to a jump, each brought
// up to date by its damage alone: shapes a damage rectangle cuts get the
// coverage they get in a full redraw, so no step may differ anywhere.
TEST(OverlayDraw, EveryStepOfALongDragIsBroughtUpToDateByItsDamage) {
    // Drawing out an area at three scales, and moving a selected one.
    for (const float scale : {1.0f, 2.0f, 1.5f, 0.0f}) {
        const Palette& palette = scale == 1.0f ? Palette::kLight : Palette::kDark;
        OverlayState s = make_state();
        overlay::handle_event(s, Event::resize(0, 1000, 800, scale == 0.0f ? 2.0f : scale), 0);
        Driver d{s};
        if (scale == 0.0f) {
            d.select({300, 250, 220, 180});
            d.down(410, 340);
        } else {
            d.down(300, 250);
        }
        d.move(520, 430);
        Image frame = full(s, palette);
        uint32_t seed = 12345;
        const auto next = [&seed](int32_t range) {
            seed = seed * 1664525u + 1013904223u;
            return static_cast<int32_t>((seed >> 8) % static_cast<uint32_t>(2 * range + 1)) - range;
        };
        float x = 520, y = 430;
        for (int step = 0; step < 150; ++step) {
            const int32_t reach = step % 10 == 9 ? 120 : 4;
            x = std::clamp(x + static_cast<float>(next(reach)) + 0.5f * static_cast<float>(next(1)), 2.0f, 997.0f);
            y = std::clamp(y + static_cast<float>(next(reach)) + 0.5f * static_cast<float>(next(1)), 2.0f, 797.0f);
            const OverlayFrame before = draw::layout_frame(s, palette, 1000, 800);
            d.move(x, y);
            const OverlayFrame after = draw::layout_frame(s, palette, 1000, 800);
            draw::draw_overlay(s, frame, palette, draw::changed_areas(before, after));
            const Image want = full(s, palette);
            if (frame.pixels != want.pixels) {
                size_t differ = 0;
                for (size_t i = 0; i < want.pixels.size(); ++i) differ += frame.pixels[i] != want.pixels[i];
                ADD_FAILURE() << "scale " << scale << " step " << step << " to " << x << "," << y << ": " << differ
                              << " pixels differ";
                return;
            }
        }
    }
}

TEST(OverlayDraw, CountdownAndRecordingControls) {
    const auto states = sample_states();
    const OverlayState& video = states[2];
    const Image v = full(video, Palette::kDark);
    // The camera bubble's badge colour over the undimmed shot, white outline.
    const Rect cam = *options_row::camera_item_rect(video);
    EXPECT_NE(v.get(cam.x + cam.w / 2, cam.y + 4), video.shot.get(cam.x + cam.w / 2, cam.y + 4));
    // The microphone tooltip shows over the recording bar.
    ASSERT_TRUE(draw::device_label(video).has_value());
    EXPECT_EQ(draw::device_label(video)->second, "Default");

    const OverlayState& counting = states[3];
    const Image c = full(counting, Palette::kDark);
    // The badge is centred on the area, a dark disc with a white digit "1".
    const Rect sel = counting.selection;
    const Color centre_edge = c.get(sel.x + sel.w / 2, sel.y + sel.h / 2 - 80);
    EXPECT_NE(centre_edge, counting.shot.get(sel.x + sel.w / 2, sel.y + sel.h / 2 - 80));
}

// A video area with the microphone on: the meter under "Mic" fills the share
// of its track the level gives, limited to the track, at least one pixel.
TEST(OverlayPanels, TheMicrophoneMeterIsAsWideAsTheLevel) {
    for (const float scale : {1.0f, 2.0f}) {
        struct Case {
            float level;
            float share;  // of the track, before the one-pixel least
        };
        for (const Case c : {Case{0.5f, 0.5f}, Case{0.0f, 0.0f}, Case{1.0f, 1.0f}, Case{3.0f, 1.0f}, Case{-1.0f, 0.0f}}) {
            SCOPED_TRACE(testing::Message() << "scale " << scale << " level " << c.level);
            OverlayState s = make_state(CaptureKind::Video);
            s.scale = scale;
            s.rec.mic = true;
            s.mic_level = c.level;
            Driver{s}.select({300, 200, 400, 300});
            const Image frame = full(s, Palette::kDark);
            const std::optional<Rect> bar = options_row::rec_bar_rect(s);
            ASSERT_TRUE(bar);
            Rect mic{};
            for (const auto& [id, r] : options_row::rec_bar_items(s, *bar))
                if (id == 20) mic = r;
            ASSERT_GT(mic.w, 0);
            ButtonState on;
            on.selected = true;
            const Color fg = widgets::button_colors(on, Palette::kDark).text;
            const int32_t x0 = static_cast<int32_t>(static_cast<float>(mic.x) + 10.0f * scale);
            const int32_t track = static_cast<int32_t>(static_cast<float>(mic.w) - 20.0f * scale);
            const int32_t t = std::lround(3.0f * scale) >= 3 ? static_cast<int32_t>(std::lround(3.0f * scale)) : 2;
            const int32_t y = static_cast<int32_t>(static_cast<float>(mic.y + mic.h) - 5.0f * scale) + t / 2;
            const int32_t level = static_cast<int32_t>(std::max(static_cast<float>(track) * c.share, 1.0f));
            // Away from the rounded ends: the level in fg, the rest of the track not.
            if (level > 6) {
                EXPECT_EQ(frame.get(x0 + level - 3, y), fg);
            }
            if (level > 3) {
                EXPECT_EQ(frame.get(x0 + 2, y), fg);
            }
            // The track ends where it ends whatever the level; a silent
            // microphone still shows a pixel of level over the track.
            EXPECT_NE(frame.get(x0 + track + 2, y), fg);
            if (level == 1) {
                EXPECT_EQ(frame.get(x0, y), fg);
                EXPECT_NE(frame.get(x0 + 1, y), fg);
            }
            if (level < track - 6) {
                EXPECT_NE(frame.get(x0 + level + 3, y), fg);
                EXPECT_NE(frame.get(x0 + track - 3, y), fg);
            }
        }
    }
}

// The take bar's button of the area's own kind is red with a white label;
// the other two are plain.
TEST(OverlayPanels, TheTakeButtonOfTheChosenKindIsTheDangerOne) {
    for (const CaptureKind kind : {CaptureKind::Video, CaptureKind::Gif}) {
        for (const Palette& p : {Palette::kDark, Palette::kLight}) {
            OverlayState s = make_state(kind);
            Driver{s}.select({300, 200, 400, 300});
            const Image frame = full(s, p);
            size_t seen = 0;
            for (const LabeledRect& item : options_row::hint_items(s)) {
                if (item.id < 10 || item.id > 12) continue;
                ++seen;
                const bool own = (kind == CaptureKind::Video && item.id == 11) || (kind == CaptureKind::Gif && item.id == 12);
                const Color corner = frame.get(static_cast<uint32_t>(item.rect.x + item.rect.w / 2),
                                               static_cast<uint32_t>(item.rect.y + 1));
                EXPECT_EQ(corner == p.danger, own) << item.label;
                const char* label = item.id == 10 ? "Picture" : item.id == 11 ? "Video" : "GIF";
                const float tw = font::embedded_font(FontId::SemiBold).text_width(label, 12.0f);
                const float ix = static_cast<float>(item.rect.x) + (static_cast<float>(item.rect.w) - (tw + 28.0f)) * 0.5f;
                const Color text = own ? 0xFFFFFFFFu : widgets::button_colors({}, p).text;
                EXPECT_TRUE(test::shows_text(frame, label, FontId::SemiBold, text, ix + 28.0f,
                                             static_cast<float>(item.rect.y) + static_cast<float>(item.rect.h) * 0.5f,
                                             12.0f));
            }
            EXPECT_EQ(seen, 3u);
        }
    }
}

// The options row parts the kinds from the other options with a rule in the
// border colour, half-way between the fourth and fifth buttons.
TEST(OverlayPanels, TheOptionsRowHasItsRuleBetweenKindsAndOptions) {
    for (const float scale : {1.0f, 2.0f}) {
        OverlayState s = make_state();
        s.scale = scale;
        s.window_w = 2000;
        s.window_h = 1600;
        s.shot = Image::create(2000, 1600);
        s.screens = {{0, 0, 2000, 1600}};
        Driver{s}.move(250, 220);
        const std::vector<LabeledRect> items = options_row::hint_items(s);
        ASSERT_GE(items.size(), 5u);
        ASSERT_EQ(items[3].id, 4u);
        const Image frame = full(s, Palette::kLight);
        const Rect row = options_row::bar_rect(s);
        const int32_t x = (items[3].rect.x + items[3].rect.w + items[4].rect.x) / 2;
        const int32_t w = std::max<int32_t>(static_cast<int32_t>(std::lround(scale)), 1);
        const int32_t m = static_cast<int32_t>(std::lround(6.0f * scale));
        for (const int32_t y : {row.y + 2 * m, row.y + row.h / 2, row.y + row.h - 2 * m - 1}) {
            for (int32_t dx = 0; dx < w; ++dx) EXPECT_EQ(frame.get(x + dx, y), Palette::kLight.border) << y;
            EXPECT_NE(frame.get(x - 1, y), Palette::kLight.border);
            EXPECT_NE(frame.get(x + w, y), Palette::kLight.border);
        }
        EXPECT_NE(frame.get(x, row.y + 2 * m - 1), Palette::kLight.border);
    }
}

// A card's fill gives the pixels of the rounded rectangle scan-converted
// whole, to the bit, over any background: at the radii of every scale, for
// rectangles too small to have an inside, with clips that cut through its
// inside, corners and edges or miss it, for colours that are not opaque and
// through a canvas transform.
TEST(OverlayPanels, ACardFillIsTheRoundedRectangleToTheBit) {
    Image background = Image::create(200, 160);
    for (uint32_t i = 0; i < background.pixels.size(); ++i) background.pixels[i] = (i * 2654435761u) | 0x30000000u;
    struct Shape {
        Rect rect;
        float radius;
    };
    const Shape shapes[] = {
        {{20, 15, 150, 110}, 12.0f},  // scale 1
        {{21, 14, 149, 111}, 18.0f},  // scale 1.5
        {{3, 2, 190, 150}, 24.0f},    // scale 2
        {{30, 40, 120, 60}, 27.0f},   // scale 2.25
        {{50, 50, 30, 20}, 12.0f},    // no room for an inside
        {{60, 60, 80, 2}, 0.0f},      // square corners, one row
        {{-40, -30, 150, 120}, 12.0f},  // past the image's corner
    };
    const std::optional<Rect> clips[] = {std::nullopt, Rect{25, 20, 100, 50}, Rect{0, 60, 200, 7},
                                         Rect{100, 0, 37, 160}, Rect{180, 150, 20, 10}, Rect{0, 0, 1, 1}};
    for (const Color colour : {Palette::kDark.panel, Palette::kLight.panel, 0xFF000000u, 0xFE336699u, 0x80FFFFFFu}) {
        for (const Shape& shape : shapes) {
            for (const std::optional<Rect>& clip : clips) {
                for (const Transform& t : {Transform::identity(), Transform{1.5f, 0.0f, 0.0f, 1.5f, 7.0f, -3.0f}}) {
                    Image whole = background, card = background;
                    Canvas{whole, t, {0, 0}, clip}.fill_round_rect(shape.rect, colour, shape.radius);
                    Canvas on_card{card, t, {0, 0}, clip};
                    draw::fill_card(on_card, shape.rect, colour, shape.radius);
                    ASSERT_TRUE(card.pixels == whole.pixels)
                        << std::hex << colour << std::dec << " rect " << shape.rect.x << "," << shape.rect.y << " "
                        << shape.rect.w << "x" << shape.rect.h << " clip " << (clip ? clip->x : -1) << ","
                        << (clip ? clip->y : -1) << " scaled " << (t.a != 1.0f);
                }
            }
        }
    }
}

// Under the loupe: the pointer pixel's colour as "#RRGGBB" beside a swatch of it.
TEST(OverlayPanels, TheLoupeReadsThePointerColourBesideItsSwatch) {
    struct Case {
        Color pixel;
        const char* text;
    };
    for (const Case c : {Case{0xFFFF8000u, "#FF8000"}, Case{0xFF00000Fu, "#00000F"}, Case{0x80ABCDEFu, "#ABCDEF"}}) {
        SCOPED_TRACE(c.text);
        OverlayState s = make_state();
        s.windows.clear();
        s.shot.pixels[size_t{300} * s.shot.width + 400] = c.pixel;
        Driver{s}.move(400.5f, 300.5f);
        const Image frame = full(s, Palette::kDark);
        const Rect L = draw::loupe_rect(layout::nearest_screen(s, 400, 300), s.pointer.x, s.pointer.y, 1.0f);
        const float tw = font::embedded_font(FontId::Bold).text_width(c.text, 13.0f);
        const int32_t sw = 14, gap = 6;
        const int32_t left =
            static_cast<int32_t>(static_cast<float>(L.x) + (static_cast<float>(L.w) - tw - static_cast<float>(gap + sw)) * 0.5f);
        const int32_t cy = L.y + L.h + 15;
        const int32_t top = cy - sw / 2;
        EXPECT_EQ(frame.get(left + sw / 2, top + sw / 2), c.pixel | 0xFF000000u);
        EXPECT_EQ(frame.get(left + 3, top + 3), c.pixel | 0xFF000000u);
        EXPECT_TRUE(test::shows_text(frame, c.text, FontId::Bold, Palette::kDark.text, static_cast<float>(left + gap + sw),
                                     static_cast<float>(cy), 13.0f));
        // The centre cell, the pointer pixel, ringed in the danger colour.
        const int32_t cell = std::max(L.w / 15, 1);
        EXPECT_EQ(frame.get(L.x + 7 * cell + cell / 2, L.y + 7 * cell - 1), Palette::kDark.danger);
        EXPECT_EQ(frame.get(L.x + 7 * cell + cell / 2, L.y + 7 * cell + cell / 2), c.pixel | 0xFF000000u);
    }
}

TEST(OverlayDraw, BadInputNeverWritesOutsideTheFrame) {
    struct Case {
        uint32_t w, h;
        float scale;
    };
    for (const Case& c : {Case{0, 0, 1}, Case{1, 1, 1}, Case{1, 1, 10}, Case{16384, 3, 1}, Case{300, 200, 0.1f},
                          Case{300, 200, 10}, Case{5, 400, 2}}) {
        OverlayState s = make_state();
        s.shot = Image::create(c.w, c.h);
        s.screens = {{0, 0, int32_t(c.w), int32_t(c.h)}};
        s.scale = c.scale;
        Driver d{s};
        d.select({-50, -50, 100000, 100000});
        s.quick_tool = 1;
        d.drag(1, 1, 1e9f, -1e9f);
        s.pointer = {1e30f, -1e30f};
        Image frame = full(s, Palette::kDark);
        EXPECT_EQ(frame.pixels.size(), size_t{c.w} * c.h);
        // A frame larger than the screenshot is painted where the shot is.
        Image big = Image::create(c.w + 3, c.h + 2);
        draw::draw_overlay(s, big, Palette::kLight);
        EXPECT_EQ(big.pixels.size(), size_t{c.w + 3} * (c.h + 2));
    }
}

// The options row is kept from one redraw to the next and copied in again;
// each step below changes something it is drawn over or from, or nothing,
// and the redraw must give the pixels of one drawn with nothing kept, as a
// whole frame and in tiles. Steps that change nothing it depends on use it.
TEST(OverlayDraw, TheOptionsRowKeptFromTheLastRedrawIsUsedOnlyWhileNothingUnderOrInItChanged) {
    const auto fresh = [](const OverlayState& s, const Palette& p) {
        draw::forget_row_layer();
        return full(s, p);
    };
    OverlayState s = make_state();
    Driver d{s};
    const Rect row = options_row::bar_rect(s);
    struct Step {
        const char* what;
        std::function<void()> change;
        bool used;  // the row drawn before is still right
        const Palette* palette = &Palette::kDark;
    };
    const Step steps[] = {
        {"over the desktop: the screen is the target", [&] { d.move(700, 600); }, false},
        {"the same frame again", [] {}, true},
        {"the pointer moves on the desktop", [&] { d.move(720, 640); }, true},
        {"the light palette", [] {}, false, &Palette::kLight},
        {"back to the dark one", [] {}, false},
        {"a window's frame reaches the row", [&] { d.move(250, 220); }, false},
        {"back on the desktop, nothing kept from the window's frame", [&] { d.move(700, 600); }, false},
        {"and again", [] {}, true},
        {"the screenshot under the row changes in place",
         [&] {
             for (int32_t x = row.x; x < row.x + row.w; ++x)
                 s.shot.pixels[size_t(row.y + 3) * s.shot.width + size_t(x)] ^= 0x00010203u;
         },
         false},
        {"under the row's shadow only",
         [&] { s.shot.pixels[size_t(row.y + row.h + 20) * s.shot.width + size_t(row.x + 40)] ^= 0x00100000u; }, false},
        {"only under the card's opaque inside",
         [&] { s.shot.pixels[size_t(row.y + row.h / 2) * s.shot.width + size_t(row.x + row.w / 2)] ^= 0x00FFFFFFu; },
         true},
        {"an item of the row under the pointer",
         [&] { d.move(static_cast<float>(row.x + 40), static_cast<float>(row.y + row.h / 2)); }, false},
        {"dragging out an area below the row", [&] { d.down(300, 400); d.move(700, 700); }, false},
        {"the area grows", [&] { d.move(720, 710); }, true},
        {"the area reaches into the row's shadow", [&] { d.move(720, 150); }, false},
        {"and goes back", [&] { d.move(720, 710); }, false},
    };
    draw::forget_row_layer();
    const Palette* last = &Palette::kDark;
    for (const Step& st : steps) {
        SCOPED_TRACE(st.what);
        st.change();
        const Palette& p = *st.palette;
        const draw::RowLayerStats before = draw::row_layer_stats();
        const Image kept = full(s, p);
        EXPECT_EQ(draw::row_layer_stats().used - before.used, st.used && &p == last ? 1u : 0u);
        // In tiles too, with the row kept from the whole frame just drawn.
        Image tiled = Image::create(1000, 800);
        draw::draw_overlay(s, tiled, p, {Rect{0, 0, 437, 90}, Rect{437, 0, 563, 90}, Rect{0, 90, 1000, 710}});
        const Image want = fresh(s, p);
        EXPECT_TRUE(kept.pixels == want.pixels);
        EXPECT_TRUE(tiled.pixels == want.pixels);
        last = &p;
    }
}

// A palette is told apart from the kept row's by its colours, not by where
// it is stored: an equal copy uses the row, and one colour changed, or only
// which set it is, draws it anew.
TEST(OverlayDraw, TheKeptOptionsRowIsUsedForAnEqualPaletteOnly) {
    OverlayState s = make_state();
    Driver{s}.move(700, 600);
    struct Case {
        const char* what;
        std::function<void(Palette&)> change;
        bool used;
    };
    const Case cases[] = {
        {"an equal copy", [](Palette&) {}, true},
        {"the cards' colour", [](Palette& p) { p.panel ^= 0x00010000u; }, false},
        {"the first colour", [](Palette& p) { p.background ^= 0x00000001u; }, false},
        {"the last colour", [](Palette& p) { p.handle_ring ^= 0x00000100u; }, false},
        {"which set it is alone", [](Palette& p) { p.dark = !p.dark; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Palette p = Palette::kDark;
        c.change(p);
        draw::forget_row_layer();
        (void)full(s, Palette::kDark);
        const draw::RowLayerStats before = draw::row_layer_stats();
        const Image kept = full(s, p);
        EXPECT_EQ(draw::row_layer_stats().used - before.used, c.used ? 1u : 0u);
        draw::forget_row_layer();
        EXPECT_TRUE(kept.pixels == full(s, p).pixels);
    }
}

// On a screen narrower than the options row's reach, the row clipped to the
// frame covers the same pixels whatever its width: a row that gained the
// last-area button must not be copied in as the one without it.
TEST(OverlayDraw, TheKeptOptionsRowIsNotUsedForARowOfOtherButtonsClippedAlike) {
    OverlayState s = make_state();
    s.shot = Image::create(520, 600);
    for (uint32_t i = 0; i < s.shot.pixels.size(); ++i) s.shot.pixels[i] = 0xFF000000u | (i * 2654435761u >> 8);
    s.screens = {{0, 0, 520, 600}};
    s.windows.clear();
    s.window_w = 520;
    s.window_h = 600;
    Driver d{s};
    d.select({100, 450, 100, 80});
    draw::forget_row_layer();
    (void)full(s, Palette::kDark);
    for (const bool last_area : {true, false, true}) {
        SCOPED_TRACE(last_area ? "with the last-area button" : "without it");
        s.last_area = last_area ? std::optional<Rect>(Rect{10, 10, 50, 50}) : std::nullopt;
        const Image kept = full(s, Palette::kDark);
        draw::forget_row_layer();
        const Image want = full(s, Palette::kDark);
        EXPECT_TRUE(kept.pixels == want.pixels);
    }
}

}  // namespace

}  // namespace overlay_draw_test
