// URLs as browsers read them (the WHATWG URL Standard): the parser with base resolution, hosts
// (domains through UTS #46, IPv4 in all its number forms, IPv6, opaque hosts), the
// percent-encode sets, the serialiser and its components, and application/x-www-form-urlencoded.
//
// Text goes in and comes out as UTF-8. Invalid UTF-8 in an input is read as U+FFFD, the way a
// browser sees a string with lone surrogates.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane::url {

// Why a text is not a URL. The messages are fixed texts that callers show to users as they are.
enum class UrlErrorKind {
    EmptyHost,                 // "empty host"
    InvalidDomain,             // "invalid international domain name"
    InvalidPort,               // "invalid port number"
    InvalidIpv4,               // "invalid IPv4 address"
    InvalidIpv6,               // "invalid IPv6 address"
    InvalidDomainCharacter,    // "invalid domain character"
    RelativeUrlWithoutBase,    // "relative URL without a base"
    TooLong,                   // "URLs more than 4 GB are not supported"
};

struct UrlError {
    UrlErrorKind kind;
    std::string message;

    bool operator==(const UrlError&) const = default;
};

// The error of `kind` with its fixed message; the only place the texts are built.
UrlError make_error(UrlErrorKind kind);

enum class HostKind { Domain, Ipv4, Ipv6, Opaque, Empty };

// A parsed host. `text` holds the ASCII domain or the percent-encoded opaque host; the address
// fields hold the numbers of the IP forms.
struct Host {
    HostKind kind = HostKind::Empty;
    std::string text;
    std::uint32_t ipv4 = 0;
    std::array<std::uint16_t, 8> ipv6{};

    // "example.com", "127.0.0.1", "[::1]", "" for the empty host.
    std::string serialize() const;

    bool operator==(const Host&) const = default;
};

// Host parsing as URLs do it: `is_opaque` for hosts of non-special schemes.
std::expected<Host, UrlError> parse_host(std::string_view input, bool is_opaque = false);

// Domain to ASCII with the URL parser's settings (not strict): ASCII input is only lower-cased,
// anything else goes through UTS #46 nontransitional processing with the bidi and joiner checks.
std::expected<std::string, UrlError> domain_to_ascii(std::string_view domain);

class Url;

// Parses `input` as an absolute URL, or relative to `base`.
std::expected<Url, UrlError> parse(std::string_view input);
std::expected<Url, UrlError> parse(std::string_view input, const Url& base);
// `base` is parsed first; when it is no URL its error is the answer.
std::expected<Url, UrlError> parse(std::string_view input, std::string_view base);

// A parsed URL: the record of the standard and its serialisations.
class Url {
public:
    // The record. Username, password, path, query and fragment are kept percent-encoded.
    const std::string& scheme() const { return scheme_; }
    bool is_special() const;
    const std::optional<Host>& host_record() const { return host_; }
    // Absent for the scheme's default port and when none was given.
    std::optional<std::uint16_t> port_number() const { return port_; }
    bool has_opaque_path() const { return opaque_path_.has_value(); }
    // The segments of a hierarchical path (empty when the path is opaque).
    const std::vector<std::string>& path_segments() const { return path_; }
    const std::optional<std::string>& query() const { return query_; }
    const std::optional<std::string>& fragment() const { return fragment_; }

    // The serialisation; `exclude_fragment` leaves "#…" off.
    std::string href(bool exclude_fragment = false) const;
    // The components as the URL API shows them.
    std::string protocol() const;   // "https:"
    std::string username() const;
    std::string password() const;
    std::string host() const;       // hostname and ":port" when there is a port
    std::string hostname() const;
    std::string port() const;       // "" when absent
    std::string pathname() const;
    std::string search() const;     // "?q" or "" (also for an empty query)
    std::string hash() const;       // "#f" or "" (also for an empty fragment)
    // "scheme://host[:port]" for http(s), ws(s) and ftp, and for a blob: URL of those;
    // "null" for every other URL (their origins are opaque).
    std::string origin() const;

    // Replaces the query as the `search` setter does: a leading "?" is dropped, tabs and
    // newlines are removed and the rest is percent-encoded; "" removes the query.
    void set_search(std::string_view input);
    // Replaces the query with text that is already encoded; nullopt removes it.
    void set_query(std::optional<std::string> encoded);
    // Appends name=value, each in the application/x-www-form-urlencoded byte serialisation,
    // after "&" when there is a non-empty query and as the whole query otherwise.
    void append_query_pair(std::string_view name, std::string_view value);
    // Replaces the fragment as the `hash` setter does; "" removes it.
    void set_hash(std::string_view input);

    bool operator==(const Url&) const = default;

private:
    friend class UrlParser;

    std::string scheme_;
    std::string username_;
    std::string password_;
    std::optional<Host> host_;
    std::optional<std::uint16_t> port_;
    std::optional<std::string> opaque_path_;
    std::vector<std::string> path_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};

// The percent-encode sets. Fragment and Query each add a few characters to C0Control;
// SpecialQuery adds "'" to Query; Path, Userinfo, Component and FormUrlencoded each grow the
// one before them, starting from Query.
enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo, Component, FormUrlencoded };

// UTF-8 percent-encodes `text` with `set`; every non-ASCII byte is encoded.
std::string percent_encode(std::string_view text, EncodeSet set);
// Percent-decodes to bytes; a "%" without two hex digits after it stays as it is.
std::string percent_decode(std::string_view text);

using FormPair = std::pair<std::string, std::string>;

// The application/x-www-form-urlencoded byte serialisation: ASCII letters, digits and "*-._"
// unchanged, space as "+", every other byte as "%XX" with upper-case hex.
std::string form_encode_bytes(std::string_view bytes);
// name=value pairs in that serialisation, joined by "&".
std::string form_encode(std::span<const FormPair> pairs);
// Reads application/x-www-form-urlencoded text: "&"-separated, split at the first "=", "+" as
// space, percent-decoded, invalid UTF-8 replaced by U+FFFD. Empty pieces are skipped.
std::vector<FormPair> form_decode(std::string_view text);

}  // namespace quorvane::url
