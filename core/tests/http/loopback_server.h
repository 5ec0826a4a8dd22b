// A real HTTP/1.1 server on the loopback interface for the executor's tests: plain or TLS with a
// certificate made at start, keep-alive, one thread per connection. It records every request
// as received and answers through a handler; replies are written by hand so that tests control
// header order, repeats, delays and a slow body byte by byte.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "http/records.h"

namespace quorvane::http::testing {

struct ReceivedRequest {
    std::string method;
    std::string target;
    Pairs headers;  // names as the client wrote them, in order
    std::string body;

    // The first value of a header, by name in any case.
    std::optional<std::string> header(std::string_view name) const;
    // Every value of a header, in order.
    std::vector<std::string> header_values(std::string_view name) const;
};

struct Reply {
    unsigned status = 200;
    Pairs headers;  // written in this order; Content-Length is added unless given
    std::string body;
    std::chrono::milliseconds delay{0};      // before anything is written
    std::chrono::milliseconds body_pace{0};  // pause before each byte of the body
};

using Handler = std::function<Reply(const ReceivedRequest&)>;

// A self-signed certificate for "localhost" and 127.0.0.1, made with OpenSSL at run time.
struct TlsIdentity {
    std::string certificate_pem;
    std::string private_key_pem;
    static TlsIdentity self_signed();
};

class LoopbackServer {
public:
    explicit LoopbackServer(Handler handler, std::optional<TlsIdentity> tls = std::nullopt,
                            const std::string& address = "127.0.0.1");
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:port/path" (https with TLS; the address in brackets for IPv6).
    std::string url(std::string_view path = "/") const;
    std::vector<ReceivedRequest> requests() const;
    std::size_t connections() const;
    // Replies written in full.
    std::size_t replies() const;

private:
    struct State;
    std::shared_ptr<State> state_;
    std::uint16_t port_ = 0;
    std::string authority_;
    bool tls_ = false;
    std::thread acceptor_thread_;
};

}  // namespace quorvane::http::testing
