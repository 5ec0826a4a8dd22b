// The one error every command answers with: a code the page branches on and a sentence it shows
// as it stands. Lower layers know nothing of it; commands convert their errors here.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "json/json.h"
#include "runner/data_files.h"
#include "store/store.h"

namespace quorvane::server {
struct ApiClientError;
struct SessionError;
}  // namespace quorvane::server

namespace quorvane::sync {
struct SyncError;
}

namespace quorvane::run_inputs {
struct RunInputError;
}

namespace quorvane::sync {
struct SyncError;
}

namespace quorvane::commands {

struct CommandError {
    std::string code;
    std::string message;

    static CommandError make(std::string_view code, std::string_view message) {
        return {std::string(code), std::string(message)};
    }
    // "{kind} {id} not found" with code "notFound"; kinds are "project", "environment", "request".
    static CommandError not_found(std::string_view kind, std::string_view id);

    bool operator==(const CommandError&) const = default;
};

template <typename T>
using CommandResult = std::expected<T, CommandError>;

// "internal" for a store given up after an earlier failure, "store" for the rest.
CommandError from(const store::StoreError& error);
CommandError from(const runner::data::DataError& error);
CommandError from(const server::ApiClientError& error);
// A missing project or environment is "notFound" ("{kind} {id} not found"); the rest "store".
CommandError from(const run_inputs::RunInputError& error);
// Codes: "settings" for a refused URL, a failed save and a client that could not be built,
// "loginListener", "notLoggedIn".
CommandError from(const server::SessionError& error);
// Api as the server's error converts; Cache and Document "sync"; the rest by kind ("notFound",
// "alreadyShared", "notShared", and "unsynced" with the sentence the page shows).
CommandError from(const sync::SyncError& error);

// A failed server call in the caller's words where users meet it most: not reachable is
// "offline" with `offline_message`, no permission is "forbidden" with `forbidden_message`;
// anything else converts as usual.
CommandError friendly(const server::ApiClientError& error, std::string_view offline_message,
                      std::string_view forbidden_message);

// {"code": …, "message": …}, both members always written.
std::string to_json(const CommandError& error);
void write_json(json::Writer& w, const CommandError& error);

}  // namespace quorvane::commands
