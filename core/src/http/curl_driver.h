// Runs libcurl transfers on an Asio runtime without a thread of its own.
//
// A driver owns one libcurl multi handle (the pool of kept-alive connections) and, on request,
// one share (cookies and TLS sessions common to its transfers). It drives them with
// curl_multi_socket_action from socket readiness and one timer, all on one strand of the
// runtime it is given: every libcurl call on the multi and the share, and every `finished`
// callback, runs on that strand, one at a time, so none of them needs a lock.
//
// Use: configure an easy handle completely (URL, callbacks, CURLOPT_SHARE = share() if wanted),
// then submit it with a callback. The driver adds it to the multi handle and, when the transfer
// has ended, removes it and hands it back with libcurl's result:
//
//   auto driver = CurlDriver::create(runtime);                 // CurlError when libcurl fails
//   driver->submit(std::move(easy), [](EasyHandle easy, CurlDriver::Result result) {
//       // on driver->strand(): *result is the transfer's CURLcode; easy may be reused
//   });
//
// Ownership: copies of a CurlDriver share one driver. The state a transfer's callbacks point to
// (write buffers, header lists, mime parts) belongs to the caller and must live until its
// `finished` has run; keeping it in the `finished` closure does that. Dropping the last copy
// abandons the transfers in flight: their `finished` is destroyed without being called. So does
// the runtime's shutdown (its io_context or thread pool being destroyed), as it does with its
// other pending handlers: a `finished` that owns, through its caller, the driver itself is freed
// then. Every other copy must go before the runtime does (a stopped runtime is fine; a
// destroyed one is not).
#pragma once

#include <expected>
#include <functional>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/strand.hpp>

#include "http/curl_handles.h"

namespace quorvane::http {

namespace detail {
class DriverLoop;
}

class CurlDriver {
public:
    struct Options {
        // Idle connections kept for reuse.
        long max_connections = 32;
        // Connections open at once, idle ones included; transfers beyond wait for one inside
        // libcurl (their time limits run meanwhile). 0: no bound.
        long max_total_connections = 0;
        // A share for the transfers that set CURLOPT_SHARE to share(): cookies (the engine is
        // switched on per handle with CURLOPT_COOKIEFILE "") and TLS sessions.
        bool share_cookies = false;
        bool share_tls_sessions = false;
    };

    using Strand = boost::asio::strand<boost::asio::any_io_executor>;
    // libcurl's code for a transfer that ran (CURLE_OK or its failure), or why it never ran.
    using Result = std::expected<CURLcode, CurlError>;
    using Finished = std::move_only_function<void(EasyHandle easy, Result result)>;
    // Asked on the strand before each connection of the transfer; false refuses the address,
    // and libcurl then fails the transfer (or tries the next address) as for a failed connect.
    using ConnectCheck = std::move_only_function<bool(const curl_sockaddr& address)>;

    static std::expected<CurlDriver, CurlError> create(boost::asio::any_io_executor runtime, Options options);
    static std::expected<CurlDriver, CurlError> create(boost::asio::any_io_executor runtime) {
        return create(std::move(runtime), Options{});
    }

    // Where `finished` runs; post here to touch what a transfer's callbacks touch.
    const Strand& strand() const;
    // The share of Options, or null. Set it on handles only; use it on the strand only.
    CURLSH* share() const;

    // Any thread. The transfer starts on the strand, after the current handler when called from
    // it. The driver sets CURLOPT_OPENSOCKETFUNCTION and CURLOPT_CLOSESOCKETFUNCTION (and their
    // data) on the handle, and clears them before handing it back. `finished` runs exactly
    // once, on the strand, unless the driver is dropped first. Neither callback may throw.
    void submit(EasyHandle easy, Finished finished, ConnectCheck may_connect = {}) const;

private:
    explicit CurlDriver(std::shared_ptr<detail::DriverLoop> loop) : loop_(std::move(loop)) {}
    std::shared_ptr<detail::DriverLoop> loop_;
};

}  // namespace quorvane::http
