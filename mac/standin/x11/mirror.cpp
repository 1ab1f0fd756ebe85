// The mirror runs on a thread of its own, the only one that talks to the X
// server. Window-server observers (on any thread) only note which windows
// changed and wake it through a pipe; the thread then brings those X windows
// up to date and turns X input into window-server input. Global points are
// X pixels: the first display lies at the X screen's origin.
#include "mac/standin/x11/mirror.hpp"

#include "mac/standin/appkit/appkit.hpp"
#include "mac/standin/carbon/carbon.hpp"
#include "mac/standin/control.hpp"
#include "mac/standin/coregraphics/server.hpp"
#include "mac/standin/foundation/runloop.hpp"
#include "mac/standin/pasteboard/store.hpp"
#include "mac/standin/x11/live_view.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <deque>
#include <functional>
#include <condition_variable>
#include <optional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <thread>
#include <utility>

namespace standin::x11 {
namespace {

// The platform's event types.
constexpr uint32_t kLeftDown = 1, kLeftUp = 2, kRightDown = 3, kRightUp = 4, kMoved = 5, kLeftDragged = 6,
                   kRightDragged = 7, kKeyDown = 10, kKeyUp = 11, kScroll = 22, kOtherDown = 25, kOtherUp = 26,
                   kOtherDragged = 27;
// F10, and the shift, control, option and command flags.
constexpr uint16_t kMenuKey = 109;
// How long quitting waits for a clipboard manager to take the clipboard.
constexpr double kHandOverSeconds = 3;
constexpr uint64_t kModifierFlags = 0x20000 | 0x40000 | 0x80000 | 0x100000;

// What observers share with the mirror's thread. An observer call may still
// be running after the observer is removed, so this outlives the mirror
// until the last such call ends.
struct Shared {
    std::mutex lock;
    std::set<uint32_t> changed;
    bool restack = false;
    bool stop = false;
    bool lost = false;  // the X server went away
    // A grab's request for what lies behind the windows, answered by the
    // mirror's thread once the changes made before it are on the X screen.
    std::mutex one_grab;
    std::condition_variable answered_signal;
    uint64_t asked = 0;
    uint64_t answered = 0;
    ws::Rect grab_area;
    std::optional<ws::Backdrop> backdrop;
    // Work another thread waits for, done by the mirror's thread in order
    // with the window changes asked before it.
    struct Job {
        std::function<bool(LiveView&)> work;
        bool done = false;
        bool result = false;
    };
    std::deque<std::shared_ptr<Job>> jobs;
    // The general pasteboard as last saved, for the X clipboard.
    std::optional<ClipboardOffer> offer;
    // The pointer's shape and whether it is hidden, when changed.
    std::optional<std::pair<std::string, bool>> pointer;
    // What each line of the pop-up menu shown picks: an item of the Dock
    // menu or of the main menu, by its title path; empty for a separator.
    struct MenuLine {
        bool dock = false;
        std::string path;
    };
    std::vector<MenuLine> menu;
    int wake_read = -1;
    int wake_write = -1;

    Shared() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
            wake_read = fds[0];
            wake_write = fds[1];
        }
    }
    ~Shared() {
        if (wake_read >= 0) close(wake_read);
        if (wake_write >= 0) close(wake_write);
    }
    void wake() const {
        const char byte = 1;
        // A full pipe already holds a wake-up.
        [[maybe_unused]] const ssize_t n = write(wake_write, &byte, 1);
    }
};

