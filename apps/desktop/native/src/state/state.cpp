/*
 * Hands out the store under its mutex: once a guard poisons the shared flag, lock_store refuses,
 * while lock_store_even_if_given_up still locks.
 */
#include "state/state.h"

#include <cassert>

namespace quorvane::state {

void StoreGuard::poison() {
    assert(lock_.owns_lock() && "poisoned without holding the store");
    *poisoned_ = true;
}

std::expected<StoreGuard, store::StoreError> AppState::lock_store() {
    std::unique_lock lock(mutex_);
    if (poisoned_) return std::unexpected(store::StoreError::unavailable());
    // The guard gets the flag's address so that poison() sets it while this lock is still held.
    return StoreGuard(std::move(lock), &store_, &poisoned_);
}

StoreGuard AppState::lock_store_even_if_given_up() {
    return StoreGuard(std::unique_lock(mutex_), &store_, &poisoned_);
}

}  // namespace quorvane::state
