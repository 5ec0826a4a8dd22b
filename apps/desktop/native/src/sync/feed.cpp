// The change feed: one WebSocket connection at a time to the server's feed, its notices turned
// into triggers for the trigger loop and suite events for the page, and a back-off between
// connections.
#include <set>

#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "sync/runtime.h"

namespace quorvane::sync {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// Holds the fields read from one feed frame; `workspace_id` stays empty when the key is missing or
// null.
struct FeedMessage {
    std::string type;
    std::string kind;
    Uuid id;
    std::optional<Uuid> workspace_id;
};

// Yields an id only for a JSON string that `model::parse_uuid` accepts; a number, null or
// malformed text gives nullopt, which the reader treats as an unreadable message.
std::optional<Uuid> uuid_text(const json::Value& value) {
    if (!value.is_string()) return std::nullopt;
    auto id = model::parse_uuid(value.as_string());
    if (!id) return std::nullopt;
    return *id;
}

// The four known keys, each at most once; anything unreadable drops the whole message.
std::optional<FeedMessage> read_feed_message(std::string_view text) {
    // Text that is not JSON, or JSON that is not an object (an array, say), drops the message.
    auto parsed = json::parse(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    // A repeated known key, such as two "id" entries, rejects the message instead of letting one
    // of them win.
    std::set<std::string_view> seen;
    FeedMessage message;
    bool has_type = false, has_kind = false, has_id = false;
    for (const auto& [key, value] : parsed->as_object()) {
        // Unknown keys are skipped, so extra fields from the server do not stop a message being
        // read.
        if (key != "type" && key != "kind" && key != "id" && key != "workspaceId") continue;
        if (!seen.insert(key).second) return std::nullopt;
        if (key == "type" || key == "kind") {
            if (!value.is_string()) return std::nullopt;
            (key == "type" ? message.type : message.kind) = value.as_string();
            (key == "type" ? has_type : has_kind) = true;
        } else if (key == "id") {
            auto id = uuid_text(value);
            if (!id) return std::nullopt;
            message.id = *id;
            has_id = true;
        } else if (!value.is_null()) {
            auto id = uuid_text(value);
            if (!id) return std::nullopt;
            message.workspace_id = *id;
        }
    }
    // Only workspaceId may be absent; type, kind and id are required.
    if (!has_type || !has_kind || !has_id) return std::nullopt;
    return message;
}

struct FeedUrl {
    bool tls = false;
    std::string host;
    std::string port;
    std::string target;
};

std::optional<FeedUrl> split_url(std::string_view url) {
    FeedUrl out;
    if (url.starts_with("wss://")) {
        out.tls = true;
        url.remove_prefix(6);
    } else if (url.starts_with("ws://")) {
        url.remove_prefix(5);
    } else {
        return std::nullopt;
    }
    auto slash = url.find('/');
    std::string_view authority = url.substr(0, slash);
    // With no path, the target is "/".
    out.target = slash == std::string_view::npos ? "/" : std::string(url.substr(slash));
    std::string_view port;
    // A bracketed host is taken from between the brackets, and after ']' only ":port" may follow.
    if (authority.starts_with('[')) {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        out.host = std::string(authority.substr(1, close - 1));
        std::string_view rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return std::nullopt;
            port = rest.substr(1);
        }
    } else {
        // The split is at the last colon; with no colon, `substr(0, npos)` keeps the whole
        // authority as the host and the port stays empty.
        auto colon = authority.rfind(':');
        out.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos) port = authority.substr(colon + 1);
    }
    if (out.host.empty()) return std::nullopt;
    // A missing or empty port ("h:") falls back to 443 for wss and 80 for ws.
    out.port = port.empty() ? (out.tls ? "443" : "80") : std::string(port);
    return out;
}

