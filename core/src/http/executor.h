// The HTTP executor: sends a PreparedRequest over HTTP or HTTPS and records the HttpResponse.
//
// One executor holds two clients that differ only in certificate verification; both share one
// in-memory cookie jar and one pool of kept-alive connections (a connection made without
// verification is never handed to a verifying send). Copies are cheap handles onto the same
// clients, jar and pool.
//
// How it runs. Each executor has a network thread of its own, running one Asio strand on which
// a CurlDriver (http/curl_driver.h) drives every transfer, and a small pool of threads for the
// blocking work of a send: opening the files of a form-data body and, with the private-address
// guard on, looking host names up. That work posts its result back to the strand, so every step
// after the first checks, and every completion, runs on the network thread. The caller's thread
// only checks the method and the URL and hands the send over; it never blocks. Scripts' sends
// (start_for_script) take a bounded share of the connections and wait for it in turn on the
// strand; the executor holds at most max_open_connections connections in all.
//
// Who owns what. The executor's copies share the network thread, the pool and the driver (with
// the connections and the cookie jar); a send in flight keeps them alive too, so dropping the
// last copy never cuts a send short. Results reach the caller through a Boost.Asio completion
// token (use_awaitable, use_future, a callback) on the caller's own executor.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include "http/private_addresses.h"
#include "http/records.h"

namespace quorvane::http {

// The defaults are the application's own set-up.
struct HttpOptions {
    // Bytes of a response body that are kept; the rest is not read. Absent: no cap.
    std::optional<std::uint64_t> max_response_bytes;
    // Total time of one send, redirects and body included.
    std::uint64_t timeout_ms = 30'000;
    // Follow up to 10 redirects, or hand 3xx responses back as they are.
    bool follow_redirects = true;
    // Verify certificates in the main client (the other client never does).
    bool verify_tls = true;
    // For running on a server: refuse private and local network addresses, use no proxy.
    bool block_private_addresses = false;
    // For running on a server: refuse form-data file fields.
    bool refuse_local_files = false;
};

enum class HttpErrorKind {
    Client,
    InvalidMethod,
    InvalidUrl,
    Timeout,
    Connect,
    Certificate,
    Request,
    BlockedAddress,
    LocalFile,
    File,
    // A script's response that does not fit in what its sends may hold (ScriptAllowance).
    TooLarge,
};

// A failed send (or a failed build of the clients). `message` is what users see.
struct HttpError {
    HttpErrorKind kind;
    std::string message;

    static HttpError client(std::string_view description);
    static HttpError invalid_method(std::string_view method);
    static HttpError invalid_url(std::string_view url, std::string_view reason);
    static HttpError timeout();
    static HttpError connect(std::string_view description);
    static HttpError certificate(std::string_view description);
    static HttpError request(std::string_view description);
    static HttpError blocked_address();
    static HttpError local_file(std::string_view key);
    static HttpError file(std::string_view key, std::string_view src, std::string_view reason);
    static HttpError too_large(std::uint64_t limit);

    bool operator==(const HttpError&) const = default;
};

using SendResult = std::expected<HttpResponse, HttpError>;

// What the requests of one script run may take of an executor, shared by those sends and the
// code that runs the script, on any thread.
//
// Bytes: the response bodies the sends are reading, and whatever the caller still holds of the
// answers, count against one limit together (the script's memory limit). A send whose body would
// go past it fails with HttpErrorKind::TooLarge, and what it had read is dropped. The body of a
// response that is delivered stays counted until the caller gives its size back.
//
// Connections: the sends of all scripts together use at most `script_connections` of the
// executor's connections at once and wait for one in turn, so that scripts can neither hold up
// the user's own requests nor use up the application's descriptors.
//
// Files: a script's request never sends a local file.
class ScriptAllowance {
public:
    // 0: no limit on the bytes.
    explicit ScriptAllowance(std::uint64_t max_bytes) : max_bytes_(max_bytes) {}

    std::uint64_t max_bytes() const { return max_bytes_; }

    // Counts `bytes` in when they fit; otherwise (or once closed) counts nothing and says false.
    bool take(std::uint64_t bytes);
    void give_back(std::uint64_t bytes);

    // The script has ended: its sends still waiting for a connection end without going out, and
    // no more bytes fit, so the bodies of those in flight are not read any further.
    void close() { closed_.store(true, std::memory_order_release); }
    bool closed() const { return closed_.load(std::memory_order_acquire); }

private:
    const std::uint64_t max_bytes_;
    std::atomic<std::uint64_t> held_{0};
    std::atomic<bool> closed_{false};
};

// Connections that the sends of scripts may hold at once, all scripts together.
inline constexpr std::size_t script_connections = 32;
// Connections of one executor at most; what scripts leave of them is the user's.
inline constexpr long max_open_connections = 256;

class HttpExecutor;

namespace detail {
class ExecutorState;
using Completion = std::move_only_function<void(SendResult)>;
// `HttpExecutor::create` with another address test, so that tests can let the loopback server
// through the guard and still see every other refusal.
std::expected<HttpExecutor, HttpError> create_with_address_test(const HttpOptions& options, AddressTest test);
}  // namespace detail

class HttpExecutor {
public:
    // Builds both clients and starts the network thread and the pool; the only failure is
    // HttpErrorKind::Client.
    static std::expected<HttpExecutor, HttpError> create(const HttpOptions& options);

    using Completion = detail::Completion;

    // The callback form of execute_with: `done` runs once per send, on the executor's network
    // thread, never inside start. It must not block or throw.
    void start(PreparedRequest request, bool verify, Completion done) const;

    // A script's request: start(request, true, done) within what `allowance` grants (see
    // ScriptAllowance). When `done` is given a response, its body stays counted in `allowance`
    // until the caller gives back its size.
    void start_for_script(PreparedRequest request, std::shared_ptr<ScriptAllowance> allowance, Completion done) const;

    // Sends through the verifying client when `verify` is true, else through the one that
    // accepts any certificate. A 4xx or 5xx status is a response, not an error. An asynchronous
    // operation with the signature void(SendResult):
    //   SendResult r = co_await executor.execute_with(std::move(request), verify, asio::use_awaitable);
    // The handler runs on its associated executor (a plain callback's: the system executor),
    // which must stay usable until then; the time limit bounds the wait.
    template <typename CompletionToken>
    auto execute_with(PreparedRequest request, bool verify, CompletionToken&& token) const {
        return boost::asio::async_initiate<CompletionToken, void(SendResult)>(
            [self = *this](auto handler, PreparedRequest request, bool verify) {
                auto work = boost::asio::make_work_guard(handler);
                self.start(std::move(request), verify,
                           [handler = std::move(handler), work = std::move(work)](SendResult result) mutable {
                               auto ex = work.get_executor();
                               boost::asio::post(ex, [handler = std::move(handler), result = std::move(result)]() mutable {
                                   std::move(handler)(std::move(result));
                               });
                           });
            },
            token, std::move(request), verify);
    }

    // execute_with(request, true): certificates are verified as the options say. Scripts'
    // requests go this way whatever TLS choice their request or environment makes.
    template <typename CompletionToken>
    auto execute(PreparedRequest request, CompletionToken&& token) const {
        return execute_with(std::move(request), true, std::forward<CompletionToken>(token));
    }

private:
    explicit HttpExecutor(std::shared_ptr<detail::ExecutorState> state) : state_(std::move(state)) {}

    friend std::expected<HttpExecutor, HttpError> detail::create_with_address_test(const HttpOptions&, AddressTest);

    std::shared_ptr<detail::ExecutorState> state_;
};

}  // namespace quorvane::http
