// The live view: the stand-in's windows shown as windows on an X display,
// and what a person does to them there (pointer, keys, scrolling, focus)
// read back as input for the stand-in's event queue. It exists only when an
// X display can be opened; nothing here is used without one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace standin::x11 {

struct Input {
    enum class Kind {
        PointerDown, PointerUp, PointerMove, Scroll, KeyDown, KeyUp, FocusGained, FocusLost, Close,
        // A press of a chord grabbed on the whole screen, wherever the
        // pointer and the focus are; `window` is 0.
        HotKey,
        // A click on the tray icon; `window` is 0, x and y are the
        // pointer's place on the screen.
        TrayClick,
        // A click while a pop-up menu was shown: `button` is the line
        // picked, -1 when the click fell outside it or on a separator.
        MenuPick,
    };
    Kind kind = Kind::PointerMove;
    uint64_t window = 0;  // the stand-in window's number
    int x = 0;            // pixels from the X window's top-left corner
    int y = 0;
    int button = 0;       // 0 left, 1 right, 2 middle
    double scroll_x = 0;  // lines; positive: content moves right
    double scroll_y = 0;  // lines; positive: content moves down
    uint16_t key_code = 0;  // the platform's virtual key code of the US layout
    std::string text;       // what the key types
    uint64_t flags = 0;     // the platform's modifier flags (shift, control, option, command)
};

// What a clipboard holds for X clients: the bytes of each X target (such as
// "image/png" or "UTF8_STRING"), in the order offered.
using ClipboardOffer = std::vector<std::pair<std::string, std::vector<uint8_t>>>;

// Pixels of the X screen or of one window: rows of 0xAARRGGBB, alpha 255.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
};

// Pixels of the X screen lent by the view: rows of 0x..RRGGBB `pitch`
// pixels apart, their top byte not alpha (whatever the X server holds in
// the depth's unused byte). The memory is the view's own and is grabbed into again once
// every holder of `pixels` has let it go, so that a stream of grabs of one
// area neither allocates nor faults in new pages for each; the holder may
// write into it.
struct HeldPicture {
    int width = 0;
    int height = 0;
    std::size_t pitch = 0;
    std::shared_ptr<uint32_t> pixels;
};

class LiveView {
public:
    // The view on the named display (DISPLAY when none is named); none when
    // there is no display to open.
    static std::unique_ptr<LiveView> open(const char* display_name = nullptr);
    virtual ~LiveView() = default;

    virtual int screen_width() const = 0;
    virtual int screen_height() const = 0;

    // Shows the window at a place on the X screen (pixels, top-left), made
    // on first use; the title is the window's.
    virtual void show(uint64_t window, int x, int y, int width, int height, std::string_view title) = 0;
    virtual void hide(uint64_t window) = 0;
    virtual void forget(uint64_t window) = 0;
    // Stacks the shown windows in this order, the first on top.
    virtual void restack(const std::vector<uint64_t>& front_to_back) = 0;
    // Puts the window's frame on screen: width x height pixels 0xAARRGGBB,
    // `stride` pixels apart from row to row.
    virtual void paint(uint64_t window, const uint32_t* pixels, int width, int height, int stride) = 0;

    // Whether the X server has put the window on screen.
    virtual bool is_viewable(uint64_t window) = 0;

    // Everything the X server has reported since the last call; never waits.
    virtual std::vector<Input> take_input() = 0;
    // The connection's file descriptor, readable when the server has news.
    virtual int connection_fd() const = 0;
    // Whether the connection to the X server broke (the server ended);
    // the view does nothing after that, and the program goes on.
    virtual bool connection_lost() const = 0;

    // The screen's own pixels (other programs' windows included) in a
    // rectangle of the screen, and one of our windows as the server holds it.
    virtual std::optional<HeldPicture> grab_screen(int x, int y, int width, int height) = 0;
    virtual std::optional<Picture> grab_window(uint64_t window) = 0;

    // Takes every press of the key with exactly these modifier flags on the
    // whole screen, whatever Caps Lock and Num Lock are; false when another
    // X client holds the chord (nothing is then grabbed).
    virtual bool grab_key(uint16_t key_code, uint64_t flags) = 0;
    virtual void ungrab_key(uint16_t key_code, uint64_t flags) = 0;

    // Owns the X CLIPBOARD and serves these targets, and TARGETS, to every
    // client that asks, large ones in increments, until another client
    // takes it. With `only_if_free`, does nothing while a client owns it.
    virtual void offer_clipboard(ClipboardOffer offer, bool only_if_free) = 0;
    // What another X client put on the CLIPBOARD, once read whole: its
    // pictures (image/png), text (UTF8_STRING, or text/plain;charset=utf-8)
    // and files (text/uri-list) that it offers. Each copy is given once.
    virtual std::optional<ClipboardOffer> take_clipboard() = 0;
    // Hands what this program offers on the CLIPBOARD to the desktop's
    // clipboard manager (its SAVE_TARGETS conversion), where one runs, so
    // that it stays pasteable after the program ends: serves the manager's
    // reads until it says it is done or `seconds` pass. Whether the manager
    // took it.
    virtual bool hand_over_clipboard(double seconds) = 0;

    // Waits, a second at most, until the other clients whose windows these
    // screen rectangles uncovered have painted them again, so that a grab
    // shows what lies beneath rather than what was there. Input that comes
    // meanwhile is kept for take_input.
    struct Area {
        int x = 0, y = 0, width = 0, height = 0;
    };
    virtual void await_repaint(const std::vector<Area>& uncovered) = 0;

    // The windows on the X screen, front to back: ours by their number,
    // other clients' with their name, process (_NET_WM_PID; 0 unknown) and
    // program name.
    struct TopWindow {
        unsigned long x_window = 0;
        uint64_t ours = 0;  // our window's number; 0 for another client's
        Area bounds;
        std::string name;
        std::string program;
        int64_t pid = 0;
    };
    virtual std::vector<TopWindow> top_windows() = 0;

    // Puts an icon for the program into the desktop's system tray (the
    // XEmbed tray protocol), now when a tray runs and otherwise as soon as
    // one starts; whether it was docked now.
    virtual bool dock_in_tray() = 0;
    // Whether the icon sits in a tray.
    virtual bool docked() const = 0;
    // Shows a pop-up menu of these lines with its top-left corner at a place
    // on the screen; it holds the pointer until the next click, which gives
    // a MenuPick. An empty line is a separator.
    virtual void show_menu(int x, int y, std::vector<std::string> lines) = 0;

    // The pointer over every window of ours, now and later: the shape the
    // platform's cursor of that name ("crosshairCursor") has, or nothing
    // at all while hidden. The X cursor carries the platform's name.
    virtual void set_pointer(std::string_view shape, bool hidden) = 0;
};

// The platform's key code for an X key symbol; none for keys it has no code for.
std::optional<uint16_t> key_code_of_keysym(unsigned long keysym);
// The X key symbol of a platform key code; none for codes without one.
std::optional<unsigned long> keysym_of_key_code(uint16_t key_code);

}  // namespace standin::x11
