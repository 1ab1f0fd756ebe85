// The stand-in on an X desktop shared with other programs, driven from
// outside as a person would: chords typed with xdotool over another client's
// window reach the registered hot keys, a chord another client holds is
// reported taken, and a chord given back types into that window again; what
// the program copies is what xclip pastes, and what xclip copies is on the
// program's pasteboard; a grab taken as the program's window leaves shows
// the slow program's window beneath it, painted again; the window list
// holds the other programs' windows, stacked with ours; the Dock menu opens
// from the desktop's tray, and the main menu with it from the program's
// window; what the program copied last is handed to the desktop's clipboard
// manager as it ends.
#include "tests/mac/standin/hot_key_presses.hpp"
#include "tests/mac/standin/standin_ws_support.hpp"
#include "tests/mac/standin/xvfb.hpp"

#include "mac/bridge/bridge.hpp"
#include "mac/platform/carbon.hpp"
#include "mac/platform/windowserver.hpp"
#include "mac/standin/carbon/carbon.hpp"
#include "mac/standin/control.hpp"
#include "mac/standin/x11/mirror.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <poll.h>
#include <spawn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace ws_test {
namespace {

// Marks these tests' hot keys. The handler installed in SetUp and the registrations made by hold
// must carry the same value.
constexpr OSType kSignature = four_char_code("XDsk");

// The condition is tried before each wait, so one that already holds costs no time. Between tries
// the application is pumped rather than left asleep, because what a test waits for often has to be
// dispatched on this thread. Gives false once the deadline has passed.
bool pump_until(const std::function<bool()>& done, double seconds = 10) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        pump(0.02);
    }
    return true;
}

// Runs a command with DISPLAY set to the test's own server.
int run_on(const std::string& display, const std::string& command) {
    // Goes through the shell, so a caller has to quote whatever the shell would split, such as a
    // semicolon in a target name. The result is 0 when the command succeeded. This thread does not
    // pump while the command runs.
    return std::system(("DISPLAY=" + display + " " + command).c_str());
}

// What a command prints, run with DISPLAY set to the test's own server.
std::string output_of(const std::string& display, const std::string& command) {
    // An empty result can mean that the command printed nothing or that it failed, since its exit
    // status is dropped.
    std::string out;
    FILE* pipe = popen(("DISPLAY=" + display + " " + command).c_str(), "r");
    if (pipe == nullptr) return out;
    // Read as counted raw bytes, so a picture with zero bytes in it comes through whole.
    char chunk[65536];
    std::size_t n = 0;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
    pclose(pipe);
    return out;
}

// The same size and seed give the same bytes on every run, so a failure can be repeated. They are
// no real picture, even where they are copied as PNG: the tests look only at whether the bytes
// arrive unchanged.
std::vector<uint8_t> noise(std::size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> out(size);
    for (uint8_t& b : out) b = static_cast<uint8_t>(random());
    return out;
}

