// The private-address guard: keeps an executor that runs on a server, where other people choose
// the URLs, from reaching private, loopback, link-local, multicast and other local addresses.
// The desktop application's executor has it off.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "http/redirect_policy.h"
#include "url/url.h"

namespace quorvane::http {

// The refusal itself. The executor reports it as HttpErrorKind::BlockedAddress.
struct BlockedAddress {
    static constexpr std::string_view text = "blocked a private or local network address";
    bool operator==(const BlockedAddress&) const = default;
};

bool is_private(const boost::asio::ip::address_v4& address);
bool is_private(const boost::asio::ip::address_v6& address);
bool is_private(const boost::asio::ip::address& address);

// Which addresses the guard refuses. Always `is_private`, except in tests that must let the
// loopback server through.
using AddressTest = bool (*)(const boost::asio::ip::address&);

// True when the URL's host is an IPv4 or IPv6 literal that `test` refuses. Host names are not
// resolved here; they are checked by PublicOnlyResolver when the executor connects.
bool is_blocked_url(const url::Url& url, AddressTest test = is_private);

// Wraps the policy the executor would otherwise use: a hop to a refused address literal is
// Blocked before the wrapped policy (and so the limit) is asked.
RedirectPolicy refusing_private_hops(RedirectPolicy inner, AddressTest test = is_private);

// The whole answer of a lookup, or BlockedAddress when any one of its addresses is refused:
// one private address blocks the name even when public ones come with it.
std::expected<std::vector<boost::asio::ip::address>, BlockedAddress> screen_answer(
    std::vector<boost::asio::ip::address> answer, AddressTest test = is_private);

struct LookupError {
    std::string message;
};
using ResolveError = std::variant<BlockedAddress, LookupError>;

// Looks names up through the system resolver and lets only public answers through. `resolve`
// blocks; the executor runs it off its network thread and pins the answer for the connection,
// so the client connects only to addresses that passed.
class PublicOnlyResolver {
public:
    explicit PublicOnlyResolver(AddressTest test = is_private) : test_(test) {}

    // Addresses in the order of the answer (port 0). A failed lookup is its LookupError.
    std::expected<std::vector<boost::asio::ip::address>, ResolveError> resolve(const std::string& host) const;

private:
    AddressTest test_;
};

}  // namespace quorvane::http
