// The live view over Xlib. Each window keeps its last frame so that an
// exposed window is painted again without asking the stand-in. Frames go
// over the connection with XPutImage; pixel words already match a 24-bit
// true-colour visual with the usual masks, and other visuals are written
// pixel by pixel.
#include "mac/standin/x11/live_view.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <cstdlib>
#include <cstring>
#include <map>

namespace standin::x11 {
namespace {

// The platform's modifier flags.
constexpr uint64_t kShift = 0x20000;
constexpr uint64_t kControl = 0x40000;
constexpr uint64_t kOption = 0x80000;
constexpr uint64_t kCommand = 0x100000;

uint64_t flags_of(unsigned int state) {
    uint64_t flags = 0;
    if (state & ShiftMask) flags |= kShift;
    if (state & ControlMask) flags |= kControl;
    if (state & Mod1Mask) flags |= kOption;
    if (state & Mod4Mask) flags |= kCommand;
    return flags;
}

// Errors of requests about windows that went away meanwhile are expected;
// Xlib's default handler would end the program.
int ignore_error(Display*, XErrorEvent*) { return 0; }

// A broken connection ends the program in Xlib's default handlers. The
// process-wide handler only returns; each connection's exit handler decides:
// the view's marks itself lost, other connections keep the default (exit).
int return_from_io_error(Display*) { return 0; }

struct Shown {
    Window x_window = 0;
    int width = 0;
    int height = 0;
    std::vector<uint32_t> frame;  // width x height, for repainting
};

class XlibView final : public LiveView {
public:
    explicit XlibView(Display* display) : display_(display) {
        screen_ = DefaultScreen(display_);
        visual_ = DefaultVisual(display_, screen_);
        depth_ = DefaultDepth(display_, screen_);
        delete_atom_ = XInternAtom(display_, "WM_DELETE_WINDOW", False);
        direct_ = visual_->c_class == TrueColor && depth_ >= 24 && visual_->red_mask == 0xFF0000 &&
                  visual_->green_mask == 0xFF00 && visual_->blue_mask == 0xFF;
        XSetIOErrorExitHandler(
            display_, [](Display*, void* self) { static_cast<XlibView*>(self)->lost_ = true; }, this);
    }

    ~XlibView() override {
        if (!lost_) {
            for (auto& [number, shown] : windows_) XDestroyWindow(display_, shown.x_window);
        }
        XCloseDisplay(display_);
    }

    int screen_width() const override { return DisplayWidth(display_, screen_); }
    int screen_height() const override { return DisplayHeight(display_, screen_); }

    void show(uint64_t number, int x, int y, int width, int height, std::string_view title) override {
        width = std::max(width, 1);
        height = std::max(height, 1);
        Shown& shown = windows_[number];
        if (shown.x_window == 0) {
            XSetWindowAttributes attributes{};
            attributes.background_pixel = BlackPixel(display_, screen_);
            attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                                    KeyPressMask | KeyReleaseMask | FocusChangeMask | StructureNotifyMask;
            shown.x_window = XCreateWindow(display_, RootWindow(display_, screen_), x, y, static_cast<unsigned>(width),
                                           static_cast<unsigned>(height), 0, CopyFromParent, InputOutput,
                                           CopyFromParent, CWBackPixel | CWEventMask, &attributes);
            XSetWMProtocols(display_, shown.x_window, &delete_atom_, 1);
            by_x_window_[shown.x_window] = number;
        } else {
            XMoveResizeWindow(display_, shown.x_window, x, y, static_cast<unsigned>(width),
                              static_cast<unsigned>(height));
        }
        // Window managers keep a place the program asks for.
        XSizeHints hints{};
        hints.flags = USPosition | USSize;
        hints.x = x;
        hints.y = y;
        hints.width = width;
        hints.height = height;
        XSetWMNormalHints(display_, shown.x_window, &hints);
        const std::string name(title);
        XStoreName(display_, shown.x_window, name.c_str());
        XMapRaised(display_, shown.x_window);
        XFlush(display_);
    }