std::string as_text(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

id general() {
    return objc::send<id>(objc::as_id(objc_getClass("NSPasteboard")), objc::selector("generalPasteboard"));
}

// The tests take an empty result as the sign that the pasteboard holds nothing of this type.
std::vector<uint8_t> pasteboard_bytes(const char* type) {
    const objc::AutoreleasePool pool;
    return objc::nsdata_to_vec(
        objc::send<id>(general(), objc::selector("dataForType:"), objc::nsstring_from_str(type)));
}

// What the program's Copy puts on the general pasteboard: a picture, its
// text and, when given, the file it was saved to, as one item.
void copy_to_pasteboard(const std::vector<uint8_t>& png, const std::string& text, const char* file_url = nullptr) {
    const objc::AutoreleasePool pool;
    const id board = general();
    // Clearing comes first, so that no type from an earlier copy stays beside the new ones, for
    // instance a file URL when this copy has none.
    objc::send<NSInteger>(board, objc::selector("clearContents"));
    objc::send<BOOL>(board, objc::selector("setData:forType:"), objc::nsdata_from_bytes(png),
                     objc::nsstring_from_str("public.png"));
    objc::send<BOOL>(board, objc::selector("setString:forType:"), objc::nsstring_from_str(text),
                     objc::nsstring_from_str("public.utf8-plain-text"));
    if (file_url != nullptr) {
        objc::send<BOOL>(board, objc::selector("setString:forType:"), objc::nsstring_from_str(file_url),
                         objc::nsstring_from_str("public.file-url"));
    }
}

// Another program on the desktop: one window with the keyboard focus, which
// keeps the key symbols typed into it.
class OtherClient {
public:
    explicit OtherClient(const std::string& display) : x_(XOpenDisplay(display.c_str())) {
        if (x_ == nullptr) return;
        window_ = XCreateSimpleWindow(x_, DefaultRootWindow(x_), 0, 0, 400, 300, 0, 0, 0x202020);
        // KeyPress feeds typed, and StructureNotify is what brings the MapNotify awaited below.
        XSelectInput(x_, window_, KeyPressMask | StructureNotifyMask);
        XMapRaised(x_, window_);
        XEvent event;
        // The server refuses the focus to a window that is not yet viewable, and Xlib's default
        // error handler would then end the process, so the constructor waits until the window is
        // mapped.
        do {
            XNextEvent(x_, &event);
        } while (event.type != MapNotify);
        XSetInputFocus(x_, window_, RevertToParent, CurrentTime);
        // The keys come from xdotool over another connection. The round trip makes sure the server
        // has moved the focus before any of them is typed.
        XSync(x_, False);
    }
    ~OtherClient() {
        // Closing the connection also destroys the window and gives up any key grabs made through
        // it.
        if (x_ != nullptr) XCloseDisplay(x_);
    }
    Display* x() const { return x_; }

    // What has been typed into the window, as key symbols (lower case).
    const std::vector<KeySym>& typed() {
        while (XPending(x_) > 0) {
            XEvent event;
            XNextEvent(x_, &event);
            // Index 0 is the key's unshifted symbol, so shift+4 is noted as XK_4 whatever the
            // modifiers and locks.
            if (event.type == KeyPress) typed_.push_back(XLookupKeysym(&event.xkey, 0));
        }
        return typed_;
    }
    // Looks through everything typed since the window opened, so a key from an earlier step of the
    // test counts too.
    bool typed_key(KeySym key) {
        const auto& keys = typed();
        return std::find(keys.begin(), keys.end(), key) != keys.end();
    }

private:
    Display* x_;
    Window window_ = 0;
    std::vector<KeySym> typed_;
};

// A program that paints its window a while after the server asks, as a busy
// terminal does, with no background for the server to fill in meanwhile.
class SlowPainter {
public:
    // A pattern in which neighbouring pixels differ, so a picture that is shifted or left over
    // from another window does not match. At (100, 350) red is 300 & 0xFF = 0x2C, green 1750 &
    // 0xFF = 0xD6 and blue 450 & 0xFF = 0xC2, giving 0xFF2CD6C2.
    static uint32_t colour_at(int x, int y) {
        return 0xFF000000u | static_cast<uint32_t>((x * 3) & 0xFF) << 16 | static_cast<uint32_t>((y * 5) & 0xFF) << 8 |
               static_cast<uint32_t>((x + y) & 0xFF);
    }

    SlowPainter(const std::string& display, int width, int height)
        : x_(XOpenDisplay(display.c_str())), width_(width), height_(height) {
        if (x_ == nullptr) return;
        XSetWindowAttributes attributes{};
        // Without a background the server leaves the old pixels in an uncovered area until the
        // program paints it.
        attributes.background_pixmap = None;
        attributes.event_mask = ExposureMask;
        window_ = XCreateWindow(x_, DefaultRootWindow(x_), 0, 0, static_cast<unsigned>(width),
                                static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                                CWBackPixmap | CWEventMask, &attributes);
        XMapWindow(x_, window_);
        XSync(x_, False);
        // The pipe is there to wake the thread for its end, as poll can watch it together with the
        // X connection. If it cannot be made no thread starts, and running gives false.
        if (pipe(stop_) != 0) return;
        // From here until the join in the destructor, the connection is used by the thread alone.
        thread_ = std::thread([this] { run(); });
    }
    ~SlowPainter() {
        if (thread_.joinable()) {
            // The byte ends the thread's poll, which has no time limit. The thread must be joined
            // before the pipe and the connection it uses are closed.
            [[maybe_unused]] const ssize_t n = write(stop_[1], "x", 1);
            thread_.join();
            close(stop_[0]);
            close(stop_[1]);
        }
        if (x_ != nullptr) XCloseDisplay(x_);
    }
    bool running() const { return thread_.joinable(); }

private:
    void run() {
        XImage* image = XCreateImage(x_, DefaultVisual(x_, DefaultScreen(x_)), 24, ZPixmap, 0, nullptr,
                                     static_cast<unsigned>(width_), static_cast<unsigned>(height_), 32, 0);
        // Taken from malloc because XDestroyImage releases it with free.
        image->data = static_cast<char*>(malloc(static_cast<size_t>(image->bytes_per_line) * height_));
        for (int y = 0; y < height_; ++y) {
            // The mask drops the alpha byte, as the image has a depth of 24.
            for (int x = 0; x < width_; ++x) XPutPixel(image, x, y, colour_at(x, y) & 0xFFFFFF);
        }
        for (;;) {
            pollfd fds[2] = {{ConnectionNumber(x_), POLLIN, 0}, {stop_[0], POLLIN, 0}};
            // XPending may already have moved events from the socket into Xlib's queue, where poll
            // cannot see them, so poll is called only when that queue is empty. When it is
            // skipped, revents keeps its 0 and a request to stop is noticed on a later turn.
            if (XPending(x_) == 0) poll(fds, 2, -1);
            if (fds[1].revents != 0) break;
            bool exposed = false;
            // All waiting events are taken together, since one painting covers the whole window
            // however many parts were exposed.
            while (XPending(x_) > 0) {
                XEvent event;
                XNextEvent(x_, &event);
                exposed = exposed || event.type == Expose;
            }
            if (!exposed) continue;
            // During these 40 ms an uncovered area still shows what was there before, so a grab
            // that does not wait for the painting differs from colour_at.
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            XPutImage(x_, window_, DefaultGC(x_, DefaultScreen(x_)), image, 0, 0, 0, 0,
                      static_cast<unsigned>(width_), static_cast<unsigned>(height_));
            XFlush(x_);
        }
        XDestroyImage(image);
    }

    Display* x_;
    int width_;
    int height_;
    Window window_ = 0;
    int stop_[2] = {-1, -1};
    std::thread thread_;
};


// A system tray of the test's own: it owns the tray selection of screen 0,
// tells the root so, and embeds each icon a client asks it to dock.
class Tray {
public:
    explicit Tray(const std::string& display) : x_(XOpenDisplay(display.c_str())) {
        if (x_ == nullptr) return;
        const Window root = DefaultRootWindow(x_);
        window_ = XCreateSimpleWindow(x_, root, 700, 0, 100, 30, 0, 0, 0x404040);
        XSetWindowAttributes attributes{};
        // Set before the window is mapped, so that a window manager would leave it at (700, 0);
        // the clicks in the menu test count on that place.
        attributes.override_redirect = True;
        XChangeWindowAttributes(x_, window_, CWOverrideRedirect, &attributes);
        XMapRaised(x_, window_);
        const Atom selection = XInternAtom(x_, "_NET_SYSTEM_TRAY_S0", False);
        // The selection is taken before the announcement, because a program that hears of the tray
        // goes on to look up the owner. A program started later finds the owner without any
        // message.
        XSetSelectionOwner(x_, selection, window_, CurrentTime);
        XEvent manager{};
        manager.xclient.type = ClientMessage;
        manager.xclient.window = root;
        manager.xclient.message_type = XInternAtom(x_, "MANAGER", False);
        manager.xclient.format = 32;
        // The announcement carries a time, the selection that is now owned and the owner's window,
        // in that order.
        manager.xclient.data.l[0] = CurrentTime;
        manager.xclient.data.l[1] = static_cast<long>(selection);
        manager.xclient.data.l[2] = static_cast<long>(window_);
        XSendEvent(x_, root, False, StructureNotifyMask, &manager);
        XSync(x_, False);
    }
    ~Tray() {
        if (x_ != nullptr) XCloseDisplay(x_);
    }
    bool running() const { return x_ != nullptr; }

    // The icon docked, embedded at the tray's left end; 0 when none asked
    // within the time.
    Window wait_for_icon(double seconds) {
        const Atom opcode = XInternAtom(x_, "_NET_SYSTEM_TRAY_OPCODE", False);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            while (XPending(x_) > 0) {
                XEvent event;
                XNextEvent(x_, &event);
                // In the system tray protocol a second value of 0 is the request to dock, and the
                // third is the icon's window.
                if (event.type == ClientMessage && event.xclient.message_type == opcode && event.xclient.data.l[1] == 0) {
                    const auto icon = static_cast<Window>(event.xclient.data.l[2]);
                    // The tray stands at (700, 0), so the icon's corner lands at (700, 4) on the
                    // screen and a click at (708, 12) falls 8 pixels inside it.
                    XReparentWindow(x_, icon, window_, 0, 4);
                    XMapRaised(x_, icon);
                    XSync(x_, False);
                    return icon;
                }
            }
            // The program runs on this thread, so it is pumped while the tray waits for its
            // request.
            pump(0.02);
        }
        return 0;
    }

private:
    Display* x_ = nullptr;
    Window window_ = 0;
};

