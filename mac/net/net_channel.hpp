// A channel for one message between a completion handler, which runs on a
// thread of the system's, and the thread that waits for it. Senders may be
// copied (a block copied by the system copies its sender); when the last one
// goes without having sent, the wait ends as closed.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace mac_net {

template <typename T>
class OneShot {
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::optional<T> value;
        int senders = 0;
    };

public:
    class Sender {
    public:
        explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) { add(1); }
        Sender(const Sender& other) : state_(other.state_) { add(1); }
        Sender& operator=(const Sender&) = delete;
        ~Sender() { add(-1); }
        // The first message counts; later ones, and any after the receiver
        // has gone, are dropped.
        void send(T value) const {
            const std::lock_guard lock(state_->mutex);
            if (!state_->value) state_->value = std::move(value);
            state_->changed.notify_all();
        }

    private:
        void add(int n) const {
            const std::lock_guard lock(state_->mutex);
            state_->senders += n;
            if (state_->senders == 0) state_->changed.notify_all();
        }
        std::shared_ptr<State> state_;
    };

    OneShot() : state_(std::make_shared<State>()) {}
    Sender sender() const { return Sender(state_); }
    // The message, or none when every sender went without sending one.
    std::optional<T> wait() {
        std::unique_lock lock(state_->mutex);
        state_->changed.wait(lock, [&] { return state_->value.has_value() || state_->senders == 0; });
        return std::move(state_->value);
    }

private:
    std::shared_ptr<State> state_;
};

}  // namespace mac_net
