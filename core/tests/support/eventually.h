// Waiting in tests for what another thread, a process or a runtime brings about. A test waits
// for the condition it checks, up to a deadline far beyond any normal run, never for a fixed
// slice of time: on a busy machine any slice can pass before the work in it has even started.
// Every test binary has this folder on its include path: #include "eventually.h".
#pragma once

#include <chrono>
#include <thread>

#include <boost/asio/io_context.hpp>

namespace quorvane {

// Far beyond what any waited-for condition takes, on a loaded machine under the sanitizers too.
inline constexpr std::chrono::seconds patience{30};

// Checks `done` every few milliseconds until it holds or `limit` has passed; says whether it
// holds.
template <typename Done>
bool eventually(Done done, std::chrono::steady_clock::duration limit = patience) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Runs `io`'s handlers on this thread, one at a time, until `done` holds or `limit` has passed;
// says whether it holds. No handler runs once `done` holds.
template <typename Done>
bool run_until(boost::asio::io_context& io, Done done, std::chrono::steady_clock::duration limit = patience) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= give_up) return false;
        if (io.stopped()) io.restart();
        // Out of work: what `done` waits for comes from another thread.
        if (io.run_one_for(std::chrono::milliseconds(10)) == 0 && io.stopped()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
}

}  // namespace quorvane
