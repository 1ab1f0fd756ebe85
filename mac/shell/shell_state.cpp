/*
 * Holds the shell's state in thread-local storage and lends it out through with_app and
 * with_state. Each thread has its own copy, so a call from a thread that never ran set_state finds
 * no pair and does nothing.
 */
#include "mac/shell/shell_state.hpp"

#include <cstdlib>

#include "mac/platform/objc.hpp"

namespace shell {
namespace {

struct State {
    std::unique_ptr<ShellPair> pair;
    bool borrowed = false;
};

State& state() {
    thread_local State s;
    return s;
}

// Marks the state as lent for one scope. The destructor clears the mark, so it is lifted on an
// early return or an exception too.
class Borrow {
public:
    explicit Borrow(State& s) : s_(s) {
        if (s_.borrowed) std::abort();
        s_.borrowed = true;
    }
    ~Borrow() { s_.borrowed = false; }
    Borrow(const Borrow&) = delete;
    Borrow& operator=(const Borrow&) = delete;

private:
    State& s_;
};

struct Frames {
    std::array<FrameSlot, 5> slots;
    bool alive = true;
    ~Frames() { alive = false; }
};

bool& quit_flag() {
    thread_local bool flag = false;
    return flag;
}

}  // namespace

void set_state(std::unique_ptr<ShellPair> pair) {
    State& s = state();
    std::unique_ptr<ShellPair> old;
    {
        const Borrow borrow(s);
        old = std::move(s.pair);
        s.pair = std::move(pair);
    }
    old.reset();  // dropped outside the borrow: its destructors may log
}

void with_app(const std::function<void(App&, MacPlatform&)>& work) {
    // Declared before the borrow and so destroyed after it: objects released by the pool go away
    // when the state is free again.
    const objc::AutoreleasePool pool;
    State& s = state();
    if (s.pair == nullptr) return;
    const Borrow borrow(s);
    work(s.pair->app, s.pair->platform);
}

void with_state(const std::function<void(MacPlatform&)>& work) {
    with_app([&](App&, MacPlatform& platform) { work(platform); });
}

// Lets a caller that may run inside a borrow check first, since with_app would abort there.
bool state_available() {
    const State& s = state();
    return s.pair != nullptr && !s.borrowed;
}

std::array<FrameSlot, 5>* frame_slots() {
    thread_local Frames frames;
    if (!frames.alive) return nullptr;
    return &frames.slots;
}

bool quit_requested() { return quit_flag(); }
void request_quit() { quit_flag() = true; }
void clear_quit() { quit_flag() = false; }

TestHooks& test_hooks() {
    thread_local TestHooks hooks;
    return hooks;
}

}  // namespace shell
