#include "http/detail/transfer.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cassert>
#include <cstring>

#include <fmt/format.h>

#include "http/detail/wire.h"
#include "support/try.h"

namespace quorvane::http::detail {

namespace ip = boost::asio::ip;

namespace {

constexpr const char* user_agent = "Quorvane/0.2.12";
constexpr const char* accepted_encodings = "gzip,deflate,br";

bool has_header(const Pairs& headers, std::string_view name) {
    return std::any_of(headers.begin(), headers.end(), [&](const Pair& h) { return iequals(h.first, name); });
}

void remove_headers(Pairs& headers, std::initializer_list<std::string_view> names) {
    std::erase_if(headers, [&](const Pair& h) {
        return std::any_of(names.begin(), names.end(), [&](std::string_view n) { return iequals(h.first, n); });
    });
}

std::string printable(std::string_view text) {
    std::string out;
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) out += fmt::format("\\x{:02x}", byte);
        else out += c;
    }
    return out;
}

bool is_redirect_status(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Whether the current hop is a redirect that will be followed; its body is then not kept.
void decide_hop(Transfer& t) {
    t.hop_body = HopBody::Keep;
    if (!t.client->follow_redirects) return;
    auto status = response_code(t.easy);
    if (!status || !is_redirect_status(*status)) return;
    curl_header* location = nullptr;
    if (curl_easy_header(t.easy, "Location", 0, CURLH_HEADER, -1, &location) != CURLHE_OK) return;
    // A Location that is no URL leaves the 3xx response as the result.
    auto next = url::parse(location->value, t.url);
    if (!next) return;
    t.redirect_target = std::move(*next);
    t.hop_body = HopBody::Discard;
}

size_t on_body(char* data, size_t size, size_t count, void* arg) noexcept {
    auto& t = *static_cast<Transfer*>(arg);
    const size_t length = size * count;
    try {
        if (t.hop_body == HopBody::Undecided) decide_hop(t);
        if (t.hop_body == HopBody::Discard) return length;
        std::size_t kept = length;
        if (t.cap) kept = static_cast<std::size_t>(std::min<std::uint64_t>(length, *t.cap - t.body.size()));
        if (t.allowance) {
            // Returning short fails the transfer; `over_allowance` says why.
            if (!t.allowance->take(kept)) {
                t.over_allowance = true;
                return 0;
            }
            t.allowance_taken += kept;
        }
        t.body.append(data, kept);
        // Returning short stops the transfer; `capped` makes that a success.
        if (kept < length) t.capped = true;
        return kept;
    } catch (...) {
        return 0;  // out of memory: the transfer fails with a write error
    }
}

std::optional<ip::address> address_of(const curl_sockaddr& a) {
    if (a.family == AF_INET) {
        const auto* sin = reinterpret_cast<const sockaddr_in*>(&a.addr);
        ip::address_v4::bytes_type bytes;
        std::memcpy(bytes.data(), &sin->sin_addr, 4);
        return ip::address_v4(bytes);
    }
    if (a.family == AF_INET6) {
        const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(&a.addr);
        ip::address_v6::bytes_type bytes;
        std::memcpy(bytes.data(), &sin6->sin6_addr, 16);
        return ip::address_v6(bytes);
    }
    return std::nullopt;
}

bool is_connect_failure(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_USE_SSL_FAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_PROXY: return true;
        default: return false;
    }
}

// The client's text, then each more precise cause after ": ".
std::string describe(const Transfer& t, CURLcode code) {
    std::string text = curl_easy_strerror(code);
    std::string_view detail = t.error_buffer;
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.remove_suffix(1);
    if (!detail.empty() && detail != text) text += fmt::format(": {}", detail);
    return text + read_failures(t.parts);
}

HttpError classify(const Transfer& t, CURLcode code) {
    if (t.blocked) return HttpError::blocked_address();
    if (code == CURLE_OPERATION_TIMEDOUT) return HttpError::timeout();
    if (code == CURLE_PEER_FAILED_VERIFICATION) return HttpError::certificate(describe(t, code));
    if (is_connect_failure(code)) return HttpError::connect(describe(t, code));
    return HttpError::request(describe(t, code));
}

// One pair per value: lower-case names, in the order of their first appearance, the values of
// one name together in the order received.
Pairs response_headers(CURL* easy) {
    std::vector<std::pair<std::string, std::vector<std::string>>> groups;
    for (curl_header* h = nullptr; (h = curl_easy_nextheader(easy, CURLH_HEADER, -1, h));) {
        std::string name = to_lower_ascii(h->name);
        auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == name; });
        if (group == groups.end()) group = groups.insert(groups.end(), {std::move(name), {}});
        group->second.push_back(lossy_utf8(h->value));
    }
    Pairs out;
    for (auto& [name, values] : groups) {
        for (auto& value : values) out.emplace_back(name, std::move(value));
    }
    return out;
}

