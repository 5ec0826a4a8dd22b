// Waiting for what other threads do: a test polls for the condition it checks, up to a deadline
// generous enough for a machine busy with other builds, and goes on as soon as it holds. Only a
// failing test waits that long; none waits a fixed slice of time for something to happen.
#pragma once

#include <chrono>
#include <thread>

namespace quorvane::testing {

// How long a test waits for something that must happen.
inline constexpr std::chrono::seconds patience{30};

// Polls `holds` until it answers true (true), or until `patience` passed (false).
template <typename Condition>
bool eventually(Condition holds) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        if (holds()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace quorvane::testing
