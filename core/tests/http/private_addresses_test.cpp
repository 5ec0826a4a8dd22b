/*
 * Checks the screen that refuses private and local network addresses. It tests is_private on
 * single IPv4 and IPv6 addresses and is_blocked_url on parsed URLs. It tests refusing_private_hops
 * as a wrapper over a redirect policy, screen_answer on a resolver's address list, and
 * PublicOnlyResolver end to end. Only address literals are judged from a URL; names are left to
 * the resolving step.
 */
#include "http/private_addresses.h"

#include <gtest/gtest.h>

namespace quorvane::http {
namespace {

namespace ip = boost::asio::ip;

TEST(PrivateAddresses, RangesAndTheirEdges) {
    struct Case {
        std::string_view address;
        bool is_private;
    };
    const Case cases[] = {
        {"0.0.0.0", true},           {"0.255.255.255", true},     {"1.0.0.0", false},
        {"10.0.0.1", true},          {"9.255.255.255", false},    {"11.0.0.0", false},
        {"100.63.255.255", false},   {"100.64.0.0", true},        {"100.127.255.255", true},
        {"100.128.0.0", false},      {"127.0.0.1", true},         {"127.255.255.255", true},
        {"169.254.0.1", true},       {"169.253.255.255", false},  {"169.255.0.0", false},
        {"172.15.255.255", false},   {"172.16.0.0", true},        {"172.31.255.255", true},
        {"172.32.0.0", false},       {"192.168.1.1", true},       {"192.169.0.0", false},
        {"192.0.0.1", false},        {"198.18.0.1", false},       {"203.0.113.7", false},
        {"224.0.0.1", true},         {"239.255.255.255", true},   {"240.0.0.1", false},
        {"255.255.255.254", false},  {"255.255.255.255", true},   {"8.8.8.8", false},
        {"::", true},                {"::1", true},               {"::2", false},
        {"::ffff:192.168.1.1", true}, {"::ffff:8.8.8.8", false},  {"::ffff:127.0.0.1", true},
        {"::192.168.1.1", false},    {"::127.0.0.1", false},      {"fe80::1", true},
        {"febf::1", true},           {"fec0::1", false},          {"fc00::1", true},
        {"fdff::1", true},           {"fe00::1", false},          {"ff02::1", true},
        {"ff00::", true},            {"64:ff9b::7f00:1", false},  {"2002:7f00:1::", false},
        {"2001:db8::1", false},      {"2606:4700::1111", false},
    };
    for (auto [text, want] : cases) EXPECT_EQ(is_private(ip::make_address(text)), want) << text;
}

TEST(PrivateAddresses, UrlTestLooksOnlyAtAddressLiterals) {
    struct Case {
        std::string_view url;
        bool blocked;
    };
    const Case cases[] = {
        {"http://127.0.0.1/", true},
        {"http://0x7f.1/", true},          // another notation of 127.0.0.1
        {"http://2130706433:8080/", true},
        {"http://[::1]/", true},
        {"https://[::ffff:10.1.2.3]/", true},
        {"http://[::ffff:8.8.8.8]/", false},
        {"http://8.8.8.8/", false},
        {"http://localhost/", false},      // names are checked when they are resolved
        {"http://10.example/", false},
        {"mailto:someone@10.0.0.1", false},
    };
    for (auto [text, want] : cases) {
        auto parsed = url::parse(text);
        ASSERT_TRUE(parsed) << text;
        EXPECT_EQ(is_blocked_url(*parsed), want) << text;
    }
}

TEST(PrivateAddresses, RedirectHopsToPrivateLiteralsAreRefusedBeforeTheLimit) {
    // The wrapper checks the next hop before asking the inner policy. A private literal is
    // therefore Blocked even at 10 followed hops, where the inner policy alone would say TooMany.
    // Public and named hops get the inner verdict.
    auto policy = refusing_private_hops(follow_limit(10));
    struct Case {
        std::string_view next;
        std::size_t followed;
        RedirectVerdict verdict;
    };
    const Case cases[] = {
        {"http://10.0.0.1/", 0, RedirectVerdict::Blocked},
        {"http://10.0.0.1/", 10, RedirectVerdict::Blocked},
        {"http://example.com/", 0, RedirectVerdict::Follow},
        {"http://example.com/", 9, RedirectVerdict::Follow},
        {"http://example.com/", 10, RedirectVerdict::TooMany},
        {"http://localhost/", 0, RedirectVerdict::Follow},
    };
    for (const auto& c : cases) {
        auto next = url::parse(c.next);
        ASSERT_TRUE(next);
        EXPECT_EQ(policy(*next, c.followed), c.verdict) << c.next << " after " << c.followed;
    }
    // Over follow_none, a public hop passes the inner Stop through unchanged.
    EXPECT_EQ(refusing_private_hops(follow_none())(*url::parse("http://example.com/"), 0), RedirectVerdict::Stop);
}

TEST(PrivateAddresses, OnePrivateAddressBlocksTheWholeAnswer) {
    using Answer = std::vector<ip::address>;
    const Answer public_only{ip::make_address("93.184.216.34"), ip::make_address("2606:2800:220:1::")};
    // An all-public answer comes back unchanged, and an empty answer stays empty and is not an
    // error.
    EXPECT_EQ(screen_answer(public_only), public_only);
    EXPECT_EQ(screen_answer({}), Answer{});
    // A private member in either position fails the whole answer instead of being filtered out.
    for (const Answer& answer : {Answer{ip::make_address("93.184.216.34"), ip::make_address("10.0.0.5")},
                                 Answer{ip::make_address("fd00::1"), ip::make_address("93.184.216.34")}}) {
        EXPECT_FALSE(screen_answer(answer));
    }
}

TEST(PrivateAddresses, ResolverRefusesLocalhost) {
    // The resolver reports the refusal as a BlockedAddress error, whose message is a fixed static
    // text.
    auto answer = PublicOnlyResolver().resolve("localhost");
    ASSERT_FALSE(answer);
    EXPECT_TRUE(std::holds_alternative<BlockedAddress>(answer.error()));
    EXPECT_EQ(BlockedAddress::text, "blocked a private or local network address");
}

}  // namespace
}  // namespace quorvane::http