// I/O and TLS failures (and running out of time) are connection failures; the WebSocket and
// HTTP layers' own refusals are not.
bool connection_error(const boost::system::error_code& ec) {
    // The error's category decides: anything outside the WebSocket and HTTP categories (system,
    // SSL, timeout) counts as a connection failure.
    return ec.category() != websocket::make_error_code(websocket::error::closed).category() &&
           ec.category() != beast::http::make_error_code(beast::http::error::end_of_stream).category();
}

// With `as_tuple`, cancellation arrives as a plain error code. Throwing it ends the coroutine
// chain up through `feed_loop`, so a cancelled feed stops instead of being counted as a failure
// and retried.
void rethrow_if_cancelled(const boost::system::error_code& ec) {
    if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
}

// Reads frames until the connection ends.
template <typename Stream>
asio::awaitable<std::optional<FeedFailure>> read_frames(websocket::stream<Stream>& ws, const TriggerSender& sender,
                                                        const Notifier& notifier) {
    // One buffer serves every frame; clearing it each time keeps each text to a single message.
    beast::flat_buffer buffer;
    for (;;) {
        buffer.clear();
        auto [ec, size] = co_await ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
        // An orderly close or end of stream ends the session without a failure, so the next wait
        // is `feed_after_end`.
        if (ec == websocket::error::closed || ec == asio::error::eof || ec == beast::http::error::end_of_stream) {
            co_return std::nullopt;
        }
        rethrow_if_cancelled(ec);
        // Silence beyond the idle limit (pings unanswered): the connection is dead.
        if (ec == beast::error::timeout) co_return FeedFailure::Connect;
        // Any other read error, including a message over the size limit, is Stream, which leaves
        // the status alone but still backs off.
        if (ec) co_return FeedFailure::Stream;
        // Binary frames are ignored.
        if (!ws.got_text()) continue;
        std::string text = beast::buffers_to_string(buffer.data());
        // Suite notices go to the page only; a suite kind would give no trigger in any case.
        if (auto notice = parse_suite_notice(text)) {
            if (notifier) notifier(*notice);
            continue;
        }
        if (auto trigger = parse_feed_message(text)) {
            // `send` waits for the trigger loop; false means its channel is closed, which ends
            // `feed_loop` for good.
            bool sent = co_await sender.send(std::move(*trigger));
            if (!sent) co_return FeedFailure::ChannelClosed;
        }
    }
}

// Options are set before the handshake so that `handshake_timeout` covers it. With keep-alive
// pings on, silence longer than `idle_timeout` ends the read with a timeout.
template <typename Stream>
void set_feed_options(websocket::stream<Stream>& ws, const SyncOptions& options) {
    websocket::stream_base::timeout timeout{};
    timeout.handshake_timeout = options.feed_connect_limit;
    timeout.idle_timeout = options.feed_idle_limit;
    timeout.keep_alive_pings = true;   // a ping after half the idle limit
    ws.set_option(timeout);
    ws.read_message_max(4 * 1024 * 1024);
}

// After a successful handshake: one full pass, then the frames.
template <typename Stream>
asio::awaitable<std::optional<FeedFailure>> connected(websocket::stream<Stream>& ws, const TriggerSender& sender,
                                                      const Notifier& notifier) {
    // Asking for a full pass first catches up on whatever changed while this computer was
    // disconnected; per the engine, that means an upload, then pulling everything.
    bool sent = co_await sender.send(WorkspacesTrigger{});
    if (!sent) co_return FeedFailure::ChannelClosed;
    std::optional<FeedFailure> ended = co_await read_frames(ws, sender, notifier);
    co_return ended;
}

template <typename Stream>
asio::awaitable<std::optional<FeedFailure>> handshake(websocket::stream<Stream>& ws, const FeedUrl& url,
                                                      const SyncOptions& options) {
    set_feed_options(ws, options);
    websocket::response_type response;
    // A host containing ':' is an IPv6 literal, and it has to be re-bracketed for the Host header.
    std::string host = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
    auto [ec] = co_await ws.async_handshake(response, host + ":" + url.port, url.target,
                                            asio::as_tuple(asio::use_awaitable));
    rethrow_if_cancelled(ec);
    if (!ec) co_return std::nullopt;
    // The server answered with plain HTTP. A 404 becomes NotFound, which waits the fixed
    // `feed_after_not_found`; every other status becomes Other.
    if (ec == websocket::error::upgrade_declined) {
        co_return response.result() == beast::http::status::not_found ? FeedFailure::NotFound : FeedFailure::Other;
    }
    co_return connection_error(ec) ? FeedFailure::Connect : FeedFailure::Other;
}

