// A test double of the Quorvane server: test code, never shipped. It listens on a loopback port
// and speaks the server's wire format: bearer access tokens, rotating refresh tokens, the sign-in
// start page that redirects the browser to the application's loopback listener, shared
// documents with versions and If-Match, and the error bodies {"code", "message",
// "currentVersion"}. It keeps a log of every request and takes faults per route: a status with
// a raw body, a dropped connection, answers held back until the test releases them (to line up
// parallel calls), a closed port, an answer lost after the request was acted on, and an endless
// answer. It also serves HTTPS (and the feed over TLS) with a certificate the test provides
// (test_authority.h makes them).
//
// In-process (GoogleTest):
//
//   auto server = ServerDouble::start();                   // its own thread, 127.0.0.1:<port>
//   server->base_url();                                    // "http://127.0.0.1:<port>"
//   std::string refresh = server->sign_in(server->user());  // a refresh token for the keyring
//   server->fail("GET", "/api/v1/me", 500, R"({"code":"x","message":"y"})");
//   auto gate = server->hold("GET", "/api/v1/me", 2);       // the next two wait at the gate
//   gate->wait_arrived(2);  gate->release();
//   server->log();                                         // every request, in arrival order
//
// As a process (the end-to-end suite): the `server_double` program prints its port on the first
// line of its standard output and runs until its standard input closes or it is signalled. The
// routes under "/_double/" drive it from outside (see control_routes.cpp).
//
// Extending: a route is a method, a path pattern ("{}" matches one segment) and a handler; add
// one with `router().add(...)` (before the first request, or from a test) or in a routes file
// registered in `ServerDouble::ServerDouble`. A handler reads the request, the pattern's values
// and the shared `World` (under its lock) and answers a response, or takes over the connection
// (a WebSocket upgrade) with a `Takeover`.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "json/json.h"

namespace quorvane::testing {

using Request = boost::beast::http::request<boost::beast::http::string_body>;
using Response = boost::beast::http::response<boost::beast::http::string_body>;

// ---------------------------------------------------------------------------------------------
// The server's world

struct DoubleUser {
    std::string id;   // canonical UUID text
    std::string email;
    std::string name;
    std::string avatar_url;
    bool is_admin = false;
};

struct DoubleWorkspace {
    std::string id;
    std::string name;
    std::string created_at;                     // RFC 3339
    std::map<std::string, std::string> roles;   // user id to "owner", "editor" or "viewer"
};

struct DoubleDoc {
    std::string kind;   // "projects" or "environments"
    std::string id;
    std::string workspace_id;
    std::int64_t version = 0;
    json::Value doc;
    std::string updated_at;
};

struct DoubleInvite {
    std::string email;
    std::string invited_by;   // user id
    std::string created_at;
    std::optional<std::string> accepted_at;
};

// A suite: its input (the ten keys the client sends) and what the server adds.
struct DoubleSuite {
    std::string id;
    std::string workspace_id;
    std::string project_id;
    json::Value input;
    std::int64_t version = 1;
    std::string updated_by;
    std::string updated_at;
    json::Value last_run;   // null, or {"id", "status", "finishedAt", "summary"}
};

// A run of a suite as the server records it: the whole run object as it is answered.
struct DoubleRun {
    std::string id;
    std::string suite_id;
    json::Value record;
};

// Everything the server knows. Touched under `ServerDouble::lock()` only.
struct World {
    std::vector<DoubleUser> users;
    std::map<std::string, std::string> codes;            // one-time sign-in code to user id
    std::map<std::string, std::string> access_tokens;    // to user id
    std::map<std::string, std::string> refresh_tokens;   // to user id; each is used once
    std::map<std::string, DoubleWorkspace> workspaces;
    std::map<std::string, DoubleDoc> docs;               // by "<kind>/<id>"
    std::vector<DoubleInvite> invites;
    std::map<std::string, DoubleSuite> suites;           // by id
    std::vector<DoubleRun> runs;                         // oldest first
    std::string sign_in_user;                            // the user the start page signs in
    std::uint64_t next_serial = 1;

