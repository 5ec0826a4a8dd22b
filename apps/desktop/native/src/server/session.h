// The server session: the one application-wide object through which everything reaches the
// Quorvane server. It owns the server settings and their file "server.json", holds the current
// API client for the configured server, answers whether somebody is signed in and with which
// client, and keeps the running sign-in listener.
//
// "Signed in" is not stored: it is a client whose token store holds a refresh token, asked anew
// each time. Refresh tokens never live in the settings file.
//
// Locks, none held across a network call: `update_lock_` serialises the two operations that
// change the settings (with their file write), then `settings_` guards the settings, then (after
// both are released) `client_` guards the current client; `pending_login_` is taken alone.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "server/client.h"
#include "server/listener.h"
#include "server/settings.h"
#include "server/tokens.h"
#include "server/types.h"

namespace quorvane::server {

enum class SessionErrorKind {
    InvalidUrl,    // the settings error for a URL that is refused
    SaveSettings,  // the settings error for a file that could not be written
    Client,        // the API client could not be built
    Listener,      // the sign-in listener could not start
    NotSignedIn,
};

struct SessionError {
    SessionErrorKind kind;
    std::string message;

    static SessionError settings(const SettingsError& error);
    static SessionError client(const ApiClientError& error);
    static SessionError listener(std::string_view reason);
    static SessionError not_signed_in();

    bool operator==(const SessionError&) const = default;
};

// What the session's clients are built with.
struct SessionContext {
    boost::asio::any_io_executor network;      // the application's runtime
    std::shared_ptr<TokenThread> token_thread;  // where token stores are called
    ClientOptions client_options;
    ListenerOptions listener_options;
};

class ServerSession {
public:
    // Never fails: loads the settings and, when they name a server, builds its client; a client
    // that cannot be built leaves the session without one.
    ServerSession(std::filesystem::path settings_path, TokenStoreFactory token_stores, SessionContext context);

    std::optional<std::string> base_url() const;
    std::optional<UserInfo> last_user() const;
    // The current client whether or not anybody is signed in with it; none without a server.
    std::shared_ptr<ApiClient> client() const;

    // The current client when its token store holds a refresh token; NotSignedIn without a
    // client, without a token, or when the token store fails. The keyring is read on the token
    // thread: `signed_in` suspends the calling task, `signed_in_blocking` blocks the calling
    // thread (the main thread, which must not call the keyring itself).
    boost::asio::awaitable<std::expected<std::shared_ptr<ApiClient>, SessionError>> signed_in() const;
    std::expected<std::shared_ptr<ApiClient>, SessionError> signed_in_blocking() const;

    // Validates the URL, builds its client, forgets the remembered user when the URL differs
    // from the stored one, saves the settings and puts the new client in place (the current
    // client stays when it already serves that URL). All or nothing: when the file cannot be
    // saved the settings in memory and the current client stay as they were. Answers the
    // normalised URL.
    std::expected<std::string, SessionError> set_base_url(std::string_view url);

    // Stores the user (or none) and saves the settings when it differs from the stored one. All
    // or nothing, like `set_base_url`.
    std::expected<void, SessionError> remember_user(std::optional<UserInfo> user);

    // Starts a browser sign-in listener on the runtime and aborts the one before it, whose
    // receiver then sees its channel closed.
    std::expected<LoginStart, SessionError> begin_login();
    // Ends the sign-in that waits for the browser, if any: its receiver sees the channel closed.
    void cancel_login();

    const std::filesystem::path& settings_path() const { return settings_path_; }

private:
    std::expected<std::shared_ptr<ApiClient>, ApiClientError> make_client(std::string_view base_url) const;

    std::filesystem::path settings_path_;
    TokenStoreFactory token_stores_;
    SessionContext context_;

    std::mutex update_lock_;
    mutable std::mutex settings_lock_;
    ServerSettings settings_;
    mutable std::shared_mutex client_lock_;
    std::shared_ptr<ApiClient> client_;
    std::mutex pending_login_lock_;
    ListenerHandle pending_login_;
};

}  // namespace quorvane::server