// A clipboard manager of the test's own: it owns CLIPBOARD_MANAGER and, when
// a program that ends asks it to save its clipboard (SAVE_TARGETS), reads
// each target named, large ones in increments, keeps them and says it is
// done.
class ClipboardManager {
public:
    explicit ClipboardManager(const std::string& display) : x_(XOpenDisplay(display.c_str())) {
        if (x_ == nullptr) return;
        window_ = XCreateSimpleWindow(x_, DefaultRootWindow(x_), 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(x_, window_, PropertyChangeMask);
        XSetSelectionOwner(x_, atom("CLIPBOARD_MANAGER"), window_, CurrentTime);
        // Makes sure the server knows the owner before the constructor returns, so a program that
        // ends right afterwards finds the manager. The connection then belongs to the thread until
        // it is joined.
        XSync(x_, False);
        thread_ = std::thread([this] { run(); });
    }
    ~ClipboardManager() {
        // The thread looks at this flag between polls of 20 ms, so it ends soon after, unless it
        // is in the middle of a save.
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (x_ != nullptr) XCloseDisplay(x_);
    }
    bool running() const { return x_ != nullptr; }

    // The targets a program handed over, by name.
    std::map<std::string, std::string> kept() {
        // The map is filled on the manager's thread and read on the test's, so it is copied under
        // the lock.
        const std::lock_guard guard(lock_);
        return kept_;
    }

private:
    Atom atom(const char* name) { return XInternAtom(x_, name, False); }

    void run() {
        while (!stop_) {
            while (XPending(x_) > 0) {
                XEvent event;
                XNextEvent(x_, &event);
                if (event.type == SelectionRequest && event.xselectionrequest.target == atom("SAVE_TARGETS")) {
                    save(event.xselectionrequest);
                }
            }
            pollfd fd{ConnectionNumber(x_), POLLIN, 0};
            // The 20 ms limit lets the thread notice the stop flag when no event comes.
            poll(&fd, 1, 20);
        }
    }

    // The next event that matches, five seconds at most.
    std::optional<XEvent> next(const std::function<bool(const XEvent&)>& match) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            while (XPending(x_) > 0) {
                XEvent event;
                XNextEvent(x_, &event);
                // Events that do not match are dropped for good, so callers have to wait for
                // events in the order in which they arrive.
                if (match(event)) return event;
            }
            pollfd fd{ConnectionNumber(x_), POLLIN, 0};
            poll(&fd, 1, 20);
        }
        return std::nullopt;
    }

    // Takes a property of our window whole, deleting it; its type too.
    std::string take(Atom property, Atom* type) {
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        *type = None;
        // The property is deleted once it has been read. In a transfer by increments that deletion
        // is what tells the owner to send the next piece.
        if (XGetWindowProperty(x_, window_, property, 0, 0x7FFFFFF, True, AnyPropertyType, type, &format, &count,
                               &after, &data) != Success) {
            return {};
        }
        // Xlib hands out 32-bit items as an array of long, 8 bytes each on a 64-bit system, so the
        // item size cannot be taken from the format alone. A missing property has format 0 and
        // count 0 and gives an empty string.
        const std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
        std::string bytes(reinterpret_cast<const char*>(data), count * unit);
        if (data != nullptr) XFree(data);
        return bytes;
    }

    // Reads the list of targets from the requestor's window, fetches each one from the clipboard,
    // stores the result and then answers. The program that asked has to go on serving its
    // clipboard meanwhile, since the data comes from it.
    void save(const XSelectionRequestEvent& request) {
        std::vector<Atom> targets;
        {
            Atom type = None;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            // Not deleted here, because the property belongs to the requestor and its name is sent
            // back in the answer.
            if (XGetWindowProperty(x_, request.requestor, request.property, 0, 1024, False, XA_ATOM, &type, &format,
                                   &count, &after, &data) == Success &&
                data != nullptr) {
                const auto* atoms = reinterpret_cast<const Atom*>(data);
                targets.assign(atoms, atoms + count);
                XFree(data);
            }
        }
        const Atom clipboard = atom("CLIPBOARD"), into = atom("KEPT"), incr = atom("INCR");
        std::map<std::string, std::string> kept;
        for (const Atom target : targets) {
            // Every target arrives in the same property, so one has to be finished before the next
            // is asked for.
            XConvertSelection(x_, clipboard, target, into, window_, request.time);
            const auto notify = next([&](const XEvent& e) {
                return e.type == SelectionNotify && e.xselection.target == target;
            });
            // A target that is refused, or not answered in time, is left out, and the others are
            // still fetched.
            if (!notify || notify->xselection.property == None) continue;
            Atom type = None;
            std::string bytes = take(into, &type);
            // Type INCR means that the property held only a marker and the data follows in pieces.
            // Reading the marker deleted it, which started the transfer, and an empty piece ends
            // it. The notice for the marker itself came before the SelectionNotify and was dropped
            // while waiting for that.
            if (type == incr) {
                bytes.clear();
                for (;;) {
                    const auto piece = next([&](const XEvent& e) {
                        return e.type == PropertyNotify && e.xproperty.atom == into &&
                               e.xproperty.state == PropertyNewValue;
                    });
                    if (!piece) break;
                    const std::string part = take(into, &type);
                    if (part.empty()) break;
                    bytes += part;
                }
            }
            char* name = XGetAtomName(x_, target);
            kept[name] = std::move(bytes);
            XFree(name);
        }
        {
            // Stored before the answer goes out: the program ends once it has the answer, and the
            // test reads the result right after that.
            const std::lock_guard guard(lock_);
            kept_ = std::move(kept);
        }
        // The answer repeats the request's fields so that the requestor can match it to what it
        // asked. It is sent even when some targets could not be fetched, so the requestor is not
        // left waiting.
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.property = request.property;
        reply.xselection.time = request.time;
        XSendEvent(x_, request.requestor, False, NoEventMask, &reply);
        XFlush(x_);
    }

    Display* x_ = nullptr;
    Window window_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::map<std::string, std::string> kept_;
    std::thread thread_;
};

// A pop-up menu on the X screen: its place and size.
struct ShownMenu {
    int x = 0, y = 0, width = 0, height = 0;
};

// Looks through the root's direct children for a visible window with the menu's title. Being
// children of the root, they report their place in screen coordinates. XQueryTree lists them from
// bottom to top, so if several match, the topmost is returned.
std::optional<ShownMenu> shown_menu(Display* x) {
    Window root_return = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    std::optional<ShownMenu> out;
    if (XQueryTree(x, DefaultRootWindow(x), &root_return, &parent, &children, &count) == 0) return out;
    for (unsigned i = 0; i < count; ++i) {
        char* name = nullptr;
        XWindowAttributes a{};
        if (XGetWindowAttributes(x, children[i], &a) == 0 || a.map_state != IsViewable) continue;
        if (XFetchName(x, children[i], &name) != 0 && name != nullptr) {
            if (std::string(name) == "Vorlanta menu") out = ShownMenu{a.x, a.y, a.width, a.height};
            XFree(name);
        }
    }
    if (children != nullptr) XFree(children);
    return out;
}

