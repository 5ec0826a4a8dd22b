// The account and sync commands.
#include "commands/account.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "commands/dispatch.h"
#include "sync/glue.h"

namespace quorvane::commands {

using server::ApiClientErrorKind;

// Writes loggedIn, then the user only when one is present, then offline, and take() returns the
// text.
std::string to_json(const AuthStatus& status) {
    json::Writer w;
    w.begin_object();
    w.key("loggedIn").boolean(status.logged_in);
    if (status.user) {
        w.key("user");
        server::write_json(w, *status.user);
    }
    w.key("offline").boolean(status.offline);
    w.end_object();
    return w.take();
}

// The baseUrl key is always written: the URL as a string, or JSON null when no server is set.
std::string server_settings_json(const std::optional<std::string>& base_url) {
    json::Writer w;
    w.begin_object();
    w.key("baseUrl");
    if (base_url) w.string(*base_url);
    else w.null();
    w.end_object();
    return w.take();
}

namespace {

// Every member is at its default: logged_in and offline are false and there is no user.
const AuthStatus signed_out{};

// The code from the browser, none when the listener ended without one, or the time ran out.
struct Waited {
    // Empty when the listener ended without a code.
    std::optional<std::string> code;
    bool timed_out = false;
};

// Races the receiver against a timer set to limit. The awaitable || operator completes with
// whichever finishes first and cancels the other, giving a variant whose index tells which one
// won.
boost::asio::awaitable<Waited> wait_for_code(server::LoginReceiver& receiver, std::chrono::milliseconds limit) {
    using namespace boost::asio::experimental::awaitable_operators;
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, limit);
    auto first = co_await (receiver.receive() || timer.async_wait(boost::asio::use_awaitable));
    // Index 1 is the timer, so the limit ran out before the browser answered.
    if (first.index() == 1) co_return Waited{std::nullopt, true};
    // The receiver finished first. Its optional code is moved over and may be empty.
    co_return Waited{std::move(std::get<0>(first)), false};
}

}  // namespace

// The steps run in this order: client, login start, browser, wait, code exchange, remember, hook.
// Each failing step ends the login with its own error code.
boost::asio::awaitable<std::expected<AuthStatus, CommandError>> login(server::ServerSession& session, LoginHooks hooks) {
    auto client = session.client();
    if (!client) co_return std::unexpected(CommandError{ErrorCode::NoServer, "Set the Quorvane server URL first."});
    auto started = session.begin_login();
    if (!started) co_return std::unexpected(from(started.error()));
    server::LoginReceiver receiver = std::move(started->receiver);

    // A missing hook and a failed open both answer OpenBrowser. The URL carries the nonce and the
    // listener's port.
    if (!hooks.open_browser || !hooks.open_browser(client->login_url(started->nonce, started->port))) {
        co_return std::unexpected(CommandError::fixed(ErrorCode::OpenBrowser));
    }
    Waited waited = co_await wait_for_code(receiver, hooks.wait);
    // Checked before the code, because a timeout also leaves the code empty.
    if (waited.timed_out) {
        co_return std::unexpected(CommandError::fixed(ErrorCode::LoginTimeout));
    }
    if (!waited.code) co_return std::unexpected(CommandError::fixed(ErrorCode::LoginCancelled));

    auto user = co_await client->exchange_code(std::move(*waited.code));
    if (!user) {
        // An expired session during the exchange answers LoginExpired instead of the general
        // conversion.
        if (user.error().kind == ApiClientErrorKind::SessionExpired) {
            co_return std::unexpected(
                CommandError::fixed(ErrorCode::LoginExpired));
        }
        co_return std::unexpected(from(user.error()));
    }
    // The user is remembered before the signed_in hook runs. If remembering fails, the error is
    // answered and the hook is never called.
    if (auto remembered = session.remember_user(*user); !remembered) co_return std::unexpected(from(remembered.error()));
    if (hooks.signed_in) hooks.signed_in(client);
    co_return AuthStatus{true, std::move(*user), false};
}

boost::asio::awaitable<std::expected<AuthStatus, CommandError>> logout(server::ServerSession& session,
                                                                      sync::SyncHandle& handle,
                                                                      const sync::Notifier& notifier) {
    // Synchronisation stops and the pending sign-in is cancelled before the server call, so both
    // happen even when that call fails.
    handle.stop(notifier);
    session.cancel_login();
    if (auto client = session.client()) {
        auto out = co_await client->logout();
        // If the server sign-out fails, the remembered user is kept.
        if (!out) co_return std::unexpected(from(out.error()));
    }
    if (auto forgotten = session.remember_user(std::nullopt); !forgotten) co_return std::unexpected(from(forgotten.error()));
    co_return signed_out;
}

boost::asio::awaitable<std::expected<AuthStatus, CommandError>> auth_status(server::ServerSession& session) {
    // Any error from signed_in answers signed out, not an error.
    auto client = co_await session.signed_in();
    if (!client) co_return signed_out;
    auto user = co_await (*client)->me();
    if (user) {
        if (auto remembered = session.remember_user(*user); !remembered) {
            co_return std::unexpected(from(remembered.error()));
        }
        co_return AuthStatus{true, std::move(*user), false};
    }
    // NotSignedIn and SessionExpired answer signed out. Unreachable answers signed in with the
    // last remembered user and offline set. Every other kind is converted to a command error.
    switch (user.error().kind) {
        case ApiClientErrorKind::NotSignedIn:
        case ApiClientErrorKind::SessionExpired:
            co_return signed_out;
        case ApiClientErrorKind::Unreachable:
            co_return AuthStatus{true, session.last_user(), true};
        default:
            co_return std::unexpected(from(user.error()));
    }
}

