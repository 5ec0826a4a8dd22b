/*
 * Implements the server session: it loads the settings at construction, builds a client for the
 * configured base URL, and answers which client is current and whether its token store holds a
 * refresh token. set_base_url and remember_user save the settings file before changing the
 * settings in memory, holding update_lock_ for the whole update. set_base_url swaps the client
 * under client_lock_ only after the settings locks are released. begin_login and cancel_login
 * share one pending listener handle, and the handle that begin_login replaces is aborted.
 */
#include "server/session.h"

#include <cassert>

#include <fmt/format.h>

namespace quorvane::server {

SessionError SessionError::settings(const SettingsError& error) {
    // Only an InvalidUrl settings error keeps its kind; every other settings kind becomes
    // SaveSettings, and the settings message is passed through.
    return {error.kind == SettingsErrorKind::InvalidUrl ? SessionErrorKind::InvalidUrl : SessionErrorKind::SaveSettings,
            error.message};
}

SessionError SessionError::client(const ApiClientError& error) {
    return {SessionErrorKind::Client, fmt::format("could not create the server client: {}", error.message)};
}

SessionError SessionError::listener(std::string_view reason) {
    return {SessionErrorKind::Listener, fmt::format("could not start the sign-in listener: {}", reason)};
}

SessionError SessionError::not_signed_in() {
    return {SessionErrorKind::NotSignedIn, "Sign in to a Quorvane server first."};
}

ServerSession::ServerSession(std::filesystem::path settings_path, TokenStoreFactory token_stores,
                             SessionContext context)
    : settings_path_(std::move(settings_path)),
      token_stores_(std::move(token_stores)),
      context_(std::move(context)),
      settings_(settings::load(settings_path_)) {
    assert(context_.token_thread && "a session needs the token thread");
    if (settings_.base_url) {
        // A client that fails to build is dropped without a report, leaving client_ null, so
        // client() returns null and signed_in reports NotSignedIn.
        if (auto made = make_client(*settings_.base_url)) client_ = std::move(*made);
    }
}

std::expected<std::shared_ptr<ApiClient>, ApiClientError> ServerSession::make_client(std::string_view base_url) const {
    return ApiClient::create(base_url, token_stores_(base_url), context_.token_thread, context_.network,
                             context_.client_options);
}

std::optional<std::string> ServerSession::base_url() const {
    std::lock_guard lock(settings_lock_);
    return settings_.base_url;
}

std::optional<UserInfo> ServerSession::last_user() const {
    std::lock_guard lock(settings_lock_);
    return settings_.last_user;
}

std::shared_ptr<ApiClient> ServerSession::client() const {
    std::shared_lock lock(client_lock_);
    return client_;
}

boost::asio::awaitable<std::expected<std::shared_ptr<ApiClient>, SessionError>> ServerSession::signed_in() const {
    auto current = client();
    if (!current) co_return std::unexpected(SessionError::not_signed_in());
    // client() returned a copy of the pointer, so no lock is held while this task waits for the
    // keyring.
    auto stored = co_await current->has_refresh_token();
    // A keyring that cannot be read counts as signed out; its reason is dropped.
    if (!stored || !*stored) co_return std::unexpected(SessionError::not_signed_in());
    co_return current;
}

std::expected<std::shared_ptr<ApiClient>, SessionError> ServerSession::signed_in_blocking() const {
    auto current = client();
    if (!current) return std::unexpected(SessionError::not_signed_in());
    assert(!current->token_thread()->on_this_thread() && "a blocking keyring wait on the token thread itself");
    // The keyring load is handed to the token thread, and this thread waits for its result.
    auto stored = current->token_thread()->run_blocking([tokens = current->tokens()] { return tokens->load(); });
    if (!stored || !*stored) return std::unexpected(SessionError::not_signed_in());
    return current;
}

std::expected<std::string, SessionError> ServerSession::set_base_url(std::string_view url) {
    auto normalized = normalize_base_url(url);
    if (!normalized) return std::unexpected(SessionError::settings(normalized.error()));
    // The client is built before any lock is taken or file written, so a failure returns with
    // nothing changed; when the URL is already served, this new client is discarded below.
    auto made = make_client(*normalized);
    if (!made) return std::unexpected(SessionError::client(made.error()));

    {
        std::lock_guard update(update_lock_);
        std::lock_guard lock(settings_lock_);
        // A copy is edited so that the stored settings change only after the file is saved.
        ServerSettings changed = settings_;
        // The same URL keeps its user; another server's user means nothing here.
        if (changed.base_url != *normalized) changed.last_user.reset();
        changed.base_url = *normalized;
        if (auto saved = settings::save(settings_path_, changed); !saved) {
            // Nothing changes: not the settings in memory, not the client.
            return std::unexpected(SessionError::settings(SettingsError::save(saved.error())));
        }
        settings_ = std::move(changed);
    }

    // Taken only after both settings locks are released, in the order the header sets.
    std::unique_lock lock(client_lock_);
    // The server in use keeps its client: two clients of one server would each refresh with the
    // same rotating refresh token, and the second would sign the user out.
    if (!client_ || client_->base_url() != *normalized) client_ = std::move(*made);
    return std::move(*normalized);
}

void ServerSession::cancel_login() {
    std::lock_guard lock(pending_login_lock_);
    pending_login_.abort();
}

std::expected<void, SessionError> ServerSession::remember_user(std::optional<UserInfo> user) {
    std::lock_guard update(update_lock_);
    ServerSettings changed;
    {
        std::lock_guard lock(settings_lock_);
        // An unchanged user returns success without writing the file.
        if (settings_.last_user == user) return {};
        changed = settings_;
    }
    changed.last_user = std::move(user);
    if (auto saved = settings::save(settings_path_, changed); !saved) {
        return std::unexpected(SessionError::settings(SettingsError::save(saved.error())));
    }
    std::lock_guard lock(settings_lock_);
    // Only last_user is written back; under update_lock_ no other update has changed settings_
    // since the copy.
    settings_.last_user = std::move(changed.last_user);
    return {};
}

std::expected<LoginStart, SessionError> ServerSession::begin_login() {
    // The listener starts outside the lock; if it fails, the pending listener keeps running.
    auto started = start_login_listener(context_.network, context_.listener_options);
    if (!started) return std::unexpected(SessionError::listener(started.error()));
    ListenerHandle previous;
    {
        std::lock_guard lock(pending_login_lock_);
        // The handle is swapped under the lock and the old one is aborted after the lock is
        // released; abort only posts to that listener's strand.
        previous = std::exchange(pending_login_, started->listener);
    }
    // Only the newest sign-in's listener keeps running.
    previous.abort();
    return std::move(*started);
}

}  // namespace quorvane::server
