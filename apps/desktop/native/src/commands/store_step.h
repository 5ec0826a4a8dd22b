// A command's store step: the one way commands reach the local store.
#pragma once

#include <expected>
#include <type_traits>
#include <utility>

#include "commands/error.h"
#include "state/state.h"
#include "store/store.h"

namespace quorvane::commands {

// Runs `step` under the store mutex and answers what it answers. `step(const store::Store&)`
// answers std::expected<T, CommandError>. A store given up earlier is the "internal" error; an
// exception escaping `step` gives the store up and becomes that error too, so one failure cannot
// leave later commands on a half-done state.
template <typename F>
auto with_store(state::AppState& state, F&& step) -> std::invoke_result_t<F, const store::Store&> {
    auto guard = state.lock_store();
    if (!guard) return std::unexpected(from(guard.error()));
    try {
        return std::forward<F>(step)(**guard);
    } catch (...) {
        guard->poison();
        return std::unexpected(from(store::StoreError::unavailable()));
    }
}

}  // namespace quorvane::commands
