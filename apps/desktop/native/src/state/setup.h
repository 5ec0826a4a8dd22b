// The set-up of the registered state, run by the window shell's set-up hook once the window is
// open and before the page can call anything.
#pragma once

#include <expected>
#include <string>

#include "http/executor.h"
#include "server/tokens.h"
#include "shell/shell.h"

namespace quorvane::state {

// The shared executor's options: 30,000 ms per request, redirects followed (at most 10),
// certificates verified unless a request says otherwise, private addresses and local files
// allowed, no cap on the response size.
http::HttpOptions shared_http_options();

// The step of the set-up that failed. The message is the failing step's own text: the shell's
// for a directory, the system's for creating the data directory, the store's, the executor's.
enum class SetupErrorKind { DataDirectory, ConfigDirectory, CreateDataDirectory, Store, Executor };

struct SetupError {
    SetupErrorKind kind;
    std::string message;

    bool operator==(const SetupError&) const = default;
};

// In this order: resolves the data and configuration directories, creates the data directory
// with its parents and makes it owner-only (0700), makes an existing "server.json" owner-only
// (0600), opens "quorvane.db" in it (owner-only too), creates the shared HTTP executor and registers
// `AppState`; then creates the `ServerSession` from "server.json" in the configuration
// directory with `token_stores` (which cannot fail) and registers it. The first failing step
// ends the set-up with its error, and nothing after it happens. The configuration directory is
// not created here.
std::expected<void, SetupError> set_up_state(shell::App& app, server::TokenStoreFactory token_stores);

}  // namespace quorvane::state