// A menu's title for the core X font, which draws Latin-1 alone.
std::string plain_title(std::string_view title) {
    std::string out;
    for (std::size_t i = 0; i < title.size(); ++i) {
        const auto c = static_cast<unsigned char>(title[i]);
        if (title.substr(i, 3) == "\xE2\x80\xA6") {
            out += "...";
            i += 2;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else if ((c & 0xC0) == 0xC0) {
            out += '?';  // one mark for each character not drawn
        }
    }
    return out;
}

// The enabled items of a menu and its submenus, one line each ("File >
// Open"), with what picking each takes; separators as empty lines.
void add_menu_lines(id menu, bool dock, const std::string& path, const std::string& line,
                    std::vector<std::string>& lines, std::vector<Shared::MenuLine>& picks) {
    if (menu == nullptr) return;
    const id items = objc::send<id>(menu, sel("itemArray"));
    const auto count = objc::send<NSUInteger>(items, sel("count"));
    for (NSUInteger i = 0; i < count; ++i) {
        const id item = objc::send<id>(items, sel("objectAtIndex:"), i);
        if (objc::send<BOOL>(item, sel("isSeparatorItem")) != NO) {
            if (!lines.empty() && !lines.back().empty()) {
                lines.emplace_back();
                picks.emplace_back();
            }
            continue;
        }
        const std::string title = text_of(objc::send<id>(item, sel("title")));
        if (objc::send<BOOL>(item, sel("hasSubmenu")) != NO) {
            add_menu_lines(objc::send<id>(item, sel("submenu")), dock, path + title + "/",
                           line + plain_title(title) + " > ", lines, picks);
        } else if (objc::send<BOOL>(item, sel("isEnabled")) != NO) {
            lines.push_back(line + plain_title(title));
            picks.push_back(Shared::MenuLine{dock, path + title});
        }
    }
    if (!lines.empty() && lines.back().empty()) {
        lines.pop_back();
        picks.pop_back();
    }
}

struct Shown {
    ws::Rect frame;
    std::string title;
    bool on_screen = false;
    std::shared_ptr<const ws::Surface> surface;
};

// The general pasteboard's first picture and text, and its files, as the
// targets X clients ask for.
ClipboardOffer offer_of(const pasteboard::Contents& contents) {
    ClipboardOffer out;
    const pasteboard::Entry* png = nullptr;
    const pasteboard::Entry* text = nullptr;
    std::string uris;
    for (const pasteboard::Item& item : contents.items) {
        if (png == nullptr) png = item.find("public.png");
        if (text == nullptr) text = item.find("public.utf8-plain-text");
        if (const pasteboard::Entry* url = item.find("public.file-url")) {
            uris.append(url->bytes.begin(), url->bytes.end());
            uris += "\r\n";
        }
    }
    if (png != nullptr) out.emplace_back("image/png", png->bytes);
    if (text != nullptr) {
        out.emplace_back("UTF8_STRING", text->bytes);
        out.emplace_back("text/plain;charset=utf-8", text->bytes);
    }
    if (!uris.empty()) out.emplace_back("text/uri-list", std::vector<uint8_t>(uris.begin(), uris.end()));
    return out;
}

// Another X client's copy as pasteboard items: the picture and the text on
// the first, then one item for each further file.
pasteboard::Contents contents_of(const ClipboardOffer& offer) {
    pasteboard::Contents out;
    pasteboard::Item first;
    std::vector<std::string> files;
    for (const auto& [target, bytes] : offer) {
        if (target == "image/png") {
            first.set("public.png", bytes);
        } else if (target == "UTF8_STRING" || target == "text/plain;charset=utf-8") {
            first.set("public.utf8-plain-text", bytes);
        } else if (target == "text/uri-list") {
            // Lines end in CR LF; '#' starts a comment.
            std::string line;
            for (std::size_t i = 0; i <= bytes.size(); ++i) {
                const char c = i < bytes.size() ? static_cast<char>(bytes[i]) : '\n';
                if (c != '\n' && c != '\r') {
                    line += c;
                    continue;
                }
                if (!line.empty() && line.front() != '#') files.push_back(line);
                line.clear();
            }
        }
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::span<const uint8_t> url(reinterpret_cast<const uint8_t*>(files[i].data()), files[i].size());
        if (i == 0) {
            first.set("public.file-url", url);
        } else {
            pasteboard::Item more;
            more.set("public.file-url", url);
            out.items.push_back(std::move(more));
        }
    }
    if (!first.entries.empty()) out.items.insert(out.items.begin(), std::move(first));
    return out;
}

bool same(const ws::Rect& a, const ws::Rect& b) { return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h; }

int pixels_of(double points) { return static_cast<int>(std::lround(points)); }

class Mirror {
public:
    explicit Mirror(std::unique_ptr<LiveView> view)
        : view_(std::move(view)),
          shared_(std::make_shared<Shared>()),
          screen_width_(view_->screen_width()),
          screen_height_(view_->screen_height()) {
        for (const ws::WindowState& w : ws::windows_front_to_back()) shared_->changed.insert(w.number);
        shared_->restack = true;
        observer_ = ws::add_observer([shared = shared_](ws::Change change, uint32_t window) {
            if (change == ws::Change::Pointer || change == ws::Change::Displays) return;
            {
                const std::lock_guard guard(shared->lock);
                shared->changed.insert(window);
                if (change != ws::Change::Surface) shared->restack = true;
            }
            shared->wake();
        });
        ws::set_backdrop_source([shared = shared_](const ws::Rect& area) { return ask_backdrop(*shared, area); });
        // Hot keys reach the program wherever the person types: each chord
        // is grabbed on the X screen, and one another X client holds is taken.
        carbon::set_screen_keys(carbon::ScreenKeys{
            [shared = shared_](const carbon::Chord& chord) {
                return on_x_thread(*shared, [chord](LiveView& view) {
                    return view.grab_key(static_cast<uint16_t>(chord.key_code), flags_of(chord.modifiers));
                }).value_or(true);
            },
            [shared = shared_](const carbon::Chord& chord) {
                (void)on_x_thread(*shared, [chord](LiveView& view) {
                    view.ungrab_key(static_cast<uint16_t>(chord.key_code), flags_of(chord.modifiers));
                    return true;
                });
            }});
        // What this process copies is offered to X clients, and what was
        // copied before, when no X client holds the clipboard.
        pasteboard::set_clipboard_link([shared = shared_](const pasteboard::Contents& contents) {
            {
                const std::lock_guard guard(shared->lock);
                shared->offer = offer_of(contents);
            }
            shared->wake();
        });
        // The pointer the program sets is the one over its windows.
        appkit::set_pointer_link([shared = shared_](const std::string& shape, bool hidden) {
            {
                const std::lock_guard guard(shared->lock);
                shared->pointer.emplace(shape, hidden);
            }
            shared->wake();
        });
        if (const auto saved = pasteboard::load_general(); saved && !saved->items.empty()) {
            view_->offer_clipboard(offer_of(*saved), true);
        }
        // The Dock menu is reached from the desktop's tray where one runs.
        (void)view_->dock_in_tray();
        // Chords registered before the mirror started; the thread that will
        // own the connection does not run yet.
        for (const auto& [chord, hot_key] : carbon::registered()) {
            (void)view_->grab_key(static_cast<uint16_t>(chord.key_code), flags_of(chord.modifiers));
        }
        thread_ = std::thread([this] { run(); });
    }

    ~Mirror() {
        // What the program copied last stays pasteable after it ends where
        // the desktop keeps a clipboard manager.
        (void)on_x_thread(*shared_, [](LiveView& view) { return view.hand_over_clipboard(kHandOverSeconds); },
                          kHandOverSeconds + 1);
        pasteboard::set_clipboard_link(nullptr);
        appkit::set_pointer_link(nullptr);
        carbon::set_screen_keys(std::nullopt);
        ws::set_backdrop_source(nullptr);
        ws::remove_observer(observer_);
        {
            const std::lock_guard guard(shared_->lock);
            shared_->stop = true;
        }
        shared_->answered_signal.notify_all();
        shared_->wake();
        thread_.join();
    }

    std::optional<std::vector<ScreenWindow>> screen_windows() {
        auto found = std::make_shared<std::vector<LiveView::TopWindow>>();
        const auto done = on_x_thread(*shared_, [found](LiveView& view) {
            *found = view.top_windows();
            return true;
        });
        if (!done) return std::nullopt;
        std::vector<ScreenWindow> out;
        for (const LiveView::TopWindow& top : *found) {
            ScreenWindow w;
            w.ours = top.ours != 0;
            w.number = w.ours ? static_cast<uint32_t>(top.ours)
                              : kOtherWindows | static_cast<uint32_t>(top.x_window & (kOtherWindows - 1));
            w.frame = ws::Rect{static_cast<double>(top.bounds.x), static_cast<double>(top.bounds.y),
                               static_cast<double>(top.bounds.width), static_cast<double>(top.bounds.height)};
            w.title = top.name;
            w.program = top.program;
            w.pid = top.pid;
            out.push_back(std::move(w));
        }
        return out;
    }

    bool lost() const {
        const std::lock_guard guard(shared_->lock);
        return shared_->lost;
    }
    int screen_width() const { return screen_width_; }
    int screen_height() const { return screen_height_; }

private:
    static uint64_t flags_of(UInt32 modifiers) {
        uint64_t flags = 0;
        if (modifiers & shiftKey) flags |= 0x20000;
        if (modifiers & controlKey) flags |= 0x40000;
        if (modifiers & optionKey) flags |= 0x80000;
        if (modifiers & cmdKey) flags |= 0x100000;
        return flags;
    }

    // Runs the work on the mirror's thread and waits a moment for its
    // answer; none when the mirror stopped or did not answer in time (the
    // work owns what it uses, as it may still run later).
    static std::optional<bool> on_x_thread(Shared& shared, std::function<bool(LiveView&)> work,
                                           double seconds = 2) {
        auto job = std::make_shared<Shared::Job>();
        job->work = std::move(work);
        std::unique_lock guard(shared.lock);
        if (shared.stop || shared.lost) return std::nullopt;
        shared.jobs.push_back(job);
        shared.wake();
        shared.answered_signal.wait_for(guard, std::chrono::duration<double>(seconds),
                                        [&] { return job->done || shared.stop || shared.lost; });
        if (!job->done) return std::nullopt;
        return job->result;
    }

    // On the grabbing thread. A grab waits at most a moment for the X
    // screen; without an answer it shows the fixed background.
    static std::optional<ws::Backdrop> ask_backdrop(Shared& shared, const ws::Rect& area) {
        const std::lock_guard one(shared.one_grab);
        std::unique_lock guard(shared.lock);
        if (shared.stop || shared.lost) return std::nullopt;
        shared.grab_area = area;
        const uint64_t want = ++shared.asked;
        shared.wake();
        shared.answered_signal.wait_for(guard, std::chrono::seconds(2), [&] {
            return shared.answered >= want || shared.stop || shared.lost;
        });
        if (shared.answered < want) return std::nullopt;
        return std::exchange(shared.backdrop, std::nullopt);
    }

    // The X screen's pixels in the area; the places of our own windows are
    // left unknown, as the window server draws those itself (and leaves out
    // the ones a grab does not pick).
    ws::Backdrop backdrop(const ws::Rect& area) {
        ws::Backdrop out;
        const auto x0 = std::max<int64_t>(0, static_cast<int64_t>(std::floor(area.x)));
        const auto y0 = std::max<int64_t>(0, static_cast<int64_t>(std::floor(area.y)));
        const auto x1 = std::min<int64_t>(screen_width_, static_cast<int64_t>(std::ceil(area.right())));
        const auto y1 = std::min<int64_t>(screen_height_, static_cast<int64_t>(std::ceil(area.bottom())));
        if (x1 <= x0 || y1 <= y0) return out;
        auto picture = view_->grab_screen(static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0),
                                          static_cast<int>(y1 - y0));
        if (!picture) return out;
        out.x = x0;
        out.y = y0;
        out.width = static_cast<uint32_t>(picture->width);
        out.height = static_cast<uint32_t>(picture->height);
        out.pitch = picture->pitch;
        out.pixels = std::move(picture->pixels);
        // The X server's pixels as they are, read once by the compositor.
        out.alpha = false;
        for (const auto& [number, shown] : shown_) {
            if (!shown.on_screen) continue;
            out.holes.push_back({static_cast<int64_t>(std::floor(shown.frame.x)),
                                 static_cast<int64_t>(std::floor(shown.frame.y)),
                                 static_cast<int64_t>(std::ceil(shown.frame.right())),
                                 static_cast<int64_t>(std::ceil(shown.frame.bottom()))});
        }
        return out;
    }

    void run() {
        for (;;) {
            std::set<uint32_t> changed;
            bool restack = false;
            uint64_t grab = 0;
            ws::Rect grab_area;
            std::deque<std::shared_ptr<Shared::Job>> jobs;
            std::optional<ClipboardOffer> offer;
            std::optional<std::pair<std::string, bool>> pointer;
            {
                const std::lock_guard guard(shared_->lock);
                if (shared_->stop) break;
                pointer = std::exchange(shared_->pointer, std::nullopt);
                changed.swap(shared_->changed);
                jobs.swap(shared_->jobs);
                offer = std::exchange(shared_->offer, std::nullopt);
                restack = std::exchange(shared_->restack, false);
                // Every change made before the request is in `changed`.
                if (shared_->asked != shared_->answered) {
                    grab = shared_->asked;
                    grab_area = shared_->grab_area;
                }
            }
            for (const uint32_t number : changed) sync(number);
            if (restack) stack();
            if (pointer) view_->set_pointer(pointer->first, pointer->second);
            if (offer) view_->offer_clipboard(std::move(*offer), false);
            if (!jobs.empty()) {
                for (const auto& job : jobs) {
                    const bool result = job->work(*view_);
                    const std::lock_guard guard(shared_->lock);
                    job->result = result;
                    job->done = true;
                }
                shared_->answered_signal.notify_all();
            }
            if (grab != 0) {
                // The X server handles this connection's requests in order:
                // the picture comes after the windows changed above, once
                // what they uncovered is painted again.
                std::vector<LiveView::Area> uncovered;
                for (const ws::Rect& r : std::exchange(uncovered_, {})) {
                    if (r.x < grab_area.right() && grab_area.x < r.right() && r.y < grab_area.bottom() &&
                        grab_area.y < r.bottom()) {
                        uncovered.push_back({pixels_of(r.x), pixels_of(r.y), pixels_of(r.w), pixels_of(r.h)});
                    }
                }
                view_->await_repaint(uncovered);
                auto picture = backdrop(grab_area);
                {
                    const std::lock_guard guard(shared_->lock);
                    shared_->backdrop = std::move(picture);
                    shared_->answered = grab;
                }
                shared_->answered_signal.notify_all();
            }
            // Reading the input empties Xlib's queue, so the poll below
            // sleeps only when nothing is waiting.
            for (const Input& input : view_->take_input()) deliver(input);
            if (const auto copied = view_->take_clipboard()) {
                (void)pasteboard::save_general_from_clipboard(contents_of(*copied));
            }
            if (view_->connection_lost()) {
                // The windows go on without their mirror.
                {
                    const std::lock_guard guard(shared_->lock);
                    shared_->lost = true;
                }
                shared_->answered_signal.notify_all();
                break;
            }
            pollfd fds[2] = {{view_->connection_fd(), POLLIN, 0}, {shared_->wake_read, POLLIN, 0}};
            poll(fds, 2, -1);
            char drain[64];
            while (read(shared_->wake_read, drain, sizeof drain) > 0) {
            }
        }
        // The X connection closes on the thread that used it.
        view_.reset();
    }

    void sync(uint32_t number) {
        const auto state = ws::window(number);
        const auto it = shown_.find(number);
        if (!state || state->pid != getpid()) {
            if (it != shown_.end()) {
                view_->forget(number);
                shown_.erase(it);
            }
            return;
        }
        Shown& shown = shown_[number];
        if (!state->on_screen()) {
            if (shown.on_screen) {
                view_->hide(number);
                uncovered_.push_back(shown.frame);
            }
            shown.on_screen = false;
            return;
        }
        if (!shown.on_screen || !same(shown.frame, state->frame) || shown.title != state->title) {
            const ws::Rect& f = state->frame;
            if (shown.on_screen && !same(shown.frame, f)) uncovered_.push_back(shown.frame);
            view_->show(number, pixels_of(f.x), pixels_of(f.y), pixels_of(f.w), pixels_of(f.h), state->title);
            shown.on_screen = true;
            shown.frame = f;
            shown.title = state->title;
        }
        if (state->surface && state->surface != shown.surface) {
            paint(number, *state->surface, state->frame);
            shown.surface = state->surface;
        }
    }

    // X pixels are points: a denser picture is sampled down to its frame.
    void paint(uint32_t number, const ws::Surface& surface, const ws::Rect& frame) {
        if (surface.width == 0 || surface.height == 0) return;
        const int w = pixels_of(frame.w);
        const int h = pixels_of(frame.h);
        if (surface.scale == 1 && static_cast<int>(surface.width) == w && static_cast<int>(surface.height) == h) {
            view_->paint(number, surface.pixels.data(), w, h, w);
            return;
        }
        if (w <= 0 || h <= 0) return;
        std::vector<uint32_t> points(static_cast<size_t>(w) * h);
        for (int y = 0; y < h; ++y) {
            const auto sy = std::min<size_t>(surface.height - 1, static_cast<size_t>(y * surface.scale));
            for (int x = 0; x < w; ++x) {
                const auto sx = std::min<size_t>(surface.width - 1, static_cast<size_t>(x * surface.scale));
                points[static_cast<size_t>(y) * w + x] = surface.pixels[sy * surface.width + sx];
            }
        }
        view_->paint(number, points.data(), w, h, w);
    }

    void stack() {
        std::vector<uint64_t> order;
        for (const ws::WindowState& w : ws::windows_front_to_back()) {
            const auto it = shown_.find(w.number);
            if (it != shown_.end() && it->second.on_screen) order.push_back(w.number);
        }
        view_->restack(order);
    }

    // On the main thread: the lines of the Dock menu, and of the main menu
    // above it when asked, shown at a place on the X screen.
    static void open_menu(std::shared_ptr<Shared> shared, bool with_main_menu, int x, int y) {
        runloop::post_task([shared, with_main_menu, x, y] {
            const objc::AutoreleasePool pool;
            std::vector<std::string> lines;
            std::vector<Shared::MenuLine> picks;
            if (with_main_menu) {
                add_menu_lines(objc::send<id>(objc::send<id>(objc_getClass("NSApplication"), sel("sharedApplication")),
                                              sel("mainMenu")),
                               false, "", "", lines, picks);
            }
            const id app = objc::send<id>(objc_getClass("NSApplication"), sel("sharedApplication"));
            const id delegate = objc::send<id>(app, sel("delegate"));
            if (delegate != nullptr && class_respondsToSelector(delegate->isa, sel("applicationDockMenu:"))) {
                if (!lines.empty()) {
                    lines.emplace_back();
                    picks.emplace_back();
                }
                add_menu_lines(objc::send<id>(delegate, sel("applicationDockMenu:"), app), true, "", "", lines,
                               picks);
            }
            if (!lines.empty() && lines.back().empty()) {
                lines.pop_back();
                picks.pop_back();
            }
            auto job = std::make_shared<Shared::Job>();
            job->work = [lines = std::move(lines), x, y](LiveView& view) {
                view.show_menu(x, y, lines);
                return true;
            };
            {
                const std::lock_guard guard(shared->lock);
                shared->menu = std::move(picks);
                shared->jobs.push_back(std::move(job));
            }
            shared->wake();
        });
    }

    void deliver(const Input& input) {
        if (input.kind == Input::Kind::HotKey) {
            (void)carbon::take_key_press(input.key_code, carbon::modifiers_from_event_flags(input.flags));
            return;
        }
        if (input.kind == Input::Kind::TrayClick) {
            open_menu(shared_, false, input.x, input.y);
            return;
        }
        if (input.kind == Input::Kind::MenuPick) {
            std::optional<Shared::MenuLine> picked;
            {
                const std::lock_guard guard(shared_->lock);
                if (input.button >= 0 && static_cast<std::size_t>(input.button) < shared_->menu.size()) {
                    picked = shared_->menu[static_cast<std::size_t>(input.button)];
                }
                shared_->menu.clear();
            }
            if (picked && !picked->path.empty()) {
                runloop::post_task([line = *picked] {
                    if (line.dock) {
                        (void)control::pick_dock_menu_item(line.path);
                    } else {
                        (void)control::pick_menu_item(line.path);
                    }
                });
            }
            return;
        }
        const auto state = ws::window(static_cast<uint32_t>(input.window));
        if (!state) return;
        const uint32_t number = state->number;
        ws::InputEvent e;
        e.location = CGPoint{state->frame.x + input.x, state->frame.y + input.y};
        e.flags = input.flags;
        e.button = static_cast<uint32_t>(input.button);
        const unsigned bit = 1u << std::min(input.button, 31);
        switch (input.kind) {
        case Input::Kind::PointerDown:
            buttons_ |= bit;
            e.type = input.button == 0 ? kLeftDown : input.button == 1 ? kRightDown : kOtherDown;
            break;
        case Input::Kind::PointerUp:
            buttons_ &= ~bit;
            e.type = input.button == 0 ? kLeftUp : input.button == 1 ? kRightUp : kOtherUp;
            break;
        case Input::Kind::PointerMove:
            if (buttons_ & 1u) {
                e.type = kLeftDragged;
                e.button = 0;
            } else if (buttons_ & 2u) {
                e.type = kRightDragged;
                e.button = 1;
            } else if (buttons_ != 0) {
                e.type = kOtherDragged;
                e.button = 2;
            } else {
                e.type = kMoved;
            }
            break;
        case Input::Kind::Scroll:
            e.type = kScroll;
            e.scroll_dx = input.scroll_x;
            e.scroll_dy = input.scroll_y;
            break;
        case Input::Kind::KeyDown:
        case Input::Kind::KeyUp:
            // F10 alone opens the program's menus over its window, as the
            // menu bar key does in X programs.
            if (input.key_code == kMenuKey && (input.flags & kModifierFlags) == 0) {
                if (input.kind == Input::Kind::KeyDown) {
                    open_menu(shared_, true, static_cast<int>(state->frame.x) + input.x,
                              static_cast<int>(state->frame.y) + input.y);
                }
                return;
            }
            e.type = input.kind == Input::Kind::KeyDown ? kKeyDown : kKeyUp;
            e.key_code = input.key_code;
            break;
        case Input::Kind::FocusGained:
            // The person chose the window: the application is active and
            // the window key, when it can be.
            ws::set_active_pid(getpid());
            runloop::post_task([number] {
                if (const id window = appkit::window_with_number(number)) {
                    objc::send<void>(window, sel("makeKeyWindow"));
                }
            });
            return;
        case Input::Kind::FocusLost:
            return;
        case Input::Kind::HotKey:
        case Input::Kind::TrayClick:
        case Input::Kind::MenuPick:
            return;
        case Input::Kind::Close:
            runloop::post_task([number] {
                if (const id window = appkit::window_with_number(number)) {
                    objc::send<void>(window, sel("performClose:"), id{nullptr});
                }
            });
            return;
        }
        // A person's input: not subject to the grant for posting events.
        ws::post_input(std::move(e), std::nullopt, false);
    }

    std::unique_ptr<LiveView> view_;
    std::shared_ptr<Shared> shared_;
    int screen_width_ = 0;
    int screen_height_ = 0;
    ws::ObserverId observer_ = 0;
    std::map<uint32_t, Shown> shown_;
    // Where our windows were taken off the X screen since the last grab.
    std::vector<ws::Rect> uncovered_;
    unsigned buttons_ = 0;
    std::thread thread_;
};