// Everything by value: the session's frame owns what it uses.
asio::awaitable<std::optional<FeedFailure>> feed_session(SyncOptions options, std::string url_text, TriggerSender sender,
                                                         Notifier notifier) {
    // An unusable URL is Other and takes the normal back-off.
    auto url = split_url(url_text);
    if (!url) co_return FeedFailure::Other;
    auto executor = co_await asio::this_coro::executor;

    tcp::resolver resolver(executor);
    beast::tcp_stream stream(executor);
    // This deadline covers the TCP connect and, for wss, the TLS handshake; the resolver does not
    // use it.
    stream.expires_after(options.feed_connect_limit);
    auto [resolve_error, endpoints] =
        co_await resolver.async_resolve(url->host, url->port, asio::as_tuple(asio::use_awaitable));
    rethrow_if_cancelled(resolve_error);
    if (resolve_error) co_return FeedFailure::Connect;
    auto [connect_error, endpoint] = co_await stream.async_connect(endpoints, asio::as_tuple(asio::use_awaitable));
    rethrow_if_cancelled(connect_error);
    if (connect_error) co_return FeedFailure::Connect;

    if (!url->tls) {
        // From here the WebSocket's own timeouts apply, and the stream deadline is cleared so that
        // it cannot cut a live session off at the connect limit.
        stream.expires_never();
        websocket::stream<beast::tcp_stream> ws(std::move(stream));
        std::optional<FeedFailure> failed = co_await handshake(ws, *url, options);
        if (failed) co_return failed;
        std::optional<FeedFailure> ended = co_await connected(ws, sender, notifier);
        co_return ended;
    }

    asio::ssl::context context(asio::ssl::context::tls_client);
    boost::system::error_code ec;
    // With `ca_file` set, only that file's authorities are trusted; otherwise the system defaults
    // are used. A load failure counts as Connect.
    if (options.ca_file) context.load_verify_file(options.ca_file->string(), ec);
    else context.set_default_verify_paths(ec);
    if (ec) co_return FeedFailure::Connect;
    // An unverifiable certificate chain makes the TLS handshake fail, which is reported as
    // Connect.
    context.set_verify_mode(asio::ssl::verify_peer);
    websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws(std::move(stream), context);
    auto& tls = ws.next_layer();
    // The name the certificate must carry, and the name the server picks its certificate by.
    tls.set_verify_callback(asio::ssl::host_name_verification(url->host));
    // Sends the host name in the TLS hello (SNI).
    if (SSL_set_tlsext_host_name(tls.native_handle(), url->host.c_str()) != 1) co_return FeedFailure::Connect;
    auto [tls_error] = co_await tls.async_handshake(asio::ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
    rethrow_if_cancelled(tls_error);
    if (tls_error) co_return FeedFailure::Connect;
    // Cleared for the same reason as the plain stream: the WebSocket timeouts take over.
    beast::get_lowest_layer(ws).expires_never();
    std::optional<FeedFailure> failed = co_await handshake(ws, *url, options);
    if (failed) co_return failed;
    std::optional<FeedFailure> ended = co_await connected(ws, sender, notifier);
    co_return ended;
}

}  // namespace

// Only "changed" messages count. Project and environment give a one-document pull, and workspace
// gives a full pass. Any other kind, suites included, gives nothing.
std::optional<SyncTrigger> parse_feed_message(std::string_view text) {
    auto message = read_feed_message(text);
    if (!message || message->type != "changed") return std::nullopt;
    if (message->kind == "project") return DocumentTrigger{DocKind::Project, message->id};
    if (message->kind == "environment") return DocumentTrigger{DocKind::Environment, message->id};
    if (message->kind == "workspace") return WorkspacesTrigger{};
    return std::nullopt;
}

