#include "commands/error.h"

#include <fmt/format.h>

#include "server/server.h"

namespace quorvane::commands {

CommandError CommandError::not_found(std::string_view kind, std::string_view id) {
    return {"notFound", fmt::format("{} {} not found", kind, id)};
}

// Both lower errors already carry their whole display text.
CommandError from(const store::StoreError& error) {
    return {error.kind == store::StoreErrorKind::Unavailable ? "internal" : "store", error.message};
}
CommandError from(const runner::data::DataError& error) { return {"data", error.message}; }

CommandError from(const server::ApiClientError& error) {
    using enum server::ApiClientErrorKind;
    auto code = [&]() -> std::string {
        switch (error.kind) {
            case NotSignedIn: return "notLoggedIn";
            case SessionExpired: return "sessionExpired";
            case Unreachable: return "offline";
            case VersionConflict: return "versionConflict";
            case NotFound: return "notFound";
            case Forbidden: return "forbidden";
            case Server: return error.server_code.empty() ? "server" : error.server_code;
            case CredentialStore: return "tokenStore";
            case UnexpectedResponse: return "decode";
        }
        return "server";
    };
    return {code(), error.message};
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