    void hide(uint64_t number) override {
        const auto it = windows_.find(number);
        if (it == windows_.end()) return;
        XUnmapWindow(display_, it->second.x_window);
        XFlush(display_);
    }

    void forget(uint64_t number) override {
        const auto it = windows_.find(number);
        if (it == windows_.end()) return;
        by_x_window_.erase(it->second.x_window);
        XDestroyWindow(display_, it->second.x_window);
        windows_.erase(it);
        XFlush(display_);
    }

    void restack(const std::vector<uint64_t>& front_to_back) override {
        std::vector<Window> order;
        for (const uint64_t number : front_to_back) {
            const auto it = windows_.find(number);
            if (it != windows_.end()) order.push_back(it->second.x_window);
        }
        if (order.empty()) return;
        XRaiseWindow(display_, order.front());
        XRestackWindows(display_, order.data(), static_cast<int>(order.size()));
        XFlush(display_);
    }

    void paint(uint64_t number, const uint32_t* pixels, int width, int height, int stride) override {
        const auto it = windows_.find(number);
        if (it == windows_.end() || width <= 0 || height <= 0 || pixels == nullptr) return;
        Shown& shown = it->second;
        shown.width = width;
        shown.height = height;
        shown.frame.resize(static_cast<std::size_t>(width) * height);
        for (int y = 0; y < height; ++y) {
            std::memcpy(&shown.frame[static_cast<std::size_t>(y) * width], pixels + static_cast<std::size_t>(y) * stride,
                        static_cast<std::size_t>(width) * 4);
        }
        put(shown);
        XFlush(display_);
    }

    bool is_viewable(uint64_t number) override {
        const auto it = windows_.find(number);
        if (it == windows_.end()) return false;
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display_, it->second.x_window, &attributes)) return false;
        return attributes.map_state == IsViewable;
    }

    std::vector<Input> take_input() override {
        std::vector<Input> out;
        while (!lost_ && XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            translate(event, out);
        }
        return out;
    }

    int connection_fd() const override { return ConnectionNumber(display_); }
    bool connection_lost() const override { return lost_; }

    std::optional<Picture> grab_screen(int x, int y, int width, int height) override {
        return grab(RootWindow(display_, screen_), x, y, width, height);
    }

    std::optional<Picture> grab_window(uint64_t number) override {
        const auto it = windows_.find(number);
        if (it == windows_.end()) return std::nullopt;
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display_, it->second.x_window, &attributes)) return std::nullopt;
        return grab(it->second.x_window, 0, 0, attributes.width, attributes.height);
    }

