// The thread that holds script code to its deadline and its memory. The engine consults its
// interrupt callback only when asked to, so the watchdog asks every few milliseconds while a
// script runs (the callback looks at the script's memory then), at the deadline, and every few
// milliseconds after it, until the script's code has stopped and the entry is removed.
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
        // Also asks this often before the deadline; zero: only from the deadline on.
        std::chrono::steady_clock::duration interval{};
        // When it was last asked.
        std::chrono::steady_clock::time_point asked{};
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
