// Behaviour that request preparation and the executor rely on, beyond the shared test data.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <string>
#include <string_view>
#include <vector>

#include "url/url.h"

namespace {

using namespace quorvane::url;

// The href, or the error message.
std::string describe(const std::expected<Url, UrlError>& url) { return url ? url->href() : url.error().message; }

TEST(Url, NormalisesWhatUsersType) {
    struct Case {
        std::string_view input;
        std::string_view want;
    };
    constexpr Case cases[] = {
        {"HTTPS://Example.COM", "https://example.com/"},
        {"http://example.com:80/a", "http://example.com/a"},
        {"https://example.com:443", "https://example.com/"},
        {"http://example.com:0080/", "http://example.com/"},
        {"https://example.com:80/", "https://example.com:80/"},
        {"  http://a.test/b\t/c\n  ", "http://a.test/b/c"},
        {"http:\\\\a.test\\b\\c", "http://a.test/b/c"},
        {"http://a.test/a b?x=1 2#f g", "http://a.test/a%20b?x=1%202#f%20g"},
        {"http://a.test/p?q='x'", "http://a.test/p?q=%27x%27"},
        {"http://a.test/./b/../c/%2e%2E/d", "http://a.test/d"},
        {"http://user:p@ss@a.test/", "http://user:p%40ss@a.test/"},
        {"http://:@a.test/", "http://a.test/"},
        {"http://a.test/caf\xC3\xA9", "http://a.test/caf%C3%A9"},
        {"http://b\xC3\xBC" "cher.de/", "http://xn--bcher-kva.de/"},
        {"http://0x7f.1/", "http://127.0.0.1/"},
        {"http://2130706433/", "http://127.0.0.1/"},
        {"http://0177.0.0.01/", "http://127.0.0.1/"},
        {"http://[0:0:0:0:0:0:0:1]:8080/", "http://[::1]:8080/"},
        {"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/"},
        {"localhost:8080/x", "localhost:8080/x"},  // a scheme "localhost": why "http://" is added first
        // Bytes that are not UTF-8 are read as U+FFFD.
        {"http://a.test/\xFF?\xC3", "http://a.test/%EF%BF%BD?%EF%BF%BD"},
    };
    for (auto [input, want] : cases) EXPECT_EQ(describe(parse(input)), want) << input;
}

TEST(Url, FailuresCarryTheirFixedMessages) {
    struct Case {
        std::string_view input;
        UrlErrorKind kind;
        std::string_view message;
    };
    constexpr Case cases[] = {
        {"http://", UrlErrorKind::EmptyHost, "empty host"},
        {"http://   ", UrlErrorKind::EmptyHost, "empty host"},
        {"https://user@/x", UrlErrorKind::EmptyHost, "empty host"},
        {"http://:80/", UrlErrorKind::EmptyHost, "empty host"},
        {"http://\xE2\x80\x8D.example/", UrlErrorKind::InvalidDomain, "invalid international domain name"},
        {"http://xn--a.\xC3\x9F/", UrlErrorKind::InvalidDomain, "invalid international domain name"},
        {"http://%C2%AD/", UrlErrorKind::InvalidDomain, "invalid international domain name"},
        {"http://a.test:65536/", UrlErrorKind::InvalidPort, "invalid port number"},
        {"http://a.test:8o/", UrlErrorKind::InvalidPort, "invalid port number"},
        {"http://a.test:99999999999999999999/", UrlErrorKind::InvalidPort, "invalid port number"},
        {"http://1.2.3.256/", UrlErrorKind::InvalidIpv4, "invalid IPv4 address"},
        {"http://1.2.3.4.5/", UrlErrorKind::InvalidIpv4, "invalid IPv4 address"},
        {"http://a.0x/", UrlErrorKind::InvalidIpv4, "invalid IPv4 address"},
        {"http://[1::2::3]/", UrlErrorKind::InvalidIpv6, "invalid IPv6 address"},
        {"http://[::1/", UrlErrorKind::InvalidIpv6, "invalid IPv6 address"},
        {"http://a b/", UrlErrorKind::InvalidDomainCharacter, "invalid domain character"},
        {"http://a%25b/", UrlErrorKind::InvalidDomainCharacter, "invalid domain character"},
        {"http://a^b/", UrlErrorKind::InvalidDomainCharacter, "invalid domain character"},
        {"sc://a<b/", UrlErrorKind::InvalidDomainCharacter, "invalid domain character"},
        {"example.com/path", UrlErrorKind::RelativeUrlWithoutBase, "relative URL without a base"},
        {"", UrlErrorKind::RelativeUrlWithoutBase, "relative URL without a base"},
        {"//a.test/", UrlErrorKind::RelativeUrlWithoutBase, "relative URL without a base"},
    };
    for (auto [input, kind, message] : cases) {
        auto url = parse(input);
        ASSERT_FALSE(url) << input << " parsed as " << url->href();
        EXPECT_EQ(url.error(), (UrlError{kind, std::string(message)})) << input;
    }
}

TEST(Url, RefusesInputOverFourGigabytes) {
    // Reserved, never touched: the length alone decides.
    const std::size_t size = (std::size_t{1} << 32) + 1;
    void* block = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (block == MAP_FAILED) GTEST_SKIP() << "cannot reserve 4 GiB of address space";
    auto url = parse(std::string_view(static_cast<const char*>(block), size));
    munmap(block, size);
    ASSERT_FALSE(url);
    EXPECT_EQ(url.error().kind, UrlErrorKind::TooLong);
    EXPECT_EQ(url.error().message, "URLs more than 4 GB are not supported");
}

TEST(Url, ResolvesAgainstBase) {
    struct Case {
        std::string_view input;
        std::string_view base;
        std::string_view want;
    };
    constexpr Case cases[] = {
        {"/next?page=2", "https://api.test/v1/items?page=1", "https://api.test/next?page=2"},
        {"next", "https://api.test/v1/items", "https://api.test/v1/next"},
        {"../x", "https://api.test/v1/items/", "https://api.test/v1/x"},
        {"//cdn.test/a", "https://api.test/v1", "https://cdn.test/a"},
        {"?q=1", "https://api.test/p#f", "https://api.test/p?q=1"},
        {"http://other.test", "https://api.test/", "http://other.test/"},
        {"x", "mailto:a@b.test", "relative URL without a base"},
        {"x", "not a url", "relative URL without a base"},
    };
    for (auto [input, base, want] : cases) EXPECT_EQ(describe(parse(input, base)), want) << input << " on " << base;

    auto base = parse("https://api.test/v1/items");
    ASSERT_TRUE(base);
    EXPECT_EQ(describe(parse("a/b", *base)), "https://api.test/v1/a/b");
}

TEST(Url, ShowsComponents) {
    auto url = parse("https://us%20er:pw@B\xC3\xBC" "cher.de:8443/a/b?x=1#top");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->protocol(), "https:");
    EXPECT_EQ(url->username(), "us%20er");
    EXPECT_EQ(url->password(), "pw");
    EXPECT_EQ(url->host(), "xn--bcher-kva.de:8443");
    EXPECT_EQ(url->hostname(), "xn--bcher-kva.de");
    EXPECT_EQ(url->port(), "8443");
    EXPECT_EQ(url->port_number(), 8443);
    EXPECT_EQ(url->pathname(), "/a/b");
    EXPECT_EQ((url->path_segments()), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(url->search(), "?x=1");
    EXPECT_EQ(url->hash(), "#top");
    EXPECT_EQ(url->origin(), "https://xn--bcher-kva.de:8443");
    EXPECT_EQ(url->href(true), "https://us%20er:pw@xn--bcher-kva.de:8443/a/b?x=1");
    EXPECT_TRUE(url->is_special());
    EXPECT_FALSE(url->has_opaque_path());

    auto mail = parse("mailto:someone@example.com?subject=hi");
    ASSERT_TRUE(mail);
    EXPECT_TRUE(mail->has_opaque_path());
    EXPECT_FALSE(mail->host_record());
    EXPECT_EQ(mail->pathname(), "someone@example.com");
    EXPECT_EQ(mail->origin(), "null");
}

// The private-address guard reads the numbers, not the text.
TEST(Url, HostRecordsKeepAddresses) {
    struct Case {
        std::string_view input;
        HostKind kind;
        std::uint32_t ipv4;
        std::array<std::uint16_t, 8> ipv6;
        std::string_view text;
    };
    const Case cases[] = {
        {"http://0x7f.1/", HostKind::Ipv4, 0x7F000001, {}, ""},
        {"http://10.1/", HostKind::Ipv4, 0x0A000001, {}, ""},
        {"http://[::ffff:10.0.0.1]/", HostKind::Ipv6, 0, {0, 0, 0, 0, 0, 0xFFFF, 0x0A00, 0x0001}, ""},
        {"http://[fe80::1%25eth0]/", HostKind::Ipv6, 0, {}, "invalid"},
        {"http://Example.test./", HostKind::Domain, 0, {}, "example.test."},
        {"sc://Opaque%41/", HostKind::Opaque, 0, {}, "Opaque%41"},
        {"sc:///x", HostKind::Empty, 0, {}, ""},
        {"file://localhost/etc", HostKind::Empty, 0, {}, ""},
    };
    for (const auto& c : cases) {
        auto url = parse(c.input);
        if (c.text == "invalid") {
            EXPECT_FALSE(url) << c.input;
            continue;
        }
        ASSERT_TRUE(url && url->host_record()) << c.input;
        const Host& host = *url->host_record();
        EXPECT_EQ(host.kind, c.kind) << c.input;
        EXPECT_EQ(host.ipv4, c.ipv4) << c.input;
        EXPECT_EQ(host.ipv6, c.ipv6) << c.input;
        EXPECT_EQ(host.text, c.text) << c.input;
    }
}

TEST(Url, SerialisesIpv6WithTheLongestZeroRunCompressed) {
    struct Case {
        std::string_view input;
        std::string_view want;
    };
    constexpr Case cases[] = {
        {"[0:0:0:0:0:0:0:0]", "[::]"},
        {"[1:0:0:2:0:0:0:3]", "[1:0:0:2::3]"},
        {"[1:0:0:2:0:0:3:4]", "[1::2:0:0:3:4]"},  // equal runs: the first one
        {"[1:0:2:3:4:5:6:7]", "[1:0:2:3:4:5:6:7]"},  // a single zero stays
        {"[ABCD::0001]", "[abcd::1]"},
        {"[::1.2.3.4]", "[::102:304]"},
    };
    for (auto [input, want] : cases) {
        auto host = parse_host(input);
        ASSERT_TRUE(host) << input;
        EXPECT_EQ(host->serialize(), want) << input;
    }
}

TEST(Url, AppendsQueryPairsInFormEncoding) {
    struct Case {
        std::string_view url;
        std::string_view name;
        std::string_view value;
        std::string_view want;
    };
    constexpr Case cases[] = {
        {"http://a.test/p", "api_key", "s3cret", "http://a.test/p?api_key=s3cret"},
        {"http://a.test/p?", "k", "v", "http://a.test/p?k=v"},
        {"http://a.test/p?x=1#frag", "k", "a b&c", "http://a.test/p?x=1&k=a+b%26c#frag"},
        {"http://a.test/p#frag", "k", "v", "http://a.test/p?k=v#frag"},
        {"http://a.test/p", "{{k}}", "\xE2\x80\xA2=~", "http://a.test/p?%7B%7Bk%7D%7D=%E2%80%A2%3D%7E"},
        {"http://a.test/p", "", "", "http://a.test/p?="},
    };
    for (auto [input, name, value, want] : cases) {
        auto url = parse(input);
        ASSERT_TRUE(url) << input;
        url->append_query_pair(name, value);
        EXPECT_EQ(url->href(), want) << input;
    }
}

TEST(Url, SettersEncodeLikeTheParser) {
    struct Case {
        std::string_view url;
        std::string_view search;
        std::string_view hash;
        std::string_view want;
    };
    constexpr Case cases[] = {
        {"http://a.test/p?old#old", "?a b'#", "#x y", "http://a.test/p?a%20b%27%23#x%20y"},
        {"sc://a.test/p", "a'b", "f`", "sc://a.test/p?a'b#f%60"},
        {"http://a.test/p?old#old", "", "", "http://a.test/p"},
        {"http://a.test/p", "?", "#", "http://a.test/p?#"},
        {"http://a.test/p", "x\t\ny", "", "http://a.test/p?xy"},
    };
    for (auto [input, search, hash, want] : cases) {
        auto url = parse(input);
        ASSERT_TRUE(url) << input;
        url->set_search(search);
        url->set_hash(hash);
        EXPECT_EQ(url->href(), want) << input;
    }

    auto url = parse("http://a.test/p?x");
    ASSERT_TRUE(url);
    url->set_query("already%20encoded");
    EXPECT_EQ(url->href(), "http://a.test/p?already%20encoded");
    url->set_query(std::nullopt);
    EXPECT_EQ(url->href(), "http://a.test/p");
}

TEST(Url, PercentEncodeSetsDifferWhereTheyShould) {
    // One probe string through every set: each set adds to the one it grows from.
    constexpr std::string_view probe = " \"#'<>?^`{}/:;=@[\\]|$%&+,!()~*-._\x01\x7F\xC3\xA9";
    struct Case {
        EncodeSet set;
        std::string_view want;
    };
    constexpr Case cases[] = {
        {EncodeSet::C0Control, " \"#'<>?^`{}/:;=@[\\]|$%&+,!()~*-._%01%7F%C3%A9"},
        {EncodeSet::Fragment, "%20%22#'%3C%3E?^%60{}/:;=@[\\]|$%&+,!()~*-._%01%7F%C3%A9"},
        {EncodeSet::Query, "%20%22%23'%3C%3E?^`{}/:;=@[\\]|$%&+,!()~*-._%01%7F%C3%A9"},
        {EncodeSet::SpecialQuery, "%20%22%23%27%3C%3E?^`{}/:;=@[\\]|$%&+,!()~*-._%01%7F%C3%A9"},
        {EncodeSet::Path, "%20%22%23'%3C%3E%3F%5E%60%7B%7D/:;=@[\\]|$%&+,!()~*-._%01%7F%C3%A9"},
        {EncodeSet::Userinfo,
         "%20%22%23'%3C%3E%3F%5E%60%7B%7D%2F%3A%3B%3D%40%5B%5C%5D%7C$%&+,!()~*-._%01%7F%C3%A9"},
        {EncodeSet::Component,
         "%20%22%23'%3C%3E%3F%5E%60%7B%7D%2F%3A%3B%3D%40%5B%5C%5D%7C%24%25%26%2B%2C!()~*-._%01%7F%C3%A9"},
        {EncodeSet::FormUrlencoded, "%20%22%23%27%3C%3E%3F%5E%60%7B%7D%2F%3A%3B%3D%40%5B%5C%5D%7C%24%25%26%2B%2C%21%28%"
                                    "29%7E*-._%01%7F%C3%A9"},
    };
    for (auto [set, want] : cases) EXPECT_EQ(percent_encode(probe, set), want) << static_cast<int>(set);
}

TEST(Url, PercentDecodesOnlyWholeEscapes) {
    struct Case {
        std::string_view input;
        std::string_view want;
    };
    constexpr Case cases[] = {
        {"a%20b", "a b"}, {"%41%4a%4A", "AJJ"}, {"%", "%"}, {"%4", "%4"}, {"%zz%2", "%zz%2"},
        {"%%41", "%A"},   {"%C3%A9", "\xC3\xA9"}, {"%FF", "\xFF"}, {"+", "+"},
    };
    for (auto [input, want] : cases) EXPECT_EQ(percent_decode(input), want) << input;
}

TEST(Url, FormEncodesBytes) {
    struct Case {
        std::string_view input;
        std::string_view want;
    };
    constexpr Case cases[] = {
        {"AZaz09*-._", "AZaz09*-._"},
        {"a b", "a+b"},
        {"a+b&c=d", "a%2Bb%26c%3Dd"},
        {"~!'()", "%7E%21%27%28%29"},
        {"{{name}}", "%7B%7Bname%7D%7D"},
        {"caf\xC3\xA9", "caf%C3%A9"},
        {std::string_view("\0\xFF", 2), "%00%FF"},
        {"", ""},
    };
    for (auto [input, want] : cases) EXPECT_EQ(form_encode_bytes(input), want) << input;

    const std::vector<FormPair> pairs = {{"name", "Ada Lovelace"}, {"", ""}, {"q", "1+1=2"}};
    EXPECT_EQ(form_encode(pairs), "name=Ada+Lovelace&=&q=1%2B1%3D2");
    EXPECT_EQ(form_encode({}), "");
}

TEST(Url, FormDecodesPairs) {
    struct Case {
        std::string_view input;
        std::vector<FormPair> want;
    };
    const Case cases[] = {
        {"code=abc&nonce=x%20y", {{"code", "abc"}, {"nonce", "x y"}}},
        {"a=1&a=2", {{"a", "1"}, {"a", "2"}}},
        {"&&a=b=c&", {{"a", "b=c"}}},
        {"flag&=v", {{"flag", ""}, {"", "v"}}},
        {"q=1+1%2B1", {{"q", "1 1+1"}}},
        {"bad=%FF%C3&ok=%C3%A9", {{"bad", "\xEF\xBF\xBD\xEF\xBF\xBD"}, {"ok", "\xC3\xA9"}}},
        {"bom=%EF%BB%BFx", {{"bom", "\xEF\xBB\xBFx"}}},
        {"pct=%zz", {{"pct", "%zz"}}},
        {"", {}},
    };
    for (const auto& [input, want] : cases) EXPECT_EQ(form_decode(input), want) << input;
}

}  // namespace