std::expected<std::string, CommandError> change_server(server::ServerSession& session, sync::SyncHandle& handle,
                                                       const sync::Notifier& notifier, std::string_view url) {
    // Read before set_base_url so that the old URL can be compared with the normalised new one.
    auto previous = session.base_url();
    auto normalized = session.set_base_url(url);
    if (!normalized) return std::unexpected(from(normalized.error()));
    // Synchronisation stops only when no URL was set before or the normalised URL differs. Setting
    // the same URL again, even in a different spelling that normalises to it, leaves it running.
    if (!previous || *previous != *normalized) handle.stop(notifier);
    return std::move(*normalized);
}

boost::asio::awaitable<std::expected<sync::SyncStatus, CommandError>> sync_now(server::ServerSession& session,
                                                                              sync::SyncHandle& handle,
                                                                              sync::CacheAccess& cache,
                                                                              const sync::Notifier& notifier) {
    auto client = co_await session.signed_in();
    // The session's sign-in error is converted and answered; no pass runs.
    if (!client) co_return std::unexpected(from(client.error()));
    auto shared = handle.shared();
    // The generation is read before the pass and handed to run_and_record along with the shared
    // state.
    const std::uint64_t generation = shared->current_generation();
    sync::SyncStatus status =
        co_await sync::run_and_record(shared, generation, cache, *client, sync::WorkspacesTrigger{}, notifier, true);
    co_return status;
}

boost::asio::awaitable<bool> resume_sync(server::ServerSession& session,
                                         std::function<void(std::shared_ptr<server::ApiClient>)> start) {
    auto client = co_await session.signed_in();
    // When the session is not signed in, start is never called and the answer is false.
    if (!client) co_return false;
    start(*client);
    co_return true;
}

boost::asio::awaitable<void> resume_sync_at_start(shell::AppHandle app) {
    auto* session = app.try_state<server::ServerSession>();
    // With no session registered, the task ends without doing anything.
    if (!session) co_return;
    co_await resume_sync(*session, [app](std::shared_ptr<server::ApiClient> client) {
        sync::start_sync(app, std::move(client));
    });
}

namespace {

// The command bodies over the registered state. Plain functions returning the coroutine, so that
// no lambda object has to outlive its call.
boost::asio::awaitable<std::expected<JsonText, CommandError>> login_command(shell::AppHandle app) {
    // The hooks come from the application: its URL opener, start_sync once signed in, and the sync
    // options' login_wait in place of the 300000 ms default.
    LoginHooks hooks;
    hooks.open_browser = [app](const std::string& url) { return app.open_url(url); };
    hooks.signed_in = [app](std::shared_ptr<server::ApiClient> client) { sync::start_sync(app, std::move(client)); };
    hooks.wait = app.state<sync::SyncHandle>().options().login_wait;
    auto status = co_await login(app.state<server::ServerSession>(), std::move(hooks));
    if (!status) co_return std::unexpected(std::move(status.error()));
    co_return JsonText{to_json(*status)};
}

boost::asio::awaitable<std::expected<JsonText, CommandError>> logout_command(shell::AppHandle app) {
    auto notifier = sync::notifier(app);
    auto status = co_await logout(app.state<server::ServerSession>(), app.state<sync::SyncHandle>(), notifier);
    if (!status) co_return std::unexpected(std::move(status.error()));
    co_return JsonText{to_json(*status)};
}

boost::asio::awaitable<std::expected<JsonText, CommandError>> auth_status_command(shell::AppHandle app) {
    auto status = co_await auth_status(app.state<server::ServerSession>());
    if (!status) co_return std::unexpected(std::move(status.error()));
    co_return JsonText{to_json(*status)};
}

boost::asio::awaitable<std::expected<JsonText, CommandError>> sync_now_command(shell::AppHandle app) {
    // The cache and notifier are built from the application for this one call.
    sync::AppCache cache(app);
    auto notifier = sync::notifier(app);
    auto status = co_await sync_now(app.state<server::ServerSession>(), app.state<sync::SyncHandle>(), cache, notifier);
    if (!status) co_return std::unexpected(std::move(status.error()));
    co_return JsonText{sync::to_json(*status)};
}

}  // namespace

void register_account_commands(shell::CommandTable& table) {
    // Each lambda captures nothing and only returns the coroutine, which takes the handle by
    // value.
    add_async(table, "login", [](shell::AppHandle app) { return login_command(std::move(app)); });
    add_async(table, "logout", [](shell::AppHandle app) { return logout_command(std::move(app)); });
    add_async(table, "auth_status", [](shell::AppHandle app) { return auth_status_command(std::move(app)); });
    // Answers at once from the session's URL, with no request to the server.
    add_async(table, "get_server_settings", [](shell::AppHandle app) {
        return JsonText{server_settings_json(app.state<server::ServerSession>().base_url())};
    });
    add_async(
        table, "set_server_settings",
        [](shell::AppHandle app, std::string url) -> std::expected<JsonText, CommandError> {
            // The URL argument is read from the "baseUrl" field named by text("baseUrl").
            auto normalized = change_server(app.state<server::ServerSession>(), app.state<sync::SyncHandle>(),
                                            sync::notifier(app), url);
            if (!normalized) return std::unexpected(std::move(normalized.error()));
            return JsonText{server_settings_json(*normalized)};
        },
        text("baseUrl"));
    add_async(table, "sync_now", [](shell::AppHandle app) { return sync_now_command(std::move(app)); });
    // Registered with add_sync. It only reads the handle's current status.
    add_sync(table, "get_sync_status",
             [](const shell::AppHandle& app) { return JsonText{sync::to_json(app.state<sync::SyncHandle>().status())}; });
}

}  // namespace quorvane::commands
