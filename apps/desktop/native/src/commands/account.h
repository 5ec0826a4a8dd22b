// The account commands: "login" (through the system browser and a one-shot loopback listener),
// "logout", "auth_status", "get_server_settings", "set_server_settings", and the sync commands
// "sync_now" and "get_sync_status". Also `resume_sync`, which the start-up task calls once so
// that a session kept from an earlier run synchronises again.
//
// The commands keep no state: the session (server URL, remembered user, client, pending sign-in)
// and the sync handle hold it all. No lock is held across the wait for the browser, a request
// or a keyring call.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "commands/error.h"
#include "server/session.h"
#include "shell/shell.h"
#include "sync/sync.h"

namespace quorvane::commands {

// The answer of "login", "logout" and "auth_status".
struct AuthStatus {
    bool logged_in = false;
    std::optional<server::UserInfo> user;   // the key is left out when absent
    bool offline = false;

    bool operator==(const AuthStatus&) const = default;
};
// {"loggedIn", "user", "offline"}, compact.
std::string to_json(const AuthStatus& status);

// {"baseUrl": the URL or null}
std::string server_settings_json(const std::optional<std::string>& base_url);

// What a sign-in needs of the application: the browser, and what to do once signed in.
struct LoginHooks {
    std::function<shell::LinkResult(const std::string& url)> open_browser;
    std::function<void(std::shared_ptr<server::ApiClient>)> signed_in;
    std::chrono::milliseconds wait{300000};
};

boost::asio::awaitable<std::expected<AuthStatus, CommandError>> login(server::ServerSession& session, LoginHooks hooks);

// Stops synchronisation, cancels a sign-in still waiting for the browser (so that a late
// callback cannot sign the user back in), signs the client out and forgets the user.
boost::asio::awaitable<std::expected<AuthStatus, CommandError>> logout(server::ServerSession& session,
                                                                      sync::SyncHandle& handle,
                                                                      const sync::Notifier& notifier);

boost::asio::awaitable<std::expected<AuthStatus, CommandError>> auth_status(server::ServerSession& session);

// Sets the server URL; a different URL (or a first one) stops synchronisation. Answers the
// normalised URL.
std::expected<std::string, CommandError> change_server(server::ServerSession& session, sync::SyncHandle& handle,
                                                       const sync::Notifier& notifier, std::string_view url);

// One full pass under the sync lock, recorded and announced; answers the status.
boost::asio::awaitable<std::expected<sync::SyncStatus, CommandError>> sync_now(server::ServerSession& session,
                                                                              sync::SyncHandle& handle,
                                                                              sync::CacheAccess& cache,
                                                                              const sync::Notifier& notifier);

// Starts synchronisation when the saved session is signed in; true when it did.
boost::asio::awaitable<bool> resume_sync(server::ServerSession& session,
                                         std::function<void(std::shared_ptr<server::ApiClient>)> start);

// The start-up task over the registered session and sync handle.
boost::asio::awaitable<void> resume_sync_at_start(shell::AppHandle app);

void register_account_commands(shell::CommandTable& table);

}  // namespace quorvane::commands
