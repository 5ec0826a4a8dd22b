// An asynchronous mutex for Boost.Asio coroutines: waiting for it suspends the caller without
// blocking a thread. Asio has none of its own.
//
//   auto guard = co_await mutex.lock();   // released when `guard` goes, also by an exception
//
// Waiters are served strictly in the order they asked. A waiter whose wait is cancelled (through
// the cancellation slot of its completion handler, as `co_spawn` and parallel groups connect
// one) leaves the queue and is never handed the lock: its wait ends with operation_aborted.
// A hand-off that is already on its way to the waiter completes: the waiter then holds the lock
// and releases it as usual. Any thread may lock and release; each completion runs on the
// waiter's own executor.
#pragma once

#include <cassert>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace quorvane::support {

class AsyncMutex {
public:
    // Ownership of the lock. An empty guard owns nothing.
    class Guard {
    public:
        Guard() = default;
        Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
        Guard& operator=(Guard&& other) noexcept {
            if (this != &other) {
                unlock();
                mutex_ = std::exchange(other.mutex_, nullptr);
            }
            return *this;
        }
        ~Guard() { unlock(); }

        bool owns_lock() const { return mutex_ != nullptr; }
        explicit operator bool() const { return owns_lock(); }
        // Releases early; the guard is empty afterwards.
        void unlock() {
            if (auto* m = std::exchange(mutex_, nullptr)) m->release();
        }

    private:
        friend class AsyncMutex;
        explicit Guard(AsyncMutex* mutex) : mutex_(mutex) {}
        AsyncMutex* mutex_ = nullptr;
    };

    AsyncMutex() = default;
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;
    ~AsyncMutex() { assert(!locked_ && waiters_.empty() && "an AsyncMutex destroyed while in use"); }

    // The lock at once when it is free.
    std::optional<Guard> try_lock() {
        std::lock_guard lock(state_);
        if (locked_) return std::nullopt;
        locked_ = true;
        return Guard(this);
    }

    // Asynchronous operation with the signature void(error_code, Guard): success with the lock,
    // or operation_aborted (and an empty guard) when the wait was cancelled.
    template <typename CompletionToken>
    auto async_lock(CompletionToken&& token) {
        return boost::asio::async_initiate<CompletionToken, void(boost::system::error_code, Guard)>(
            [this](auto handler) { start_wait(std::move(handler)); }, token);
    }

    // The lock for a coroutine; a cancelled wait throws operation_aborted.
    boost::asio::awaitable<Guard> lock() {
        if (auto guard = try_lock()) co_return std::move(*guard);
        co_return co_await async_lock(boost::asio::use_awaitable);
    }

    // True while someone holds the lock (tests and assertions).
    bool locked() const {
        std::lock_guard lock(state_);
        return locked_;
    }

private:
    using Finish = std::move_only_function<void(boost::system::error_code, Guard)>;

    struct Waiter {
        Finish finish;
    };

    template <typename Handler>
    void start_wait(Handler handler) {
        auto slot = boost::asio::get_associated_cancellation_slot(handler);
        auto work = boost::asio::make_work_guard(handler);
        // The completion runs on the waiter's executor; the slot is cleared there, where the
        // waiter's cancellation is emitted, before the handler resumes the waiter.
        Finish finish = [handler = std::move(handler), work = std::move(work), slot](
                            boost::system::error_code ec, Guard guard) mutable {
            auto executor = work.get_executor();
            boost::asio::post(executor, [handler = std::move(handler), work = std::move(work), slot, ec,
                                         guard = std::move(guard)]() mutable {
                if (slot.is_connected()) slot.clear();
                std::move(handler)(ec, std::move(guard));
            });
        };

        std::unique_lock lock(state_);
        if (!locked_) {
            locked_ = true;
            lock.unlock();
            finish({}, Guard(this));
            return;
        }
        auto waiter = std::make_shared<Waiter>(Waiter{std::move(finish)});
        waiters_.push_back(waiter);
        lock.unlock();
        if (slot.is_connected()) {
            slot.assign([this, weak = std::weak_ptr<Waiter>(waiter)](boost::asio::cancellation_type) {
                if (auto w = weak.lock()) cancel(w);
            });
        }
    }

    void cancel(const std::shared_ptr<Waiter>& waiter) {
        std::unique_lock lock(state_);
        for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
            if (*it != waiter) continue;
            waiters_.erase(it);
            Finish finish = std::move(waiter->finish);
            lock.unlock();
            finish(boost::asio::error::operation_aborted, Guard());
            return;
        }
        // Already handed the lock: that hand-off completes.
    }

    void release() {
        std::unique_lock lock(state_);
        assert(locked_);
        if (waiters_.empty()) {
            locked_ = false;
            return;
        }
        std::shared_ptr<Waiter> next = std::move(waiters_.front());
        waiters_.pop_front();
        Finish finish = std::move(next->finish);
        lock.unlock();
        // The lock passes straight on; a hand-off dropped unrun (its executor gone) releases it
        // again through the guard's destructor.
        finish({}, Guard(this));
    }

    mutable std::mutex state_;
    bool locked_ = false;
    std::deque<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace quorvane::support
