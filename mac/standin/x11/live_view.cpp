// The live view over Xlib. Each window keeps its last frame so that an
// exposed window is painted again without asking the stand-in. Frames go
// over the connection with XPutImage; pixel words already match a 24-bit
// true-colour visual with the usual masks, and other visuals are written
// pixel by pixel.
#include "mac/standin/x11/live_view.hpp"

#include <X11/Xatom.h>
#include <X11/Xproto.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/XKBlib.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/XShm.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <X11/keysym.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <utility>

#include "mac/standin/quiet_pipes.hpp"

namespace standin::x11 {
namespace {

// The platform's modifier flags.
constexpr uint64_t kShift = 0x20000;
constexpr uint64_t kControl = 0x40000;
constexpr uint64_t kOption = 0x80000;
constexpr uint64_t kCommand = 0x100000;

// The reverse of x_state_of. Lock, Num Lock and pointer-button bits have no counterpart here and
// drop out, so a chord gives the same flags whether or not Caps Lock is on. For example ShiftMask
// | Mod4Mask (0x41) becomes 0x20000 | 0x100000 = 0x120000.
uint64_t flags_of(unsigned int state) {
    uint64_t flags = 0;
    if (state & ShiftMask) flags |= kShift;
    if (state & ControlMask) flags |= kControl;
    if (state & Mod1Mask) flags |= kOption;
    if (state & Mod4Mask) flags |= kCommand;
    return flags;
}

// The platform's virtual key codes of the US layout.
struct Key {
    // The unshifted symbol: callers look a key up at index 0 of its keycode, so an upper-case
    // symbol would find nothing in the table.
    unsigned long keysym;
    uint16_t code;
};
// Searched from the front in both directions, by key_code_of_keysym and keysym_of_key_code. No
// symbol and no code occurs twice, so the two searches undo each other; a new row must keep that.
// Code 0 is a real key (A), which is why the searches answer with an optional and not with 0 for
// "not found".
constexpr Key kKeys[] = {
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

// Errors of requests about windows that went away meanwhile are expected;
// Xlib's default handler would end the program. A key grab refused because
// another client holds the chord is noted for the view that asked: the
// handler is the process's, whichever connection the error came on.
struct RefusedGrab {
    Display* display;
    // The number Xlib gave the refused request. It is compared with NextRequest taken before a
    // batch of requests, which tells the batch's own refusals from older ones.
    unsigned long serial;
};
// Guards both lists of refusals, refused_grabs and refused_shm, since the error handler is shared
// by all connections of the process.
std::mutex refused_lock;
std::vector<RefusedGrab> refused_grabs;

// Shared-memory requests refused: the X server cannot reach this process's
// memory (another host, another IPC namespace). The extension's request
// number, once a view has asked for it.
std::atomic<int> shm_request{-1};
std::vector<RefusedGrab> refused_shm;

// Xlib calls this while it reads from the connection, not when the faulty request is made. A
// caller that wants to know whether its request was refused must therefore make a round trip first
// and then ask refused_since. Errors of other kinds are dropped, and the return value means
// nothing to Xlib.
int note_error(Display* display, XErrorEvent* error) {
    if (error->request_code == X_GrabKey && error->error_code == BadAccess) {
        const std::lock_guard guard(refused_lock);
        refused_grabs.push_back({display, error->serial});
    }
    // Until a view has stored the extension's number, shm_request is -1, which no request code
    // equals, so nothing is noted here.
    if (error->request_code == shm_request.load()) {
        const std::lock_guard guard(refused_lock);
        refused_shm.push_back({display, error->serial});
    }
    return 0;
}

// Whether one of the display's requests noted in `refused` (grabs, or
// shared-memory grabs) since the request numbered `first` was refused;
// forgets that display's notes there.
bool refused_since(std::vector<RefusedGrab>& refused, Display* display, unsigned long first) {
    const std::lock_guard guard(refused_lock);
    bool found = false;
    // Every note of this display goes, also those older than `first`, so the list does not grow
    // with refusals nobody asks about; notes of other displays stay for their own views. With
    // first = 120 and notes 95 and 122, both are erased and the 122 alone makes the answer true.
    std::erase_if(refused, [&](const RefusedGrab& r) {
        if (r.display != display) return false;
        found = found || r.serial >= first;
        return true;
    });
    return found;
}

// Memory a grab of the screen goes into, lent to whoever holds the picture.
// Shared with the X server when it can be, which then writes the pixels
// straight into it; the mapping goes with the last holder, on whatever
// thread that is, while the X server's side is let go by the view.
struct HeldMemory {
    // Points at the shared mapping or at the start of `plain`, depending on `shared`. Readers and
    // writers use this pointer and need not know which it is.
    uint32_t* base = nullptr;
    std::size_t capacity = 0;  // pixels
    bool shared = false;
    // What the X server was told about the segment. A shmid of -1 means that the server has
    // nothing attached, and let_go relies on that.
    XShmSegmentInfo segment{};
    std::vector<uint32_t> plain;
    HeldMemory() = default;
    HeldMemory(const HeldMemory&) = delete;
    HeldMemory& operator=(const HeldMemory&) = delete;
    // Unmaps this process's side alone. It touches no display, so it can run on any thread and
    // after the view is gone; plain memory is freed by its vector.
    ~HeldMemory() {
        if (shared && base != nullptr) shmdt(base);
    }
};

// A broken connection ends the program in Xlib's default handlers. The
// process-wide handler only returns; each connection's exit handler decides:
// the view's marks itself lost, other connections keep the default (exit).
int return_from_io_error(Display*) { return 0; }

// One window of the view. The width and height are those of the last painted frame, which may
// differ from the window's own size, and they always describe `frame`; the frame is empty until
// the first paint.
struct Shown {
    Window x_window = 0;
    int width = 0;
    int height = 0;
    std::vector<uint32_t> frame;  // width x height, for repainting
};

class XlibView final : public LiveView {
public:
    // The order matters: the visual, depth and root come first because the later steps use them,
    // and start_clipboard creates its window under root_. Extensions that are missing leave their
    // marks unset (damage_ 0, xfixes_ and shm_ false), and the methods that need them check those.
    explicit XlibView(Display* display) : display_(display) {
        screen_ = DefaultScreen(display_);
        visual_ = DefaultVisual(display_, screen_);
        depth_ = DefaultDepth(display_, screen_);
        delete_atom_ = XInternAtom(display_, "WM_DELETE_WINDOW", False);
        root_ = RootWindow(display_, screen_);
        // Read once, here. The modifier Num Lock sits on is needed by lock_variants for each later
        // grab of a key.
        num_lock_mask_ = mask_of_keysym(XK_Num_Lock);
        // A held chord repeats as presses alone, so that only the first is
        // taken for a press.
        XkbSetDetectableAutoRepeat(display_, True, nullptr);
        start_clipboard();
        int damage_errors = 0;
        // The event base is added to XDamageNotify to recognise the extension's events, as
        // extensions get their event numbers from the server at run time.
        if (XDamageQueryExtension(display_, &damage_event_base_, &damage_errors)) {
            // One report each time the screen's damage was emptied and grows
            // again: quiet while nobody waits for a repaint.
            damage_ = XDamageCreate(display_, root_, XDamageReportNonEmpty);
        }
        // True when a pixel word of the server is already 0xRRGGBB. It allows put to send a frame
        // without converting it, and it is a condition for grabs through shared memory, whose
        // pixels are handed out as they arrive.
        direct_ = visual_->c_class == TrueColor && depth_ >= 24 && visual_->red_mask == 0xFF0000 &&
                  visual_->green_mask == 0xFF00 && visual_->blue_mask == 0xFF;
        int shm_major = 0, shm_event = 0, shm_error = 0;
        if (XQueryExtension(display_, "MIT-SHM", &shm_major, &shm_event, &shm_error) && XShmQueryExtension(display_)) {
            // The extension's major number is the request_code its errors carry, so it must be
            // stored before the first attach; otherwise note_error would not recognise a refusal.
            shm_request.store(shm_major);
            shm_ = true;
        }
        // The handler keeps this object's address, so the view has to stay where it was made for
        // as long as the display is open. It may run inside any Xlib call that meets the broken
        // connection, which is why loops look at lost_ again after each call.
        XSetIOErrorExitHandler(
            display_, [](Display*, void* self) { static_cast<XlibView*>(self)->lost_ = true; }, this);
    }

    // The server's side of shared memory is let go first, while the display is open; pictures
    // still held elsewhere keep their mapping. After a lost connection no window or cursor is
    // destroyed by request, since the server drops a client's resources itself, and just the
    // display is closed.
    ~XlibView() override {
        for (const auto& memory : held_) let_go(*memory);
        if (!lost_) {
            for (auto& [number, shown] : windows_) XDestroyWindow(display_, shown.x_window);
            if (pointer_ != None) XFreeCursor(display_, pointer_);
            close_menu();
            if (icon_ != 0) XDestroyWindow(display_, icon_);
            if (font_ != nullptr) XFreeFont(display_, font_);
        }
        XCloseDisplay(display_);
    }

    int screen_width() const override { return DisplayWidth(display_, screen_); }
    int screen_height() const override { return DisplayHeight(display_, screen_); }

    // Creates the window the first time a number is seen and moves it afterwards, then maps it on
    // top. Nothing is painted here: the picture comes from paint, or from the kept frame when the
    // server sends Expose.
    void show(uint64_t number, int x, int y, int width, int height, std::string_view title) override {
        // The X server refuses a window with a side of 0, so an empty one is shown as 1 x 1.
        width = std::max(width, 1);
        height = std::max(height, 1);
        // Looking the number up makes an entry when there is none; its x_window of 0 is what marks
        // it as new.
        Shown& shown = windows_[number];
        if (shown.x_window == 0) {
            XSetWindowAttributes attributes{};
            attributes.background_pixel = BlackPixel(display_, screen_);
            // These are the events translate turns into input. A kind that is not selected here
            // does not arrive, so a new case there may need its mask here.
            attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                                    KeyPressMask | KeyReleaseMask | FocusChangeMask | StructureNotifyMask;
            shown.x_window = XCreateWindow(display_, RootWindow(display_, screen_), x, y, static_cast<unsigned>(width),
                                           static_cast<unsigned>(height), 0, CopyFromParent, InputOutput,
                                           CopyFromParent, CWBackPixel | CWEventMask, &attributes);
            // With this protocol set, a window manager's close button sends a message, which
            // translate reports as Close. Without it the manager may cut the whole connection
            // instead.
            XSetWMProtocols(display_, shown.x_window, &delete_atom_, 1);
            if (pointer_ != None) XDefineCursor(display_, shown.x_window, pointer_);
            // Has to match windows_ entry for entry: events carry the X window, and translate
            // finds the number through this map.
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
        // Xlib needs a terminating zero, which a string_view does not promise.
        const std::string name(title);
        XStoreName(display_, shown.x_window, name.c_str());
        XMapRaised(display_, shown.x_window);
        XFlush(display_);
    }

    // The window and its last frame stay, so that a later show maps it again and the Expose that
    // follows is answered from the frame.
    void hide(uint64_t number) override {
        const auto it = windows_.find(number);
        if (it == windows_.end()) return;
        XUnmapWindow(display_, it->second.x_window);
        XFlush(display_);
    }

    void forget(uint64_t number) override {
        const auto it = windows_.find(number);
        if (it == windows_.end()) return;
        // Removed while the entry still holds the X window's id. Events for it that are already
        // queued then find no number in translate and are dropped.
        by_x_window_.erase(it->second.x_window);
        XDestroyWindow(display_, it->second.x_window);
        windows_.erase(it);
        XFlush(display_);
    }

    // Numbers without a window are skipped, so the list may name windows the view was never shown.
    void restack(const std::vector<uint64_t>& front_to_back) override {
        std::vector<Window> order;
        for (const uint64_t number : front_to_back) {
            const auto it = windows_.find(number);
            if (it != windows_.end()) order.push_back(it->second.x_window);
        }
        if (order.empty()) return;
        // XRestackWindows leaves the first window where it is and puts the others below it in
        // order. Raising the first one beforehand is what brings the whole group to the front.
        XRaiseWindow(display_, order.front());
        XRestackWindows(display_, order.data(), static_cast<int>(order.size()));
        XFlush(display_);
    }

    // Copies the frame before drawing, so the caller's pixels are not needed afterwards. The
    // stride counts pixels, not bytes, and the copy is packed without gaps: with width 100 and
    // stride 128, row 2 is read from word 256 and stored at word 200.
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

    // Asks the server and waits for its answer. A window is viewable when it and all its ancestors
    // are mapped, so one inside an unmapped window manager's frame counts as not viewable.
    bool is_viewable(uint64_t number) override {
        const auto it = windows_.find(number);
        if (it == windows_.end()) return false;
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display_, it->second.x_window, &attributes)) return false;
        return attributes.map_state == IsViewable;
    }

    // Events that await_repaint or hand_over_clipboard put aside come first, which keeps the input
    // in the order it happened. Besides collecting input, this loop is where the clipboard is
    // served and exposed windows are painted, so it has to be called regularly even when no input
    // is expected; it may well return nothing after doing such work.
    std::vector<Input> take_input() override {
        std::vector<Input> out = std::exchange(kept_, {});
        // XPending does not block, while XNextEvent would on an empty queue. It also sends
        // requests still waiting in Xlib's buffer.
        while (!lost_ && XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            translate(event, out);
        }
        return out;
    }

    int connection_fd() const override { return ConnectionNumber(display_); }
    bool connection_lost() const override { return lost_; }

    // Tries shared memory first and falls back to having the pixels sent over the connection. The
    // result may keep memory of the view in use, but it can outlive the view.
    std::optional<HeldPicture> grab_screen(int x, int y, int width, int height) override {
        if (width <= 0 || height <= 0) return std::nullopt;
        const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
        if (shm_ && direct_) {
            // A failed shared grab is no failure of the call: refused or misfitting memory just
            // leads on to XGetImage below.
            if (auto picture = grab_shared(x, y, width, height, count)) return picture;
        }
        XImage* image = XGetImage(display_, root_, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height),
                                  AllPlanes, ZPixmap);
        if (image == nullptr) return std::nullopt;
        const std::shared_ptr<HeldMemory> memory = held_memory(count, false);
        // The pitch counts pixels. Plain memory is filled without gaps between the rows, whatever
        // padding the image has, because copy_pixels steps through the two separately.
        HeldPicture out{width, height, static_cast<std::size_t>(width), lend(memory)};
        copy_pixels(image, out);
        XDestroyImage(image);
        return out;
    }