private:
    void put(Shown& shown) {
        if (shown.frame.empty()) return;
        XImage* image = XCreateImage(display_, visual_, static_cast<unsigned>(depth_), ZPixmap, 0, nullptr,
                                     static_cast<unsigned>(shown.width), static_cast<unsigned>(shown.height), 32, 0);
        if (image == nullptr) return;
        std::vector<uint32_t> words(shown.frame.size());
        if (direct_ && image->bits_per_pixel == 32 && image->byte_order == LSBFirst &&
            image->bytes_per_line == shown.width * 4) {
            words = shown.frame;
            image->data = reinterpret_cast<char*>(words.data());
        } else {
            image->data = reinterpret_cast<char*>(words.data());
            if (static_cast<std::size_t>(image->bytes_per_line) * shown.height > words.size() * 4) {
                words.resize(static_cast<std::size_t>(image->bytes_per_line) * shown.height / 4 + 1);
                image->data = reinterpret_cast<char*>(words.data());
            }
            for (int y = 0; y < shown.height; ++y) {
                for (int x = 0; x < shown.width; ++x) {
                    const uint32_t p = shown.frame[static_cast<std::size_t>(y) * shown.width + x];
                    XColor colour{};
                    colour.red = static_cast<unsigned short>(((p >> 16) & 0xFF) * 257);
                    colour.green = static_cast<unsigned short>(((p >> 8) & 0xFF) * 257);
                    colour.blue = static_cast<unsigned short>((p & 0xFF) * 257);
                    XPutPixel(image, x, y, pixel_of(colour));
                }
            }
        }
        GC gc = DefaultGC(display_, screen_);
        XPutImage(display_, shown.x_window, gc, image, 0, 0, 0, 0, static_cast<unsigned>(shown.width),
                  static_cast<unsigned>(shown.height));
        image->data = nullptr;  // ours, not Xlib's to free
        XDestroyImage(image);
    }

    unsigned long pixel_of(const XColor& colour) {
        auto shift_of = [](unsigned long mask) {
            int shift = 0;
            while (mask != 0 && (mask & 1) == 0) {
                mask >>= 1;
                ++shift;
            }
            return shift;
        };
        auto scale = [&](unsigned short value, unsigned long mask) {
            const unsigned long width_mask = mask >> shift_of(mask);
            return ((static_cast<unsigned long>(value) * width_mask / 65535) << shift_of(mask)) & mask;
        };
        return scale(colour.red, visual_->red_mask) | scale(colour.green, visual_->green_mask) |
               scale(colour.blue, visual_->blue_mask);
    }

    std::optional<Picture> grab(Window window, int x, int y, int width, int height) {
        if (width <= 0 || height <= 0) return std::nullopt;
        XImage* image = XGetImage(display_, window, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height),
                                  AllPlanes, ZPixmap);
        if (image == nullptr) return std::nullopt;
        Picture out{width, height, std::vector<uint32_t>(static_cast<std::size_t>(width) * height)};
        auto part = [](unsigned long pixel, unsigned long mask) -> uint32_t {
            if (mask == 0) return 0;
            int shift = 0;
            while ((mask & 1) == 0) {
                mask >>= 1;
                pixel >>= 1;
                ++shift;
            }
            return static_cast<uint32_t>((pixel & mask) * 255 / mask);
        };
        for (int row = 0; row < height; ++row) {
            for (int col = 0; col < width; ++col) {
                const unsigned long p = XGetPixel(image, col, row);
                out.pixels[static_cast<std::size_t>(row) * width + col] =
                    0xFF000000u | part(p, image->red_mask) << 16 | part(p, image->green_mask) << 8 |
                    part(p, image->blue_mask);
            }
        }
        XDestroyImage(image);
        return out;
    }

    void translate(XEvent& event, std::vector<Input>& out) {
        const auto number = by_x_window_.find(event.xany.window);
        if (number == by_x_window_.end()) return;
        Input input;
        input.window = number->second;
        switch (event.type) {
        case Expose:
            if (event.xexpose.count == 0) put(windows_[number->second]);
            return;
        case ButtonPress:
        case ButtonRelease: {
            const XButtonEvent& b = event.xbutton;
            input.x = b.x;
            input.y = b.y;
            input.flags = flags_of(b.state);
            if (b.button >= 4 && b.button <= 7) {
                if (event.type == ButtonRelease) return;
                input.kind = Input::Kind::Scroll;
                input.scroll_y = b.button == 4 ? 1 : b.button == 5 ? -1 : 0;
                input.scroll_x = b.button == 6 ? 1 : b.button == 7 ? -1 : 0;
            } else {
                input.kind = event.type == ButtonPress ? Input::Kind::PointerDown : Input::Kind::PointerUp;
                input.button = b.button == 1 ? 0 : b.button == 3 ? 1 : 2;
            }
            break;
        }
        case MotionNotify:
            input.kind = Input::Kind::PointerMove;
            input.x = event.xmotion.x;
            input.y = event.xmotion.y;
            input.flags = flags_of(event.xmotion.state);
            break;
        case KeyPress:
        case KeyRelease: {
            XKeyEvent& k = event.xkey;
            char text[32] = {};
            KeySym typed = 0;
            const int length = XLookupString(&k, text, sizeof text - 1, &typed, nullptr);
            const auto code = key_code_of_keysym(XLookupKeysym(&k, 0));
            if (!code) return;
            input.kind = event.type == KeyPress ? Input::Kind::KeyDown : Input::Kind::KeyUp;
            input.key_code = *code;
            input.text.assign(text, static_cast<std::size_t>(std::max(length, 0)));
            input.flags = flags_of(k.state);
            input.x = k.x;
            input.y = k.y;
            break;
        }
        // Focus that only follows the pointer (no window manager gave it)
        // is not the person choosing a window.
        case FocusIn:
            if (event.xfocus.detail == NotifyPointer) return;
            input.kind = Input::Kind::FocusGained;
            break;
        case FocusOut:
            if (event.xfocus.detail == NotifyPointer) return;
            input.kind = Input::Kind::FocusLost;
            break;
        case ClientMessage:
            if (static_cast<Atom>(event.xclient.data.l[0]) != delete_atom_) return;
            input.kind = Input::Kind::Close;
            break;
        default:
            return;
        }
        out.push_back(std::move(input));
    }

    Display* display_;
    int screen_ = 0;
    Visual* visual_ = nullptr;
    int depth_ = 24;
    bool direct_ = false;
    Atom delete_atom_ = 0;
    std::map<uint64_t, Shown> windows_;
    std::map<Window, uint64_t> by_x_window_;
    bool lost_ = false;
};

}  // namespace

