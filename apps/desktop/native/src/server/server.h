// The server side as the rest of the program sees it: the kinds of documents the server keeps,
// the errors of its calls, and the session, API client and token store behind small interfaces.
//
// The session, the client and the token store are interfaces so that the commands that reach the
// server can be written and tested before, and independently of, the HTTP client and the
// keyring. Each call may block its thread (a keyring read) or wait on the network: never call
// one while holding the store mutex.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "model/uuid.h"

namespace quorvane::server {

// The documents the server keeps one by one.
enum class DocKind { Project, Environment };

// "projects", "environments": the word in the server's paths.
std::string_view path_word(DocKind kind);
// "project", "environment": the word in messages.
std::string_view kind_word(DocKind kind);

enum class ApiClientErrorKind {
    NotSignedIn,
    SessionExpired,
    Unreachable,
    VersionConflict,
    NotFound,
    Forbidden,
    Server,
    CredentialStore,
    UnexpectedResponse,
};

// A failed server call. `message` is the whole display text, built by the constructors below.
struct ApiClientError {
    ApiClientErrorKind kind;
    std::string message;
    // The server's own error code (Server only; may be empty) and the HTTP status (Server only).
    std::string server_code;
    int status = 0;

    static ApiClientError not_signed_in();
    static ApiClientError session_expired();
    static ApiClientError unreachable(std::string_view transport_text);
    static ApiClientError version_conflict();
    static ApiClientError not_found();
    static ApiClientError forbidden();
    static ApiClientError server(std::string_view code, std::string_view server_message, int status);
    static ApiClientError credential_store(std::string_view text);
    static ApiClientError unexpected_response(std::string_view text);

    bool operator==(const ApiClientError&) const = default;
};

// One server's refresh-token store.
class TokenStore {
public:
    virtual ~TokenStore() = default;
    // The stored refresh token, none, or the reason the store could not be read.
    virtual std::expected<std::optional<std::string>, std::string> load() = 0;
    virtual std::expected<void, std::string> save(std::string_view refresh_token) = 0;
    virtual std::expected<void, std::string> clear() = 0;
};

// The client of one server. Shared: a call in flight keeps the client alive even when the
// session has moved on to another one.
class ApiClient {
public:
    virtual ~ApiClient() = default;

    virtual TokenStore& token_store() = 0;

    // DELETE {base}/api/v1/{path word}/{id}, without body and without a version precondition;
    // after a 401 the access token is refreshed once and the request sent once more.
    virtual boost::asio::awaitable<std::expected<void, ApiClientError>> delete_doc(DocKind kind,
                                                                                   model::Uuid id) = 0;
};

// The server session, as the commands that reach the server need it.
class ServerSession {
public:
    virtual ~ServerSession() = default;
    // The session's current client, or none when it has none (no server configured, or the
    // client could not be built). Having a client does not mean anyone is signed in.
    virtual std::shared_ptr<ApiClient> current_client() const = 0;
};

}  // namespace quorvane::server
