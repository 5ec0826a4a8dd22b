// The thread that holds script code to its deadline. The engine consults its interrupt callback
// only when asked to, so the watchdog asks at the deadline and every few milliseconds after it,
// until the script's code has stopped and the entry is removed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvane::script_host {

class Watchdog {
public:
    struct Entry {
        // Asks the engine to consult its interrupt callback; called on the watchdog's thread.
        void (*interrupt)(void* data) = nullptr;
        void* data = nullptr;
        std::chrono::steady_clock::time_point deadline;
    };

    // Started once, before the host seals itself; it never ends.
    static Watchdog& get();

    void add(Entry* entry);
    // After this returns the watchdog never calls the entry again.
    void remove(Entry* entry);

private:
    Watchdog();
    void loop();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Entry*> entries_;
};

}  // namespace quorvane::script_host
