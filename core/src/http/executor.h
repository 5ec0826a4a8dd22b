// The HTTP executor: sends a PreparedRequest over HTTP or HTTPS and records the HttpResponse.
//
// One executor holds two clients that differ only in certificate verification; both share one
// in-memory cookie jar and one pool of kept-alive connections (a connection made without
// verification is never handed to a verifying send). Copies are cheap handles onto the same
// clients, jar and pool.
//
// Sends are asynchronous and never block a caller's thread. Transfers run on one strand of the
// runtime given at creation (the application gives its command runtime, so that a send and its
// completion need no hand-off between threads), or on a thread of the executor's own. Results
// reach the caller through Boost.Asio completion tokens (use_awaitable, use_future, callbacks)
// on the caller's own executor.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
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

    bool operator==(const HttpError&) const = default;
};

using SendResult = std::expected<HttpResponse, HttpError>;

class HttpExecutor;

namespace detail {
class Engine;
using Completion = std::move_only_function<void(SendResult)>;
// `HttpExecutor::create` with another address test, so that tests can let the loopback server
// through the guard and still see every other refusal.
std::expected<HttpExecutor, HttpError> create_with_address_test(const HttpOptions& options, AddressTest test,
                                                                std::optional<boost::asio::any_io_executor> network);
}  // namespace detail

class HttpExecutor {
public:
    // Builds both clients; the only failure is HttpErrorKind::Client. Transfers run on a thread
    // of the executor's own.
    static std::expected<HttpExecutor, HttpError> create(const HttpOptions& options);
    // Transfers run on a strand of `network`, which must outlive the executor and its copies.
    static std::expected<HttpExecutor, HttpError> create(const HttpOptions& options,
                                                         boost::asio::any_io_executor network);

    using Completion = detail::Completion;

    // The callback form of execute_with: `done` runs once per send, on the network strand
    // (possibly the calling thread, even before start returns) or on the calling thread for a
    // failure found before anything is sent. It must not block.
    void start(PreparedRequest request, bool verify, detail::Completion done) const;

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
                self.start_send(std::move(request), verify,
                                [self, handler = std::move(handler), work = std::move(work)](SendResult result) mutable {
                                    auto ex = work.get_executor();
                                    boost::asio::post(ex, [self, handler = std::move(handler), result = std::move(result)]() mutable {
                                        std::move(handler)(std::move(result));
                                        self.settle();
                                    });
                                },
                                true);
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
    HttpExecutor() = default;

    // `settles` says that settle() is called once the caller's handler has run.
    void start_send(PreparedRequest request, bool verify, detail::Completion done, bool settles) const;
    // After a completion handler has run: lets the network side go idle if nothing follows.
    void settle() const;

    friend std::expected<HttpExecutor, HttpError> detail::create_with_address_test(
        const HttpOptions&, AddressTest, std::optional<boost::asio::any_io_executor>);

    std::shared_ptr<detail::Engine> engine_;
    std::optional<std::uint64_t> max_response_bytes_;
    bool block_private_addresses_ = false;
    bool refuse_local_files_ = false;
};

}  // namespace quorvane::http
