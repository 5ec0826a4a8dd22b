// The change feed of the double: a WebSocket per signed-in client, driven by the test through
// the hub (feed.h).
#include <cctype>
#include <deque>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <fmt/format.h>

#include "feed.h"
#include "routes.h"

namespace quorvane::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

// One WebSocket of the feed, plain or over TLS. Everything but `executor` runs on the double's
// one I/O thread.
struct FeedHub::Connection {
    // One outgoing message: `close` sends a normal close frame and ignores the rest; otherwise
    // `text` picks a text or binary frame for `payload`.
    struct Frame {
        bool text = true;
        bool close = false;
        std::string payload;
    };
    virtual ~Connection() = default;
    // The hub posts every `queue`, `drop` and `cancel` call to this executor, so they run on the
    // I/O thread and never race the read loop in `serve_feed`.
    virtual asio::any_io_executor executor() = 0;
    virtual void queue(Frame frame) = 0;
    virtual void drop() = 0;
    // Ends a pending read (a silent connection must not answer pings).
    virtual void cancel() = 0;
    virtual bool is_open() = 0;
};

namespace {

// Instantiated for both the plain and the TLS stream; `get_lowest_layer` reaches the TCP socket in
// either case.
template <typename Stream>
struct FeedConnection final : FeedHub::Connection {
    explicit FeedConnection(websocket::stream<Stream> stream) : ws(std::move(stream)) {}

    asio::any_io_executor executor() override { return ws.get_executor(); }
    // Frames are appended in call order, and a writer coroutine is spawned only when none is
    // running. While `writing` is true the running writer drains the deque, so frames queued
    // meanwhile go out after the current one.
    void queue(Frame frame) override {
        outgoing.push_back(std::move(frame));
        if (!writing) asio::co_spawn(ws.get_executor(), write_all(), asio::detached);
    }
    // Write and close errors are captured by `as_tuple` and dropped, so a failed frame does not
    // stop the frames queued behind it.
    asio::awaitable<void> write_all() {
        writing = true;
        while (!outgoing.empty()) {
            Frame frame = std::move(outgoing.front());
            outgoing.pop_front();
            if (frame.close) {
                co_await ws.async_close(websocket::close_code::normal, asio::as_tuple(asio::use_awaitable));
                continue;
            }
            // Sets the opcode for the next write only, so text and binary frames can alternate on
            // one connection.
            ws.text(frame.text);
            co_await ws.async_write(asio::buffer(frame.payload), asio::as_tuple(asio::use_awaitable));
        }
        writing = false;
    }
    // Closes the TCP socket beneath any TLS layer, with no close frame or close_notify. The
    // pending read in `serve_feed` then fails and the connection leaves the hub.
    void drop() override {
        boost::system::error_code ignored;
        beast::get_lowest_layer(ws).socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(ws).socket().close(ignored);
    }
    // Aborts the pending read with an error. While the hub is silent `serve_feed` treats that
    // error as a cue to start polling.
    void cancel() override { beast::get_lowest_layer(ws).socket().cancel(); }
    bool is_open() override { return beast::get_lowest_layer(ws).socket().is_open(); }

    websocket::stream<Stream> ws;
    std::deque<Frame> outgoing;
    bool writing = false;
};

}  // namespace

// The list is copied under the lock and each action is posted without holding it, so actions may
// call back into the hub. The lambda's shared_ptr keeps a connection alive even if it is removed
// first. The call returns before any action has run.
void FeedHub::each(const std::function<void(Connection&)>& action) {
    std::vector<std::shared_ptr<Connection>> all;
    {
        std::lock_guard lock(mutex_);
        all = connections_;
    }
    for (auto& connection : all) {
        asio::post(connection->executor(), [connection, action] { action(*connection); });
    }
}

void FeedHub::send_text(std::string text) {
    // Each connection gets its own copy of the text, as a text frame.
    each([text](Connection& c) { c.queue({true, false, text}); });
}
void FeedHub::send_binary(std::string bytes) {
    each([bytes](Connection& c) { c.queue({false, false, bytes}); });
}
void FeedHub::close_all() {
    each([](Connection& c) { c.queue({true, true, {}}); });
}
void FeedHub::drop_all() {
    each([](Connection& c) { c.drop(); });
}
void FeedHub::go_silent(bool silent) {
    {
        std::lock_guard lock(mutex_);
        silent_ = silent;
    }
    // A pending read would answer the client's pings: it stops.
    if (silent) each([](Connection& c) { c.cancel(); });
}
bool FeedHub::silent() const {
    std::lock_guard lock(mutex_);
    return silent_;
}

std::size_t FeedHub::open_connections() const {
    std::lock_guard lock(mutex_);
    return connections_.size();
}
std::size_t FeedHub::accepted() const {
    std::lock_guard lock(mutex_);
    return accepted_;
}
// Counts handshakes ever accepted, not open connections, and is woken by `add`. It returns false
// only when `limit` passes first.
bool FeedHub::wait_accepted(std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return accepted_ >= count; });
}
std::vector<std::string> FeedHub::tokens() const {
    std::lock_guard lock(mutex_);
    return tokens_;
}
void FeedHub::notify_changes(bool on) {
    std::lock_guard lock(mutex_);
    notify_ = on;
}
bool FeedHub::notifying() const {
    std::lock_guard lock(mutex_);
    return notify_;
}