// The program's menus: each item picked is told by its title.
std::vector<std::string>& picked_items() {
    // Static because the callback is a plain function that knows nothing of the fixture. The list
    // outlives a test, so each round clears it before it starts.
    static std::vector<std::string> picked;
    return picked;
}

void item_picked(id, SEL, id item) {
    picked_items().push_back(objc::string_from_nsstring(objc::send<id>(item, objc::selector("title"))));
}

id menu_target();

// A new menu (owned by the caller) whose items tell when picked.
id new_menu(std::initializer_list<const char*> titles) {
    const id menu = objc::send<id>(objc::send<id>(objc::as_id(objc_getClass("NSMenu")), objc::selector("alloc")),
                                   objc::selector("initWithTitle:"), objc::nsstring_from_str(""));
    for (const char* title : titles) {
        // An empty title stands for a separator.
        if (*title == '\0') {
            objc::send<void>(menu, objc::selector("addItem:"),
                             objc::send<id>(objc::as_id(objc_getClass("NSMenuItem")), objc::selector("separatorItem")));
            continue;
        }
        const id item = objc::send<id>(menu, objc::selector("addItemWithTitle:action:keyEquivalent:"),
                                       objc::nsstring_from_str(title), objc::selector("picked:"),
                                       objc::nsstring_from_str(""));
        // With a target set, the action goes straight to this object and does not look for a
        // receiver along the responder chain.
        objc::send<void>(item, objc::selector("setTarget:"), menu_target());
    }
    return menu;
}

// Gives the menu to the item as its submenu.
void attach(id item, id submenu) {
    objc::send<void>(item, objc::selector("setSubmenu:"), submenu);
    // The item keeps the submenu, so the caller's own reference from new_menu is given up here.
    objc::send<void>(submenu, objc::selector("release"));
}

// The Dock menu, made anew each time as the shell makes it: an item, a
// separator, and a submenu of presets.
id dock_menu(id, SEL, id) {
    const id menu = new_menu({"Capture Area", ""});
    // Presets has no action, because it exists just to hold its submenu.
    const id presets = objc::send<id>(menu, objc::selector("addItemWithTitle:action:keyEquivalent:"),
                                      objc::nsstring_from_str("Presets"), static_cast<SEL>(nullptr),
                                      objc::nsstring_from_str(""));
    attach(presets, new_menu({"Square", "Wide"}));
    return objc::send<id>(menu, objc::selector("autorelease"));
}

// One object plays two parts: the application's delegate, which supplies the Dock menu, and the
// target that notes picked items. It is made on first use and kept for the whole process, so the
// class is defined once and menu items can point at it at any time.
id menu_target() {
    static const id target = [] {
        const objc::MethodSpec methods[] = {
            objc::method<"v@:@">("picked:", &item_picked),
            objc::method<"@@:@">("applicationDockMenu:", &dock_menu),
        };
        return objc::send<id>(objc::as_id(objc::define_class("XDesktopMenus", "NSObject", methods)),
                              objc::selector("new"));
    }();
    return target;
}

// Gives each test an X server, a pasteboard folder and a hot-key handler of its own. The mirror is
// not started in SetUp: a test starts it itself, so that it can first register a hot key or put
// another program on the screen.
class StandinXDesktop : public StandinTest {
protected:
    void SetUp() override {
        StandinTest::SetUp();
        // The general pasteboard lives in a folder of the test's own.
        setenv("VORLANTA_STANDIN_DIR", home_->path().c_str(), 1);
        const char* display = std::getenv("DISPLAY");
        // An unset DISPLAY is kept apart from an empty one, so that TearDown can put back exactly
        // what was there.
        saved_display_ = display == nullptr ? std::nullopt : std::optional<std::string>(display);
        server_ = std::make_unique<test::Xvfb>(800, 600);
        // TearDown runs after a skip as well, with no handler installed, which is why it checks
        // for null.
        if (server_->display().empty()) GTEST_SKIP() << "no Xvfb to start";
        setenv("DISPLAY", server_->display().c_str(), 1);
        const EventTypeSpec type{kEventClassKeyboard, kEventHotKeyPressed};
        // The list is passed as the handler's user data, so the handler has to be removed before
        // the fixture goes.
        ASSERT_EQ(InstallEventHandler(GetApplicationEventTarget(), note_hot_key_press<kSignature>, 1, &type, &pressed_, &handler_), noErr);
    }
    void TearDown() override {
        // The order matters: hot keys and handler go while the mirror and its server are still
        // there, then the other client's connection, then the mirror, and the server last.
        for (EventHotKeyRef ref : refs_) UnregisterEventHotKey(ref);
        if (handler_ != nullptr) RemoveEventHandler(handler_);
        other_.reset();
        StandinTest::TearDown();  // x11=0: the mirror stops before its server
        EXPECT_FALSE(standin::x11::mirroring());
        server_.reset();
        unsetenv("VORLANTA_STANDIN_DIR");
        if (saved_display_) {
            setenv("DISPLAY", saved_display_->c_str(), 1);
        } else {
            unsetenv("DISPLAY");
        }
    }

    // Registers a chord and remembers it for TearDown; a refused one leaves nothing to undo. A
    // test that unregisters a chord itself has to take it out of refs_ as well, or it would be
    // unregistered twice.
    OSStatus hold(const char* chord, UInt32 id, EventHotKeyRef* out = nullptr) {
        const auto parsed = standin::carbon::parse_chord(chord);
        EXPECT_TRUE(parsed) << chord;
        EventHotKeyRef ref = nullptr;
        const OSStatus status = RegisterEventHotKey(parsed->key_code, parsed->modifiers, EventHotKeyID{kSignature, id},
                                                    GetApplicationEventTarget(), 0, &ref);
        if (status == noErr) refs_.push_back(ref);
        if (out != nullptr) *out = ref;
        return status;
    }

    void start_mirror() {
        ASSERT_TRUE(standin::control::configure("x11=1").has_value());
        ASSERT_TRUE(standin::x11::mirroring());
        // Created after the mirror, so its window comes up raised and with the focus. A second
        // call in the same test brings a new window with nothing typed into it yet.
        other_ = std::make_unique<OtherClient>(server_->display());
        ASSERT_NE(other_->x(), nullptr);
    }

    int type(const std::string& keys) { return run_on(server_->display(), "xdotool key " + keys); }

    std::optional<std::string> saved_display_;
    std::unique_ptr<test::Xvfb> server_;
    std::unique_ptr<OtherClient> other_;
    std::vector<UInt32> pressed_;
    EventHandlerRef handler_ = nullptr;
    std::vector<EventHotKeyRef> refs_;
};

