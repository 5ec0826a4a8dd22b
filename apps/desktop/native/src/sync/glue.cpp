/*
 * Connects the sync runtime to the shell application. Each cache step builds a StoreCache from the
 * registered AppState, notices go out as the application's window events, and start_sync takes the
 * registered SyncHandle with a fresh context.
 */
#include "sync/glue.h"

#include "state/state.h"

namespace quorvane::sync {

void AppCache::run(const std::function<void(const store::Database&)>& step) {
    StoreCache cache(app_.state<state::AppState>());
    cache.with_conn([&](const store::Database& db) {
        step(db);
        return true;
    });
}

Notifier notifier(const shell::AppHandle& app) {
    // The lambda captures a copy of the handle, so the notifier does not depend on the caller's
    // reference staying alive.
    return notifier_for([app](std::string_view event, std::string payload) { app.emit(event, std::move(payload)); });
}

SyncContext app_context(const shell::AppHandle& app) {
    return SyncContext{app.executor(), std::make_shared<AppCache>(app), notifier(app)};
}

void start_sync(const shell::AppHandle& app, Client client) {
    start_sync(app.state<SyncHandle>(), app_context(app), std::move(client));
}

}  // namespace quorvane::sync