    std::optional<Picture> grab_window(uint64_t number) override {
        const auto it = windows_.find(number);
        if (it == windows_.end()) return std::nullopt;
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display_, it->second.x_window, &attributes)) return std::nullopt;
        // The attributes give the size without the border, and the origin 0, 0 lies inside it too,
        // so exactly the window's content is read.
        return grab(it->second.x_window, 0, 0, attributes.width, attributes.height);
    }

    // Grabs the chord on the root window, one request for each state of the lock keys, and counts
    // it as ours only when all of them were granted. The presses arrive with root_ as their
    // window, which is how translate tells a hot key from ordinary typing.
    bool grab_key(uint16_t key_code, uint64_t flags) override {
        const auto keycode = x_keycode_of(key_code);
        if (!keycode) return false;
        // Taken before the first request: refusals numbered from here on belong to this chord. If
        // the four requests are 120 to 123, a refusal of 122 is enough to give up the chord.
        const unsigned long first = NextRequest(display_);
        for (const unsigned int locks : lock_variants()) {
            XGrabKey(display_, *keycode, x_state_of(flags) | locks, root_, False, GrabModeAsync, GrabModeAsync);
        }
        // Waits until the server has handled the grabs, so that any refusal has reached note_error
        // before it is asked about.
        XSync(display_, False);
        if (!refused_since(refused_grabs, display_, first)) return true;
        // Some variants may have been ours: none stays.
        ungrab_key(key_code, flags);
        return false;
    }

    void ungrab_key(uint16_t key_code, uint64_t flags) override {
        const auto keycode = x_keycode_of(key_code);
        if (!keycode) return;
        // Must name the same lock states as grab_key did, since a grab is released by its exact
        // modifiers.
        for (const unsigned int locks : lock_variants()) XUngrabKey(display_, *keycode, x_state_of(flags) | locks, root_);
        XSync(display_, False);
    }

    // With only_if_free, an existing owner of the clipboard is left alone and nothing changes
    // here. Otherwise the view takes ownership, and serve hands the data out when other clients
    // ask for it.
    void offer_clipboard(ClipboardOffer offer, bool only_if_free) override {
        if (only_if_free && XGetSelectionOwner(display_, clipboard_) != None) return;
        offer_ = std::move(offer);
        XSetSelectionOwner(display_, clipboard_, clip_window_, CurrentTime);
        // Asking back is the way to learn whether the server accepted, as XSetSelectionOwner
        // itself reports no refusal. The answer also arrives after a full round trip, so the
        // ownership is settled when this returns.
        owner_ = XGetSelectionOwner(display_, clipboard_) == clip_window_;
        // A read of another client's copy is older than this one.
        reading_.reset();
        // A finished read that nobody took would otherwise be reported later as if it were newer
        // than this offer.
        copied_.reset();
        XFlush(display_);
    }

    // Gives each copy out once; after that there is none until another read has finished.
    std::optional<ClipboardOffer> take_clipboard() override { return std::exchange(copied_, std::nullopt); }

    // Asks a running clipboard manager to keep the contents beyond this program's life, and waits
    // up to `seconds` for it. True means the manager answered that it has them; no ownership, an
    // empty offer, no manager, a refusal or a timeout all give false.
    bool hand_over_clipboard(double seconds) override {
        if (lost_ || !owner_ || offer_.empty()) return false;
        const Atom manager = atom("CLIPBOARD_MANAGER");
        if (XGetSelectionOwner(display_, manager) == None) return false;
        const Atom save = atom("SAVE_TARGETS");
        const Atom property = atom("VORLANTA_SAVE_TARGETS");
        // The targets worth keeping; TARGETS the manager answers itself.
        std::vector<long> targets;
        // Held as long because Xlib expects format-32 data as an array of longs, also where a long
        // has 64 bits.
        for (const auto& [name, bytes] : offer_) targets.push_back(static_cast<long>(atom(name.c_str())));
        XChangeProperty(display_, clip_window_, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(targets.data()), static_cast<int>(targets.size()));
        XConvertSelection(display_, manager, save, property, clip_window_, CurrentTime);
        XFlush(display_);
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        for (;;) {
            // The queue is emptied before waiting on the socket: events Xlib has already read no
            // longer make the descriptor readable, and poll would sleep past them.
            while (!lost_ && XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type == SelectionNotify && event.xselection.requestor == clip_window_ &&
                    event.xselection.selection == manager) {
                    // By convention the answer to a conversion names the property it was written
                    // to, or None when it was refused.
                    return event.xselection.property != None;
                }
                // The manager reads the clipboard meanwhile; other input is
                // kept for take_input.
                translate(event, kept_);
            }
            const auto now = Clock::now();
            if (lost_ || now >= deadline) return false;
            pollfd fd{ConnectionNumber(display_), POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
            // At least 1 ms, as the division drops fractions: with 0.4 ms left a wait of 0 would
            // make the loop spin until the deadline.
            poll(&fd, 1, static_cast<int>(std::max<int64_t>(1, left)));
        }
    }

    // Blocks for at most about a second while the clients below repaint what became uncovered. It
    // returns at once without the damage extension, without areas, or after a lost connection.
    void await_repaint(const std::vector<Area>& uncovered) override {
        if (damage_ == 0 || uncovered.empty() || lost_) return;
        using Clock = std::chrono::steady_clock;
        // What the server painted itself when the windows went (their
        // backgrounds) is done by the time it answers; what is painted from
        // now on is the clients' own.
        XSync(display_, False);
        // Empties the damage gathered so far. As reports come just when damage goes from empty to
        // not empty, this is also what makes the next drawing be reported at all.
        XDamageSubtract(display_, damage_, None, None);
        XserverRegion parts = XFixesCreateRegion(display_, nullptr, 0);
        const auto started = Clock::now();
        std::optional<Clock::time_point> last_touch;
        // A client that paints nothing in a while has nothing to paint (its
        // background was enough); one that paints is done when it pauses.
        constexpr auto kNothing = std::chrono::milliseconds(250);
        constexpr auto kPause = std::chrono::milliseconds(60);
        constexpr auto kAtMost = std::chrono::seconds(1);
        for (;;) {
            const auto now = Clock::now();
            // The wait ends 250 ms after the start when nothing was touched, else 60 ms after the
            // last touch, and at 1 s in any case. A touch at 100 ms moves the end to 160 ms,
            // another at 150 ms to 210 ms; a client that draws without pause is left at 1000 ms.
            const auto until = std::min(started + kAtMost, last_touch ? *last_touch + kPause : started + kNothing);
            if (now >= until || lost_) break;
            // As in hand_over_clipboard, poll is used just when Xlib's own queue is empty. Waking
            // without an event leads back to the test of the time.
            if (XPending(display_) == 0) {
                pollfd fd{ConnectionNumber(display_), POLLIN, 0};
                const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
                poll(&fd, 1, static_cast<int>(std::max<int64_t>(1, wait)));
                if (XPending(display_) == 0) continue;
            }
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type != damage_event_base_ + XDamageNotify) {
                // Input and clipboard requests do not wait for the repaint: they are handled as
                // usual, with the input put by for take_input.
                translate(event, kept_);
                continue;
            }
            // Moves the damage into `parts` and leaves the damage empty, so that further drawing
            // is reported again.
            XDamageSubtract(display_, damage_, None, parts);
            int count = 0;
            XRectangle* rects = XFixesFetchRegion(display_, parts, &count);
            for (int i = 0; i < count; ++i) {
                for (const Area& a : uncovered) {
                    // Two rectangles overlap when each begins before the other ends, on both axes.
                    // Touching edges do not count: one from x = 10 of width 5 and one from x = 15
                    // share no pixel. Drawing outside the uncovered areas, such as a clock
                    // elsewhere, thus does not prolong the wait.
                    if (rects[i].x < a.x + a.width && a.x < rects[i].x + rects[i].width && rects[i].y < a.y + a.height &&
                        a.y < rects[i].y + rects[i].height) {
                        last_touch = Clock::now();
                    }
                }
            }
            // Fetched afresh for each report and owned by this code.
            if (rects != nullptr) XFree(rects);
        }
        XFixesDestroyRegion(display_, parts);
    }

    // Front to back, the windows directly under the root that can be seen. Names and programs are
    // looked up just for those the view does not know as its own.
    std::vector<TopWindow> top_windows() override {
        std::vector<TopWindow> out;
        Window root_return = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display_, root_, &root_return, &parent, &children, &count)) return out;
        // The server lists them bottom to top.
        for (unsigned int i = count; i-- > 0;) {
            const Window w = children[i];
            // The clipboard's helper window is no window of anybody's.
            if (w == clip_window_) continue;
            XWindowAttributes attributes{};
            // Other clients may close a window between the listing and this question; the call
            // then fails and the window is left out. InputOnly windows have no picture.
            if (!XGetWindowAttributes(display_, w, &attributes) || attributes.map_state != IsViewable ||
                attributes.c_class != InputOutput) {
                continue;
            }
            TopWindow top;
            top.x_window = w;
            // The position X gives is the outer corner of the border while the size leaves the
            // border out, so the border is added on both sides: a width of 200 with a border of 1
            // covers 202 pixels.
            top.bounds = {attributes.x, attributes.y, attributes.width + 2 * attributes.border_width,
                          attributes.height + 2 * attributes.border_width};
            if (const auto it = by_x_window_.find(w); it != by_x_window_.end()) {
                top.ours = it->second;
            } else {
                // A window manager's frame holds the client's window.
                const Window client = client_of(w);
                // The UTF-8 name is preferred. The older WM_NAME is taken just when that one is
                // absent or empty, and just when it is of type STRING.
                top.name = text_property(client, atom("_NET_WM_NAME"), atom("UTF8_STRING"));
                if (top.name.empty()) top.name = text_property(client, XA_WM_NAME, XA_STRING);
                top.pid = cardinal_property(client, atom("_NET_WM_PID"));
                top.program = program_of(client, top.pid);
            }
            out.push_back(std::move(top));
        }
        if (children != nullptr) XFree(children);
        return out;
    }