TEST_F(StandinXDesktop, ChordsTypedOverAnotherProgramReachTheHotKeysWhateverTheLocks) {
    // One chord registered before the X display was there, one after.
    ASSERT_EQ(hold("cmd+shift+4", 4), noErr);
    start_mirror();
    ASSERT_EQ(hold("ctrl+option+k", 9), noErr);

    struct Case {
        const char* keys;
        UInt32 id;
    };
    // A key grab in X matches the modifiers exactly, with Caps Lock and Num Lock counted among
    // them, so a chord grabbed without the locks would be missed while one is on. Each case
    // switches its locks off again, so the next starts with none.
    const Case cases[] = {
        {"super+shift+4", 4},
        {"ctrl+alt+k", 9},
        {"Caps_Lock super+shift+4 Caps_Lock", 4},
        {"Num_Lock ctrl+alt+k Num_Lock", 9},
        {"Caps_Lock Num_Lock super+shift+4 Num_Lock Caps_Lock", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        pressed_.clear();
        ASSERT_EQ(type(c.keys), 0);
        EXPECT_TRUE(pump_until([&] { return !pressed_.empty(); }));
        // Leaves time for a second delivery of the same press, which the comparison with a list of
        // one would then show.
        pump_for(0.1);
        EXPECT_EQ(pressed_, std::vector<UInt32>{c.id});  // once, and the chord's own
    }
    // None of them typed into the window that has the focus; another chord does.
    ASSERT_EQ(type("super+5"), 0);
    // This chord is registered nowhere and acts as a marker: keys typed before it would have
    // reached the window by the time it does, so the absence of 4 and k below means something.
    EXPECT_TRUE(pump_until([&] { return other_->typed_key(XK_5); }));
    EXPECT_FALSE(other_->typed_key(XK_4));
    EXPECT_FALSE(other_->typed_key(XK_k));
    // Still the press of the last case above; super+5 added none.
    EXPECT_EQ(pressed_, std::vector<UInt32>{4});
}

TEST_F(StandinXDesktop, AChordAnotherProgramHoldsIsTakenAndAGivenBackChordIsItsWindowsAgain) {
    start_mirror();
    Display* other = other_->x();
    const KeyCode six = XKeysymToKeycode(other, XK_6);
    // A passive grab on the root, by key code, for exactly super and shift. The server refuses a
    // second client the same combination.
    XGrabKey(other, six, Mod4Mask | ShiftMask, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
    // Without this round trip the grab could still be on its way when the program tries to take
    // the chord.
    XSync(other, False);
    EXPECT_EQ(hold("cmd+shift+6", 6), eventHotKeyExistsErr);
    EXPECT_TRUE(standin::carbon::registered().empty());
    // Let go by the other program, the chord is free.
    XUngrabKey(other, six, Mod4Mask | ShiftMask, DefaultRootWindow(other));
    XSync(other, False);
    EventHotKeyRef six_ref = nullptr;
    ASSERT_EQ(hold("cmd+shift+6", 6, &six_ref), noErr);
    ASSERT_EQ(type("super+shift+6"), 0);
    EXPECT_TRUE(pump_until([&] { return !pressed_.empty(); }));
    EXPECT_FALSE(other_->typed_key(XK_6));

    // Unregistered, the chord types into the focused window, with and
    // without a lock on.
    std::erase(refs_, six_ref);
    ASSERT_EQ(UnregisterEventHotKey(six_ref), noErr);
    pressed_.clear();
    ASSERT_EQ(type("Num_Lock super+shift+6 Num_Lock"), 0);
    // The grabs that covered the locks must be gone too: one left over for Num Lock would keep
    // this key from the window.
    EXPECT_TRUE(pump_until([&] { return other_->typed_key(XK_6); }));
    EXPECT_TRUE(pressed_.empty());
}

TEST_F(StandinXDesktop, GrabsAsTheProgramsWindowLeavesShowTheOtherProgramPaintedAgain) {
    SlowPainter painter(server_->display(), 800, 600);
    ASSERT_TRUE(painter.running());
    start_mirror();
    // On the 600-pixel screen this window's top is at 600 - 100 - 150 = 350. It therefore lies
    // clear of the other client's window, which ends at y 300, and has only the painter beneath
    // it.
    const id window = new_test_window(CGRect{{100, 100}, {200, 150}}, NSWindowStyleMaskBorderless);
    Seen seen;
    const id view = new_test_view(CGRect{{0, 0}, {200, 150}}, 0xFF2040E0, &seen);
    objc::send<void>(window, objc::selector("setContentView:"), view);
    objc::send<void>(view, objc::selector("release"));
    // The window's place on the X screen, from the top-left.
    const CGRect area{{100, 350}, {200, 150}};
    const auto shows_window = [&] {
        // The pixel (200, 420) lies inside the window, which covers x 100 to 300 and y 350 to 500.
        // It is read over another connection, so the colour shows that the window has really
        // reached the screen.
        XImage* image = XGetImage(other_->x(), DefaultRootWindow(other_->x()), 200, 420, 1, 1, AllPlanes, ZPixmap);
        const bool blue = image != nullptr && (XGetPixel(image, 0, 0) & 0xFFFFFF) == 0x2040E0;
        if (image != nullptr) XDestroyImage(image);
        return blue;
    };
    // Whether a grab comes too early is a matter of timing, so the same steps are repeated.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        objc::send<void>(window, objc::selector("orderFront:"), nil);
        ASSERT_TRUE(pump_until(shows_window));
        objc::send<void>(window, objc::selector("orderOut:"), nil);
        // No pump comes between the ordering out and the grab, so the grab itself has to hold back
        // until the painter, some 40 ms late, has filled the area.
        const Pixels grabbed = grab_rect(area);
        ASSERT_EQ(grabbed.width, 200u);
        ASSERT_EQ(grabbed.height, 150u);
        int wrong = 0;
        for (uint32_t y = 0; y < grabbed.height; ++y) {
            for (uint32_t x = 0; x < grabbed.width; ++x) {
                // Pixel (0, 0) of the grab is (100, 350) on the screen, where the painter's colour
                // is 0xFF2CD6C2.
                wrong += grabbed.at(x, y) != SlowPainter::colour_at(static_cast<int>(x) + 100, static_cast<int>(y) + 350);
            }
        }
        ASSERT_EQ(wrong, 0);
    }
    objc::send<void>(window, objc::selector("close"));
}

// One window of the list as the shell reads it.
struct Listed {
    int64_t number = 0;
    int64_t pid = 0;
    std::string owner;
    std::string name;
    CGRect bounds{};
};

// Gives the windows front first, as the system lists them. Everything is copied out of the
// dictionaries, whose values are borrowed from the list, before the list is released.
std::vector<Listed> window_list() {
    std::vector<Listed> out;
    const CFArrayRef list =
        CGWindowListCopyWindowInfo(kCGWindowListOptionOnScreenOnly | kCGWindowListExcludeDesktopElements, 0);
    const auto number_of = [](CFDictionaryRef entry, CFStringRef key) {
        // Stays -1 when the window has no such entry, so a missing number cannot pass for a real
        // one.
        int64_t value = -1;
        const auto n = static_cast<CFNumberRef>(CFDictionaryGetValue(entry, key));
        if (n != nullptr) CFNumberGetValue(n, kCFNumberSInt64Type, &value);
        return value;
    };
    const auto text_of = [](CFDictionaryRef entry, CFStringRef key) {
        // A CFString can be used as an NSString, so the cast is enough. A window without a name
        // gives an empty string.
        const auto value = reinterpret_cast<id>(const_cast<void*>(CFDictionaryGetValue(entry, key)));
        return value == nullptr ? std::string() : objc::string_from_nsstring(value);
    };
    for (CFIndex i = 0; i < CFArrayGetCount(list); ++i) {
        const auto entry = static_cast<CFDictionaryRef>(const_cast<void*>(CFArrayGetValueAtIndex(list, i)));
        Listed w;
        w.number = number_of(entry, kCGWindowNumber);
        w.pid = number_of(entry, kCGWindowOwnerPID);
        w.owner = text_of(entry, kCGWindowOwnerName);
        w.name = text_of(entry, kCGWindowName);
        CGRectMakeWithDictionaryRepresentation(
            static_cast<CFDictionaryRef>(const_cast<void*>(CFDictionaryGetValue(entry, kCGWindowBounds))), &w.bounds);
        out.push_back(std::move(w));
    }
    CFRelease(list);
    return out;
}

TEST_F(StandinXDesktop, TheWindowListHoldsOtherProgramsWindowsStackedWithOurs) {
    // start_mirror is not used here, because its other client would put one more window in the
    // list and upset the counts below.
    ASSERT_TRUE(standin::control::configure("x11=1;screen=granted").has_value());
    ASSERT_TRUE(standin::x11::mirroring());
    // The windows belong to a process of their own, as a terminal's would.
    // (posix_spawn returns once the program runs, named as it is.)
    pid_t owner = 0;
    // The spawn call takes pointers to writable characters, so the arguments are arrays and not
    // literals.
    char sleep_name[] = "sleep";
    char sleep_time[] = "60";
    char* sleep_args[] = {sleep_name, sleep_time, nullptr};
    ASSERT_EQ(posix_spawnp(&owner, "sleep", nullptr, nullptr, sleep_args, environ), 0);
    Display* x = XOpenDisplay(server_->display().c_str());
    ASSERT_NE(x, nullptr);
    // The newer name property (UTF-8) wins over the old one.
    const auto client_window = [&](int left, int top, unsigned long colour, const char* name, const char* utf8) {
        const Window w = XCreateSimpleWindow(x, DefaultRootWindow(x), left, top, 300, 200, 0, 0, colour);
        XStoreName(x, w, name);
        if (utf8 != nullptr) {
            XChangeProperty(x, w, XInternAtom(x, "_NET_WM_NAME", False), XInternAtom(x, "UTF8_STRING", False), 8,
                            PropModeReplace, reinterpret_cast<const unsigned char*>(utf8),
                            static_cast<int>(std::strlen(utf8)));
        }
        // Xlib reads 32-bit property data as long, so the process id is widened before its address
        // is passed.
        const long pid = owner;
        XChangeProperty(x, w, XInternAtom(x, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&pid), 1);
        XMapRaised(x, w);
        XSync(x, False);
        return w;
    };
    // The three windows are mapped one after the other, this one, then ours, then the one above,
    // because that order decides how they are stacked.
    const Window below = client_window(50, 60, 0x40C040, "Below ours", nullptr);
    const id window = new_test_window(CGRect{{100, 100}, {200, 150}}, NSWindowStyleMaskBorderless);
    objc::send<void>(window, objc::selector("orderFront:"), nil);
    const auto ours = objc::send<NSInteger>(window, objc::selector("windowNumber"));
    // On the X screen, ours is above the other window.
    ASSERT_TRUE(pump_until([&] {
        // Ours has to be known as the front window before the next one is mapped; otherwise it
        // could still come up on top of it.
        const auto list = window_list();
        return !list.empty() && list[0].number == ours;
    }));
    const Window above = client_window(400, 300, 0xC04040, "Uber ours", "Über ours");

    std::vector<Listed> list;
    ASSERT_TRUE(pump_until([&] {
        list = window_list();
        return list.size() == 3;
    }));
    EXPECT_EQ(list[0].name, "Über ours");
    EXPECT_EQ(list[1].number, ours);
    EXPECT_EQ(list[2].name, "Below ours");
    for (const Listed* other : {&list[0], &list[2]}) {
        EXPECT_EQ(other->pid, owner);
        EXPECT_EQ(other->owner, "sleep");
    }
    EXPECT_EQ(list[0].bounds.origin.x, 400);
    EXPECT_EQ(list[0].bounds.origin.y, 300);
    EXPECT_EQ(list[2].bounds.size.width, 300);
    EXPECT_EQ(list[2].bounds.size.height, 200);

    // The picked window's picture is what the screen shows of it.
    const Pixels picture = take_image(CGWindowListCreateImage(CGRectNull, kCGWindowListOptionIncludingWindow,
                                                              static_cast<CGWindowID>(list[0].number),
                                                              kCGWindowImageBoundsIgnoreFraming));
    ASSERT_EQ(picture.width, 300u);
    ASSERT_EQ(picture.height, 200u);
    // The window's background was given as 0xC04040 and comes back with full alpha.
    EXPECT_EQ(picture.at(150, 100), 0xFFC04040u);

    // Gone from the screen, gone from the list.
    XUnmapWindow(x, above);
    XSync(x, False);
    // Ours and the lower window remain.
    EXPECT_TRUE(pump_until([&] { return window_list().size() == 2; }));
    (void)below;
    XCloseDisplay(x);
    // The process would sleep on after the test, so it is stopped, and waited for so that it does
    // not stay behind as a zombie.
    kill(owner, SIGKILL);
    waitpid(owner, nullptr, 0);
    objc::send<void>(window, objc::selector("close"));
}

TEST_F(StandinXDesktop, WhatTheProgramCopiesIsWhatXClientsPaste) {
    start_mirror();
    // A small picture goes in one piece, a large one in increments.
    for (const std::size_t size : {std::size_t{3000}, std::size_t{1500000}}) {
        SCOPED_TRACE(size);
        // Seeded with the size, so the two rounds carry different bytes and one cannot pass with
        // the other's picture.
        const std::vector<uint8_t> png = noise(size, static_cast<uint32_t>(size));
        const std::string text = "Grüße, " + std::to_string(size);
        copy_to_pasteboard(png, text, "file:///tmp/shot%20one.png");
        const std::string display = server_->display();
        // The clipboard follows each change: the last one made is there
        // once this round's text and its files are offered.
        std::string targets;
        EXPECT_TRUE(pump_until([&] {
            targets = output_of(display, "xclip -selection clipboard -t TARGETS -o 2>/dev/null");
            // The text contains the size, "3000" in the first round and "1500000" in the second,
            // so an answer left from the round before does not satisfy this.
            return targets.find("text/uri-list") != std::string::npos &&
                   output_of(display, "xclip -selection clipboard -t UTF8_STRING -o 2>/dev/null") == text;
        })) << targets;
        for (const char* target : {"TARGETS", "image/png", "UTF8_STRING", "text/plain;charset=utf-8"}) {
            EXPECT_NE(targets.find(target), std::string::npos) << target;
        }
        // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of noise.
        EXPECT_TRUE(output_of(display, "xclip -selection clipboard -t image/png -o") == as_text(png));
        EXPECT_EQ(output_of(display, "xclip -selection clipboard -t UTF8_STRING -o"), text);
        // Quoted because the shell would end the command at the semicolon.
        EXPECT_EQ(output_of(display, "xclip -selection clipboard -t 'text/plain;charset=utf-8' -o"), text);
        // Lines of a URI list end in a carriage return and a line feed, the last one included. The
        // escaped space in the name stays as it was given.
        EXPECT_EQ(output_of(display, "xclip -selection clipboard -t text/uri-list -o"),
                  "file:///tmp/shot%20one.png\r\n");
    }
    // Cleared, the clipboard offers nothing to paste.
    objc::send<NSInteger>(general(), objc::selector("clearContents"));
    EXPECT_TRUE(pump_until([&] {
        return output_of(server_->display(), "xclip -selection clipboard -t TARGETS -o 2>/dev/null") == "TARGETS\n";
    }));
}

TEST_F(StandinXDesktop, WhatXClientsCopyIsOnThePasteboard) {
    start_mirror();
    const std::string display = server_->display();
    const auto changes = [] { return objc::send<NSInteger>(general(), objc::selector("changeCount")); };
    NSInteger seen = changes();
    // Puts the bytes on the X clipboard with xclip and returns once the pasteboard's change count
    // has gone past the last one seen. The new count is kept, so each copy waits for its own
    // change.
    const auto copy = [&](const std::string& target, const std::vector<uint8_t>& bytes) {
        const std::filesystem::path file = home_->path() / "copied";
        // The stream is a temporary and closes at the end of this statement, so the file is
        // complete before xclip reads it.
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        // xclip goes on in the background to serve the selection, so the command returns at once
        // while the data can still be asked for.
        ASSERT_EQ(run_on(display, "xclip -selection clipboard -t '" + target + "' -i " + file.string()), 0);
        EXPECT_TRUE(pump_until([&] { return changes() > seen; })) << target;
        seen = changes();
    };

    const std::string text = "naïve text";
    copy("UTF8_STRING", std::vector<uint8_t>(text.begin(), text.end()));
    EXPECT_EQ(as_text(pasteboard_bytes("public.utf8-plain-text")), text);
    EXPECT_TRUE(pasteboard_bytes("public.png").empty());

    // A large picture comes in increments.
    const std::vector<uint8_t> png = noise(1200000, 7);
    copy("image/png", png);
    EXPECT_TRUE(pasteboard_bytes("public.png") == png);
    // The text of the copy before must be gone: a new copy replaces everything, not just its own
    // type.
    EXPECT_TRUE(pasteboard_bytes("public.utf8-plain-text").empty());

    // Files: one item each.
    const std::string uris = "# copied\r\nfile:///tmp/a.png\r\nfile:///tmp/b%20c.png\r\n";
    copy("text/uri-list", std::vector<uint8_t>(uris.begin(), uris.end()));
    const objc::AutoreleasePool pool;
    const id items = objc::send<id>(general(), objc::selector("pasteboardItems"));
    // Three lines give two items, since the one beginning with # is a comment in a URI list.
    ASSERT_EQ(objc::send<NSUInteger>(items, objc::selector("count")), 2u);
    std::vector<std::string> urls;
    for (NSUInteger i = 0; i < 2; ++i) {
        const id item = objc::send<id>(items, objc::selector("objectAtIndex:"), i);
        urls.push_back(objc::string_from_nsstring(
            objc::send<id>(item, objc::selector("stringForType:"), objc::nsstring_from_str("public.file-url"))));
    }
    EXPECT_EQ(urls, (std::vector<std::string>{"file:///tmp/a.png", "file:///tmp/b%20c.png"}));
}

}  // namespace
}  // namespace ws_test

