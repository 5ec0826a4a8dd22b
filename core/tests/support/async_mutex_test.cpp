// The asynchronous mutex: strict arrival order, a cancelled waiter that leaves the queue and is
// never handed the lock, and a holder that releases when it is cancelled or fails.
#include "support/async_mutex.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "eventually.h"

namespace quorvane::support {
namespace {

namespace asio = boost::asio;

// try_lock takes the free mutex at once. The four coroutines then queue behind it in spawn order.
TEST(AsyncMutex, WaitersAreServedInTheOrderTheyAsked) {
    asio::io_context io;
    AsyncMutex mutex;
    std::vector<int> order;
    auto first = mutex.try_lock();
    ASSERT_TRUE(first);
    for (int i = 1; i <= 4; ++i) {
        asio::co_spawn(io, [&, i]() -> asio::awaitable<void> {
            auto guard = co_await mutex.lock();
            order.push_back(i);
        }, asio::detached);
    }
    // Every handler that is ready runs: all four are waiting, and none was handed the lock.
    io.poll();
    EXPECT_TRUE(order.empty());
    // Unlocking hands the lock to the first waiter. Each guard releases at the end of its
    // coroutine, which passes the lock on to the next.
    first->unlock();
    // poll ran out of work and stopped the context; without restart, run would return at once.
    io.restart();
    io.run();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_FALSE(mutex.locked());
}

TEST(AsyncMutex, ACancelledWaiterLeavesTheQueueAndIsNeverHandedTheLock) {
    asio::io_context io;
    AsyncMutex mutex;
    std::vector<std::string> events;
    auto holder = mutex.try_lock();
    asio::cancellation_signal cancel_second;

    auto waiter = [&](std::string name) -> asio::awaitable<void> {
        try {
            auto guard = co_await mutex.lock();
            events.push_back(name + " locked");
        } catch (const boost::system::system_error& e) {
            events.push_back(name + (e.code() == asio::error::operation_aborted ? " cancelled" : " failed"));
        }
    };
    asio::co_spawn(io, waiter("a"), asio::detached);
    // Only b's coroutine is bound to the signal, so cancelling it leaves a and c waiting.
    asio::co_spawn(io, waiter("b"), asio::bind_cancellation_slot(cancel_second.slot(), asio::detached));
    asio::co_spawn(io, waiter("c"), asio::detached);
    io.poll();  // all three wait

    // lock() must fail with operation_aborted, which the waiter records as "b cancelled".
    cancel_second.emit(asio::cancellation_type::terminal);
    // run_until stops as soon as one event is recorded. The poll after it runs anything else that
    // is ready, showing that a and c are still waiting.
    EXPECT_TRUE(run_until(io, [&] { return !events.empty(); }));
    io.poll();
    EXPECT_EQ(events, (std::vector<std::string>{"b cancelled"}));

    // After the release, a and then c take the lock; the cancelled b is skipped.
    holder->unlock();
    io.restart();
    io.run();
    EXPECT_EQ(events, (std::vector<std::string>{"b cancelled", "a locked", "c locked"}));
    EXPECT_FALSE(mutex.locked());
}

// The holder waits on a one-hour timer that only cancellation ends. The second coroutine throws
// while it holds the lock. Each guard must release during unwinding, or the third would never run.
TEST(AsyncMutex, AHolderThatIsCancelledOrFailsReleasesTheLock) {
    asio::io_context io;
    AsyncMutex mutex;
    asio::cancellation_signal cancel_holder;
    bool next_got_it = false;

    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        auto guard = co_await mutex.lock();
        asio::steady_timer forever(io, std::chrono::hours(1));
        co_await forever.async_wait(asio::use_awaitable);
    }, asio::bind_cancellation_slot(cancel_holder.slot(), asio::detached));
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        auto guard = co_await mutex.lock();
        throw std::runtime_error("failed while holding");
    }, asio::detached);
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        auto guard = co_await mutex.lock();
        next_got_it = true;
    }, asio::detached);
    io.poll();  // the first holds the lock, the others wait
    EXPECT_FALSE(next_got_it);

    // Cancelling aborts the timer wait and unwinds the holder. The second coroutine then takes the
    // lock and throws, and the third gets it last.
    cancel_holder.emit(asio::cancellation_type::terminal);
    io.restart();
    io.run();
    EXPECT_TRUE(next_got_it);
    EXPECT_FALSE(mutex.locked());
}

// Many threads, one counter changed without atomics under the lock: every increment lands.
TEST(AsyncMutex, ExcludesAcrossThreads) {
    asio::thread_pool pool(4);
    AsyncMutex mutex;
    long counter = 0;
    std::atomic<int> inside = 0;
    std::atomic<bool> overlapped = false;
    std::vector<std::future<void>> done;
    for (int task = 0; task < 8; ++task) {
        // Eight coroutines of 500 locked increments each share four threads. use_future lets this
        // thread wait for them and rethrow their errors.
        done.push_back(asio::co_spawn(pool, [&]() -> asio::awaitable<void> {
            for (int i = 0; i < 500; ++i) {
                auto guard = co_await mutex.lock();
                // inside counts the coroutines in the critical section; a nonzero earlier value
                // means two held the lock at once.
                if (inside.fetch_add(1) != 0) overlapped = true;
                ++counter;
                inside.fetch_sub(1);
            }
        }, asio::use_future));
    }
    // get blocks until each coroutine ends and rethrows any exception it raised.
    for (auto& f : done) f.get();
    EXPECT_EQ(counter, 8 * 500);
    EXPECT_FALSE(overlapped);
}

}  // namespace
}  // namespace quorvane::support
