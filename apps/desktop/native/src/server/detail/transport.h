// The HTTP side of the API client: one exchange at a time per call, many calls at once, over
// libcurl driven on the application's runtime. One transport per client, so that the client's
// calls share a pool of kept-alive connections.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "server/client.h"

namespace quorvane::server::detail {

struct Exchange {
    Method method = Method::Get;
    std::string url;
    // Sent as given. A value marked secret never appears in any diagnostic output.
    struct Header {
        std::string name;
        std::string value;
        bool secret = false;
    };
    std::vector<Header> headers;
    std::optional<std::string> body;   // sent with "Content-Type: application/json"
};

struct Answered {
    std::uint16_t status = 0;
    std::string body;
};

// The one text of every failed exchange: it names no URL, host, port or cause, so a refused
// connection, a failed look-up and a timeout read alike.
inline constexpr std::string_view transport_failure_text = "error sending request";
// Why an exchange gave no answer: it failed (Unreachable), or its body went past the bound
// (Decode, as a body that cannot be read).
enum class ExchangeFailure { Failed, TooLarge };

// The one text of every answer body that could not be read as what was asked for.
inline constexpr std::string_view decode_failure_text = "error decoding response body";

class Transport {
public:
    virtual ~Transport() = default;
    // Any status is an answer; a failed exchange (name look-up, connection, TLS, a time limit,
    // an unusable URL) is Failed, a body longer than the bound TooLarge. An exchange is sent
    // once: it is never repeated behind the caller's back.
    virtual boost::asio::awaitable<std::expected<Answered, ExchangeFailure>> exchange(Exchange request) = 0;
};

// The libcurl transport: connection limit, total limit, idle limit, answer bound and trusted
// authorities from `options`, no redirects followed, http and https only. The error is the reason it could not be built.
std::expected<std::unique_ptr<Transport>, std::string> curl_transport(boost::asio::any_io_executor network,
                                                                      const ClientOptions& options);

}  // namespace quorvane::server::detail