// The request of the hop after a redirect with `status` to `target`.
void follow(Transfer& t, long status, url::Url target) {
    bool to_get = (status == 303 && t.method != "HEAD") || ((status == 301 || status == 302) && t.method == "POST");
    if (to_get) {
        t.method = "GET";
        t.body_mode = BodyMode::None;
        t.payload.clear();
        t.content_type.reset();
        t.parts.clear();
        // Headers that describe the body that is no longer sent; a stale Content-Length
        // would make the server wait for bytes that never come.
        remove_headers(t.headers, {"Content-Type", "Content-Length", "Content-Encoding", "Content-Language",
                                   "Content-Location", "Transfer-Encoding"});
    }
    bool same_origin = target.scheme() == t.url.scheme() && target.host_record() == t.url.host_record() &&
                       target.port_number() == t.url.port_number();
    // Credentials meant for one site are not handed to another.
    if (!same_origin) remove_headers(t.headers, {"Authorization", "Cookie", "Proxy-Authorization"});
    t.url = std::move(target);
    ++t.redirects_followed;
}

// Headers in order, repeats kept. "Name;" is how libcurl sends an empty value ("Name:" would
// remove the header), and a bare "Name:" removes one libcurl would add itself.
std::expected<void, CurlError> build_header_list(Transfer& t, BodyMode mode) {
    t.header_list.reset();
    for (const auto& [name, value] : t.headers) {
        bool blank = value.find_first_not_of(" \t") == std::string::npos;
        TRY(append(t.header_list, blank ? name + ";" : name + ": " + value));
    }
    const bool has_content_type = has_header(t.headers, "Content-Type");
    if (!has_header(t.headers, "Accept")) TRY(append(t.header_list, "Accept:"));
    // A server that never answers "100 Continue" would stall large bodies for a second.
    if (!has_header(t.headers, "Expect")) TRY(append(t.header_list, "Expect:"));
    if (has_content_type) return {};
    if (mode == BodyMode::None && t.method == "POST") TRY(append(t.header_list, "Content-Type:"));
    // libcurl would otherwise label the bytes as a URL-encoded form.
    if (mode == BodyMode::Bytes) {
        TRY(append(t.header_list, t.content_type ? "Content-Type: " + *t.content_type : std::string("Content-Type:")));
    }
    return {};
}

std::expected<void, CurlError> configure_body(Transfer& t, CURL* e, BodyMode mode) {
    switch (mode) {
        case BodyMode::None:
            if (t.method == "HEAD") return set_option(e, CURLOPT_NOBODY, 1L);
            if (t.method == "POST") {
                TRY(set_option(e, CURLOPT_POSTFIELDS, ""));
                return set_option(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
            }
            return set_option(e, CURLOPT_HTTPGET, 1L);
        case BodyMode::Bytes:
        case BodyMode::Form:
            TRY(set_option(e, CURLOPT_POSTFIELDS, t.payload.data()));
            return set_option(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.payload.size()));
        case BodyMode::Multipart:
            t.mime = TRY(build_mime(e, t.parts));
            return set_option(e, CURLOPT_MIMEPOST, t.mime.get());
    }
    return {};
}

}  // namespace

Client client_builder(const HttpOptions& options, AddressTest test) {
    Client client;
    client.follow_redirects = options.follow_redirects;
    if (!options.follow_redirects) client.redirects = follow_none();
    else if (options.block_private_addresses) client.redirects = refusing_private_hops(follow_limit(max_redirects), test);
    else client.redirects = follow_limit(max_redirects);
    // Far beyond any sensible limit, and no overflow when added to a time point.
    constexpr std::uint64_t longest = std::uint64_t{1} << 40;
    client.timeout = std::chrono::milliseconds(std::min(options.timeout_ms, longest));
    client.verify_tls = options.verify_tls;
    client.public_only = options.block_private_addresses;
    client.address_test = test;
    return client;
}

std::optional<HttpError> invalid_header(const Transfer& t) {
    for (const auto& [name, value] : t.headers) {
        if (!is_token(name)) return HttpError::request(fmt::format("invalid HTTP header name `{}`", printable(name)));
        if (!is_valid_header_value(value)) return HttpError::request(fmt::format("invalid value for HTTP header `{}`", name));
    }
    return std::nullopt;
}

std::optional<HttpError> unsupported_scheme(const Transfer& t) {
    if (t.url.scheme() == "http" || t.url.scheme() == "https") return std::nullopt;
    return HttpError::request(
        fmt::format("Unsupported protocol: \"{}\" URLs cannot be sent, only http and https", t.url.scheme()));
}

bool needs_lookup(const Transfer& t) {
    const auto& host = t.url.host_record();
    return t.client->public_only && host && host->kind == url::HostKind::Domain;
}

void pin(Transfer& t, const std::vector<ip::address>& answer) {
    std::uint16_t port = t.url.port_number().value_or(t.url.scheme() == "https" ? 443 : 80);
    std::string entry = fmt::format("{}:{}:", t.url.host_record()->text, port);
    for (std::size_t i = 0; i < answer.size(); ++i) {
        if (i > 0) entry += ',';
        entry += answer[i].is_v6() ? fmt::format("[{}]", answer[i].to_string()) : answer[i].to_string();
    }
    t.pinned = std::move(entry);
}

