// One send's state from the first hop to the response: the request as the current hop sends it
// (a redirect may change method, body and headers), what the hop has received, and how the hop
// ends. Touched by one thread at a time: the caller's, then a blocking-pool thread while files
// are opened or a name is looked up, otherwise the network strand.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "http/curl_handles.h"
#include "http/detail/form_files.h"
#include "http/executor.h"
#include "http/private_addresses.h"
#include "http/records.h"
#include "http/redirect_policy.h"
#include "url/url.h"

namespace quorvane::http::detail {

using Clock = std::chrono::steady_clock;

inline constexpr std::size_t max_redirects = 10;

// What the options make of one client; the two clients of an executor differ in `verify_tls`.
struct Client {
    bool verify_tls = true;
    bool follow_redirects = true;
    RedirectPolicy redirects;
    std::chrono::milliseconds timeout{0};
    // No proxy, names through PublicOnlyResolver, and a refusal of private addresses at connect.
    bool public_only = false;
    AddressTest address_test = is_private;
};

Client client_builder(const HttpOptions& options, AddressTest test);

enum class BodyMode { None, Bytes, Form, Multipart };
// Whether the hop's body is the response's (Keep) or belongs to a redirect being followed.
enum class HopBody { Undecided, Keep, Discard };

struct Transfer {
    const Client* client = nullptr;
    std::optional<std::uint64_t> cap;
    // A script's send: the body's bytes are taken from here as they arrive.
    ScriptAllowance* allowance = nullptr;
    std::uint64_t allowance_taken = 0;

    // The request as the current hop sends it.
    std::string method;
    url::Url url;
    Pairs headers;
    BodyMode body_mode = BodyMode::None;
    std::string payload;  // the bytes, or the URL-encoded form
    std::optional<std::string> content_type;
    std::vector<MultipartField> fields;  // until the parts are opened
    std::vector<FormPart> parts;

    Clock::time_point started;
    Clock::time_point deadline;
    std::size_t redirects_followed = 0;
    // The checked answer for the current hop's host, as a CURLOPT_RESOLVE entry.
    std::optional<std::string> pinned;

    // State of the current hop; configure() resets it.
    CURL* easy = nullptr;
    std::string href;
    HeaderList header_list;
    HeaderList resolve_list;
    MimeHandle mime;
    std::string body;
    bool capped = false;
    bool blocked = false;
    // The body did not fit in the allowance.
    bool over_allowance = false;
    HopBody hop_body = HopBody::Undecided;
    std::optional<url::Url> redirect_target;
    char error_buffer[CURL_ERROR_SIZE] = {};
};

// A header that cannot go on the wire: Request, before anything is sent.
std::optional<HttpError> invalid_header(const Transfer& t);

// Only http and https go out; libcurl would read "mailto:a@b" as the host "b" over http.
std::optional<HttpError> unsupported_scheme(const Transfer& t);

// Whether the current hop's host must be looked up (and its answer checked) before connecting.
bool needs_lookup(const Transfer& t);
// Pins a checked answer for the current hop's host.
void pin(Transfer& t, const std::vector<boost::asio::ip::address>& answer);

// Sets every option of the hop on `easy` (fresh or reset), `share` holding the cookies.
std::expected<void, CurlError> configure(Transfer& t, CURL* easy, CURLSH* share, std::chrono::milliseconds remaining);

// The guard's last word on each connection: false refuses the address and marks the hop blocked.
bool may_connect(Transfer& t, const curl_sockaddr& address);

// How a hop ended: the response, a failure, or a redirect to follow (the transfer is already
// set up for the next hop).
struct FollowRedirect {};
using HopEnd = std::variant<HttpResponse, HttpError, FollowRedirect>;

HopEnd end_hop(Transfer& t, CURL* easy, CURLcode code);

}  // namespace quorvane::http::detail