    const DoubleUser* user_by_id(std::string_view id) const;
    const DoubleUser* user_by_email(std::string_view email) const;
    // A fresh token or code with `prefix`: unique within the process.
    std::string mint(std::string_view prefix);
};

// ---------------------------------------------------------------------------------------------
// Routes

class ServerDouble;
class FeedHub;

struct RouteCall {
    const Request& request;
    std::vector<std::string> params;   // the values of the pattern's "{}", in order
    ServerDouble& server;
};

// A connection of the double: plain, or TLS over TCP.
using PlainStream = boost::beast::tcp_stream;
using TlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;
using AnyStream = std::variant<PlainStream, TlsStream>;

// Answers for the connection itself: the handler gets the stream and the request.
struct Takeover {
    std::function<boost::asio::awaitable<void>(AnyStream stream, Request request)> run;
};

using Answer = std::variant<Response, Takeover>;
using Handler = std::function<Answer(RouteCall& call)>;

class Router {
public:
    // `method` is "GET", "POST" …; `pattern` a path with "{}" for one segment.
    void add(std::string method, std::string pattern, Handler handler);
    // The handler for a request's method and path (query excluded), with the pattern's values.
    const Handler* find(std::string_view method, std::string_view path, std::vector<std::string>& params) const;
    // Whether `pattern` matches `path`, filling `params`.
    static bool matches(std::string_view pattern, std::string_view path, std::vector<std::string>* params);

private:
    struct Route {
        std::string method;
        std::string pattern;
        Handler handler;
    };
    std::vector<Route> routes_;
};

// ---------------------------------------------------------------------------------------------
// Faults

// Requests that wait before they are answered, until `release`.
class Gate {
public:
    // Blocks the test until `count` requests are waiting (or `limit` passed: false). The limit
    // is as generous as the tests' own waits: only a failing test reaches it.
    bool wait_arrived(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(30));
    // Lets every waiting request go on, and every later one that matches pass at once.
    void release();
    std::size_t waiting() const;

private:
    friend class ServerDouble;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t waiting_ = 0;
    std::size_t left_ = 0;   // matching requests still to hold
    bool released_ = false;
    std::function<void()> wake_;
};

struct LoggedRequest {
    std::string method;
    std::string target;   // path and query as sent
    std::string path;
    std::optional<std::string> authorization;
    std::optional<std::string> if_match;
    std::optional<std::string> content_type;
    std::string body;

    // Method, target, If-Match and body: what a retry must repeat exactly.
    bool same_call(const LoggedRequest& other) const {
        return method == other.method && target == other.target && if_match == other.if_match &&
               content_type == other.content_type && body == other.body;
    }
};

// ---------------------------------------------------------------------------------------------
// The server

class ServerDouble {
public:
    struct Options {
        std::uint16_t port = 0;   // 0: any free port
        // Both given: every connection speaks TLS with this certificate chain and key (PEM).
        std::optional<std::filesystem::path> certificate_chain;
        std::optional<std::filesystem::path> private_key;
    };

    // Binds 127.0.0.1, adds the built-in routes and one user, and serves on a thread of its own.
    static std::unique_ptr<ServerDouble> start(Options options);
    static std::unique_ptr<ServerDouble> start() { return start(Options{}); }
    ~ServerDouble();

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>", or with TLS "https://localhost:<port>" (the name test
    // certificates carry).
    std::string base_url() const;

    // The world, for handlers and tests. Never hold it while waiting for the server.
    std::unique_lock<std::mutex> lock() { return std::unique_lock(world_mutex_); }
    World& world() { return world_; }
    Router& router() { return router_; }

    // The first user (made at start): "ada@example.com".
    DoubleUser user();
    DoubleUser add_user(std::string email, std::string name, bool is_admin = false);
    // Signs `user` in without a browser: a fresh refresh token for them.
    std::string sign_in(const DoubleUser& user);
    // Makes the start page sign in this user from now on.
    void sign_in_as(const DoubleUser& user);
    // Every access token stops working (answered 401 until a refresh).
    void expire_access_tokens();
    // A workspace with `owner` in it; answers its id.
    std::string add_workspace(std::string name, const DoubleUser& owner);
    void set_role(const std::string& workspace_id, const DoubleUser& user, std::string role);