std::expected<void, CurlError> configure(Transfer& t, CURL* e, CURLSH* share, std::chrono::milliseconds remaining) {
    t.easy = e;
    t.body.clear();
    t.capped = false;
    t.blocked = false;
    t.over_allowance = false;
    t.hop_body = HopBody::Undecided;
    t.redirect_target.reset();
    t.error_buffer[0] = '\0';
    t.href = t.url.href(true);

    TRY(set_option(e, CURLOPT_ERRORBUFFER, t.error_buffer));
    TRY(set_option(e, CURLOPT_URL, t.href));
    // Without this, a file: URL would read the local disk.
    TRY(set_option(e, CURLOPT_PROTOCOLS_STR, "http,https"));
    TRY(set_option(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
    // Redirects are followed here, hop by hop, so that the policy sees every next URL.
    TRY(set_option(e, CURLOPT_FOLLOWLOCATION, 0L));
    // The URL is already in its standard form; libcurl must not squash "/../" again.
    TRY(set_option(e, CURLOPT_PATH_AS_IS, 1L));
    TRY(set_option(e, CURLOPT_NOSIGNAL, 1L));
    TRY(set_option(e, CURLOPT_SHARE, share));
    // Switches the cookie engine on; the cookies themselves are the share's.
    TRY(set_option(e, CURLOPT_COOKIEFILE, ""));
    TRY(set_option(e, CURLOPT_USERAGENT, user_agent));
    TRY(set_option(e, CURLOPT_ACCEPT_ENCODING, accepted_encodings));
    TRY(set_option(e, CURLOPT_SSL_VERIFYPEER, t.client->verify_tls ? 1L : 0L));
    TRY(set_option(e, CURLOPT_SSL_VERIFYHOST, t.client->verify_tls ? 2L : 0L));
    TRY(set_option(e, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count())));
    TRY(set_option(e, CURLOPT_WRITEFUNCTION, &on_body));
    TRY(set_option(e, CURLOPT_WRITEDATA, &t));

    t.resolve_list.reset();
    if (t.client->public_only) {
        TRY(set_option(e, CURLOPT_PROXY, ""));
        if (t.pinned) {
            TRY(append(t.resolve_list, *t.pinned));
            TRY(set_option(e, CURLOPT_RESOLVE, t.resolve_list.get()));
        }
    }

    // A HEAD goes out without a body whatever the request holds: libcurl sends none with it,
    // and a HEAD it does not know as its own would wait for a response body that never comes.
    const BodyMode mode = t.method == "HEAD" ? BodyMode::None : t.body_mode;
    t.mime.reset();
    TRY(build_header_list(t, mode));
    TRY(configure_body(t, e, mode));
    // POST stays libcurl's own POST, so that a 301-303 answer turns it into a GET without a
    // body; a bodiless GET and HEAD are libcurl's own too. Every other method, and a GET with
    // a body, is named as given.
    const bool own_method = t.method == "POST" || t.method == "HEAD" || (t.method == "GET" && mode == BodyMode::None);
    if (!own_method) TRY(set_option(e, CURLOPT_CUSTOMREQUEST, t.method));
    return set_option(e, CURLOPT_HTTPHEADER, t.header_list.get());
}

bool may_connect(Transfer& t, const curl_sockaddr& address) {
    if (!t.client->public_only) return true;
    // With the guard on, the last word on every connection: whatever led to an address, a
    // refused one is never connected to.
    if (auto ip_address = address_of(address); ip_address && !t.client->address_test(*ip_address)) return true;
    t.blocked = true;
    return false;
}

HopEnd end_hop(Transfer& t, CURL* easy, CURLcode code) {
    if (t.over_allowance) return HttpError::too_large(t.allowance->max_bytes());
    const bool received = code == CURLE_OK || (code == CURLE_WRITE_ERROR && t.capped);
    if (t.blocked || !received) return classify(t, code);
    auto status = response_code(easy);
    if (!status) return HttpError::request(status.error().message);
    if (t.hop_body == HopBody::Undecided) decide_hop(t);
    if (t.redirect_target) {
        switch (t.client->redirects(*t.redirect_target, t.redirects_followed)) {
            case RedirectVerdict::Blocked: return HttpError::blocked_address();
            case RedirectVerdict::TooMany:
                return HttpError::request(fmt::format(
                    "Number of redirects hit maximum amount: Maximum ({}) redirects followed", max_redirects));
            case RedirectVerdict::Follow: {
                url::Url target = std::move(*t.redirect_target);
                follow(t, *status, std::move(target));
                return FollowRedirect{};
            }
            case RedirectVerdict::Stop: break;
        }
    }
    HttpResponse response;
    response.status = static_cast<std::uint16_t>(std::clamp(*status, 0L, 65535L));
    response.status_text = std::string(reason_phrase(response.status));
    response.headers = response_headers(easy);
    assert(!t.allowance || t.allowance_taken == t.body.size());
    response.body = std::move(t.body);
    response.size_bytes = response.body.size();
    response.time_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t.started).count());
    return response;
}

}  // namespace quorvane::http::detail
