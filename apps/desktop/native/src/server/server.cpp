/*
 * Builds the display text for each kind of server error and maps document kinds to the words used
 * in server paths and in messages.
 */
#include "server/server.h"

#include <fmt/format.h>

namespace quorvane::server {

std::string_view path_word(DocKind kind) {
    // Any kind other than Project maps to the environment word.
    return kind == DocKind::Project ? "projects" : "environments";
}

std::string_view kind_word(DocKind kind) {
    return kind == DocKind::Project ? "project" : "environment";
}

namespace {

// Sets only kind and message: server_code stays empty and status stays 0, and the defaulted
// operator== compares those too.
ApiClientError plain(ApiClientErrorKind kind, std::string message) {
    return ApiClientError{.kind = kind, .message = std::move(message)};
}

}  // namespace

ApiClientError ApiClientError::not_signed_in() { return plain(ApiClientErrorKind::NotSignedIn, "not signed in"); }

ApiClientError ApiClientError::session_expired() {
    return plain(ApiClientErrorKind::SessionExpired, "your session has expired, please sign in again");
}

ApiClientError ApiClientError::unreachable(std::string_view transport_text) {
    return plain(ApiClientErrorKind::Unreachable, fmt::format("server unreachable: {}", transport_text));
}

ApiClientError ApiClientError::version_conflict() {
    return plain(ApiClientErrorKind::VersionConflict, "the item was changed on the server");
}

ApiClientError ApiClientError::not_found() { return plain(ApiClientErrorKind::NotFound, "not found on the server"); }

ApiClientError ApiClientError::forbidden() {
    return plain(ApiClientErrorKind::Forbidden, "you do not have permission for this");
}

// The only constructor that fills server_code and status; server("quota", "limit reached", 429)
// gives the message "server error 429: limit reached".
ApiClientError ApiClientError::server(std::string_view code, std::string_view server_message, int status) {
    return ApiClientError{.kind = ApiClientErrorKind::Server,
                          .message = fmt::format("server error {}: {}", status, server_message),
                          .server_code = std::string(code),
                          .status = status};
}

ApiClientError ApiClientError::credential_store(std::string_view text) {
    return plain(ApiClientErrorKind::CredentialStore, fmt::format("credential store: {}", text));
}

ApiClientError ApiClientError::unexpected_response(std::string_view text) {
    return plain(ApiClientErrorKind::UnexpectedResponse, fmt::format("unexpected server response: {}", text));
}

}  // namespace quorvane::server