// A `kind_path` of "projects" becomes "project" and any other value "environment"; ("projects",
// "p1", "w1") sends {"type":"changed","kind":"project","id":"p1","workspaceId":"w1"} to every open
// connection.
void FeedHub::document_changed(const std::string& kind_path, const std::string& id, const std::string& workspace_id) {
    if (!notifying()) return;
    std::string kind = kind_path == "projects" ? "project" : "environment";
    send_text(fmt::format(R"({{"type":"changed","kind":"{}","id":"{}","workspaceId":"{}"}})", kind, id, workspace_id));
}

// The lock is released before notifying, so woken waiters can take it at once.
void FeedHub::add(std::shared_ptr<Connection> connection) {
    {
        std::lock_guard lock(mutex_);
        connections_.push_back(std::move(connection));
        ++accepted_;
    }
    changed_.notify_all();
}
// Removes by pointer identity, so removing a connection twice is harmless.
void FeedHub::remove(const std::shared_ptr<Connection>& connection) {
    std::lock_guard lock(mutex_);
    std::erase(connections_, connection);
}
void FeedHub::attempted(std::string token) {
    std::lock_guard lock(mutex_);
    tokens_.push_back(std::move(token));
}

namespace {

// Only "?token=" is searched for, so the token must be the first query parameter. Its value ends
// at the next '&', and %XX pairs are decoded; "?token=a%2Fb&x=1" gives "a/b". Without the
// parameter the result is empty and is checked like any other token.
std::string query_token(std::string_view target) {
    auto at = target.find("?token=");
    if (at == std::string_view::npos) return {};
    std::string_view raw = target.substr(at + 7);
    raw = raw.substr(0, raw.find('&'));
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '%' && i + 2 < raw.size() && std::isxdigit(static_cast<unsigned char>(raw[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(raw[i + 2]))) {
            out += static_cast<char>(std::stoi(std::string(raw.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += raw[i];
        }
    }
    return out;
}

template <typename Stream>
asio::awaitable<void> serve_feed(ServerDouble& server, Stream stream, Request request) {
    FeedHub& hub = server.feed();
    std::string token = query_token(request.target());
    // Recorded before validation, so refused handshakes also show up in `tokens()`.
    hub.attempted(token);
    bool valid = false;
    {
        auto guard = server.lock();
        valid = server.world().access_tokens.contains(token);
    }
    if (!valid) {
        // Returning after the 401 destroys the stream, which ends the connection.
        Response refused = ServerDouble::error_response(401, "unauthorized", "sign in first");
        refused.version(request.version());
        refused.keep_alive(false);
        refused.prepare_payload();
        co_await beast::http::async_write(stream, refused, asio::as_tuple(asio::use_awaitable));
        co_return;
    }
    websocket::stream<Stream> ws(std::move(stream));
    auto [accept_error] = co_await ws.async_accept(request, asio::as_tuple(asio::use_awaitable));
    // A failed upgrade ends here, so `accepted()` counts only completed handshakes.
    if (accept_error) co_return;
    // The hub and this coroutine each hold a reference. Tasks already posted by `each` keep the
    // object alive after `remove`.
    auto connection = std::make_shared<FeedConnection<Stream>>(std::move(ws));
    hub.add(connection);
    beast::flat_buffer buffer;
    asio::steady_timer pause(co_await asio::this_coro::executor);
    // While silent, the loop polls every 5 ms without reading, so no ping gets answered; it ends
    // once `drop` has closed the socket. Otherwise it reads and discards client messages. A read
    // error while silent comes from `cancel` and resumes polling; any other error ends the
    // connection.
    for (;;) {
        if (hub.silent()) {
            pause.expires_after(std::chrono::milliseconds(5));
            co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
            if (!connection->is_open()) break;
            continue;
        }
        buffer.clear();
        auto [read_error, size] = co_await connection->ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
        if (read_error && hub.silent()) continue;
        if (read_error) break;
    }
    hub.remove(connection);
}

// Dispatches on the variant so that one `serve_feed` instantiation runs per stream type.
asio::awaitable<void> serve_any_feed(ServerDouble& server, AnyStream stream, Request request) {
    if (auto* tls = std::get_if<TlsStream>(&stream)) co_await serve_feed(server, std::move(*tls), std::move(request));
    else co_await serve_feed(server, std::move(std::get<PlainStream>(stream)), std::move(request));
}

}  // namespace

// The handler answers with a Takeover, so `serve_on` hands the stream and the upgrade request to
// `serve_any_feed` instead of writing a response. `server` is captured by reference and must
// outlive the connection.
void add_feed_routes(ServerDouble& server) {
    server.router().add("GET", "/api/v1/ws", [](RouteCall& call) -> Answer {
        ServerDouble& server = call.server;
        return Takeover{[&server](AnyStream stream, Request request) {
            return serve_any_feed(server, std::move(stream), std::move(request));
        }};
    });
}

}  // namespace quorvane::testing
