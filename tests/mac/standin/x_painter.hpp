// Another program on an X server of the test's own: a window over the
// whole screen whose picture it draws itself, and its reading of the
// screen's pixels, which grabs are judged by.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace test {

// The X screen's pixels in a rectangle as 0xFFRRGGBB, read by another
// client as a person's screenshot tool would.
inline std::vector<uint32_t> screen_pixels(Display* x, int left, int top, int width, int height) {
    XImage* image = XGetImage(x, DefaultRootWindow(x), left, top, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    std::vector<uint32_t> out;
    if (image == nullptr) return out;
    out.reserve(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (int row = 0; row < height; ++row) {
        for (int col = 0; col < width; ++col) {
            out.push_back(0xFF000000u | static_cast<uint32_t>(XGetPixel(image, col, row) & 0xFFFFFF));
        }
    }
    XDestroyImage(image);
    return out;
}

// Another program on the X screen: a window over all of it whose picture it
// draws itself.
class XPainter {
public:
    XPainter(const std::string& display, int width, int height) : width_(width), height_(height) {
        x_ = XOpenDisplay(display.c_str());
        if (x_ == nullptr) return;
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        window_ = XCreateWindow(x_, DefaultRootWindow(x_), 0, 0, static_cast<unsigned>(width),
                                static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                                CWOverrideRedirect, &attributes);
        gc_ = XCreateGC(x_, window_, 0, nullptr);
        XMapRaised(x_, window_);
        XSync(x_, False);
    }
    ~XPainter() {
        if (x_ != nullptr) XCloseDisplay(x_);
    }
    XPainter(const XPainter&) = delete;
    XPainter& operator=(const XPainter&) = delete;
    bool ready() const { return x_ != nullptr; }

    // A picture no two pixels of which a shifted or mixed-up copy keeps:
    // every pixel's colour is made of its column, its row and the picture's
    // number. The top byte is drawn too, as a client may, and is not alpha.
    static uint32_t pixel(int x, int y, int picture) {
        return static_cast<uint32_t>(0xA5000000u | ((x * 7 + picture * 40) & 0xFF) << 16 | ((y * 5) & 0xFF) << 8 |
                                     ((x + y * 3 + picture * 90) & 0xFF));
    }
    // Draws the picture and waits until the X server has it; gives it as a
    // grab must show it.
    std::vector<uint32_t> draw(int picture) {
        std::vector<uint32_t> drawn(static_cast<std::size_t>(width_) * height_);
        for (int y = 0; y < height_; ++y) {
            for (int x = 0; x < width_; ++x) drawn[static_cast<std::size_t>(y) * width_ + x] = pixel(x, y, picture);
        }
        XImage* image = XCreateImage(x_, DefaultVisual(x_, DefaultScreen(x_)), 24, ZPixmap, 0,
                                     reinterpret_cast<char*>(drawn.data()), static_cast<unsigned>(width_),
                                     static_cast<unsigned>(height_), 32, 0);
        // Into a pixmap first: the window changes in one request, so that
        // no grab sees half of a picture.
        const Pixmap next = XCreatePixmap(x_, window_, static_cast<unsigned>(width_), static_cast<unsigned>(height_), 24);
        XPutImage(x_, next, gc_, image, 0, 0, 0, 0, static_cast<unsigned>(width_), static_cast<unsigned>(height_));
        XCopyArea(x_, next, window_, gc_, 0, 0, static_cast<unsigned>(width_), static_cast<unsigned>(height_), 0, 0);
        XFreePixmap(x_, next);
        image->data = nullptr;
        XDestroyImage(image);
        XSync(x_, False);
        for (uint32_t& p : drawn) p |= 0xFF000000u;
        return drawn;
    }
    // The X server's own pixels of a rectangle, as this client reads them.
    std::vector<uint32_t> read(int left, int top, int width, int height) {
        return screen_pixels(x_, left, top, width, height);
    }

private:
    Display* x_ = nullptr;
    Window window_ = 0;
    GC gc_ = nullptr;
    int width_, height_;
};

inline // The part of a whole-screen picture in a rectangle.
std::vector<uint32_t> part_of(const std::vector<uint32_t>& whole, int whole_width, int left, int top, int width,
                              int height) {
    std::vector<uint32_t> out;
    for (int y = top; y < top + height; ++y) {
        const auto row = whole.begin() + static_cast<std::ptrdiff_t>(y) * whole_width;
        out.insert(out.end(), row + left, row + left + width);
    }
    return out;
}

}  // namespace test