namespace ws_test {
namespace {

// Where the tray runs, before the program or after, a click on the icon
// opens the Dock menu at the pointer; a click on a line picks its item, one
// outside closes the menu and picks nothing. F10 over the program's window
// opens the main menu above the Dock menu.
TEST_F(StandinXDesktop, TheMenusOpenFromTheTrayIconAndFromTheWindow) {
    const id app = objc::send<id>(objc::as_id(objc_getClass("NSApplication")), objc::selector("sharedApplication"));
    // As the delegate, this object is asked for the Dock menu through applicationDockMenu:.
    objc::send<void>(app, objc::selector("setDelegate:"), menu_target());
    const id main_menu = new_menu({});
    const id app_item = objc::send<id>(main_menu, objc::selector("addItemWithTitle:action:keyEquivalent:"),
                                       objc::nsstring_from_str("Vorlanta"), static_cast<SEL>(nullptr),
                                       objc::nsstring_from_str(""));
    attach(app_item, new_menu({"About", "Settings\u2026"}));
    objc::send<void>(app, objc::selector("setMainMenu:"), main_menu);
    objc::send<void>(main_menu, objc::selector("release"));

    // The two orders take different paths: a tray that is already running is found through its
    // selection, while one that starts later has to announce itself to the program.
    for (const bool tray_first : {true, false}) {
        SCOPED_TRACE(tray_first ? "the tray runs before the program" : "the tray starts after the program");
        picked_items().clear();
        std::unique_ptr<Tray> tray;
        if (tray_first) tray = std::make_unique<Tray>(server_->display());
        start_mirror();
        if (!tray_first) tray = std::make_unique<Tray>(server_->display());
        ASSERT_TRUE(tray->running());
        ASSERT_NE(tray->wait_for_icon(10), 0u);

        // The icon sits at (700, 4) on the screen.
        const auto menu_shown = [&] { return shown_menu(other_->x()).has_value(); };
        ASSERT_EQ(run_on(server_->display(), "xdotool mousemove 708 12 click 1"), 0);
        ASSERT_TRUE(pump_until(menu_shown));
        // Opened at x 708 on a screen 800 wide, the menu has 92 pixels to its right, so a wider
        // one is moved left until it ends at the edge.
        const ShownMenu dock = *shown_menu(other_->x());
        // At the pointer, kept on the screen.
        EXPECT_EQ(dock.x, std::min(708, 800 - dock.width));
        EXPECT_EQ(dock.y, 12);
        // Capture Area, a separator, Presets > Square, Presets > Wide.
        const int line = dock.height / 4;
        // The click goes to the middle of the third line, which is Presets > Square. With a height
        // of 80, for example, a line is 20 and the click lands 50 below the top.
        ASSERT_EQ(run_on(server_->display(), "xdotool mousemove " + std::to_string(dock.x + 10) + " " +
                                                 std::to_string(dock.y + line * 2 + line / 2) + " click 1"),
                  0);
        ASSERT_TRUE(pump_until([] { return !picked_items().empty(); }));
        EXPECT_EQ(picked_items(), std::vector<std::string>{"Square"});
        EXPECT_FALSE(menu_shown());

        // A click on the separator or outside picks nothing.
        for (const std::string& place : {std::to_string(dock.x + 10) + " " + std::to_string(dock.y + line + line / 2),
                                        std::string("20 580")}) {
            // Opened again at the same point, so the place and line height measured above still
            // hold.
            ASSERT_EQ(run_on(server_->display(), "xdotool mousemove 708 12 click 1"), 0);
            ASSERT_TRUE(pump_until(menu_shown));
            ASSERT_EQ(run_on(server_->display(), "xdotool mousemove " + place + " click 1"), 0);
            ASSERT_TRUE(pump_until([&] { return !menu_shown(); }));
        }
        // Gives a pick that arrives late the time to show up before the list is checked.
        pump_for(0.2);
        EXPECT_EQ(picked_items(), std::vector<std::string>{"Square"});
        // Ends the mirror, so that the next round can start it with the tray in the other order.
        ASSERT_TRUE(standin::control::configure("").has_value());
    }

    // From the window: the main menu's items, then the Dock menu's.
    start_mirror();
    picked_items().clear();
    const id window = new_test_window(CGRect{{100, 100}, {300, 200}}, NSWindowStyleMaskBorderless);
    objc::send<void>(window, objc::selector("makeKeyAndOrderFront:"), nil);
    // Finds the program's window on the X screen by its place and width. Its top is at 600 - 100 -
    // 200 = 300, counted from the top, and the other client's window at (0, 0) does not match.
    const auto x_window = [&]() -> Window {
        Window root_return = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        Window found = 0;
        XQueryTree(other_->x(), DefaultRootWindow(other_->x()), &root_return, &parent, &children, &count);
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes a{};
            if (XGetWindowAttributes(other_->x(), children[i], &a) != 0 && a.map_state == IsViewable && a.x == 100 &&
                a.y == 300 && a.width == 300) {
                found = children[i];
            }
        }
        if (children != nullptr) XFree(children);
        return found;
    };
    ASSERT_TRUE(pump_until([&] { return x_window() != 0; }));
    // start_mirror gave the focus to the other client, and key presses from xdotool go to the
    // window that has it, so it is moved by hand before F10 is sent.
    XSetInputFocus(other_->x(), x_window(), RevertToParent, CurrentTime);
    XSync(other_->x(), False);
    ASSERT_EQ(run_on(server_->display(), "xdotool mousemove 150 350 key F10"), 0);
    ASSERT_TRUE(pump_until([&] { return shown_menu(other_->x()).has_value(); }));
    // About, Settings..., a separator, Capture Area, a separator, Square, Wide.
    const ShownMenu both = *shown_menu(other_->x());
    // Seven lines share the height. One and a half lines down is the middle of the second, which
    // is Settings.
    const int line = both.height / 7;
    ASSERT_EQ(run_on(server_->display(), "xdotool mousemove " + std::to_string(both.x + 10) + " " +
                                             std::to_string(both.y + line + line / 2) + " click 1"),
              0);
    ASSERT_TRUE(pump_until([] { return !picked_items().empty(); }));
    EXPECT_EQ(picked_items(), std::vector<std::string>{"Settings\u2026"});
    objc::send<void>(window, objc::selector("orderOut:"), nil);
    // The application object is shared by all tests in the process, so the delegate and the main
    // menu are taken off again.
    objc::send<void>(app, objc::selector("setDelegate:"), nil);
    objc::send<void>(app, objc::selector("setMainMenu:"), nil);
}

}  // namespace
}  // namespace ws_test