std::mutex mirror_lock;

// Destroyed at exit, which stops the thread before the process ends.
std::unique_ptr<Mirror>& mirror() {
    static std::unique_ptr<Mirror> running;
    return running;
}

}  // namespace

void follow_config(const Config& config) {
    const std::lock_guard guard(mirror_lock);
    auto& running = mirror();
    if (running && running->lost()) running.reset();  // a new X server may be there now
    if (!config.x11) {
        running.reset();
        return;
    }
    if (!running) {
        auto view = LiveView::open();
        if (!view) return;
        running = std::make_unique<Mirror>(std::move(view));
    }
    // One display, the X screen, at the configured density.
    const DisplaySpec& first = config.displays.front();
    if (config.displays.size() != 1 || first.width != running->screen_width() ||
        first.height != running->screen_height()) {
        Config follows = config;
        follows.displays = {DisplaySpec{static_cast<double>(running->screen_width()),
                                        static_cast<double>(running->screen_height()), first.scale, 0, 0}};
        ws::apply_config(follows);
    }
}

bool mirroring() {
    const std::lock_guard guard(mirror_lock);
    return mirror() != nullptr && !mirror()->lost();
}

std::optional<std::vector<ScreenWindow>> screen_windows() {
    const std::lock_guard guard(mirror_lock);
    if (mirror() == nullptr || mirror()->lost()) return std::nullopt;
    return mirror()->screen_windows();
}

}  // namespace standin::x11
