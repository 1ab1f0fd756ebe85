// The compositor's row-wise composition gives exactly the pixels of the plain
// pixel-by-pixel one, for one display and for two of different density,
// with opaque, translucent and faded windows at fractional places, windows
// partly off the displays, and a real screen behind them that is known only
// in part.
#include "tests/mac/standin/standin_ws_support.hpp"

#include "mac/standin/config.hpp"
#include "mac/standin/control.hpp"
#include "mac/standin/coregraphics/server.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>

namespace ws_test {
namespace {

namespace ws = standin::ws;

// Premultiplied pixels from a fixed seed: opaque ones, or of any alpha.
std::vector<uint32_t> noise(size_t count, uint32_t seed, bool opaque) {
    std::vector<uint32_t> out(count);
    uint32_t state = seed * 2654435761u + 1;
    for (uint32_t& p : out) {
        state = state * 1664525u + 1013904223u;
        const uint32_t a = opaque ? 255 : (state >> 24);
        const auto part = [&](int shift) { return ((state >> shift) & 0xFF) * a / 255; };
        p = (a << 24) | (part(16) << 16) | (part(8) << 8) | part(0);
    }
    return out;
}

struct Placed {
    ws::Rect frame;
    double density = 1;  // surface pixels per point
    bool opaque = true;
    double alpha = 1;
};

struct Layout {
    std::string name;
    std::string displays;
    std::vector<Placed> windows;
    std::vector<ws::Rect> areas;
    bool backdrop = false;
    bool without_alpha = false;  // the backdrop's top byte is not alpha; holes are not known
};

class GrabRows : public StandinTest {};

TEST_F(GrabRows, RowWiseCompositionGivesThePlainPixels) {
    const std::vector<Layout> layouts = {
        {"one display",
         "displays=1440x900",
         {{{0, 0, 1440, 900}, 1, true, 1},
          {{100.5, 50.25, 300.3, 200}, 1, true, 1},
          {{250.75, 120.5, 400, 260.4}, 1, false, 1},
          {{-50, -30, 200, 150}, 1, true, 0.6}},
         {{0, 0, 1440, 900}, {10.3, 20.7, 500.5, 300.2}, {1300, 800, 300, 300}}},
        {"two displays, the first at scale 2",
         "displays=1440x900@2,1920x1080+1440-180",
         {{{0, 0, 1440, 900}, 2, true, 1},
          {{1200.5, 100, 600, 400}, 2, false, 1},
          {{1500, -100.5, 700, 500}, 1, true, 1},
          {{300, 300, 500, 300}, 1, true, 0.5}},
         {{0, 0, 1440, 900}, {1440, -180, 1920, 1080}, {1000.25, -50, 1000, 700.5}}},
        {"partial overlap over a screen known in part",
         "displays=1440x900@2,1920x1080+1440+0",
         {{{100, 100, 1500, 600}, 2, true, 1}, {{1400.5, 200.5, 300, 300}, 1, false, 0.8}},
         {{0, 0, 1440, 900}, {1200, 50, 600, 800}, {-100, -100, 3600, 1300}},
         true},
        {"an X screen known but in holes, its top byte not alpha",
         "displays=1440x900@2,1920x1080+1440+0",
         {{{100, 100, 1500, 600}, 2, true, 1}, {{1400.5, 200.5, 300, 300}, 1, false, 0.8}},
         {{0, 0, 1440, 900}, {1200, 50, 600, 800}, {-100, -100, 3600, 1300}, {30.5, 20, 700, 100}},
         true,
         true},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        ASSERT_TRUE(standin::control::configure(layout.displays + "; screen=granted"));
        std::vector<uint32_t> numbers;
        uint32_t seed = 1;
        for (const Placed& p : layout.windows) {
            ws::WindowState w;
            w.pid = 4242;
            w.owner_name = "Other";
            w.frame = p.frame;
            w.alpha = p.alpha;
            const uint32_t number = ws::create_window(w);
            auto surface = std::make_shared<ws::Surface>();
            surface->width = static_cast<uint32_t>(std::ceil(p.frame.w * p.density));
            surface->height = static_cast<uint32_t>(std::ceil(p.frame.h * p.density));
            surface->scale = p.density;
            surface->pixels = noise(size_t{surface->width} * surface->height, seed++, p.opaque);
            ws::set_surface(number, surface);
            ws::order_window(number, 1, 0);
            numbers.push_back(number);
        }
        if (layout.backdrop) {
            // Known over a band of the screen, holes of unknown pixels in it,
            // its rows apart in memory lent by the source as an X view's are.
            ws::set_backdrop_source([without_alpha = layout.without_alpha](const ws::Rect& area) {
                ws::Backdrop b;
                b.x = static_cast<int64_t>(std::floor(area.x)) + 40;
                b.y = static_cast<int64_t>(std::floor(area.y)) - 20;
                b.width = static_cast<uint32_t>(area.w / 2);
                b.height = static_cast<uint32_t>(area.h * 3 / 4);
                b.pitch = b.width + 13;
                auto pixels = std::make_shared<std::vector<uint32_t>>(
                    noise(b.pitch * b.height, 99, true));
                for (size_t i = 0; i < pixels->size(); i += 7) (*pixels)[i] = 0x00123456u;
                if (without_alpha) {
                    // Top bytes of every kind, and holes inside the band, over its edges and
                    // outside it.
                    for (size_t i = 0; i < pixels->size(); i += 5) (*pixels)[i] ^= static_cast<uint32_t>(i * 37) << 24;
                    b.alpha = false;
                    b.holes = {{b.x + 10, b.y + 10, b.x + 60, b.y + 30},
                               {b.x - 20, b.y + 40, b.x + 5, b.y + 41},
                               {b.x + b.width - 3, b.y - 5, b.x + b.width + 50, b.y + 200},
                               {-5000, -5000, -4000, -4000}};
                }
                b.pixels = std::shared_ptr<const uint32_t>(pixels, pixels->data());
                return std::optional<ws::Backdrop>(std::move(b));
            });
        }
        for (const ws::Rect& area : layout.areas) {
            for (const bool best : {true, false}) {
                for (const ws::Pick pick : {ws::Pick::OnScreen, ws::Pick::Below}) {
                    SCOPED_TRACE(fmt::format("area {},{} {}x{} best {} pick {}", area.x, area.y, area.w, area.h, best,
                                             static_cast<int>(pick)));
                    ws::GrabRequest request;
                    request.area = area;
                    request.best_resolution = best;
                    request.pick = pick;
                    request.relative = numbers.back();
                    const auto rows = ws::grab(request);
                    request.by_pixel = true;
                    const auto plain = ws::grab(request);
                    ASSERT_TRUE(rows && plain);
                    EXPECT_EQ(rows->width, plain->width);
                    EXPECT_EQ(rows->height, plain->height);
                    EXPECT_TRUE(rows->pixels == plain->pixels);
                }
            }
        }
        ws::set_backdrop_source(nullptr);
        for (const uint32_t number : numbers) ws::destroy_window(number);
    }
}


// A stream of grabs draws into memory it holds from frame to frame, rows
// further apart than the picture is wide, left with an earlier frame's
// pixels: the picture is the grab's, whatever the memory held. A window
// that covers the area with opaque pixels shows alone; one pixel of it
// that is not opaque shows what lies under it.
TEST_F(GrabRows, AGrabIntoHeldMemoryGivesTheGrabsPixels) {
    ASSERT_TRUE(standin::control::configure("displays=640x400; screen=granted"));
    const auto window = [](ws::Rect frame, uint32_t seed) {
        ws::WindowState w;
        w.pid = 4242;
        w.owner_name = "Other";
        w.frame = frame;
        const uint32_t number = ws::create_window(w);
        auto surface = std::make_shared<ws::Surface>();
        surface->width = static_cast<uint32_t>(frame.w);
        surface->height = static_cast<uint32_t>(frame.h);
        surface->pixels = noise(size_t{surface->width} * surface->height, seed, true);
        ws::set_surface(number, surface);
        ws::order_window(number, 1, 0);
        return std::pair{number, surface};
    };
    const auto [under, under_surface] = window({50, 40, 300, 200}, 3);
    auto [cover, cover_surface] = window({0, 0, 640, 400}, 4);
    constexpr size_t kPitch = 700;
    std::vector<uint32_t> held(kPitch * 400, 0x5A5A5A5Au);
    const auto grab_held = [&](const ws::Rect& area) {
        ws::GrabRequest request;
        request.area = area;
        const auto size = ws::grab_into(request, [&](uint32_t, uint32_t) { return ws::GrabTarget{held.data(), kPitch}; });
        const auto whole = ws::grab(request);
        EXPECT_TRUE(size && whole);
        if (!size || !whole) return size;
        EXPECT_EQ(size->width, whole->width);
        EXPECT_EQ(size->height, whole->height);
        for (uint32_t y = 0; y < size->height; ++y) {
            EXPECT_TRUE(std::equal(held.begin() + y * kPitch, held.begin() + y * kPitch + size->width,
                                   whole->pixels.begin() + size_t{y} * size->width))
                << "row " << y;
        }
        return size;
    };
    // Covered whole: the window's own pixels.
    auto size = grab_held({0, 0, 640, 400});
    ASSERT_TRUE(size);
    EXPECT_TRUE(size->opaque);
    EXPECT_TRUE(std::equal(held.begin(), held.begin() + 640, cover_surface->pixels.begin()));
    // Part of the area off the display, where nothing is drawn.
    size = grab_held({600, 380, 80, 40});
    ASSERT_TRUE(size);
    EXPECT_FALSE(size->opaque);
    EXPECT_FALSE(size->filled);
    EXPECT_EQ(held[(size->height - 1) * kPitch + size->width - 1], 0u);
    // One pixel over the window under it lets it show.
    auto leaky = std::make_shared<ws::Surface>(*cover_surface);
    leaky->pixels[100 * 640 + 100] = 0x80000000u;
    ws::set_surface(cover, leaky);
    size = grab_held({0, 0, 640, 400});
    ASSERT_TRUE(size);
    EXPECT_FALSE(size->opaque);
    EXPECT_NE(held[100 * kPitch + 100], 0x80000000u);
    // Over the desktop every pixel is opaque all the same, as a stream that
    // skips making them so counts on.
    EXPECT_TRUE(size->filled);
    for (uint32_t y = 0; y < size->height; ++y) {
        EXPECT_TRUE(std::all_of(held.begin() + y * kPitch, held.begin() + y * kPitch + size->width,
                                [](uint32_t p) { return (p >> 24) == 0xFF; }))
            << "row " << y;
    }
    ws::destroy_window(cover);
    ws::destroy_window(under);
}

}  // namespace
}  // namespace ws_test
