// Per-thread scratch state for drawing (coverage grid, shadow masks, reduced
// pictures). Each thread owns one value of each kind, borrowed for one call at
// a time: drawing must never re-enter itself through a callback, and nothing
// may draw while the thread's locals are being torn down. Both are programming
// errors and stop the program with a message instead of corrupting memory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace raster {

template <typename T>
class ThreadScratch {
    enum class Life : uint8_t { NotYetCreated, Alive, Destroyed };

    struct Holder {
        T value{};
        bool borrowed = false;
        ~Holder() { life() = Life::Destroyed; }
    };

    // Trivially destructible, so it stays readable after the holder is gone.
    static Life& life() {
        thread_local Life state = Life::NotYetCreated;
        return state;
    }

    [[noreturn]] static void stop(const char* name, const char* why) {
        std::fprintf(stderr, "%s: %s\n", name, why);
        std::abort();
    }

public:
    class Borrow {
    public:
        explicit Borrow(Holder* h) : h_(h) {}
        Borrow(const Borrow&) = delete;
        Borrow& operator=(const Borrow&) = delete;
        ~Borrow() { h_->borrowed = false; }
        T& operator*() const { return h_->value; }
        T* operator->() const { return &h_->value; }

    private:
        Holder* h_;
    };

    // Takes this thread's value; `name` identifies the kind in the stop message.
    static Borrow borrow(const char* name) {
        if (life() == Life::Destroyed) stop(name, "per-thread value used after its thread-local was destroyed");
        thread_local Holder holder;
        life() = Life::Alive;
        if (holder.borrowed) stop(name, "per-thread value already borrowed");
        holder.borrowed = true;
        return Borrow(&holder);
    }
};

}  // namespace raster
