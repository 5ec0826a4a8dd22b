// The URL parser, host parsing and domain to ASCII, the percent-encode sets and form encoding.
// An input holding a line feed is "input LF base": the parser drops line feeds from URLs anyway.
#include <array>

#include "fuzz.h"
#include "json/json.h"
#include "url/url.h"

namespace quorvane::fuzz {

namespace {

// Serialising and parsing again gives the same record and the same text.
void check_serialisation(const url::Url& u) {
    std::string href = u.href();
    auto again = url::parse(href);
    if (!again) fail("a serialised URL does not parse", href + " / " + again.error().message);
    if (again->href() != href) fail("serialising is not idempotent", href + " / " + again->href());
    expect(*again == u, "a serialised URL parses to another record", href);

    std::string without = u.href(true);
    expect(href.starts_with(without), "href without the fragment is no prefix of href", href);
    if (u.fragment()) expect(href == without + "#" + *u.fragment(), "href does not end with the fragment", href);
    else expect(href == without, "href without a fragment changed", href);

    // The setters take what the getters give back.
    if (u.query() && !u.query()->empty()) {
        url::Url copy = u;
        copy.set_search(u.search());
        expect(copy == u, "setting the search it had changed the URL", href + " / " + copy.href());
    }
    if (u.fragment() && !u.fragment()->empty()) {
        url::Url copy = u;
        copy.set_hash(u.hash());
        expect(copy == u, "setting the hash it had changed the URL", href + " / " + copy.href());
    }

    // The host's text parses back to the same host.
    if (u.host_record() && u.host_record()->kind != url::HostKind::Empty) {
        auto host = url::parse_host(u.hostname(), !u.is_special());
        if (!host) fail("a URL's hostname does not parse as a host", u.hostname() + " / " + host.error().message);
        expect(*host == *u.host_record(), "a URL's hostname parses to another host", href);
    }
}

}  // namespace

std::vector<std::string> seeds() {
    std::vector<std::string> out;
    for (std::string_view text : {
             "https://user:p%40ss@shop.example:8443/a/./b/../c%2Fd?q=caf\u00e9&x=1#frag ment",
             "http://[::ffff:192.168.0.1]/",
             "http://0x7f.1/",
             "HTTP://B\u00fccher.example/\u2603?\u00df",
             "file:///C:/dir/file.txt",
             "mailto:someone@example.com?subject=hi",
             "blob:https://example.com/0190c2b4",
             "web+demo:/.//not-a-host/",
             "non-spec://h:1/p?q#f",
             "data:text/plain,hello%20world",
         }) {
        auto u = url::parse(text);
        if (u) out.push_back(u->href());
    }
    auto base = url::parse("https://example.com/dir/page?x#y");
    if (base) {
        for (std::string_view relative : {"../up?z", "//other.example/", "?only", "#only", "/abs"})
            out.push_back(std::string(relative) + "\n" + base->href());
    }
    std::array<url::FormPair, 3> pairs = {url::FormPair{"a b", "c&d"}, {"\u00e9", "="}, {"", ""}};
    out.push_back(url::form_encode(pairs));
    return out;
}

void test_one(std::string_view input) {
    std::string_view text = input;
    std::optional<url::Url> base;
    if (auto newline = input.find('\n'); newline != std::string_view::npos) {
        text = input.substr(0, newline);
        auto parsed_base = url::parse(input.substr(newline + 1));
        if (parsed_base) base = std::move(*parsed_base);
    }
    auto u = base ? url::parse(text, *base) : url::parse(text);
    if (u) check_serialisation(*u);

    if (auto ascii = url::domain_to_ascii(text)) {
        auto twice = url::domain_to_ascii(*ascii);
        if (!twice || *twice != *ascii)
            fail("domain to ASCII is not idempotent", *ascii + " / " + (twice ? *twice : twice.error().message));
    }

    // Percent-encoding loses nothing, whatever the set ("%" itself is left alone by most sets,
    // so text holding one decodes to something else).
    if (json::valid_utf8(text) && text.find('%') == std::string_view::npos) {
        for (auto set : {url::EncodeSet::C0Control, url::EncodeSet::Fragment, url::EncodeSet::Query,
                         url::EncodeSet::SpecialQuery, url::EncodeSet::Path, url::EncodeSet::Userinfo,
                         url::EncodeSet::Component, url::EncodeSet::FormUrlencoded}) {
            std::string encoded = url::percent_encode(text, set);
            expect(url::percent_decode(encoded) == text, "percent-decoding does not undo percent-encoding", encoded);
        }
    }

    // Form encoding and decoding are inverse on what decoding gives.
    std::vector<url::FormPair> pairs = url::form_decode(input);
    std::string encoded = url::form_encode(pairs);
    expect(url::form_decode(encoded) == pairs, "form pairs do not survive encoding", encoded);
}

}  // namespace quorvane::fuzz