std::unique_ptr<LiveView> LiveView::open(const char* display_name) {
    if (display_name == nullptr) {
        display_name = std::getenv("DISPLAY");
        if (display_name == nullptr || *display_name == '\0') return nullptr;
    }
    Display* display = XOpenDisplay(display_name);
    if (display == nullptr) return nullptr;
    XSetErrorHandler(ignore_error);
    XSetIOErrorHandler(return_from_io_error);
    return std::make_unique<XlibView>(display);
}

std::optional<uint16_t> key_code_of_keysym(unsigned long keysym) {
    struct Key {
        unsigned long keysym;
        uint16_t code;
    };
    static constexpr Key kKeys[] = {
        {XK_a, 0},          {XK_b, 11},        {XK_c, 8},          {XK_d, 2},          {XK_e, 14},
        {XK_f, 3},          {XK_g, 5},         {XK_h, 4},          {XK_i, 34},         {XK_j, 38},
        {XK_k, 40},         {XK_l, 37},        {XK_m, 46},         {XK_n, 45},         {XK_o, 31},
        {XK_p, 35},         {XK_q, 12},        {XK_r, 15},         {XK_s, 1},          {XK_t, 17},
        {XK_u, 32},         {XK_v, 9},         {XK_w, 13},         {XK_x, 7},          {XK_y, 16},
        {XK_z, 6},          {XK_0, 29},        {XK_1, 18},         {XK_2, 19},         {XK_3, 20},
        {XK_4, 21},         {XK_5, 23},        {XK_6, 22},         {XK_7, 26},         {XK_8, 28},
        {XK_9, 25},         {XK_F1, 122},      {XK_F2, 120},       {XK_F3, 99},        {XK_F4, 118},
        {XK_F5, 96},        {XK_F6, 97},       {XK_F7, 98},        {XK_F8, 100},       {XK_F9, 101},
        {XK_F10, 109},      {XK_F11, 103},     {XK_F12, 111},      {XK_Return, 36},    {XK_KP_Enter, 76},
        {XK_Tab, 48},       {XK_space, 49},    {XK_BackSpace, 51}, {XK_Escape, 53},    {XK_Delete, 117},
        {XK_Left, 123},     {XK_Right, 124},   {XK_Down, 125},     {XK_Up, 126},       {XK_Home, 115},
        {XK_End, 119},      {XK_Page_Up, 116}, {XK_Page_Down, 121}, {XK_minus, 27},    {XK_equal, 24},
        {XK_bracketleft, 33}, {XK_bracketright, 30}, {XK_backslash, 42}, {XK_semicolon, 41},
        {XK_apostrophe, 39}, {XK_comma, 43},   {XK_period, 47},    {XK_slash, 44},     {XK_grave, 50},
    };
    for (const Key& key : kKeys) {
        if (key.keysym == keysym) return key.code;
    }
    return std::nullopt;
}

}  // namespace standin::x11
