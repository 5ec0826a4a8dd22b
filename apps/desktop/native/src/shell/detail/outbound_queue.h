// The one road from the native side to the page. Answers, events and menu activations are queued
// here from any thread and delivered on the main thread in the order they were queued, so every
// event a command emits before answering reaches the page before that answer (the runner's view
// drops its listener when the run's answer arrives).
#pragma once

#include <cassert>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace quorvane::shell::detail {

struct Outbound {
    enum class Kind { Resolve, Reject, Refuse, Event, Menu };
    Kind kind;
    std::uint64_t id = 0;   // the call (Resolve, Reject, Refuse) or the menu item (Menu)
    std::string name;       // the event's name
    std::string text;       // JSON text (Resolve, Reject, Event) or the refusal text
    bool operator==(const Outbound&) const = default;
};

class OutboundQueue {
public:
    // `wake` asks the main thread to call take_all(); it is called once per batch, by the push
    // that finds the queue idle, and never under the queue's lock.
    explicit OutboundQueue(std::function<void()> wake) : wake_(std::move(wake)) { assert(wake_); }

    void push(Outbound message) {
        // Events are found by name; answers and menu activations by id alone.
        assert((message.kind == Outbound::Kind::Event) == !message.name.empty() && "only an event has a name");
        bool wake = false;
        {
            std::lock_guard lock(mutex_);
            // Messages never wait without a wake on its way to take them.
            assert(scheduled_ || pending_.empty());
            pending_.push_back(std::move(message));
            if (!scheduled_) scheduled_ = wake = true;
        }
        if (wake) wake_();
    }

    // Everything queued so far, oldest first. A later push wakes the main thread again.
    std::vector<Outbound> take_all() {
        std::lock_guard lock(mutex_);
        scheduled_ = false;
        return std::exchange(pending_, {});
    }

private:
    std::function<void()> wake_;
    std::mutex mutex_;
    std::vector<Outbound> pending_;
    bool scheduled_ = false;
};

}  // namespace quorvane::shell::detail
