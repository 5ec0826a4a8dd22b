#include "server_double.h"

#include <algorithm>
#include <array>
#include <future>
#include <set>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl.hpp>
#include <fmt/format.h>

#include "feed.h"
#include "model/uuid.h"

namespace quorvane::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// ---------------------------------------------------------------------------------------------
// World

const DoubleUser* World::user_by_id(std::string_view id) const {
    // Returns the first match. The pointer into `users` stays valid only until `users` grows, as
    // `add_user` does.
    for (const auto& user : users)
        if (user.id == id) return &user;
    return nullptr;
}

const DoubleUser* World::user_by_email(std::string_view email) const {
    for (const auto& user : users)
        if (user.email == email) return &user;
    return nullptr;
}

// With prefix "rt" and `next_serial` at 3 the result is "rt-3-" followed by a fresh id, and the
// serial moves to 4.
std::string World::mint(std::string_view prefix) {
    // Unique across every double of the process (the ids increase strictly).
    return fmt::format("{}-{}-{}", prefix, next_serial++, model::new_id());
}

// ---------------------------------------------------------------------------------------------
// Router

bool Router::matches(std::string_view pattern, std::string_view path, std::vector<std::string>* params) {
    // "{}" in the pattern matches one non-empty segment up to the next '/', every other character
    // must match exactly, and both strings must end together. For "/p/{}", "/p/abc" yields
    // ["abc"], while "/p/" and "/p/abc/x" fail. `params` is written only on success.
    std::vector<std::string> found;
    while (!pattern.empty() || !path.empty()) {
        if (pattern.empty() || path.empty()) return false;
        if (pattern.starts_with("{}")) {
            std::size_t end = path.find('/');
            std::string_view segment = path.substr(0, end);
            if (segment.empty()) return false;
            found.emplace_back(segment);
            pattern.remove_prefix(2);
            path.remove_prefix(segment.size());
            continue;
        }
        if (pattern.front() != path.front()) return false;
        pattern.remove_prefix(1);
        path.remove_prefix(1);
    }
    if (params) *params = std::move(found);
    return true;
}

// `find` returns the first route that matches, so registration order decides between overlapping
// patterns.
void Router::add(std::string method, std::string pattern, Handler handler) {
    routes_.push_back({std::move(method), std::move(pattern), std::move(handler)});
}

const Handler* Router::find(std::string_view method, std::string_view path, std::vector<std::string>& params) const {
    for (const Route& route : routes_) {
        if (route.method == method && matches(route.pattern, path, &params)) return &route.handler;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Gate

bool Gate::wait_arrived(std::size_t count, std::chrono::milliseconds limit) {
    // Counts requests currently parked in `wait_at`; a released request decrements the count when
    // it leaves.
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return waiting_ >= count; });
}

// Nothing is notified: parked requests see `released_` on their next 2 ms poll. Zeroing `left_`
// makes `take_hold` skip this gate from now on.
void Gate::release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    left_ = 0;
}

std::size_t Gate::waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
}

// ---------------------------------------------------------------------------------------------
// Server

struct ServerDouble::Session {
    explicit Session(AnyStream stream) : stream(std::move(stream)) {}
    AnyStream stream;

    // Closes the TCP socket beneath any TLS layer, with no close_notify. Errors are ignored, so
    // calling it on an already closed socket is harmless.
    void close() {
        std::visit(
            [](auto& s) {
                boost::system::error_code ignored;
                auto& socket = beast::get_lowest_layer(s).socket();
                socket.shutdown(tcp::socket::shutdown_both, ignored);
                socket.close(ignored);
            },
            stream);
    }
};

// Touched on the server's thread only.
struct ServerDouble::Listener {
    explicit Listener(asio::io_context& io) : acceptor(io) {}
    tcp::acceptor acceptor;
    // Holds every live HTTP session, so `close()` can shut them all. A session leaves the set when
    // it ends or is taken over.
    std::set<std::shared_ptr<Session>> sessions;
};