// Needs a workspaceId and the kind "suite" or "suiteRun"; the kind string is passed through as it
// was received.
std::optional<SuitesChangedNotice> parse_suite_notice(std::string_view text) {
    auto message = read_feed_message(text);
    if (!message || message->type != "changed" || !message->workspace_id) return std::nullopt;
    if (message->kind != "suite" && message->kind != "suiteRun") return std::nullopt;
    return SuitesChangedNotice{message->kind, message->id, *message->workspace_id};
}

// Only a Connect failure, and only while the state is Syncing or Idle, moves the status to
// Offline. Any other state is kept. The result tells the caller whether to announce the status.
bool record_feed_failure(SyncStatus& status, FeedFailure failure) {
    if (failure != FeedFailure::Connect) return false;
    if (status.state != SyncState::Syncing && status.state != SyncState::Idle) return false;
    status.state = SyncState::Offline;
    status.last_error = "change feed: could not connect";
    return true;
}

// Delay starts at 0. With a minimum of 1s and a maximum of 60s, repeated failures give 1, 2, 4, …
// 32, then 60, because 64 is clamped. After a clean end or a NotFound, the fixed delay becomes the
// base for the next doubling.
std::chrono::milliseconds next_feed_delay(const SyncOptions& options, std::chrono::milliseconds current,
                                          std::optional<FeedFailure> failure) {
    if (!failure) return options.feed_after_end;
    if (*failure == FeedFailure::NotFound) return options.feed_after_not_found;
    return std::clamp(current * 2, options.feed_min_backoff, options.feed_max_backoff);
}

asio::awaitable<void> feed_loop(std::shared_ptr<SyncShared> shared, std::uint64_t generation, Client client,
                                TriggerSender sender, Notifier notifier) {
    const SyncOptions& options = shared->options;
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor);
    std::chrono::milliseconds delay{0};

    for (;;) {
        std::optional<FeedFailure> failure;
        // A fresh token is fetched for each connection, because `ws_url` is built from it.
        auto token = co_await client->force_refresh();
        if (!token) {
            auto kind = token.error().kind;
            // Not being signed in, or an ended session, is recorded like a failed pass with an
            // empty report and announced. The loop then ends without retrying.
            if (kind == server::ApiClientErrorKind::NotSignedIn || kind == server::ApiClientErrorKind::SessionExpired) {
                PassOutcome ended{{}, SyncError::from_api(std::move(token.error()))};
                const Timestamp now = options.clock();
                shared->update(generation, [&](SyncStatus& status) -> std::vector<SyncNotice> {
                    record_outcome(status, ended, now);
                    return status_notice(status);
                }, notifier);
                co_return;
            }
            // An unreachable server counts as Connect and may mark the status Offline; any other
            // token error counts as Other.
            failure = kind == server::ApiClientErrorKind::Unreachable ? FeedFailure::Connect : FeedFailure::Other;
        } else {
            std::string url = client->ws_url(*token);
            failure = co_await feed_session(options, std::move(url), sender, notifier);
        }
        // The trigger loop is gone, so the loop ends without touching the status.
        if (failure == FeedFailure::ChannelClosed) co_return;
        if (failure) {
            const FeedFailure failed = *failure;
            shared->update(generation, [&](SyncStatus& status) -> std::vector<SyncNotice> {
                if (!record_feed_failure(status, failed)) return {};
                return status_notice(status);
            }, notifier);
        }
        // Checked before sleeping, so a closed channel ends the loop without waiting out the
        // delay.
        if (sender.closed()) co_return;
        delay = next_feed_delay(options, delay, failure);
        timer.expires_after(delay);
        // With `use_awaitable`, a cancelled wait throws and ends the loop.
        co_await timer.async_wait(asio::use_awaitable);
    }
}

}  // namespace quorvane::sync
