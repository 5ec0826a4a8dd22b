#include "server_double.h"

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
    for (const auto& user : users)
        if (user.id == id) return &user;
    return nullptr;
}

const DoubleUser* World::user_by_email(std::string_view email) const {
    for (const auto& user : users)
        if (user.email == email) return &user;
    return nullptr;
}

std::string World::mint(std::string_view prefix) {
    // Unique across every double of the process (the ids increase strictly).
    return fmt::format("{}-{}-{}", prefix, next_serial++, model::new_id());
}

// ---------------------------------------------------------------------------------------------
// Router

bool Router::matches(std::string_view pattern, std::string_view path, std::vector<std::string>* params) {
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
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return waiting_ >= count; });
}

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
    explicit Session(tcp::socket socket) : stream(std::move(socket)) {}
    beast::tcp_stream stream;
};

// Touched on the server's thread only.
struct ServerDouble::Listener {
    explicit Listener(asio::io_context& io) : acceptor(io) {}
    tcp::acceptor acceptor;
    std::set<std::shared_ptr<Session>> sessions;
};

namespace {

std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

bool pattern_matches(std::string_view method, std::string_view pattern, std::string_view want_method,
                     std::string_view path) {
    return (method.empty() || method == want_method) && Router::matches(pattern, path, nullptr);
}

std::optional<std::string> header(const Request& request, http::field field) {
    auto it = request.find(field);
    if (it == request.end()) return std::nullopt;
    return std::string(it->value());
}

}  // namespace

ServerDouble::ServerDouble(Options) : listener_(std::make_unique<Listener>(io_)) {}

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
    server->thread_ = std::thread([raw = server.get()] { raw->io_.run(); });
    return server;
}

ServerDouble::~ServerDouble() {
    close();
    io_.stop();
    if (thread_.joinable()) thread_.join();
}

std::string ServerDouble::base_url() const { return fmt::format("http://127.0.0.1:{}", port_); }

void ServerDouble::close() {
    if (io_.stopped()) return;
    std::promise<void> done;
    asio::post(io_, [this, &done] {
        boost::system::error_code ignored;
        listener_->acceptor.close(ignored);
        for (const auto& session : listener_->sessions) session->stream.socket().close(ignored);
        listener_->sessions.clear();
        done.set_value();
    });
    done.get_future().wait();
    // Feed connections were taken over from the sessions: they close too.
    feed_->drop_all();
}

asio::awaitable<void> ServerDouble::accept_loop() {
    for (;;) {
        auto [error, socket] = co_await listener_->acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
        if (error) {
            if (!listener_->acceptor.is_open()) co_return;
            continue;
        }
        auto session = std::make_shared<Session>(std::move(socket));
        listener_->sessions.insert(session);
        asio::co_spawn(io_, serve(session), asio::detached);
    }
}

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

asio::awaitable<void> ServerDouble::serve(std::shared_ptr<Session> session) {
    beast::flat_buffer buffer;
    for (;;) {
        Request request;
        auto [read_error, read] = co_await http::async_read(session->stream, buffer, request,
                                                            asio::as_tuple(asio::use_awaitable));
        if (read_error) break;
        record(request);
        const std::string method(request.method_string());
        const std::string path(path_of(request.target()));

        if (auto gate = take_hold(method, path)) co_await wait_at(std::move(gate));

        std::optional<Answer> answer;
        if (auto fault = take_fault(method, path)) {
            if (!fault->status) {
                // Dropped: the answer breaks off after its head. A client may resend a request
                // whose reused connection closed before any byte came back (libcurl does), but
                // never one that was being answered.
                static constexpr std::string_view broken = "HTTP/1.1 200 OK\r\nContent-Length: 64\r\n\r\n";
                co_await asio::async_write(session->stream, asio::buffer(broken), asio::as_tuple(asio::use_awaitable));
                break;
            }
            Response response{static_cast<http::status>(*fault->status), request.version()};
            if (!fault->content_type.empty()) response.set(http::field::content_type, fault->content_type);
            response.body() = fault->body;
            answer = std::move(response);
        } else {
            RouteCall call{request, {}, *this};
            if (const Handler* handler = router_.find(method, path, call.params)) {
                try {
                    answer = (*handler)(call);
                } catch (const std::exception& e) {
                    answer = error_response(500, "doubleFailed", e.what());
                }
            } else {
                answer = error_response(404, "notFound", "no such route");
            }
        }

        if (auto* takeover = std::get_if<Takeover>(&*answer)) {
            listener_->sessions.erase(session);
            co_await takeover->run(std::move(session->stream), std::move(request));
            co_return;
        }
        Response& response = std::get<Response>(*answer);
        response.version(request.version());
        response.keep_alive(request.keep_alive());
        response.prepare_payload();
        auto [write_error, written] =
            co_await http::async_write(session->stream, response, asio::as_tuple(asio::use_awaitable));
        if (write_error || !response.keep_alive()) break;
    }
    boost::system::error_code ignored;
    session->stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    session->stream.socket().close(ignored);
    listener_->sessions.erase(session);
}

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

void ServerDouble::fail(std::string method, std::string pattern, unsigned status, std::string body, unsigned times,
                        std::string content_type) {
    std::lock_guard lock(faults_mutex_);
    faults_.push_back({std::move(method), std::move(pattern), times, status, std::move(body), std::move(content_type)});
}

void ServerDouble::drop(std::string method, std::string pattern, unsigned times, unsigned after) {
    std::lock_guard lock(faults_mutex_);
    faults_.push_back({std::move(method), std::move(pattern), times, std::nullopt, {}, {}, after});
}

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
    auto guard = lock();
    return world_.users.front();
}

DoubleUser ServerDouble::add_user(std::string email, std::string name, bool is_admin) {
    auto guard = lock();
    DoubleUser user{model::new_id(), std::move(email), std::move(name),
                    fmt::format("https://avatars.example/{}.png", world_.users.size() + 1), is_admin};
    world_.users.push_back(user);
    return user;
}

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

void ServerDouble::expire_access_tokens() {
    auto guard = lock();
    world_.access_tokens.clear();
}

std::string ServerDouble::add_workspace(std::string name, const DoubleUser& owner) {
    auto guard = lock();
    DoubleWorkspace workspace{model::new_id(), std::move(name), "2024-05-01T12:00:00Z", {{owner.id, "owner"}}};
    std::string id = workspace.id;
    world_.workspaces[id] = std::move(workspace);
    return id;
}

void ServerDouble::set_role(const std::string& workspace_id, const DoubleUser& user, std::string role) {
    auto guard = lock();
    world_.workspaces.at(workspace_id).roles[user.id] = std::move(role);
}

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
    Response response{static_cast<http::status>(status), 11};
    if (!body.empty()) response.set(http::field::content_type, "application/json");
    response.body() = std::move(body);
    return response;
}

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
