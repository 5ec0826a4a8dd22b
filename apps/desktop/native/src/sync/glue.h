// Synchronisation wired to the running application: the store of its registered state, its
// window events and its runtime.
#pragma once

#include "shell/shell.h"
#include "sync/runtime.h"

namespace quorvane::sync {

// The store mutex of the registered `state::AppState`, looked up on every step.
class AppCache final : public CacheAccess {
public:
    explicit AppCache(shell::AppHandle app) : app_(std::move(app)) {}

protected:
    void run(const std::function<void(const store::Database&)>& step) override;

private:
    shell::AppHandle app_;
};

// Notices as the application's window events.
Notifier notifier(const shell::AppHandle& app);

// The background tasks' context for the application: its runtime, an `AppCache`, its notifier.
SyncContext app_context(const shell::AppHandle& app);

// Starts synchronisation with `client` on the registered `SyncHandle`.
void start_sync(const shell::AppHandle& app, Client client);

}  // namespace quorvane::sync
