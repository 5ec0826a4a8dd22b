#include "state/state.h"

namespace quorvane::state {

void StoreGuard::poison() { *poisoned_ = true; }

std::expected<StoreGuard, commands::CommandError> AppState::lock_store() {
    std::unique_lock lock(mutex_);
    if (poisoned_) return std::unexpected(commands::CommandError::internal_unavailable());
    return StoreGuard(std::move(lock), &store_, &poisoned_);
}

}  // namespace quorvane::state
