/*
 * Wraps the server's HTTP API for one user: each named call goes through `send`, which attaches
 * the held access token, retries once with a replacement after a 401, and turns any status outside
 * 200–299 into an ApiClientError through `check_failure`. The access token lives only in memory
 * under `token_lock_`. The refresh token lives in the token store and is loaded, saved or cleared
 * only as a job on the token thread. A missing or refused access token is replaced by a refresh
 * that runs as its own detached task holding the lock, so callers queued behind it reuse the token
 * it stored when it succeeds. Sign-in, refresh and logout call `exchange` directly, without a
 * bearer token or the retry.
 */
#include "server/client.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "server/detail/bodies.h"
#include "server/detail/transport.h"
#include "url/url.h"

namespace quorvane::server {

namespace asio = boost::asio;
using detail::one_key;

// ---------------------------------------------------------------------------------------------
// Errors

namespace {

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

// The server's current version travels with the error as a field; the message itself does not
// include it.
ApiClientError ApiClientError::conflict(std::int64_t current_version) {
    ApiClientError error = plain(ApiClientErrorKind::Conflict, "the item was changed on the server");
    error.current_version = current_version;
    return error;
}

ApiClientError ApiClientError::not_found() { return plain(ApiClientErrorKind::NotFound, "not found on the server"); }

ApiClientError ApiClientError::forbidden() {
    return plain(ApiClientErrorKind::Forbidden, "you do not have permission for this");
}

// Keeps code, message and status apart as well as in the combined line; e.g. status 500 with
// message "boom" reads "server error 500: boom".
ApiClientError ApiClientError::server(std::string_view code, std::string_view server_message, std::uint16_t status) {
    return ApiClientError{.kind = ApiClientErrorKind::Server,
                          .message = fmt::format("server error {}: {}", status, server_message),
                          .server_code = std::string(code),
                          .server_message = std::string(server_message),
                          .status = status};
}

ApiClientError ApiClientError::token_store(std::string_view text) {
    return plain(ApiClientErrorKind::TokenStore, fmt::format("credential store: {}", text));
}

ApiClientError ApiClientError::decode(std::string_view text) {
    return plain(ApiClientErrorKind::Decode, fmt::format("unexpected server response: {}", text));
}

ApiClientError ApiClient::decode_failure() { return ApiClientError::decode(detail::decode_failure_text); }

// The status decides first: 401, 403 and 404 map to fixed errors whatever the body says; a 409 is
// a conflict only when the body carries a current version, otherwise it falls through, like any
// other status, to a server error with the body's code and message.
ApiClientError ApiClient::check_failure(std::uint16_t status, std::string_view body) {
    // A body that is no error body (HTML, plain text, nothing) gives empty texts.
    ErrorBody error = read_body<ErrorBody>(body).value_or(ErrorBody{});
    switch (status) {
        case 401: return ApiClientError::session_expired();
        case 403: return ApiClientError::forbidden();
        case 404: return ApiClientError::not_found();
        case 409:
            if (error.current_version) return ApiClientError::conflict(*error.current_version);
            break;
        default: break;
    }
    return ApiClientError::server(error.code, error.message, status);
}

// ---------------------------------------------------------------------------------------------
// The client

namespace {

bool success(std::uint16_t status) { return status >= 200 && status <= 299; }

// The refresh's outcome for whoever waits for it; the refresh does not wait for them.
using Outcome = asio::experimental::concurrent_channel<void(boost::system::error_code, ApiResult<std::string>)>;

}  // namespace

ApiClient::ApiClient(std::string base_url, std::shared_ptr<TokenStore> tokens,
                     std::shared_ptr<TokenThread> token_thread, std::unique_ptr<detail::Transport> transport)
    : base_url_(std::move(base_url)),
      tokens_(std::move(tokens)),
      token_thread_(std::move(token_thread)),
      transport_(std::move(transport)) {}

ApiClient::~ApiClient() = default;

ApiResult<std::shared_ptr<ApiClient>> ApiClient::create(std::string_view base_url, std::shared_ptr<TokenStore> tokens,
                                                        std::shared_ptr<TokenThread> token_thread,
                                                        asio::any_io_executor network, ClientOptions options) {
    auto transport = detail::curl_transport(std::move(network), options);
    // A transport that cannot be built is reported as unreachable with the transport's own text,
    // and no client is made.
    if (!transport) return std::unexpected(ApiClientError::unreachable(transport.error()));
    while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
    return std::shared_ptr<ApiClient>(
        new ApiClient(std::string(base_url), std::move(tokens), std::move(token_thread), std::move(*transport)));
}

// Only presence is answered; a token store failure is passed on as it came.
asio::awaitable<std::expected<bool, TokenStoreError>> ApiClient::has_refresh_token() const {
    auto stored = co_await load_refresh_token();
    if (!stored) co_return std::unexpected(std::move(stored.error()));
    co_return stored->has_value();
}

asio::awaitable<ApiResult<ApiAnswer>> ApiClient::exchange(Method method, const std::string& path,
                                                          std::optional<std::string_view> access_token,
                                                          std::optional<std::int64_t> if_match,
                                                          const std::optional<std::string>& body) {
    // Every call made through here gets the /api/v1 prefix; ws_url adds it itself and login_url
    // goes without it.
    detail::Exchange request{.method = method, .url = fmt::format("{}/api/v1{}", base_url_, path)};
    if (access_token) request.headers.push_back({"Authorization", fmt::format("Bearer {}", *access_token), true});
    if (if_match) request.headers.push_back({"If-Match", fmt::format("{}", *if_match)});
    request.body = body;
    auto answered = co_await transport_->exchange(std::move(request));
    // A body over the transport's size limit reads as an undecodable answer rather than a network
    // failure; every other transport failure reads as unreachable with a fixed text.
    if (!answered) {
        if (answered.error() == detail::ExchangeFailure::TooLarge) co_return std::unexpected(decode_failure());
        co_return std::unexpected(ApiClientError::unreachable(detail::transport_failure_text));
    }
    // Any status, error statuses included, comes back as an answer; judging it is left to the
    // caller.
    co_return ApiAnswer{answered->status, std::move(answered->body)};
}

asio::awaitable<ApiResult<ApiAnswer>> ApiClient::send(Method method, std::string path,
                                                      std::optional<std::int64_t> if_match,
                                                      std::optional<json::Value> body) {
    // The body is written once, before the token wait, and the same text is sent again on the
    // retry.
    const std::optional<std::string> text = body ? std::optional<std::string>(json::write(*body)) : std::nullopt;
    auto token = co_await token_after(std::nullopt);
    if (!token) co_return std::unexpected(std::move(token.error()));
    auto answer = co_await exchange(method, path, *token, if_match, text);
    if (!answer) co_return answer;
    // Only a 401 is retried, and only once: a second 401 falls to check_failure and becomes
    // session_expired.
    if (answer->status == 401) {
        // Once, with whatever token the refused one was replaced by; the first answer is dropped.
        auto fresh = co_await token_after(*token);
        if (!fresh) co_return std::unexpected(std::move(fresh.error()));
        answer = co_await exchange(method, path, *fresh, if_match, text);
        if (!answer) co_return answer;
    }
    if (!success(answer->status)) co_return std::unexpected(check_failure(answer->status, answer->body));
    co_return answer;
}

asio::awaitable<ApiResult<std::string>> ApiClient::token_after(std::optional<std::string> stale) {
    auto lock = co_await token_lock_.lock();
    // A held token is returned unless it is the very one the caller saw refused; e.g. a caller
    // whose "t1" got a 401 after another caller already refreshed to "t2" gets "t2" without a
    // second refresh.
    if (access_token_ && (!stale || *stale != *access_token_)) co_return *access_token_;

    // The refresh owns the lock and runs apart from this caller: cancelling the caller stops
    // only its wait, so the server's rotated refresh token is always stored.
    auto executor = co_await asio::this_coro::executor;
    // A buffer of one lets the refresh's single try_send succeed even when this caller has already
    // stopped waiting.
    auto outcome = std::make_shared<Outcome>(executor, 1);
    // The client, the lock guard and the channel are passed as parameters so they live in the
    // refresh's own frame; the shared pointer keeps the client alive until the refresh ends, even
    // if every caller has gone.
    asio::co_spawn(
        executor,
        [](std::shared_ptr<ApiClient> self, support::AsyncMutex::Guard lock,
           std::shared_ptr<Outcome> outcome) -> asio::awaitable<void> {
            // The value an exception leaves in place.
            ApiResult<std::string> result = std::unexpected(ApiClientError::unreachable(detail::transport_failure_text));
            try {
                result = co_await self->refresh(std::move(lock));
            } catch (const std::exception&) {
                // Nothing in the refresh throws by design; should it, the waiters still get an
                // answer and the lock was released with the refresh's frame.
            }
            (void)outcome->try_send(boost::system::error_code(), std::move(result));
        }(shared_from_this(), std::move(lock), outcome),
        asio::detached);

    // A failure of the channel itself, such as this wait being cancelled, is thrown; an API
    // failure arrives as the value inside `result`.
    auto [error, result] = co_await outcome->async_receive(asio::as_tuple(asio::use_awaitable));
    if (error) throw boost::system::system_error(error);
    co_return std::move(result);
}

asio::awaitable<ApiResult<std::string>> ApiClient::refresh([[maybe_unused]] support::AsyncMutex::Guard lock) {
    // A store failure and an absent refresh token are told apart: the first becomes a token_store
    // error, the second not_signed_in.
    auto stored = co_await load_refresh_token();
    if (!stored) co_return std::unexpected(ApiClientError::token_store(stored.error().message));
    if (!*stored) co_return std::unexpected(ApiClientError::not_signed_in());

    const std::string body = json::write(one_key("refreshToken", std::move(**stored)));
    // Sent through exchange, not send, so no bearer token is attached and a 401 here is never
    // retried.
    auto answer = co_await exchange(Method::Post, "/auth/refresh", std::nullopt, std::nullopt, body);
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    if (answer->status == 401) {
        // The server no longer knows the refresh token: signed out from here on.
        access_token_.reset();
        auto cleared = co_await clear_refresh_token();
        if (!cleared) co_return std::unexpected(ApiClientError::token_store(cleared.error().message));
        co_return std::unexpected(ApiClientError::session_expired());
    }
    if (!success(answer->status)) co_return std::unexpected(check_failure(answer->status, answer->body));
    auto tokens = decode<TokenResponse>(*answer);
    if (!tokens) co_return std::unexpected(std::move(tokens.error()));

    // The rotated refresh token is saved before the new access token is held; if saving fails, the
    // new access token is not kept and the error is returned.
    if (auto saved = co_await store_refresh_token(tokens->refresh_token); !saved) {
        co_return std::unexpected(std::move(saved.error()));
    }
    access_token_ = tokens->access_token;
    co_return std::move(tokens->access_token);
    // `lock` is released with this frame, after the new token is in place.
}

// The token-store calls, each on the token thread. (The jobs are named: GCC 12 destroys a lambda
// with captures twice when it is a temporary inside a co_await expression.)
asio::awaitable<std::expected<std::optional<std::string>, TokenStoreError>> ApiClient::load_refresh_token() const {
    auto job = [tokens = tokens_] { return tokens->load(); };
    co_return co_await token_thread_->run(std::move(job));
}

asio::awaitable<std::expected<void, TokenStoreError>> ApiClient::clear_refresh_token() const {
    auto job = [tokens = tokens_] { return tokens->clear(); };
    co_return co_await token_thread_->run(std::move(job));
}

// The job holds its own copy of the store pointer and owns the token, so it needs nothing from
// this frame while it runs on the token thread.
asio::awaitable<ApiResult<void>> ApiClient::store_refresh_token(std::string token) {
    auto job = [tokens = tokens_, token = std::move(token)] { return tokens->save(token); };
    auto saved = co_await token_thread_->run(std::move(job));
    if (!saved) co_return std::unexpected(ApiClientError::token_store(saved.error().message));
    co_return ApiResult<void>();
}

// The held token is read under the lock, which is released before token_after takes it again;
// passing that token as stale makes token_after refresh even while a token is held, unless another
// caller replaced it in between.
asio::awaitable<ApiResult<std::string>> ApiClient::force_refresh() {
    std::optional<std::string> held;
    {
        auto lock = co_await token_lock_.lock();
        held = access_token_;
    }
    co_return co_await token_after(std::move(held));
}

// ---------------------------------------------------------------------------------------------
// Named calls

asio::awaitable<ApiResult<UserInfo>> ApiClient::exchange_code(std::string code) {
    const std::string body = json::write(one_key("code", std::move(code)));
    auto answer = co_await exchange(Method::Post, "/auth/exchange", std::nullopt, std::nullopt, body);
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    if (!success(answer->status)) co_return std::unexpected(check_failure(answer->status, answer->body));
    auto tokens = decode<TokenResponse>(*answer);
    if (!tokens) co_return std::unexpected(std::move(tokens.error()));

    // A failing save returns before the access token is set, so a sign-in whose refresh token was
    // not stored leaves no access token held.
    if (auto saved = co_await store_refresh_token(tokens->refresh_token); !saved) {
        co_return std::unexpected(std::move(saved.error()));
    }
    {
        // Set under the same lock that token_after reads it under.
        auto lock = co_await token_lock_.lock();
        access_token_ = std::move(tokens->access_token);
    }
    co_return std::move(tokens->user);
}

asio::awaitable<ApiResult<void>> ApiClient::logout() {
    auto stored = co_await load_refresh_token();
    // A load failure or an absent token skips the server call, and the load's failure is not
    // reported.
    if (stored && *stored) {
        // The server is told when it can be; signing out never depends on it.
        const std::string body = json::write(one_key("refreshToken", std::move(**stored)));
        (void)co_await exchange(Method::Post, "/auth/logout", std::nullopt, std::nullopt, body);
    }
    {
        // The access token is dropped before the refresh token is cleared, and both steps run
        // whatever the server answered.
        auto lock = co_await token_lock_.lock();
        access_token_.reset();
    }
    auto cleared = co_await clear_refresh_token();
    if (!cleared) co_return std::unexpected(ApiClientError::token_store(cleared.error().message));
    co_return ApiResult<void>();
}

asio::awaitable<ApiResult<UserInfo>> ApiClient::me() { return send_json<UserInfo>(Method::Get, "/me"); }

asio::awaitable<ApiResult<std::vector<Workspace>>> ApiClient::list_workspaces() {
    return send_json<std::vector<Workspace>>(Method::Get, "/workspaces");
}

// The kind's path word follows the workspace id, so projects and environments share this one call.
asio::awaitable<ApiResult<std::vector<DocSummary>>> ApiClient::list_docs(Uuid workspace_id, DocKind kind) {
    return send_json<std::vector<DocSummary>>(Method::Get,
                                              fmt::format("/workspaces/{}/{}", workspace_id.to_string(), path_word(kind)));
}

asio::awaitable<ApiResult<RemoteDoc>> ApiClient::get_doc(DocKind kind, Uuid id) {
    return send_json<RemoteDoc>(Method::Get, fmt::format("/{}/{}", path_word(kind), id.to_string()));
}

asio::awaitable<ApiResult<RemoteDoc>> ApiClient::create_doc(Uuid workspace_id, DocKind kind, json::Value doc) {
    return send_json<RemoteDoc>(Method::Post,
                                fmt::format("/workspaces/{}/{}", workspace_id.to_string(), path_word(kind)),
                                std::nullopt, std::move(doc));
}

// The version goes out as If-Match; a 409 answer carrying a current version comes back as a
// conflict error.
asio::awaitable<ApiResult<RemoteDoc>> ApiClient::update_doc(DocKind kind, Uuid id, std::int64_t version,
                                                            json::Value doc) {
    return send_json<RemoteDoc>(Method::Put, fmt::format("/{}/{}", path_word(kind), id.to_string()), version,
                                std::move(doc));
}

// Goes through send, so it gets the token and the 401 retry, but the answer's body is dropped and
// only success or the error is returned.
asio::awaitable<ApiResult<void>> ApiClient::send_unread(Method method, std::string path,
                                                         std::optional<json::Value> body) {
    auto answer = co_await send(method, std::move(path), std::nullopt, std::move(body));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    co_return ApiResult<void>();
}

asio::awaitable<ApiResult<void>> ApiClient::delete_doc(DocKind kind, Uuid id) {
    return send_unread(Method::Delete, fmt::format("/{}/{}", path_word(kind), id.to_string()));
}

// The project's version goes out as If-Match, with the target workspace id as the body.
asio::awaitable<ApiResult<MovedProject>> ApiClient::move_project(Uuid project_id, std::int64_t version,
                                                                 Uuid workspace_id) {
    return send_json<MovedProject>(Method::Post, fmt::format("/projects/{}/move", project_id.to_string()), version,
                                   one_key("workspaceId", workspace_id.to_string()));
}

std::string ApiClient::ws_url(std::string_view access_token) const {
    std::string_view base = base_url_;
    std::string scheme;
    if (base.starts_with("https://")) {
        scheme = "wss://";
        base.remove_prefix(8);
    } else if (base.starts_with("http://")) {
        scheme = "ws://";
        base.remove_prefix(7);
    }
    // The token is a query value: encoded, so that no character of it can end the query or
    // start another parameter.
    return fmt::format("{}{}/api/v1/ws?token={}", scheme, base,
                       url::percent_encode(access_token, url::EncodeSet::Component));
}

// The path has no /api/v1 prefix, unlike the calls made through exchange.
std::string ApiClient::login_url(std::string_view nonce, std::uint16_t port) const {
    return fmt::format("{}/auth/google/start?client=desktop&nonce={}&port={}", base_url_, nonce, port);
}

json::Value suite_body(const SuiteInput& input) { return suite_input_value(input); }

}  // namespace quorvane::server