    // The next `times` requests matching (method, pattern) get `status` with `body` as it is.
    void fail(std::string method, std::string pattern, unsigned status, std::string body = {},
              unsigned times = 1, std::string content_type = "application/json");
    // Faults of (method, pattern) not yet used up are dropped: matching requests are answered as
    // usual from now on (for a fault given more times than the test lets happen).
    void stop_faults(std::string_view method, std::string_view pattern);
    // The next `times` matching requests are read and their connection closes in the middle of
    // the answer (after its head), so that no client takes the request as unanswered and sends
    // it again. The first `after` matching requests are answered as usual.
    void drop(std::string method, std::string pattern, unsigned times = 1, unsigned after = 0);
    // The next `times` matching requests are acted on as usual, then their connection closes
    // before any byte of the answer: the server did the work, the client hears nothing. On a
    // kept-alive connection this is the case where a client may be tempted to send it again.
    void lose_answer(std::string method, std::string pattern, unsigned times = 1);
    // The next matching request is answered 200 with `bytes` bytes of JSON white space, written
    // from one small block again and again (nothing that size is held), with a Content-Length or
    // chunked. The connection closes when the client stops reading.
    void flood(std::string method, std::string pattern, std::uint64_t bytes, bool announce_length);
    // The next `count` matching requests wait at the returned gate before they are handled.
    std::shared_ptr<Gate> hold(std::string method, std::string pattern, std::size_t count);
    // With TLS: connections from now on get this certificate chain and key.
    void replace_certificate(const std::filesystem::path& chain, const std::filesystem::path& key);
    // Stops listening and closes every connection: the port refuses from now on.
    void close();

    std::vector<LoggedRequest> log() const;
    // The logged requests whose path matches `pattern` (and whose method is `method`, unless "").
    std::vector<LoggedRequest> requests(std::string_view method, std::string_view pattern) const;
    void clear_log();

    // Helpers for handlers.
    static Response json_response(unsigned status, std::string body);
    static Response error_response(unsigned status, std::string_view code, std::string_view message,
                                   std::optional<std::int64_t> current_version = std::nullopt);
    // The signed-in user of a request's bearer token, or none (the caller answers 401).
    std::optional<DoubleUser> bearer_user(const Request& request);

    boost::asio::io_context& io() { return io_; }
    // The change feed's connections (feed.h).
    FeedHub& feed() { return *feed_; }

private:
    struct Session;
    enum class FaultKind { Status, BreakAnswer, LoseAnswer, Flood };
    struct Fault {
        std::string method;
        std::string pattern;
        unsigned left = 0;
        FaultKind kind = FaultKind::Status;
        unsigned status = 0;
        std::string body;
        std::string content_type;
        unsigned pass = 0;   // matching requests still to let through first
        std::uint64_t flood_bytes = 0;
        bool flood_length = false;
    };
    struct Hold {
        std::string method;
        std::string pattern;
        std::shared_ptr<Gate> gate;
    };

    explicit ServerDouble(Options options);
    boost::asio::awaitable<void> accept_loop();
    boost::asio::awaitable<void> serve(std::shared_ptr<Session> session);
    template <typename Stream>
    boost::asio::awaitable<void> serve_on(std::shared_ptr<Session> session, Stream& stream);
    template <typename Stream>
    boost::asio::awaitable<void> write_flood(Stream& stream, const Fault& fault);
    std::optional<Answer> route(RouteCall& call, std::string_view method, std::string_view path);
    void add_fault(Fault fault);
    boost::asio::awaitable<void> wait_at(std::shared_ptr<Gate> gate);
    std::optional<Fault> take_fault(std::string_view method, std::string_view path);
    std::shared_ptr<Gate> take_hold(std::string_view method, std::string_view path);
    void record(const Request& request);

    boost::asio::io_context io_;
    std::optional<boost::asio::ssl::context> tls_;
    std::uint16_t port_ = 0;
    std::thread thread_;
    struct Listener;
    std::unique_ptr<Listener> listener_;

    std::mutex world_mutex_;
    World world_;
    Router router_;

    mutable std::mutex faults_mutex_;
    std::vector<Fault> faults_;
    std::vector<Hold> holds_;
    std::vector<LoggedRequest> log_;
    std::shared_ptr<FeedHub> feed_;
};

// The built-in routes (each file adds its own).
void add_account_routes(ServerDouble& server);
void add_document_routes(ServerDouble& server);
void add_control_routes(ServerDouble& server);
void add_team_routes(ServerDouble& server);
void add_suite_routes(ServerDouble& server);
void add_feed_routes(ServerDouble& server);

}  // namespace quorvane::testing