namespace {

// Strips the query, so routes, faults and holds match on the path alone.
std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

bool pattern_matches(std::string_view method, std::string_view pattern, std::string_view want_method,
                     std::string_view path) {
    // An empty method matches every method.
    return (method.empty() || method == want_method) && Router::matches(pattern, path, nullptr);
}

std::optional<std::string> header(const Request& request, http::field field) {
    auto it = request.find(field);
    if (it == request.end()) return std::nullopt;
    return std::string(it->value());
}

}  // namespace

// TLS is used only when both the certificate chain and the key are given; otherwise the double
// serves plain HTTP. Unreadable files throw from the ssl context.
ServerDouble::ServerDouble(Options options) : listener_(std::make_unique<Listener>(io_)) {
    if (options.certificate_chain && options.private_key) {
        tls_.emplace(asio::ssl::context::tls_server);
        tls_->use_certificate_chain_file(options.certificate_chain->string());
        tls_->use_private_key_file(options.private_key->string(), asio::ssl::context::pem);
    }
}

// Port 0 lets the system choose, and `local_endpoint` reads back the real port. Every route is
// registered before the I/O thread starts, so handlers never run against a partially built router.
std::unique_ptr<ServerDouble> ServerDouble::start(Options options) {
    std::unique_ptr<ServerDouble> server(new ServerDouble(options));
    tcp::acceptor& acceptor = server->listener_->acceptor;
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), options.port);
    acceptor.open(endpoint.protocol());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen();
    server->port_ = acceptor.local_endpoint().port();

    add_account_routes(*server);
    add_document_routes(*server);
    add_control_routes(*server);
    add_team_routes(*server);
    add_suite_routes(*server);
    server->feed_ = std::make_shared<FeedHub>();
    add_feed_routes(*server);
    server->world_.sign_in_user = server->add_user("ada@example.com", "Ada Lovelace").id;

    asio::co_spawn(server->io_, server->accept_loop(), asio::detached);
    // The raw pointer is sound because the destructor joins this thread before any member is
    // destroyed.
    server->thread_ = std::thread([raw = server.get()] { raw->io_.run(); });
    return server;
}

// `close` posts work and waits for it, so it must run while `io_` is still running, before `stop`.
ServerDouble::~ServerDouble() {
    close();
    io_.stop();
    if (thread_.joinable()) thread_.join();
}

std::string ServerDouble::base_url() const {
    return tls_ ? fmt::format("https://localhost:{}", port_) : fmt::format("http://127.0.0.1:{}", port_);
}

