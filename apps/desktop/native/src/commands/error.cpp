#include "commands/error.h"

#include <cassert>

#include <fmt/format.h>

#include "run_inputs/run_inputs.h"
#include "server/client.h"
#include "server/session.h"
#include "sync/engine.h"

namespace quorvane::commands {

CommandError CommandError::not_found(std::string_view kind, std::string_view id) {
    return {"notFound", fmt::format("{} {} not found", kind, id)};
}

// Both lower errors already carry their whole display text.
CommandError from(const store::StoreError& error) {
    return {error.kind == store::StoreErrorKind::Unavailable ? "internal" : "store", error.message};
}
CommandError from(const runner::data::DataError& error) { return {"data", error.message}; }

CommandError from(const run_inputs::RunInputError& error) {
    if (error.kind == run_inputs::RunInputErrorKind::NotFound) return CommandError::not_found(error.item_kind, error.id);
    assert(error.store && "a store failure carries the store's error");
    return error.store ? from(*error.store) : CommandError::make("store", error.message);
}

CommandError from(const server::ApiClientError& error) {
    using enum server::ApiClientErrorKind;
    auto code = [&]() -> std::string {
        switch (error.kind) {
            case NotSignedIn: return "notLoggedIn";
            case SessionExpired: return "sessionExpired";
            case Unreachable: return "offline";
            case Conflict: return "versionConflict";
            case NotFound: return "notFound";
            case Forbidden: return "forbidden";
            case Server: return error.server_code.empty() ? "server" : error.server_code;
            case TokenStore: return "tokenStore";
            case Decode: return "decode";
        }
        return "server";
    };
    return {code(), error.message};
}

CommandError from(const sync::SyncError& error) {
    using enum sync::SyncErrorKind;
    switch (error.kind) {
        case Api:
            assert(error.api && "an API sync error carries the server's error");
            return from(*error.api);
        case Cache:
        case Document: return CommandError::make("sync", error.message);
        case NotFound: return CommandError::make("notFound", error.message);
        case AlreadyShared: return CommandError::make("alreadyShared", error.message);
        case NotShared: return CommandError::make("notShared", error.message);
        case Unsynced:
            return CommandError::make("unsynced",
                                      "Some changes to this project couldn't be uploaded yet. Try again after sync.");
    }
    return CommandError::make("sync", error.message);
}

CommandError from(const server::SessionError& error) {
    using enum server::SessionErrorKind;
    auto code = [&]() -> std::string_view {
        switch (error.kind) {
            case InvalidUrl:
            case SaveSettings:
            case Client: return "settings";
            case Listener: return "loginListener";
            case NotSignedIn: return "notLoggedIn";
        }
        return "settings";
    };
    return CommandError::make(code(), error.message);
}

CommandError friendly(const server::ApiClientError& error, std::string_view offline_message,
                      std::string_view forbidden_message) {
    if (error.kind == server::ApiClientErrorKind::Unreachable) return CommandError::make("offline", offline_message);
    if (error.kind == server::ApiClientErrorKind::Forbidden) return CommandError::make("forbidden", forbidden_message);
    return from(error);
}

void write_json(json::Writer& w, const CommandError& error) {
    w.begin_object();
    w.key("code").string(error.code);
    w.key("message").string(error.message);
    w.end_object();
}

std::string to_json(const CommandError& error) {
    json::Writer w;
    write_json(w, error);
    return w.take();
}

}  // namespace quorvane::commands
