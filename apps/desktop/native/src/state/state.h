// The registered application state: the shared HTTP executor and the local store behind its
// mutex. Commands borrow it per call; the window shell owns it for the life of the process.
#pragma once

#include <expected>
#include <memory>
#include <mutex>

#include "http/executor.h"
#include "store/store.h"

namespace quorvane::state {

class AppState;

// Exclusive access to the store for one store step (or one short group of them). Never hold it
// across a network call, a script or a wait.
class StoreGuard {
public:
    const store::Store& operator*() const { return *store_; }
    const store::Store* operator->() const { return store_; }
    // Marks the store unusable for the rest of the process: the step failed half-way in a way
    // that leaves the connection's state unknown (a C++ exception escaped it).
    void poison();

private:
    friend class AppState;
    StoreGuard(std::unique_lock<std::mutex> lock, const store::Store* store, bool* poisoned)
        : lock_(std::move(lock)), store_(store), poisoned_(poisoned) {}
    std::unique_lock<std::mutex> lock_;
    const store::Store* store_;
    bool* poisoned_;
};

class AppState {
public:
    AppState(std::shared_ptr<http::HttpExecutor> executor, store::Store store)
        : executor_(std::move(executor)), store_(std::move(store)) {}

    http::HttpExecutor& executor() const { return *executor_; }
    std::shared_ptr<http::HttpExecutor> shared_executor() const { return executor_; }

    // Takes the store mutex; StoreError::unavailable() once a step has poisoned it.
    std::expected<StoreGuard, store::StoreError> lock_store();
    // Takes the store mutex even when the store was given up: synchronisation goes on through
    // the rows' own conditions (its steps are single statements or transactions of their own).
    StoreGuard lock_store_even_if_given_up();

private:
    std::shared_ptr<http::HttpExecutor> executor_;
    std::mutex mutex_;
    bool poisoned_ = false;
    store::Store store_;
};

}  // namespace quorvane::state
