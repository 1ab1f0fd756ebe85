// The mirror runs on a thread of its own, the only one that talks to the X
// server. Window-server observers (on any thread) only note which windows
// changed and wake it through a pipe; the thread then brings those X windows
// up to date and turns X input into window-server input. Global points are
// X pixels: the first display lies at the X screen's origin.
#include "mac/standin/x11/mirror.hpp"

#include "mac/standin/appkit/appkit.hpp"
#include "mac/standin/coregraphics/server.hpp"
#include "mac/standin/foundation/runloop.hpp"
#include "mac/standin/x11/live_view.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <optional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

namespace standin::x11 {
namespace {

// The platform's event types.
constexpr uint32_t kLeftDown = 1, kLeftUp = 2, kRightDown = 3, kRightUp = 4, kMoved = 5, kLeftDragged = 6,
                   kRightDragged = 7, kKeyDown = 10, kKeyUp = 11, kScroll = 22, kOtherDown = 25, kOtherUp = 26,
                   kOtherDragged = 27;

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

struct Shown {
    ws::Rect frame;
    std::string title;
    bool on_screen = false;
    std::shared_ptr<const ws::Surface> surface;
};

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
        thread_ = std::thread([this] { run(); });
    }

    ~Mirror() {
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

    bool lost() const {
        const std::lock_guard guard(shared_->lock);
        return shared_->lost;
    }
    int screen_width() const { return screen_width_; }
    int screen_height() const { return screen_height_; }

private:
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
        out.pixels = std::move(picture->pixels);
        for (const auto& [number, shown] : shown_) {
            if (!shown.on_screen) continue;
            const auto l = std::max<int64_t>(out.x, static_cast<int64_t>(std::floor(shown.frame.x)));
            const auto t = std::max<int64_t>(out.y, static_cast<int64_t>(std::floor(shown.frame.y)));
            const auto r = std::min<int64_t>(out.x + out.width, static_cast<int64_t>(std::ceil(shown.frame.right())));
            const auto b = std::min<int64_t>(out.y + out.height, static_cast<int64_t>(std::ceil(shown.frame.bottom())));
            for (int64_t y = t; y < b; ++y) {
                for (int64_t x = l; x < r; ++x) {
                    out.pixels[static_cast<size_t>(y - out.y) * out.width + static_cast<size_t>(x - out.x)] = 0;
                }
            }
        }
        return out;
    }

    void run() {
        for (;;) {
            std::set<uint32_t> changed;
            bool restack = false;
            uint64_t grab = 0;
            ws::Rect grab_area;
            {
                const std::lock_guard guard(shared_->lock);
                if (shared_->stop) break;
                changed.swap(shared_->changed);
                restack = std::exchange(shared_->restack, false);
                // Every change made before the request is in `changed`.
                if (shared_->asked != shared_->answered) {
                    grab = shared_->asked;
                    grab_area = shared_->grab_area;
                }
            }
            for (const uint32_t number : changed) sync(number);
            if (restack) stack();
            if (grab != 0) {
                // The X server handles this connection's requests in order:
                // the picture comes after the windows changed above.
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
            if (shown.on_screen) view_->hide(number);
            shown.on_screen = false;
            return;
        }
        if (!shown.on_screen || !same(shown.frame, state->frame) || shown.title != state->title) {
            const ws::Rect& f = state->frame;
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

    void deliver(const Input& input) {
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

}  // namespace standin::x11