namespace ws_test {
namespace {

// The program ends with a picture and text copied: a clipboard manager takes
// both, small or large, before the program's X side is gone; without one,
// ending does not wait.
TEST_F(StandinXDesktop, WhatWasCopiedLastIsHandedToTheClipboardManagerAtTheEnd) {
    for (const std::size_t size : {std::size_t{3000}, std::size_t{1500000}}) {
        for (const bool with_manager : {true, false}) {
            SCOPED_TRACE(testing::Message() << size << (with_manager ? " with a manager" : " without one"));
            start_mirror();
            // Declared inside the loop, so the manager's connection closes at the end of the round
            // and gives up the selection. The round without a manager then finds no owner.
            std::unique_ptr<ClipboardManager> manager;
            if (with_manager) {
                manager = std::make_unique<ClipboardManager>(server_->display());
                ASSERT_TRUE(manager->running());
            }
            const std::vector<uint8_t> png = noise(size, static_cast<uint32_t>(size) + 7);
            const std::string text = "kept " + std::to_string(size);
            copy_to_pasteboard(png, text);
            // Waits until the copy can be pasted on the X side; ending before that could leave
            // nothing to hand over.
            ASSERT_TRUE(pump_until([&] {
                return output_of(server_->display(), "xclip -selection clipboard -t UTF8_STRING -o 2>/dev/null") == text;
            }));
            const auto began = std::chrono::steady_clock::now();
            // The handing over takes place within this call. The manager answers on a thread of
            // its own, so it can work while this one is held up here.
            ASSERT_TRUE(standin::control::configure("").has_value());  // the X side ends with the program
            const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
            if (!with_manager) {
                // With no manager to hand anything to, the end must not sit out a time limit.
                EXPECT_LT(took, 1.0);
                continue;
            }
            EXPECT_LT(took, 3.0);
            const auto kept = manager->kept();
            ASSERT_TRUE(kept.contains("image/png"));
            EXPECT_TRUE(kept.at("image/png") == as_text(png));
            ASSERT_TRUE(kept.contains("UTF8_STRING"));
            EXPECT_EQ(kept.at("UTF8_STRING"), text);
        }
    }
}

}  // namespace
}  // namespace ws_test
