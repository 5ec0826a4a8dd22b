#include "script_host/detail/watchdog.h"

#include <algorithm>

namespace quorvane::script_host {

namespace {

using Clock = std::chrono::steady_clock;

// Past its deadline a script is asked again this often: the engine may be inside a long native
// call when the first request comes, and it only stops at its next check.
constexpr auto repeat_after_deadline = std::chrono::milliseconds(10);

}  // namespace

Watchdog& Watchdog::get() {
    // Never destroyed: its thread runs as long as the process.
    static auto* watchdog = new Watchdog;
    return *watchdog;
}

Watchdog::Watchdog() { std::thread([this] { loop(); }).detach(); }

void Watchdog::add(Entry* entry) {
    std::lock_guard lock(mutex_);
    entry->asked = Clock::now();
    entries_.push_back(entry);
    changed_.notify_one();
}

void Watchdog::remove(Entry* entry) {
    std::lock_guard lock(mutex_);
    std::erase(entries_, entry);
}

void Watchdog::loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (entries_.empty()) {
            changed_.wait(lock);
            continue;
        }
        auto now = Clock::now();
        auto wake = Clock::time_point::max();
        for (Entry* entry : entries_) {
            // Before the deadline: every interval, if any, and at the deadline itself; after it:
            // again and again until the entry goes.
            auto next = [&](Clock::time_point asked) {
                if (entry->deadline <= now) return asked < entry->deadline ? now : asked + repeat_after_deadline;
                if (entry->interval > Clock::duration::zero()) return std::min(asked + entry->interval, entry->deadline);
                return entry->deadline;
            };
            if (next(entry->asked) <= now) {
                entry->interrupt(entry->data);
                entry->asked = now;
            }
            wake = std::min(wake, next(entry->asked));
        }
        changed_.wait_until(lock, wake);
    }
}

}  // namespace quorvane::script_host
