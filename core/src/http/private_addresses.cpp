/*
 * Decides whether an IP address belongs to a private, loopback, link-local, multicast or similar
 * local range, and applies that test in three places: to address literals in URLs, to each
 * redirect hop, and to every address a name lookup returns. `is_blocked_url` checks literal hosts
 * only; `refusing_private_hops` wraps a redirect policy with that check;
 * `PublicOnlyResolver::resolve` runs the system lookup and hands its whole answer to
 * `screen_answer`. Each check takes an AddressTest, so a caller can swap in another predicate.
 */
#include "http/private_addresses.h"

#include <netdb.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include <fmt/format.h>

namespace quorvane::http {

namespace ip = boost::asio::ip;

bool is_private(const ip::address_v4& address) {
    const auto b = address.to_bytes();
    switch (b[0]) {
        case 0:    // this network
        case 10:   // private
        case 127:  // loopback
            return true;
        case 100: return b[1] >= 64 && b[1] <= 127;  // shared address space
        case 169: return b[1] == 254;                // link-local
        case 172: return b[1] >= 16 && b[1] <= 31;   // private
        case 192: return b[1] == 168;                // private
        case 255: return b[1] == 255 && b[2] == 255 && b[3] == 255;  // limited broadcast
        // Every first octet not listed above is refused only when it falls in 224–239.
        default: return b[0] >= 224 && b[0] <= 239;  // multicast
    }
}

bool is_private(const ip::address_v6& address) {
    const auto b = address.to_bytes();
    // An IPv4-mapped address is judged as the IPv4 address it carries, and only so.
    bool mapped = b[10] == 0xff && b[11] == 0xff;
    for (int i = 0; mapped && i < 10; ++i) mapped = b[i] == 0;
    if (mapped) return is_private(ip::address_v4({b[12], b[13], b[14], b[15]}));

    bool zero_prefix = true;
    // Bytes 0–14 all zero with byte 15 at 0 or 1 is the unspecified or loopback address; ::2 and
    // the like go on to the prefix test.
    for (int i = 0; zero_prefix && i < 15; ++i) zero_prefix = b[i] == 0;
    if (zero_prefix && b[15] <= 1) return true;  // :: and ::1

    // The first 16-bit group decides the ranges: fe80::/10 by the top 10 bits, fc00::/7 by the top
    // 7, and ff00::/8 and up.
    const unsigned group = b[0] << 8 | b[1];
    return (group & 0xffc0) == 0xfe80    // link-local
           || (group & 0xfe00) == 0xfc00  // unique local
           || group >= 0xff00;            // multicast
}

bool is_private(const ip::address& address) {
    return address.is_v4() ? is_private(address.to_v4()) : is_private(address.to_v6());
}

bool is_blocked_url(const url::Url& url, AddressTest test) {
    const auto& host = url.host_record();
    // A URL without a host record is not blocked.
    if (!host) return false;
    switch (host->kind) {
        case url::HostKind::Ipv4: return test(ip::address_v4(host->ipv4));
        case url::HostKind::Ipv6: {
            // The host's eight 16-bit groups are split into sixteen bytes, high byte first, as
            // address_v6 expects.
            ip::address_v6::bytes_type bytes;
            for (std::size_t i = 0; i < 8; ++i) {
                bytes[2 * i] = static_cast<unsigned char>(host->ipv6[i] >> 8);
                bytes[2 * i + 1] = static_cast<unsigned char>(host->ipv6[i] & 0xff);
            }
            return test(ip::address_v6(bytes));
        }
        default: return false;
    }
}

RedirectPolicy refusing_private_hops(RedirectPolicy inner, AddressTest test) {
    // The literal test runs before `inner`, so a blocked hop never reaches the wrapped policy's
    // count.
    return [inner = std::move(inner), test](const url::Url& next, std::size_t followed) {
        if (is_blocked_url(next, test)) return RedirectVerdict::Blocked;
        return inner(next, followed);
    };
}

std::expected<std::vector<ip::address>, BlockedAddress> screen_answer(std::vector<ip::address> answer,
                                                                      AddressTest test) {
    // Stops at the first refused address; the addresses that passed are returned unchanged and in
    // order.
    for (const auto& address : answer) {
        if (test(address)) return std::unexpected(BlockedAddress{});
    }
    return answer;
}

std::expected<std::vector<ip::address>, ResolveError> PublicOnlyResolver::resolve(const std::string& host) const {
    addrinfo hints{};
    // Both address families are asked for; the stream socket type keeps one entry per address
    // rather than one per socket type.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0) {
        // For EAI_SYSTEM the reason comes from errno, since gai_strerror gives only a generic text
        // there.
        std::string reason = rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc);
        return std::unexpected(LookupError{fmt::format("failed to look up `{}`: {}", host, reason)});
    }
    // Frees the list on every return below, including the blocked one.
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(found, ::freeaddrinfo);

    std::vector<ip::address> answer;
    // Entries of any family other than IPv4 and IPv6 are skipped; the raw address bytes are copied
    // in network order.
    for (const addrinfo* ai = found; ai; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET) {
            const auto* sin = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
            ip::address_v4::bytes_type bytes;
            std::memcpy(bytes.data(), &sin->sin_addr, 4);
            answer.emplace_back(ip::address_v4(bytes));
        } else if (ai->ai_family == AF_INET6) {
            const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(ai->ai_addr);
            ip::address_v6::bytes_type bytes;
            std::memcpy(bytes.data(), &sin6->sin6_addr, 16);
            answer.emplace_back(ip::address_v6(bytes));
        }
    }
    // The guard runs on the full answer, so one refused address fails the whole lookup.
    auto screened = screen_answer(std::move(answer), test_);
    if (!screened) return std::unexpected(ResolveError{screened.error()});
    return std::move(*screened);
}

}  // namespace quorvane::http
