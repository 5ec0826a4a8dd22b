#include <cstdint>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "http/curl_driver.h"
#include "http/curl_handles.h"
#include "server/detail/transport.h"
#include "support/try.h"

namespace quorvane::server::detail {

namespace {

namespace asio = boost::asio;
using http::CurlError;
using Outcome = std::expected<Answered, ExchangeFailure>;

// What one exchange's callbacks write into, and what its request body is read from: it lives in
// the driver's completion until the transfer has ended.
struct Call {
    http::HeaderList headers;
    std::string body_out;
    std::string body_in;
    std::size_t max_answer_bytes = 0;
    bool too_large = false;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    Call& call = *static_cast<Call*>(user);
    const std::size_t bytes = size * count;
    if (bytes > call.max_answer_bytes - call.body_in.size()) {
        call.too_large = true;
        std::string().swap(call.body_in);   // freed now, not when the transfer's owner goes
        return 0;                           // short of `bytes`: libcurl ends the transfer
    }
    call.body_in.append(data, bytes);
    return bytes;
}

std::string_view method_name(Method method) {
    switch (method) {
        case Method::Get: return "GET";
        case Method::Post: return "POST";
        case Method::Put: return "PUT";
        case Method::Delete: return "DELETE";
    }
    return "GET";
}

// Every option is checked: one libcurl refuses (the protocol restriction above all) fails the
// exchange rather than sending without it.
std::expected<http::EasyHandle, CurlError> configure(Exchange& request, Call& call, const ClientOptions& options) {
    http::EasyHandle easy = TRY(http::make_easy());
    CURL* h = easy.get();
    TRY(http::set_option(h, CURLOPT_URL, request.url));
    TRY(http::set_option(h, CURLOPT_PROTOCOLS_STR, "http,https"));
    // A 3xx is an answer like any other: no token or body is replayed to another origin.
    TRY(http::set_option(h, CURLOPT_FOLLOWLOCATION, 0L));
    TRY(http::set_option(h, CURLOPT_NOSIGNAL, 1L));
    TRY(http::set_option(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count())));
    TRY(http::set_option(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout.count())));
    TRY(http::set_option(h, CURLOPT_MAXAGE_CONN, static_cast<long>(options.max_idle.count())));
    // libcurl sends a request again, on a new connection, when a reused connection closes before
    // any byte of the answer: a server that had acted on it would act twice (two workspaces, a
    // PUT refused for its old version). Only a GET may be repeated; every other call gets a
    // connection of its own, so a dropped connection ends it as Unreachable, sent once. The
    // connection still joins the pool afterwards for the GETs that follow.
    if (request.method != Method::Get) TRY(http::set_option(h, CURLOPT_FRESH_CONNECT, 1L));
    if (options.ca_file) TRY(http::set_option(h, CURLOPT_CAINFO, options.ca_file->string()));
    // A length announced past the bound ends the call before its body is read; a body without
    // one (chunked) is stopped by `collect`.
    call.max_answer_bytes = options.max_answer_bytes;
    TRY(http::set_option(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_answer_bytes)));
    TRY(http::set_option(h, CURLOPT_WRITEFUNCTION, &collect));
    TRY(http::set_option(h, CURLOPT_WRITEDATA, static_cast<void*>(&call)));

    for (const auto& header : request.headers) TRY(http::append(call.headers, header.name + ": " + header.value));
    if (request.body) {
        call.body_out = std::move(*request.body);
        TRY(http::append(call.headers, "Content-Type: application/json"));
        // No wait for a "100 Continue" that a server may never send.
        TRY(http::append(call.headers, "Expect:"));
        TRY(http::set_option(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(call.body_out.size())));
        TRY(http::set_option(h, CURLOPT_POSTFIELDS, call.body_out.c_str()));
    } else if (request.method == Method::Post) {
        // No body, so no content type: libcurl would otherwise name a form for the empty body.
        TRY(http::append(call.headers, "Content-Type:"));
        TRY(http::set_option(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0)));
        TRY(http::set_option(h, CURLOPT_POSTFIELDS, ""));
    }
    if (request.method != Method::Get && request.method != Method::Post) {
        TRY(http::set_option(h, CURLOPT_CUSTOMREQUEST, std::string(method_name(request.method))));
    }
    if (call.headers) TRY(http::set_option(h, CURLOPT_HTTPHEADER, call.headers.get()));
    return easy;
}

class CurlTransport final : public Transport {
public:
    CurlTransport(http::CurlDriver driver, ClientOptions options) : driver_(std::move(driver)), options_(options) {}

    asio::awaitable<Outcome> exchange(Exchange request) override {
        co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(Outcome)>(
            [this](auto handler, Exchange request) { start(std::move(request), std::move(handler)); },
            asio::use_awaitable, std::move(request));
    }

private:
    template <typename Handler>
    void start(Exchange request, Handler handler) {
        auto work = asio::make_work_guard(handler);
        auto finish = [handler = std::move(handler), work = std::move(work)](Outcome outcome) mutable {
            auto executor = work.get_executor();
            asio::post(executor, [handler = std::move(handler), work = std::move(work),
                                  outcome = std::move(outcome)]() mutable { std::move(handler)(std::move(outcome)); });
        };

        auto call = std::make_unique<Call>();
        auto easy = configure(request, *call, options_);
        if (!easy) return finish(std::unexpected(ExchangeFailure::Failed));
        driver_.submit(std::move(*easy),
                       [call = std::move(call), finish = std::move(finish)](http::EasyHandle easy,
                                                                            http::CurlDriver::Result result) mutable {
                           if (call->too_large || (result && *result == CURLE_FILESIZE_EXCEEDED)) {
                               return finish(std::unexpected(ExchangeFailure::TooLarge));
                           }
                           if (!result || *result != CURLE_OK) return finish(std::unexpected(ExchangeFailure::Failed));
                           auto status = http::response_code(easy.get());
                           if (!status || *status < 100 || *status > 999) {
                               return finish(std::unexpected(ExchangeFailure::Failed));
                           }
                           finish(Answered{static_cast<std::uint16_t>(*status), std::move(call->body_in)});
                       });
    }

    http::CurlDriver driver_;
    ClientOptions options_;
};

}  // namespace

std::expected<std::unique_ptr<Transport>, std::string> curl_transport(asio::any_io_executor network,
                                                                      const ClientOptions& options) {
    auto driver = http::CurlDriver::create(std::move(network));
    if (!driver) return std::unexpected(std::move(driver.error().message));
    return std::unique_ptr<Transport>(new CurlTransport(std::move(*driver), options));
}

}  // namespace quorvane::server::detail