private:
    // The window itself when it is a client's top-level window (it has
    // WM_STATE or a name), else the first child that is.
    Window client_of(Window w) {
        const Atom wm_state = atom("WM_STATE");
        // Tests for WM_STATE by reading none of its bytes: the type alone tells whether the
        // property exists, as it is None when it does not.
        const auto is_client = [&](Window candidate) {
            Atom type = None;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            XGetWindowProperty(display_, candidate, wm_state, 0, 0, False, AnyPropertyType, &type, &format, &items,
                               &after, &data);
            if (data != nullptr) XFree(data);
            return type != None;
        };
        if (is_client(w)) return w;
        Window root_return = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        // Kept when no child qualifies, so the caller gets a window to ask in any case. The search
        // goes one level down and stops at the first match.
        Window found = w;
        if (XQueryTree(display_, w, &root_return, &parent, &children, &count)) {
            for (unsigned int i = 0; i < count; ++i) {
                if (is_client(children[i])) {
                    found = children[i];
                    break;
                }
            }
            if (children != nullptr) XFree(children);
        }
        return found;
    }

    // Empty when the property is missing, has another type or is not made of bytes. Lengths are
    // counted in 4-byte units, so 1024 reads up to 4096 bytes and a longer text is cut.
    std::string text_property(Window w, Atom name, Atom type) {
        Atom actual = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        std::string out;
        if (XGetWindowProperty(display_, w, name, 0, 1024, False, type, &actual, &format, &items, &after, &data) ==
                Success &&
            data != nullptr) {
            if (actual == type && format == 8) out.assign(reinterpret_cast<const char*>(data), items);
            XFree(data);
        }
        return out;
    }

    // Gives 0 for a property that is missing or not a single 32-bit number, and program_of takes 0
    // as "no process known".
    int64_t cardinal_property(Window w, Atom name) {
        Atom actual = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        int64_t out = 0;
        if (XGetWindowProperty(display_, w, name, 0, 1, False, XA_CARDINAL, &actual, &format, &items, &after, &data) ==
                Success &&
            data != nullptr) {
            // Xlib stores a format-32 item in an unsigned long, so reading it as a 32-bit integer
            // would depend on the machine's byte order.
            if (format == 32 && items == 1) out = static_cast<int64_t>(*reinterpret_cast<const unsigned long*>(data));
            XFree(data);
        }
        return out;
    }

    // The process's own name where it runs here, else the window's class.
    std::string program_of(Window w, int64_t pid) {
        // The number is what the window's client claims, and it is looked up among this machine's
        // processes. When there is no such process the file does not open and the window's class
        // is used.
        if (pid > 0) {
            std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
            std::string name;
            if (std::getline(comm, name) && !name.empty()) return name;
        }
        XClassHint hint{};
        std::string out;
        if (XGetClassHint(display_, w, &hint)) {
            if (hint.res_class != nullptr) out = hint.res_class;
            // XGetClassHint allocates both strings, so the unused name must be freed as well.
            if (hint.res_name != nullptr) XFree(hint.res_name);
            if (hint.res_class != nullptr) XFree(hint.res_class);
        }
        return out;
    }

    // ---- the clipboard --------------------------------------------------

    // An increment transfer to one requestor: chunks are written each time
    // it deletes the property, then an empty one ends it.
    struct Outgoing {
        Window requestor;
        // Together with the requestor this identifies the transfer: the deletion event names just
        // a window and a property.
        Atom property;
        Atom type;
        // A copy of its own, so that a new offer or the loss of the clipboard, both of which
        // change offer_, does not disturb a transfer under way.
        std::shared_ptr<const std::vector<uint8_t>> data;
        // How many bytes have been written so far. It reaches the data's size one step before the
        // transfer ends, since the empty piece comes after that.
        std::size_t offset = 0;
    };

    // Reading another client's copy: TARGETS first, then each wanted target.
    struct Reading {
        // Used for every request of one read, so that all targets are asked of the owner as of the
        // same moment.
        Time time = CurrentTime;
        // True while the answer to TARGETS is awaited; on_read_notify takes the next answer as the
        // list of targets and not as data.
        bool asked_targets = false;
        std::vector<Atom> wanted;
        Atom current = None;
        // Set once the owner announces its data in pieces. Until then changes of the read property
        // are ignored, because they belong to ordinary answers.
        bool incremental = false;
        std::vector<uint8_t> buffer;
        ClipboardOffer got;
    };

    // Makes the atom when the server does not have it yet, so the result can be compared and sent
    // without a test for None.
    Atom atom(const char* name) { return XInternAtom(display_, name, False); }

    // Sets up the window that stands for this program in clipboard traffic, asks to hear of new
    // owners where the server can tell, and reads what is already on the clipboard.
    void start_clipboard() {
        clipboard_ = atom("CLIPBOARD");
        targets_atom_ = atom("TARGETS");
        incr_ = atom("INCR");
        utf8_ = atom("UTF8_STRING");
        plain_utf8_ = atom("text/plain;charset=utf-8");
        png_ = atom("image/png");
        uri_list_ = atom("text/uri-list");
        read_property_ = atom("VORLANTA_CLIPBOARD");
        XSetWindowAttributes attributes{};
        // Pieces of an incremental read show up as changes of a property on this window; without
        // the mask they would go unnoticed and the read would not end.
        attributes.event_mask = PropertyChangeMask;
        // The window is not mapped. An InputOnly window must have depth 0 and border 0, which is
        // what the two zeros after the size are.
        clip_window_ = XCreateWindow(display_, root_, -10, -10, 1, 1, 0, 0, InputOnly, CopyFromParent, CWEventMask,
                                     &attributes);
        // Pieces of a large transfer stay well inside one request.
        chunk_ = std::min<std::size_t>(static_cast<std::size_t>(XMaxRequestSize(display_)) * 4 - 1024, 256 * 1024);
        int error_base = 0;
        xfixes_ = XFixesQueryExtension(display_, &xfixes_event_base_, &error_base);
        if (xfixes_) XFixesSelectSelectionInput(display_, root_, clipboard_, XFixesSetSelectionOwnerNotifyMask);
        const Window owner = XGetSelectionOwner(display_, clipboard_);
        // Another client's copy made before this view opened raises no event, so it is fetched
        // now.
        if (owner != None) start_read(CurrentTime);
    }

    // Replaces a read that is still running: the newer copy counts, and what the older one had
    // gathered is dropped. The data itself arrives later as events, through on_read_notify.
    void start_read(Time time) {
        reading_ = Reading{};
        reading_->time = time;
        reading_->asked_targets = true;
        XConvertSelection(display_, clipboard_, targets_atom_, read_property_, clip_window_, time);
        XFlush(display_);
    }

    // One target at a time, since all of them are written to the same property. Requires a running
    // read.
    void read_next() {
        Reading& r = *reading_;
        if (r.wanted.empty()) {
            // Runs when no target is left, also when none was usable, in which case copied_ holds
            // an offer without entries and is not none. The finished read is then removed, so late
            // answers are ignored.
            copied_ = std::move(r.got);
            reading_.reset();
            return;
        }
        r.current = r.wanted.front();
        r.wanted.erase(r.wanted.begin());
        r.incremental = false;
        r.buffer.clear();
        XConvertSelection(display_, clipboard_, r.current, read_property_, clip_window_, r.time);
        XFlush(display_);
    }

    // The property's whole value, deleted as it is read; none when absent.
    struct Property {
        Atom type = None;
        int format = 0;
        std::vector<uint8_t> bytes;  // format 8: the bytes; 32: one Atom per item
        std::vector<Atom> atoms;
    };
    // None means that there was no property or no window, while a value with no bytes is a real
    // answer: in an incremental read an empty piece marks the end, so the callers need the two
    // kept apart.
    std::optional<Property> take_property(Window window, Atom name) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        // The length is large enough for any value. The True deletes the property once it has been
        // read to the end, and in an incremental transfer that deletion is the request for the
        // next piece.
        if (XGetWindowProperty(display_, window, name, 0, LONG_MAX / 4, True, AnyPropertyType, &type, &format, &items,
                               &after, &data) != Success) {
            return std::nullopt;
        }
        Property out;
        out.type = type;
        out.format = format;
        if (data != nullptr) {
            if (format == 8) {
                out.bytes.assign(data, data + items);
            } else if (format == 32) {
                // Xlib hands 32-bit items as longs.
                const auto* longs = reinterpret_cast<const unsigned long*>(data);
                out.atoms.assign(longs, longs + items);
            }
            XFree(data);
        }
        if (type == None) return std::nullopt;
        return out;
    }

    // The steps of a read: first the list of targets, then one answer for each wanted one, with
    // read_next sending the following request. Answers that arrive with no read running are
    // dropped.
    void on_read_notify(const XSelectionEvent& e) {
        if (!reading_ || e.selection != clipboard_) return;
        Reading& r = *reading_;
        if (r.asked_targets) {
            r.asked_targets = false;
            // A refused TARGETS request counts as an offer of nothing, and read_next then closes
            // the read at once.
            const auto targets = e.property == None ? std::nullopt : take_property(clip_window_, read_property_);
            const auto offered = [&](Atom a) {
                return targets && std::find(targets->atoms.begin(), targets->atoms.end(), a) != targets->atoms.end();
            };
            // At most three targets are asked for, in this order: the picture, one kind of text
            // and the list of files. The second name for UTF-8 text is used just when the first is
            // not offered, so the same text is not fetched twice.
            if (offered(png_)) r.wanted.push_back(png_);
            if (offered(utf8_)) {
                r.wanted.push_back(utf8_);
            } else if (offered(plain_utf8_)) {
                r.wanted.push_back(plain_utf8_);
            }
            if (offered(uri_list_)) r.wanted.push_back(uri_list_);
            read_next();
            return;
        }
        // An answer to a request of an earlier, replaced read can still arrive; it names another
        // target than the one awaited.
        if (e.target != r.current) return;
        const auto value = e.property == None ? std::nullopt : take_property(clip_window_, read_property_);
        if (value && value->type == incr_) {
            // Deleting the property (done) asks for the first piece.
            r.incremental = true;
            return;
        }
        // A target that was refused or has vanished is left out, and the read goes on with the
        // next.
        if (value) got(std::move(value->bytes));
        read_next();
    }

    void got(std::vector<uint8_t> bytes) {
        // Stored under the target's name and not its atom, as atoms mean nothing outside this
        // connection's server.
        Reading& r = *reading_;
        char* name = XGetAtomName(display_, r.current);
        if (name != nullptr) {
            r.got.emplace_back(name, std::move(bytes));
            XFree(name);
        }
    }

    // Answers one request from another client. The data goes into a property of the requestor's
    // window first and the notice is sent after it, since the requestor reads the property as soon
    // as it is told.
    void serve(const XSelectionRequestEvent& request) {
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.display = display_;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.time = request.time;
        // Stays None when this view does not own the clipboard or does not have the target, which
        // tells the requestor that it was refused.
        reply.property = None;
        // Clients of the first conventions name no property.
        const Atom property = request.property == None ? request.target : request.property;
        if (request.selection == clipboard_ && owner_) {
            if (request.target == targets_atom_) {
                // TARGETS names itself first, as it is a target that can be asked for too.
                std::vector<Atom> list{targets_atom_};
                for (const auto& [target, bytes] : offer_) list.push_back(atom(target.c_str()));
                XChangeProperty(display_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
                reply.property = property;
            } else {
                for (const auto& [target, bytes] : offer_) {
                    if (atom(target.c_str()) != request.target) continue;
                    // A value over one chunk is announced with type INCR and its size in place of
                    // the data. The first piece follows when the requestor deletes that
                    // announcement.
                    if (bytes.size() > chunk_) {
                        const long size = static_cast<long>(bytes.size());
                        // Selected before the announcement is written: the requestor's deletion
                        // could otherwise happen before this client is told of such events, and
                        // the transfer would stand still.
                        XSelectInput(display_, request.requestor, PropertyChangeMask);
                        XChangeProperty(display_, request.requestor, property, incr_, 32, PropModeReplace,
                                        reinterpret_cast<const unsigned char*>(&size), 1);
                        outgoing_.push_back(Outgoing{request.requestor, property, request.target,
                                                     std::make_shared<const std::vector<uint8_t>>(bytes), 0});
                    } else {
                        XChangeProperty(display_, request.requestor, property, request.target, 8, PropModeReplace,
                                        bytes.data(), static_cast<int>(bytes.size()));
                    }
                    reply.property = property;
                    break;
                }
            }
        }
        // Sent for every request, refused ones included, because the requestor waits for an
        // answer.
        XSendEvent(display_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
        XFlush(display_);
    }

    // The requestor took a piece: the next one, or the empty end.
    void continue_outgoing(const XPropertyEvent& e) {
        const auto it = std::find_if(outgoing_.begin(), outgoing_.end(), [&](const Outgoing& o) {
            return o.requestor == e.window && o.property == e.atom;
        });
        if (it == outgoing_.end()) return;
        // With a chunk of 262144 and 600000 bytes of data the pieces are 262144, 262144 and 75712
        // bytes, and the fourth is 0. That empty write is required: it is how the requestor learns
        // that there is no more.
        const std::size_t n = std::min(chunk_, it->data->size() - it->offset);
        XChangeProperty(display_, it->requestor, it->property, it->type, 8, PropModeReplace,
                        it->data->data() + it->offset, static_cast<int>(n));
        it->offset += n;
        if (n == 0) {
            // Events of a stranger's window are wanted just for the transfer. The entry is erased
            // last, as the requestor's id is read from it here.
            XSelectInput(display_, it->requestor, NoEventMask);
            outgoing_.erase(it);
        }
        XFlush(display_);
    }

    // Events of the clipboard; true when the event was one.
    bool clipboard_event(XEvent& event) {
        // A new owner other than this view starts a read. Our own taking of the clipboard and a
        // clipboard left without owner are recognised and ignored; both still count as handled.
        if (xfixes_ && event.type == xfixes_event_base_ + XFixesSelectionNotify) {
            const auto& e = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
            if (e.selection == clipboard_ && e.owner != None && e.owner != clip_window_) start_read(e.selection_timestamp);
            return true;
        }
        switch (event.type) {
        case SelectionClear:
            // Another client has taken the clipboard. The offer goes, while transfers already
            // begun have their own copies and continue.
            if (event.xselectionclear.window != clip_window_) return false;
            owner_ = false;
            offer_.clear();
            // Without XFixes, losing the clipboard is the one sign that somebody copied something.
            // With it, the owner notice starts the read, and doing it here too would ask twice.
            if (!xfixes_) start_read(event.xselectionclear.time);
            return true;
        case SelectionRequest:
            if (event.xselectionrequest.owner != clip_window_) return false;
            serve(event.xselectionrequest);
            return true;
        case SelectionNotify:
            if (event.xselection.requestor != clip_window_) return false;
            on_read_notify(event.xselection);
            return true;
        case PropertyNotify: {
            const XPropertyEvent& e = event.xproperty;
            if (e.window == clip_window_) {
                // Just a fresh value during an incremental read is a piece. The announcement
                // itself is also a new value, but it comes before `incremental` is set, and our
                // own deletions carry another state; both end here.
                if (e.state != PropertyNewValue || e.atom != read_property_ || !reading_ || !reading_->incremental) {
                    return true;
                }
                auto piece = take_property(clip_window_, read_property_);
                if (!piece) return true;
                // An empty piece closes this target, and the next one is asked for. Other pieces
                // are appended in the order they arrive.
                if (piece->bytes.empty()) {
                    got(std::move(reading_->buffer));
                    read_next();
                } else {
                    reading_->buffer.insert(reading_->buffer.end(), piece->bytes.begin(), piece->bytes.end());
                }
                return true;
            }
            if (e.state == PropertyDelete) continue_outgoing(e);
            // Property changes on the view's own windows are not claimed for the clipboard; those
            // on other windows, selected by serve, are.
            return by_x_window_.find(e.window) == by_x_window_.end();
        }
        default:
            return false;
        }
    }

    // The reverse of flags_of for the four modifiers; lock keys are added by the caller from
    // lock_variants.
    static unsigned int x_state_of(uint64_t flags) {
        unsigned int state = 0;
        if (flags & kShift) state |= ShiftMask;
        if (flags & kControl) state |= ControlMask;
        if (flags & kOption) state |= Mod1Mask;
        if (flags & kCommand) state |= Mod4Mask;
        return state;
    }

    // Goes from the platform's code by way of the symbol to the keycode of the keyboard in use.
    // None when the code is not in the table or the keyboard has no such key; keycode 0 is X's
    // mark for the latter.
    std::optional<KeyCode> x_keycode_of(uint16_t key_code) const {
        const auto keysym = keysym_of_key_code(key_code);
        if (!keysym) return std::nullopt;
        const KeyCode keycode = XKeysymToKeycode(display_, *keysym);
        if (keycode == 0) return std::nullopt;
        return keycode;
    }

    // A grab names its modifiers exactly: Caps Lock and Num Lock on or off
    // must not keep a chord from reaching us.
    std::vector<unsigned int> lock_variants() const {
        // With Num Lock on Mod2 (0x10) this gives 0, 0x02, 0x10 and 0x12. When Num Lock has no
        // modifier, or shares Caps Lock's, the first two cover everything, and repeating them
        // would be needless requests.
        std::vector<unsigned int> out{0, LockMask};
        if (num_lock_mask_ != 0 && num_lock_mask_ != LockMask) {
            out.push_back(num_lock_mask_);
            out.push_back(num_lock_mask_ | LockMask);
        }
        return out;
    }

    // The modifier bit a key is mapped to (Num Lock's is the server's
    // choice, usually Mod2); 0 when it is none.
    unsigned int mask_of_keysym(KeySym keysym) {
        const KeyCode keycode = XKeysymToKeycode(display_, keysym);
        XModifierKeymap* map = XGetModifierMapping(display_);
        unsigned int mask = 0;
        // The map is eight rows, one for each modifier, of max_keypermod keycodes, with unused
        // places 0. A keycode of 0 must therefore not be searched for, or it would match an empty
        // place. A hit in row 4 gives 1 << 4 = 0x10, which is Mod2.
        if (map != nullptr && keycode != 0) {
            for (int modifier = 0; modifier < 8 && mask == 0; ++modifier) {
                for (int k = 0; k < map->max_keypermod; ++k) {
                    if (map->modifiermap[modifier * map->max_keypermod + k] == keycode) {
                        mask = 1u << modifier;
                        break;
                    }
                }
            }
        }
        if (map != nullptr) XFreeModifiermap(map);
        return mask;
    }

    // Sends the whole kept frame to the window. Used by paint and again for each finished Expose;
    // a window that was never painted is left to its background.
    void put(Shown& shown) {
        if (shown.frame.empty()) return;
        // Created without data so that Xlib works out the bits per pixel and the bytes per row for
        // this visual first; the choice of path below depends on them.
        XImage* image = XCreateImage(display_, visual_, static_cast<unsigned>(depth_), ZPixmap, 0, nullptr,
                                     static_cast<unsigned>(shown.width), static_cast<unsigned>(shown.height), 32, 0);
        if (image == nullptr) return;
        std::vector<uint32_t> words(shown.frame.size());
        // All of these must hold for the words to be sent as they are: the colours in the usual
        // places, 32 bits to a pixel, low byte first and no padding between rows.
        if (direct_ && image->bits_per_pixel == 32 && image->byte_order == LSBFirst &&
            image->bytes_per_line == shown.width * 4) {
            words = shown.frame;
            image->data = reinterpret_cast<char*>(words.data());
        } else {
            image->data = reinterpret_cast<char*>(words.data());
            // The buffer starts with 4 bytes for each pixel, which also suffices for narrower
            // formats. Rows that need more enlarge it, and the image's pointer is set again
            // because resizing may move the memory.
            if (static_cast<std::size_t>(image->bytes_per_line) * shown.height > words.size() * 4) {
                words.resize(static_cast<std::size_t>(image->bytes_per_line) * shown.height / 4 + 1);
                image->data = reinterpret_cast<char*>(words.data());
            }
            for (int y = 0; y < shown.height; ++y) {
                for (int x = 0; x < shown.width; ++x) {
                    const uint32_t p = shown.frame[static_cast<std::size_t>(y) * shown.width + x];
                    XColor colour{};
                    // Multiplying by 257 spreads 8 bits over X's 16 so that the ends fit: 0xFF
                    // becomes 0xFFFF and 0x80 becomes 0x8080.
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
        // The number of zero bits below a mask, 5 for 0x07E0. The test for 0 keeps an empty mask
        // from looping without end.
        auto shift_of = [](unsigned long mask) {
            int shift = 0;
            while (mask != 0 && (mask & 1) == 0) {
                mask >>= 1;
                ++shift;
            }
            return shift;
        };
        // Scales a 16-bit value to the width of the mask and moves it into place. For green in
        // 0x07E0 the width is 63: 0xFFFF gives 63, hence 0x07E0, and 0x8080 gives 31, hence
        // 0x03E0.
        auto scale = [&](unsigned short value, unsigned long mask) {
            const unsigned long width_mask = mask >> shift_of(mask);
            return ((static_cast<unsigned long>(value) * width_mask / 65535) << shift_of(mask)) & mask;
        };
        return scale(colour.red, visual_->red_mask) | scale(colour.green, visual_->green_mask) |
               scale(colour.blue, visual_->blue_mask);
    }

    // Reads a window's pixels into memory of the picture's own, unlike grab_screen, which lends
    // the view's. None for an empty size or when the server refuses, as it does for a window that
    // is not viewable.
    std::optional<Picture> grab(Window window, int x, int y, int width, int height) {
        if (width <= 0 || height <= 0) return std::nullopt;
        XImage* image = XGetImage(display_, window, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height),
                                  AllPlanes, ZPixmap);
        if (image == nullptr) return std::nullopt;
        Picture out{width, height, std::vector<uint32_t>(static_cast<std::size_t>(width) * height)};
        // This pointer shares in no ownership: it lets copy_pixels write into the vector. It must
        // not be kept beyond the vector, and `into` is not used after the copy.
        HeldPicture into{width, height, static_cast<std::size_t>(width),
                         std::shared_ptr<uint32_t>(std::shared_ptr<void>(), out.pixels.data())};
        copy_pixels(image, into);
        XDestroyImage(image);
        return out;
    }

    // Whether the image's pixels are this machine's 0x..RRGGBB words.
    static bool native_words(const XImage* image) {
        // The byte order is that of the image as the server sends it, which may be another
        // machine's, so it is compared with this one's before words are read directly.
        const int order = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;
        return image->bits_per_pixel == 32 && image->byte_order == order && image->red_mask == 0xFF0000 &&
               image->green_mask == 0xFF00 && image->blue_mask == 0xFF;
    }

    // The image's pixels as 0xFFRRGGBB into the picture's rows.
    static void copy_pixels(XImage* image, const HeldPicture& into) {
        // Whole words can be copied here; the top byte is set because X leaves it undefined and
        // readers expect an opaque pixel. Source rows are stepped in bytes and target rows in
        // pixels.
        if (native_words(image)) {
            for (int row = 0; row < into.height; ++row) {
                const auto* from = reinterpret_cast<const uint32_t*>(image->data + static_cast<std::ptrdiff_t>(row) *
                                                                                       image->bytes_per_line);
                uint32_t* to = into.pixels.get() + static_cast<std::size_t>(row) * into.pitch;
                for (int col = 0; col < into.width; ++col) to[col] = from[col] | 0xFF000000u;
            }
            return;
        }
        // Brings a colour part of any width to 0..255. For a mask of 0xF800 the width is 31, so a
        // part of 16 becomes 16 * 255 / 31 = 131 and 31 becomes 255. An empty mask is answered
        // first, as it would loop forever and then divide by 0.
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
        for (int row = 0; row < into.height; ++row) {
            uint32_t* to = into.pixels.get() + static_cast<std::size_t>(row) * into.pitch;
            for (int col = 0; col < into.width; ++col) {
                const unsigned long p = XGetPixel(image, col, row);
                to[col] = 0xFF000000u | part(p, image->red_mask) << 16 | part(p, image->green_mask) << 8 |
                          part(p, image->blue_mask);
            }
        }
    }

    // The pointer shows the pixels but shares the ownership of the whole HeldMemory. So a lent
    // picture keeps the memory mapped, and it also raises the use count by which held_memory sees
    // what is taken.
    static std::shared_ptr<uint32_t> lend(const std::shared_ptr<HeldMemory>& memory) {
        return std::shared_ptr<uint32_t>(memory, memory->base);
    }

    // Memory for a grab of `count` pixels that nobody holds now: kept from
    // an earlier grab when one fits, else made (shared with the X server
    // when `shared`; none when that fails). A few are kept; past them, while
    // every one is held, the memory made goes with its holder.
    std::shared_ptr<HeldMemory> held_memory(std::size_t count, bool shared) {
        constexpr std::size_t kKept = 3;
        auto free_one = held_.end();
        for (auto it = held_.begin(); it != held_.end(); ++it) {
            // A count of 1 means that held_ alone refers to it, so no picture is out. Shared and
            // plain memory are kept in the same list but not exchanged for one another.
            if (it->use_count() != 1 || (*it)->shared != shared) continue;
            // Its last holder's reads come before this grab's writes.
            std::atomic_thread_fence(std::memory_order_acquire);
            if ((*it)->capacity >= count) return *it;
            // Free but too small: remembered to be replaced, in case no other fits. A larger
            // screen area thus does not leave outgrown pieces in the list.
            free_one = it;
        }
        if (free_one != held_.end()) {
            // The server's side is detached before the entry goes; erasing it then unmaps this
            // process's side.
            let_go(**free_one);
            held_.erase(free_one);
        }
        auto made = std::make_shared<HeldMemory>();
        if (shared) {
            if (!attach(*made, count)) return nullptr;
        } else {
            made->plain.resize(count);
            made->base = made->plain.data();
            made->capacity = count;
        }
        // The fourth picture held at the same time is not entered in the list. Plain memory still
        // serves it, while a shared request ends with none and grab_screen takes the pixels over
        // the connection.
        if (held_.size() < kKept) {
            held_.push_back(made);
        } else if (shared) {
            // Only the view can let the X server's side go.
            let_go(*made);
            return nullptr;
        }
        return made;
    }

    // A segment of `count` pixels both sides map; false (and shared memory
    // not tried again) when the X server cannot attach it.
    bool attach(HeldMemory& memory, std::size_t count) {
        // Private to this process's family of mappings and open to the same user alone; the X
        // server is given the id by the attach request.
        const int id = shmget(IPC_PRIVATE, count * sizeof(uint32_t), IPC_CREAT | 0600);
        if (id < 0) {
            shm_ = false;
            return false;
        }
        void* base = shmat(id, nullptr, 0);
        if (base == reinterpret_cast<void*>(-1)) {
            // A segment outlives the process unless it is removed, so each way out after its
            // creation has to do this.
            shmctl(id, IPC_RMID, nullptr);
            shm_ = false;
            return false;
        }
        // Set once the mapping exists, because the destructor unmaps whatever is marked shared.
        // From here on a failure needs no unmapping of its own.
        memory.shared = true;
        memory.base = static_cast<uint32_t*>(base);
        memory.capacity = count;
        memory.segment.shmid = id;
        memory.segment.shmaddr = static_cast<char*>(base);
        memory.segment.readOnly = False;
        const unsigned long first = NextRequest(display_);
        const Bool sent = XShmAttach(display_, &memory.segment);
        // The server must have attached the segment before its id is removed below, and a refusal
        // must have arrived before refused_since is asked; this round trip serves both.
        XSync(display_, False);
        // Gone from the system once both sides let it go.
        shmctl(id, IPC_RMID, nullptr);
        if (sent == False || refused_since(refused_shm, display_, first)) {
            // Keeps let_go from detaching what the server never had.
            memory.segment.shmid = -1;  // not attached
            shm_ = false;
            return false;
        }
        return true;
    }

    // Ends the server's use of the segment; the mapping in this process stays for whoever holds
    // the picture. The id is set to -1 afterwards, so a second call does nothing.
    void let_go(HeldMemory& memory) {
        if (memory.shared && memory.segment.shmid >= 0 && !lost_) XShmDetach(display_, &memory.segment);
        memory.segment.shmid = -1;
    }

    // The X server writes the pixels into memory this process maps, rather
    // than sending them down the connection to be copied out of Xlib's.
    std::optional<HeldPicture> grab_shared(int x, int y, int width, int height, std::size_t count) {
        // The local reference keeps the memory out of the pool while the server writes into it.
        // When the grab fails it is dropped on return, and the memory is free for the next one.
        const std::shared_ptr<HeldMemory> memory = held_memory(count, true);
        if (memory == nullptr) return std::nullopt;
        XImage* image = XShmCreateImage(display_, visual_, static_cast<unsigned>(depth_), ZPixmap,
                                        reinterpret_cast<char*>(memory->base), &memory->segment,
                                        static_cast<unsigned>(width), static_cast<unsigned>(height));
        if (image == nullptr) return std::nullopt;
        // Pixels are handed out where the server wrote them, so they must already be this
        // machine's words with no padding between the rows. Nothing is requested when they are
        // not.
        const bool fits = native_words(image) && image->bytes_per_line == width * 4;
        const unsigned long first = NextRequest(display_);
        // XShmGetImage waits for the server's reply, so an error of this request has been noted by
        // the time refused_since looks.
        const bool got = fits && XShmGetImage(display_, root_, image, x, y, AllPlanes) != 0 &&
                         !refused_since(refused_shm, display_, first);
        // The segment and its description are not the image's to free.
        image->data = nullptr;
        image->obdata = nullptr;
        XDestroyImage(image);
        // The format will not change for this display, so shared grabs are given up for good. A
        // grab that merely failed leaves them on, and the next one tries again.
        if (!fits) shm_ = false;
        if (!got) return std::nullopt;
        // The depth's unused byte is whatever the clients drew there.
        return HeldPicture{width, height, static_cast<std::size_t>(width), lend(memory)};
    }

    // ---- the tray icon and pop-up menus ----

    bool dock_in_tray() override {
        want_tray_ = true;
        // A tray that starts later says so to every client on the root.
        XWindowAttributes root_attributes{};
        XGetWindowAttributes(display_, root_, &root_attributes);
        // XSelectInput replaces this client's whole mask for the window. The present mask is
        // included so that events already selected on the root keep coming.
        XSelectInput(display_, root_, root_attributes.your_event_mask | StructureNotifyMask);
        return request_dock();
    }

    bool docked() const override { return tray_ != 0; }

    // Called by dock_in_tray and again when a tray starts. An icon window from before is reused,
    // so at most one exists at a time.
    bool request_dock() {
        const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen_);
        // A tray makes itself known by owning a selection named after its screen,
        // _NET_SYSTEM_TRAY_S0 for screen 0; the owner is the window to write to.
        const Window tray = XGetSelectionOwner(display_, atom(name.c_str()));
        if (tray == None) return false;
        if (icon_ == 0) {
            XSetWindowAttributes attributes{};
            attributes.background_pixel = 0xC83C3C;  // the program's red, in any 24-bit visual
            attributes.event_mask = ButtonPressMask | ExposureMask | StructureNotifyMask;
            icon_ = XCreateWindow(display_, root_, 0, 0, kIconSize, kIconSize, 0, CopyFromParent, InputOutput,
                                  CopyFromParent, CWBackPixel | CWEventMask, &attributes);
            XStoreName(display_, icon_, "Vorlanta");
            // XEmbed version 0, mapped once embedded.
            const long info[2] = {0, 1};
            XChangeProperty(display_, icon_, atom("_XEMBED_INFO"), atom("_XEMBED_INFO"), 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(info), 2);
        }
        XEvent message{};
        message.xclient.type = ClientMessage;
        message.xclient.window = tray;
        message.xclient.message_type = atom("_NET_SYSTEM_TRAY_OPCODE");
        message.xclient.format = 32;
        message.xclient.data.l[0] = CurrentTime;
        message.xclient.data.l[1] = 0;  // SYSTEM_TRAY_REQUEST_DOCK
        message.xclient.data.l[2] = static_cast<long>(icon_);
        XSendEvent(display_, tray, False, NoEventMask, &message);
        XSync(display_, False);
        // Remembered as soon as the request is sent, and what docked reports. It is cleared when
        // the icon comes back to the root or is destroyed.
        tray_ = tray;
        return true;
    }

    // Makes the new cursor, gives it to every window and then frees the old one. Windows created
    // later take pointer_ in show.
    void set_pointer(std::string_view shape, bool hidden) override {
        if (lost_) return;
        Cursor made = None;
        if (hidden) {
            // A cursor of one pixel that the mask leaves out.
            const char none = 0;
            const Pixmap blank = XCreateBitmapFromData(display_, root_, &none, 1, 1);
            XColor black{};
            // Shape and mask are the same empty bitmap, so no pixel is drawn; the colour is needed
            // by the call but does not show.
            made = XCreatePixmapCursor(display_, blank, blank, &black, &black, 0, 0);
            XFreePixmap(display_, blank);
        } else {
            made = XCreateFontCursor(display_, font_glyph(shape));
        }
        if (xfixes_) XFixesSetCursorName(display_, made, hidden ? "hidden" : std::string(shape).c_str());
        for (const auto& [number, shown] : windows_) XDefineCursor(display_, shown.x_window, made);
        // The server keeps a cursor alive while a window still uses it, so this gives up the id
        // and does not disturb what is on the screen.
        if (pointer_ != None) XFreeCursor(display_, pointer_);
        pointer_ = made;
        XFlush(display_);
    }

    // The X cursor font's shape nearest to each of the platform's cursors.
    static unsigned font_glyph(std::string_view shape) {
        // An exact match of the name is needed; a shape that is not listed gets the ordinary
        // arrow. The open and the closed hand share one glyph.
        static constexpr std::pair<std::string_view, unsigned> kGlyphs[] = {
            {"crosshairCursor", XC_crosshair},
            {"pointingHandCursor", XC_hand2},
            {"openHandCursor", XC_fleur},
            {"closedHandCursor", XC_fleur},
            {"IBeamCursor", XC_xterm},
            {"resizeUpDownCursor", XC_sb_v_double_arrow},
            {"resizeLeftRightCursor", XC_sb_h_double_arrow},
            {"_windowResizeNorthWestSouthEastCursor", XC_bottom_right_corner},
            {"_windowResizeNorthEastSouthWestCursor", XC_bottom_left_corner},
        };
        for (const auto& [name, glyph] : kGlyphs) {
            if (name == shape) return glyph;
        }
        return XC_left_ptr;
    }

    // One menu at a time: an open one is closed first, and an empty list does just that. The
    // position is in root coordinates, as a TrayClick reports it. An empty line is a separator,
    // and its place still counts in the index a MenuPick returns.
    void show_menu(int x, int y, std::vector<std::string> lines) override {
        close_menu();
        if (lines.empty()) return;
        if (font_ == nullptr) font_ = XLoadQueryFont(display_, "fixed");
        // The 8 extra pixels are 4 above and 4 below the text, matching the offset in draw_menu.
        // With ascent 11 and descent 2 a line is 21 high.
        const int line_height = font_ != nullptr ? font_->ascent + font_->descent + 8 : 20;
        int width = 60;
        for (const std::string& line : lines) {
            const int w = font_ != nullptr ? XTextWidth(font_, line.c_str(), static_cast<int>(line.size()))
                                           : static_cast<int>(line.size()) * 7;
            // The text starts 12 pixels in, so 24 leaves the same margin on the right.
            width = std::max(width, w + 24);
        }
        const int height = line_height * static_cast<int>(lines.size());
        // Kept on the screen.
        x = std::clamp(x, 0, std::max(0, screen_width() - width));
        // Moved back just as far as needed: on a screen 600 high, a menu 200 high asked for at 500
        // opens at 400. The inner maximum keeps the range valid for a menu taller than the screen,
        // which then starts at 0.
        y = std::clamp(y, 0, std::max(0, screen_height() - height));
        XSetWindowAttributes attributes{};
        // Keeps the window manager from framing or placing the menu.
        attributes.override_redirect = True;
        attributes.background_pixel = 0xF2F2F2;
        attributes.border_pixel = 0x808080;
        attributes.event_mask = ExposureMask | ButtonPressMask;
        menu_ = XCreateWindow(display_, root_, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height), 1,
                              CopyFromParent, InputOutput, CopyFromParent,
                              CWOverrideRedirect | CWBackPixel | CWBorderPixel | CWEventMask, &attributes);
        XStoreName(display_, menu_, "Vorlanta menu");
        // Kept because the window is drawn later, when its Expose arrives, and because clicks are
        // turned into lines with these same measures.
        menu_lines_ = std::move(lines);
        menu_line_height_ = line_height;
        menu_width_ = width;
        XMapRaised(display_, menu_);
        XSync(display_, False);
        // Every click goes to the menu until one picks or dismisses it.
        if (XGrabPointer(display_, menu_, False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None, None,
                         CurrentTime) != GrabSuccess) {
            // Without the pointer a click outside cannot close it: it
            // closes with the next click that reaches any of our windows.
            menu_grabbed_ = false;
        } else {
            menu_grabbed_ = true;
        }
    }

    // May be called with no menu open. The font is kept for the next menu.
    void close_menu() {
        if (menu_ == 0) return;
        if (menu_grabbed_) XUngrabPointer(display_, CurrentTime);
        XDestroyWindow(display_, menu_);
        XFlush(display_);
        menu_ = 0;
        menu_lines_.clear();
    }

    void draw_menu() {
        if (menu_ == 0) return;
        GC gc = XCreateGC(display_, menu_, 0, nullptr);
        if (font_ != nullptr) XSetFont(display_, gc, font_->fid);
        for (std::size_t i = 0; i < menu_lines_.size(); ++i) {
            const int top = static_cast<int>(i) * menu_line_height_;
            if (menu_lines_[i].empty()) {
                XSetForeground(display_, gc, 0xB0B0B0);
                XDrawLine(display_, menu_, gc, 6, top + menu_line_height_ / 2, menu_width_ - 6,
                          top + menu_line_height_ / 2);
                continue;
            }
            XSetForeground(display_, gc, 0x202020);
            const int ascent = font_ != nullptr ? font_->ascent : 12;
            XDrawString(display_, menu_, gc, 12, top + 4 + ascent, menu_lines_[i].c_str(),
                        static_cast<int>(menu_lines_[i].size()));
        }
        XFreeGC(display_, gc);
        XFlush(display_);
    }

    // Events of the tray icon and the menu; true when the event was one.
    bool tray_or_menu_event(XEvent& event, std::vector<Input>& out) {
        if (event.type == ClientMessage && event.xclient.window == root_ && want_tray_ &&
            static_cast<Atom>(event.xclient.message_type) == atom("MANAGER")) {
            const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen_);
            if (static_cast<Atom>(event.xclient.data.l[1]) == atom(name.c_str())) (void)request_dock();
            return true;
        }
        if (icon_ != 0 && event.xany.window == icon_) {
            if (event.type == ButtonPress) {
                Input input;
                input.kind = Input::Kind::TrayClick;
                // Root coordinates, unlike clicks in the view's own windows, so that a menu can be
                // opened at the place.
                input.x = event.xbutton.x_root;
                input.y = event.xbutton.y_root;
                // X numbers the buttons left 1, middle 2, right 3; the input's numbers are 0 left,
                // 1 right and 2 for the others.
                input.button = event.xbutton.button == 1 ? 0 : event.xbutton.button == 3 ? 1 : 2;
                out.push_back(std::move(input));
            } else if (event.type == ReparentNotify && event.xreparent.parent == root_) {
                // The tray went away and gave the icon back.
                tray_ = 0;
            } else if (event.type == DestroyNotify) {
                icon_ = 0;
                tray_ = 0;
            }
            return true;
        }
        if (menu_ != 0 && event.xany.window == menu_) {
            if (event.type == Expose && event.xexpose.count == 0) draw_menu();
            if (event.type == ButtonPress) {
                const XButtonEvent& b = event.xbutton;
                // Stays -1 for a click outside the menu or on a separator, which means it was
                // dismissed. The pointer grab reports clicks from anywhere in the menu's
                // coordinates, so they can be negative or beyond its size.
                int picked = -1;
                if (b.x >= 0 && b.x < menu_width_ && b.y >= 0 && menu_line_height_ > 0) {
                    const auto line = static_cast<std::size_t>(b.y / menu_line_height_);
                    if (line < menu_lines_.size() && !menu_lines_[line].empty()) picked = static_cast<int>(line);
                }
                // After the line has been found, since closing clears the lines.
                close_menu();
                Input input;
                input.kind = Input::Kind::MenuPick;
                input.button = picked;
                out.push_back(std::move(input));
            }
            return true;
        }
        // Without the grab, a press in another window closes the menu and is reported as a
        // dismissal. The event is not used up: translate goes on and also reports it as the press
        // it is.
        if (menu_ != 0 && !menu_grabbed_ && event.type == ButtonPress) {
            close_menu();
            Input input;
            input.kind = Input::Kind::MenuPick;
            input.button = -1;
            out.push_back(std::move(input));
        }
        return false;
    }

    // Each event goes to the first part that claims it: clipboard, tray and menu, damage, grabbed
    // keys, and last the view's own windows. Whatever belongs to none of them is dropped.
    // Depending on the event it adds input to `out`, repaints a window, or neither.
    void translate(XEvent& event, std::vector<Input>& out) {
        if (clipboard_event(event)) return;
        if (tray_or_menu_event(event, out)) return;
        if (damage_ != 0 && event.type == damage_event_base_ + XDamageNotify) return;
        if ((event.type == KeyPress || event.type == KeyRelease) && event.xkey.window == root_) {
            // A grabbed chord; its release and its repeats are not presses.
            const bool repeat = event.type == KeyPress && held_key_ == event.xkey.keycode;
            // Remembers the key that is down, so that presses while it is held are seen as
            // repeats; any release clears it.
            held_key_ = event.type == KeyPress ? event.xkey.keycode : 0;
            if (event.type == KeyRelease || repeat) return;
            // Index 0 asks for the symbol without Shift, the form kKeys has; a chord with Shift
            // would otherwise look for the shifted symbol and find nothing.
            const auto code = key_code_of_keysym(XLookupKeysym(&event.xkey, 0));
            if (!code) return;
            Input input;
            input.kind = Input::Kind::HotKey;
            input.key_code = *code;
            input.flags = flags_of(event.xkey.state);
            out.push_back(std::move(input));
            return;
        }
        const auto number = by_x_window_.find(event.xany.window);
        if (number == by_x_window_.end()) return;
        Input input;
        input.window = number->second;
        switch (event.type) {
        case Expose:
            // One uncovering may come as several rectangles, with count telling how many follow.
            // The whole frame is drawn once, at the last of them.
            if (event.xexpose.count == 0) put(windows_[number->second]);
            return;
        case ButtonPress:
        case ButtonRelease: {
            const XButtonEvent& b = event.xbutton;
            input.x = b.x;
            input.y = b.y;
            input.flags = flags_of(b.state);
            // X reports a wheel step as a press and a release of buttons 4 to 7. The press alone
            // is counted, or each step would scroll twice.
            if (b.button >= 4 && b.button <= 7) {
                if (event.type == ButtonRelease) return;
                input.kind = Input::Kind::Scroll;
                // Button 4 (up) gives 1 and button 5 gives -1; the sideways pair 6 and 7 leaves
                // this at 0 and sets scroll_x in the same way.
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
            // Takes Shift and the locks into account, so `text` is what was typed while key_code
            // names the key itself. The text is empty for keys that type nothing.
            const int length = XLookupString(&k, text, sizeof text - 1, &typed, nullptr);
            const auto code = key_code_of_keysym(XLookupKeysym(&k, 0));
            // A key outside the table is dropped together with its text.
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
            // The first word of the message names the protocol; just the request to close is acted
            // on. The window stays open until the caller hides or forgets it.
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
    bool shm_ = false;  // grabs go through memory shared with the X server
    // The pool of held_memory, three at most. A picture given out has a second reference to its
    // entry, which is what marks it as taken.
    std::vector<std::shared_ptr<HeldMemory>> held_;
    Atom delete_atom_ = 0;
    Window root_ = 0;
    unsigned int num_lock_mask_ = 0;
    unsigned int held_key_ = 0;  // the grabbed key held down, 0 for none
    Window clip_window_ = 0;  // owns the clipboard and receives what is read
    Atom clipboard_ = 0, targets_atom_ = 0, incr_ = 0, utf8_ = 0, plain_utf8_ = 0, png_ = 0, uri_list_ = 0,
         read_property_ = 0;
    bool xfixes_ = false;
    int xfixes_event_base_ = 0;
    // The largest value serve writes at once, in bytes. The server's limit counts 4-byte units:
    // 65535 gives 262140 - 1024 = 261116, and larger limits are capped at 262144.
    std::size_t chunk_ = 0;
    bool owner_ = false;
    ClipboardOffer offer_;
    std::vector<Outgoing> outgoing_;
    std::optional<Reading> reading_;
    // The last finished read, until take_clipboard fetches it or a newer read or an own offer
    // replaces it.
    std::optional<ClipboardOffer> copied_;
    Damage damage_ = 0;
    int damage_event_base_ = 0;
    std::vector<Input> kept_;  // input that came while a grab waited
    std::map<uint64_t, Shown> windows_;
    // The reverse of windows_ by X window; show and forget change both together.
    std::map<Window, uint64_t> by_x_window_;
    // Set from within Xlib when the connection breaks and not cleared again.
    bool lost_ = false;
    static constexpr unsigned kIconSize = 22;
    bool want_tray_ = false;
    Window icon_ = 0;
    Window tray_ = 0;  // the tray the icon was handed to
    Window menu_ = 0;
    bool menu_grabbed_ = false;
    Cursor pointer_ = None;  // over our windows; None: the X server's own
    std::vector<std::string> menu_lines_;
    int menu_line_height_ = 0;
    int menu_width_ = 0;
    XFontStruct* font_ = nullptr;
};

}  // namespace

// None when no display is named or it cannot be reached. On success the view owns the connection
// and closes it in its destructor.
std::unique_ptr<LiveView> LiveView::open(const char* display_name) {
    if (display_name == nullptr) {
        display_name = std::getenv("DISPLAY");
        if (display_name == nullptr || *display_name == '\0') return nullptr;
    }
    ignore_broken_pipes();
    Display* display = XOpenDisplay(display_name);
    if (display == nullptr) return nullptr;
    // Both handlers are the process's and not this connection's. They are set before the view is
    // made because its constructor already sends requests.
    XSetErrorHandler(note_error);
    XSetIOErrorHandler(return_from_io_error);
    return std::make_unique<XlibView>(display);
}

// Expects the unshifted symbol. None for a key without an entry, which callers treat as a key to
// ignore.
std::optional<uint16_t> key_code_of_keysym(unsigned long keysym) {
    for (const Key& key : kKeys) {
        if (key.keysym == keysym) return key.code;
    }
    return std::nullopt;
}

// The way back, used to grab a chord given by the platform's code.
std::optional<unsigned long> keysym_of_key_code(uint16_t key_code) {
    for (const Key& key : kKeys) {
        if (key.code == key_code) return key.keysym;
    }
    return std::nullopt;
}

}  // namespace standin::x11