// Blocks the caller until the I/O thread has swapped the files, and rethrows any exception through
// the future. Calling it from the I/O thread would block that thread on work only it can run.
void ServerDouble::replace_certificate(const std::filesystem::path& chain, const std::filesystem::path& key) {
    if (!tls_) throw std::logic_error("the double serves no TLS");
    // On the server's thread: no handshake reads the context meanwhile.
    std::promise<void> done;
    asio::post(io_, [&] {
        try {
            tls_->use_certificate_chain_file(chain.string());
            tls_->use_private_key_file(key.string(), asio::ssl::context::pem);
            done.set_value();
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    });
    done.get_future().get();
}

// The posted step closes the acceptor, which ends `accept_loop`, and shuts every session, which
// fails its pending read. Waiting on the future orders this before `drop_all`.
void ServerDouble::close() {
    if (io_.stopped()) return;
    std::promise<void> done;
    asio::post(io_, [this, &done] {
        boost::system::error_code ignored;
        listener_->acceptor.close(ignored);
        for (const auto& session : listener_->sessions) session->close();
        listener_->sessions.clear();
        done.set_value();
    });
    done.get_future().wait();
    // Feed connections were taken over from the sessions: they close too.
    feed_->drop_all();
}

// An error while the acceptor is still open is skipped and accepting goes on. Once `close` has
// shut the acceptor, the loop ends.
asio::awaitable<void> ServerDouble::accept_loop() {
    for (;;) {
        auto [error, socket] = co_await listener_->acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
        if (error) {
            if (!listener_->acceptor.is_open()) co_return;
            continue;
        }
        // Every TLS stream shares the one `tls_` context, which is why `replace_certificate` edits
        // it on this thread.
        auto session = tls_ ? std::make_shared<Session>(AnyStream(std::in_place_type<TlsStream>, std::move(socket), *tls_))
                            : std::make_shared<Session>(AnyStream(std::in_place_type<PlainStream>, std::move(socket)));
        listener_->sessions.insert(session);
        asio::co_spawn(io_, serve(session), asio::detached);
    }
}

// The count is raised and announced for `wait_arrived`, then `released_` is polled every 2 ms. The
// timer yields the I/O thread, so other connections are served while this request waits.
asio::awaitable<void> ServerDouble::wait_at(std::shared_ptr<Gate> gate) {
    {
        std::lock_guard lock(gate->mutex_);
        ++gate->waiting_;
    }
    gate->changed_.notify_all();
    asio::steady_timer tick(io_);
    for (;;) {
        {
            std::lock_guard lock(gate->mutex_);
            if (gate->released_) {
                --gate->waiting_;
                co_return;
            }
        }
        tick.expires_after(std::chrono::milliseconds(2));
        co_await tick.async_wait(asio::as_tuple(asio::use_awaitable));
    }
}

// A failed TLS handshake closes the session and forgets it without reading any request.
asio::awaitable<void> ServerDouble::serve(std::shared_ptr<Session> session) {
    if (auto* tls = std::get_if<TlsStream>(&session->stream)) {
        auto [error] = co_await tls->async_handshake(asio::ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
        if (error) {
            session->close();
            listener_->sessions.erase(session);
            co_return;
        }
    }
    if (auto* tls = std::get_if<TlsStream>(&session->stream)) co_await serve_on(session, *tls);
    else co_await serve_on(session, std::get<PlainStream>(session->stream));
}

// Never returns empty: a handler exception becomes 500 "doubleFailed" carrying its message, and an
// unknown route becomes 404 "notFound".
std::optional<Answer> ServerDouble::route(RouteCall& call, std::string_view method, std::string_view path) {
    if (const Handler* handler = router_.find(method, path, call.params)) {
        try {
            return (*handler)(call);
        } catch (const std::exception& e) {
            return error_response(500, "doubleFailed", e.what());
        }
    }
    return error_response(404, "notFound", "no such route");
}

// Sends `flood_bytes` spaces in blocks of up to 64 KiB, declared either as a Content-Length or as
// chunks. In chunked mode 100000 bytes go out as "10000" (65536) and "86a0" (34464) chunks
// followed by "0\r\n\r\n".
template <typename Stream>
asio::awaitable<void> ServerDouble::write_flood(Stream& stream, const Fault& fault) {
    static const std::string block(64 * 1024, ' ');
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
    head += fault.flood_length ? fmt::format("Content-Length: {}\r\n\r\n", fault.flood_bytes)
                               : std::string("Transfer-Encoding: chunked\r\n\r\n");
    auto [head_error, head_written] =
        co_await asio::async_write(stream, asio::buffer(head), asio::as_tuple(asio::use_awaitable));
    if (head_error) co_return;
    // With `flood_bytes` at 0 only the head is written, plus the final empty chunk in chunked
    // mode.
    for (std::uint64_t left = fault.flood_bytes; left > 0;) {
        const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
        std::string chunk_head = fault.flood_length ? std::string() : fmt::format("{:x}\r\n", size);
        std::string_view chunk_tail = fault.flood_length ? "" : "\r\n";
        std::array<asio::const_buffer, 3> buffers{asio::buffer(chunk_head), asio::buffer(block.data(), size),
                                                  asio::buffer(chunk_tail)};
        auto [error, written] = co_await asio::async_write(stream, buffers, asio::as_tuple(asio::use_awaitable));
        if (error) co_return;   // the client stopped reading
        left -= size;
    }
    if (!fault.flood_length) {
        static constexpr std::string_view last = "0\r\n\r\n";
        co_await asio::async_write(stream, asio::buffer(last), asio::as_tuple(asio::use_awaitable));
    }
}

// One loop pass per request on a keep-alive connection. `buffer` persists across passes, so bytes
// already read past one request are kept for the next.
template <typename Stream>
asio::awaitable<void> ServerDouble::serve_on(std::shared_ptr<Session> session, Stream& stream) {
    beast::flat_buffer buffer;
    for (;;) {
        Request request;
        auto [read_error, read] = co_await http::async_read(stream, buffer, request, asio::as_tuple(asio::use_awaitable));
        if (read_error) break;
        // Logged before holds and faults apply, so held, broken or lost requests still appear in
        // the log.
        record(request);
        const std::string method(request.method_string());
        const std::string path(path_of(request.target()));

        // A hold is taken before any fault lookup, so a held request meets its fault only after
        // release.
        if (auto gate = take_hold(method, path)) co_await wait_at(std::move(gate));

        std::optional<Answer> answer;
        // At most one fault applies per request.
        auto fault = take_fault(method, path);
        if (fault && fault->kind == FaultKind::BreakAnswer) {
            // The answer breaks off after its head. A client may resend a request whose reused
            // connection closed before any byte came back (libcurl does), but never one that was
            // being answered.
            static constexpr std::string_view broken = "HTTP/1.1 200 OK\r\nContent-Length: 64\r\n\r\n";
            co_await asio::async_write(stream, asio::buffer(broken), asio::as_tuple(asio::use_awaitable));
            break;
        }
        if (fault && fault->kind == FaultKind::Flood) {
            co_await write_flood(stream, *fault);
            break;
        }
        // A Status fault answers in place of the handler, which never runs. The version,
        // keep-alive and length are set below like any other response.
        if (fault && fault->kind == FaultKind::Status) {
            Response response{static_cast<http::status>(fault->status), request.version()};
            if (!fault->content_type.empty()) response.set(http::field::content_type, fault->content_type);
            response.body() = fault->body;
            answer = std::move(response);
        } else {
            RouteCall call{request, {}, *this};
            answer = route(call, method, path);
        }
        // Acted on, and not a byte of the answer sent.
        if (fault && fault->kind == FaultKind::LoseAnswer) break;

        // The session leaves the set before handing over, so the takeover owns the stream from
        // then on. This coroutine returns without closing it.
        if (auto* takeover = std::get_if<Takeover>(&*answer)) {
            listener_->sessions.erase(session);
            co_await takeover->run(AnyStream(std::move(stream)), std::move(request));
            co_return;
        }
        // A Takeover was handled above, so only a Response remains here. Its keep-alive mirrors
        // the request's, and a connection that won't be kept ends after this write.
        Response& response = std::get<Response>(*answer);
        response.version(request.version());
        response.keep_alive(request.keep_alive());
        response.prepare_payload();
        auto [write_error, written] = co_await http::async_write(stream, response, asio::as_tuple(asio::use_awaitable));
        if (write_error || !response.keep_alive()) break;
    }
    // Reached on a read or write error, on a break fault, or when the connection is not kept
    // alive.
    session->close();
    listener_->sessions.erase(session);
}

// `faults_mutex_` also guards `log_`, so recording is ordered with `log()` and `clear_log()` on
// test threads.
void ServerDouble::record(const Request& request) {
    LoggedRequest entry{
        .method = std::string(request.method_string()),
        .target = std::string(request.target()),
        .path = std::string(path_of(request.target())),
        .authorization = header(request, http::field::authorization),
        .if_match = header(request, http::field::if_match),
        .content_type = header(request, http::field::content_type),
        .body = request.body(),
    };
    std::lock_guard lock(faults_mutex_);
    log_.push_back(std::move(entry));
}

// Checks faults in insertion order and stops at the first match. A positive `pass` lets that many
// requests through untouched, then each match uses up one of `left` and the fault is erased at
// zero. `drop(m, p, 2, 1)` passes the first request, breaks the second and third, and leaves the
// fourth alone.
std::optional<ServerDouble::Fault> ServerDouble::take_fault(std::string_view method, std::string_view path) {
    std::lock_guard lock(faults_mutex_);
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (!pattern_matches(it->method, it->pattern, method, path)) continue;
        if (it->pass > 0) {
            --it->pass;
            return std::nullopt;
        }
        Fault fault = *it;
        if (--it->left == 0) faults_.erase(it);
        return fault;
    }
    return std::nullopt;
}

// Gates that are released or used up are skipped, and a hold is erased once its count reaches
// zero. The lock order is `faults_mutex_`, then the gate's mutex; `wait_at` takes only the gate's.
std::shared_ptr<Gate> ServerDouble::take_hold(std::string_view method, std::string_view path) {
    std::lock_guard lock(faults_mutex_);
    for (auto it = holds_.begin(); it != holds_.end(); ++it) {
        if (!pattern_matches(it->method, it->pattern, method, path)) continue;
        std::shared_ptr<Gate> gate = it->gate;
        std::lock_guard gate_lock(gate->mutex_);
        if (gate->released_ || gate->left_ == 0) continue;
        if (--gate->left_ == 0) holds_.erase(it);
        return gate;
    }
    return nullptr;
}

void ServerDouble::add_fault(Fault fault) {
    std::lock_guard lock(faults_mutex_);
    faults_.push_back(std::move(fault));
}

// Answers the next `times` matching requests with `status`, `body` and, when given,
// `content_type`.
void ServerDouble::fail(std::string method, std::string pattern, unsigned status, std::string body, unsigned times,
                        std::string content_type) {
    add_fault({.method = std::move(method), .pattern = std::move(pattern), .left = times, .kind = FaultKind::Status,
               .status = status, .body = std::move(body), .content_type = std::move(content_type)});
}

// Compares method and pattern as exact strings, so only faults registered with those very strings
// are removed.
void ServerDouble::stop_faults(std::string_view method, std::string_view pattern) {
    std::lock_guard lock(faults_mutex_);
    std::erase_if(faults_, [&](const Fault& fault) { return fault.method == method && fault.pattern == pattern; });
}

// `after` becomes `pass`: that many matching requests are answered normally before answers start
// breaking.
void ServerDouble::drop(std::string method, std::string pattern, unsigned times, unsigned after) {
    add_fault({.method = std::move(method), .pattern = std::move(pattern), .left = times,
               .kind = FaultKind::BreakAnswer, .pass = after});
}

void ServerDouble::lose_answer(std::string method, std::string pattern, unsigned times) {
    add_fault({.method = std::move(method), .pattern = std::move(pattern), .left = times,
               .kind = FaultKind::LoseAnswer});
}

// A one-shot fault: `left` is 1.
void ServerDouble::flood(std::string method, std::string pattern, std::uint64_t bytes, bool announce_length) {
    add_fault({.method = std::move(method), .pattern = std::move(pattern), .left = 1, .kind = FaultKind::Flood,
               .flood_bytes = bytes, .flood_length = announce_length});
}

// The next `count` matching requests wait at the returned gate until `release`.
std::shared_ptr<Gate> ServerDouble::hold(std::string method, std::string pattern, std::size_t count) {
    auto gate = std::make_shared<Gate>();
    gate->left_ = count;
    std::lock_guard lock(faults_mutex_);
    holds_.push_back({std::move(method), std::move(pattern), gate});
    return gate;
}

std::vector<LoggedRequest> ServerDouble::log() const {
    std::lock_guard lock(faults_mutex_);
    return log_;
}

// An empty `method` matches any method. The pattern is matched against the logged path, without
// its query.
std::vector<LoggedRequest> ServerDouble::requests(std::string_view method, std::string_view pattern) const {
    std::vector<LoggedRequest> out;
    for (auto& entry : log()) {
        if (pattern_matches(method, pattern, entry.method, entry.path)) out.push_back(std::move(entry));
    }
    return out;
}

void ServerDouble::clear_log() {
    std::lock_guard lock(faults_mutex_);
    log_.clear();
}

// ---------------------------------------------------------------------------------------------
// The world from tests

DoubleUser ServerDouble::user() {
    // The first user, the one `start` adds.
    auto guard = lock();
    return world_.users.front();
}

DoubleUser ServerDouble::add_user(std::string email, std::string name, bool is_admin) {
    auto guard = lock();
    // The avatar URL is numbered by position: the first user gets 1.png.
    DoubleUser user{model::new_id(), std::move(email), std::move(name),
                    fmt::format("https://avatars.example/{}.png", world_.users.size() + 1), is_admin};
    world_.users.push_back(user);
    return user;
}

// Only a refresh token is minted here, mapped to the user's id; access tokens are not touched.
std::string ServerDouble::sign_in(const DoubleUser& user) {
    auto guard = lock();
    std::string token = world_.mint("rt");
    world_.refresh_tokens[token] = user.id;
    return token;
}

void ServerDouble::sign_in_as(const DoubleUser& user) {
    auto guard = lock();
    world_.sign_in_user = user.id;
}

// The feed checks the same map, so new feed handshakes get 401 afterwards, while open feed
// connections stay up.
void ServerDouble::expire_access_tokens() {
    auto guard = lock();
    world_.access_tokens.clear();
}

std::string ServerDouble::add_workspace(std::string name, const DoubleUser& owner) {
    auto guard = lock();
    // A workspace with a fixed creation time, whose only member is `owner`, with the role "owner".
    DoubleWorkspace workspace{model::new_id(), std::move(name), "2024-05-01T12:00:00Z", {{owner.id, "owner"}}};
    std::string id = workspace.id;
    world_.workspaces[id] = std::move(workspace);
    return id;
}

void ServerDouble::set_role(const std::string& workspace_id, const DoubleUser& user, std::string role) {
    auto guard = lock();
    // `at` throws for an unknown workspace id.
    world_.workspaces.at(workspace_id).roles[user.id] = std::move(role);
}

// Needs the exact prefix "Bearer ". Returns a copy of the user, or none when the token is unknown
// or its user id is no longer in `users`.
std::optional<DoubleUser> ServerDouble::bearer_user(const Request& request) {
    auto authorization = header(request, http::field::authorization);
    if (!authorization || !authorization->starts_with("Bearer ")) return std::nullopt;
    auto guard = lock();
    auto it = world_.access_tokens.find(authorization->substr(7));
    if (it == world_.access_tokens.end()) return std::nullopt;
    const DoubleUser* user = world_.user_by_id(it->second);
    return user ? std::optional<DoubleUser>(*user) : std::nullopt;
}

Response ServerDouble::json_response(unsigned status, std::string body) {
    // Built as HTTP/1.1 here; `serve_on` later copies the request's version. Content-Type is set
    // only for a non-empty body.
    Response response{static_cast<http::status>(status), 11};
    if (!body.empty()) response.set(http::field::content_type, "application/json");
    response.body() = std::move(body);
    return response;
}

// The body is {"code","message"}, plus "currentVersion" only when one is given; (409, "conflict",
// "stale", 4) gives {"code":"conflict","message":"stale","currentVersion":4}.
Response ServerDouble::error_response(unsigned status, std::string_view code, std::string_view message,
                                      std::optional<std::int64_t> current_version) {
    json::Writer w;
    w.begin_object();
    w.key("code").string(code);
    w.key("message").string(message);
    if (current_version) w.key("currentVersion").number(*current_version);
    w.end_object();
    return json_response(status, w.take());
}

}  // namespace quorvane::testing
