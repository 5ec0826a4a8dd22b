// The one error every command answers with: a code the page branches on and a sentence it shows
// as it stands. Lower layers know nothing of it; commands convert their errors here.
//
// Constructing one:
//   CommandError{ErrorCode::Invalid, "a project needs a name"}    a code with the command's words
//   CommandError::not_found("project", id)                        "notFound", "project {id} not found"
//   CommandError::fixed(ErrorCode::LoginCancelled)               a code whose one message is fixed
//   CommandError::from_server("alreadyExists", message)          the code a server sent, kept verbatim
//   from(store_error), from(data_error), from(api_error) …       a lower layer's error
//   friendly(api_error, offline_message, forbidden_message)      a server failure in the caller's words
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "import/error.h"
#include "json/json.h"
#include "model/uuid.h"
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

// Every code the commands answer with. The page sees each as its word (`code_word`); a code the
// server sent that is none of these travels as `FromServer` with the server's own text.
enum class ErrorCode : std::uint8_t {
    // The local store and the documents in it.
    Store,               // "store"
    Internal,            // "internal": the store given up after an earlier failure
    Invalid,             // "invalid"
    NotFound,            // "notFound"
    Import,              // "import"
    Export,              // "export"
    Data,                // "data"
    NoResponse,          // "noResponse"
    // Links, the browser and the update check.
    InvalidUrl,          // "invalidUrl"
    OpenFailed,          // "openFailed"
    UpdateCheckFailed,   // "updateCheckFailed"
    // The server, its session and signing in.
    Offline,             // "offline"
    Forbidden,           // "forbidden"
    NotLoggedIn,         // "notLoggedIn"
    SessionExpired,      // "sessionExpired"
    VersionConflict,     // "versionConflict"
    AlreadyExists,       // "alreadyExists"
    Server,              // "server": a server error without a code of its own
    TokenStore,          // "tokenStore"
    Decode,              // "decode"
    Settings,            // "settings"
    NoServer,            // "noServer"
    LoginListener,       // "loginListener"
    LoginCancelled,      // "loginCancelled"
    LoginTimeout,        // "loginTimeout"
    LoginExpired,        // "loginExpired"
    OpenBrowser,         // "openBrowser"
    // Synchronisation and sharing.
    Sync,                // "sync"
    NotShared,           // "notShared"
    AlreadyShared,       // "alreadyShared"
    Unsynced,            // "unsynced"
    // A code of the server's that none of the above is; its text is in `server_code`.
    FromServer,
};

// The word the page sees: "notFound" for NotFound. Not for FromServer, which has no word of its own.
std::string_view code_word(ErrorCode code);
// The code whose word is `word`, if any.
std::optional<ErrorCode> code_named(std::string_view word);

struct CommandError {
    ErrorCode code;
    std::string message;
    // The server's own code, letter for letter, when `code` is FromServer; empty otherwise.
    std::string server_code = {};

    // "{kind} {id} not found" with code "notFound"; kinds are "project", "environment", "request".
    static CommandError not_found(std::string_view kind, std::string_view id);
    static CommandError not_found(std::string_view kind, const model::Uuid& id);
    // The codes that have one fixed message: "noResponse", "invalidUrl", "unsynced",
    // "loginCancelled", "loginTimeout", "loginExpired", "openBrowser".
    static CommandError fixed(ErrorCode code);
    // A code the server sent, as the page must see it: a word of the list above becomes its
    // code, the empty code becomes "server", anything else is kept as it came.
    static CommandError from_server(std::string_view code, std::string message);

    // What the page sees as "code".
    std::string_view word() const;

    bool operator==(const CommandError&) const = default;
};

template <typename T>
using CommandResult = std::expected<T, CommandError>;

// "internal" for a store given up after an earlier failure, "store" for the rest.
CommandError from(const store::StoreError& error);
CommandError from(const runner::data::DataError& error);
// Code "import" with the import's message.
CommandError from(const import::ImportError& error);
CommandError from(const server::ApiClientError& error);
// A missing project or environment is "notFound" ("{kind} {id} not found"); the rest as the
// store's error.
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
