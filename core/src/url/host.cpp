// Hosts: domains through UTS #46, IPv4 in its number forms, IPv6, opaque hosts.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <unicode/uidna.h>

#include "support/try.h"
#include "url/detail.h"
#include "url/url.h"

namespace quorvane::url {

using namespace detail;

UrlError make_error(UrlErrorKind kind) {
    std::string_view text = [kind]() -> std::string_view {
        switch (kind) {
            case UrlErrorKind::EmptyHost: return "empty host";
            case UrlErrorKind::InvalidDomain: return "invalid international domain name";
            case UrlErrorKind::InvalidPort: return "invalid port number";
            case UrlErrorKind::InvalidIpv4: return "invalid IPv4 address";
            case UrlErrorKind::InvalidIpv6: return "invalid IPv6 address";
            case UrlErrorKind::InvalidDomainCharacter: return "invalid domain character";
            case UrlErrorKind::RelativeUrlWithoutBase: return "relative URL without a base";
            case UrlErrorKind::TooLong: return "URLs more than 4 GB are not supported";
        }
        return "invalid URL";
    }();
    return UrlError{kind, std::string(text)};
}

namespace {

std::unexpected<UrlError> fail(UrlErrorKind kind) { return std::unexpected(make_error(kind)); }

bool is_forbidden_host_code_point(char c) {
    return std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17).find(c) != std::string_view::npos;
}

bool is_forbidden_domain_code_point(char c) {
    auto b = static_cast<unsigned char>(c);
    return is_forbidden_host_code_point(c) || b < 0x20 || c == '%' || b == 0x7F;
}

// ---------------------------------------------------------------------------------------------
// Domains

struct IdnaCloser {
    void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// Process-wide: the UTS #46 object is immutable once opened, so one instance serves every
// thread. CheckHyphens, UseSTD3ASCIIRules and VerifyDnsLength are off for URLs; ICU has no
// switch for the first and the last, so their error bits are ignored below instead.
const UIDNA* uts46() {
    static const std::unique_ptr<UIDNA, IdnaCloser> idna = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* opened = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                            UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                        &status);
        return std::unique_ptr<UIDNA, IdnaCloser>(U_SUCCESS(status) ? opened : nullptr);
    }();
    return idna.get();
}

// ICU 72 carries the UTS #46 mapping table of Unicode 15.0. The table's next revision (15.1)
// maps a few characters that 15.0 disallowed and maps ẞ to ß instead of "ss", and browsers
// follow it; those changes are applied here before ICU sees the name. Every target is a
// valid code point, so the step changes nothing once ICU carries the newer table itself.

// Appends what `cp` maps to under the revised table and answers true, or answers false
// when the revision left `cp` alone.
bool append_revised_mapping(std::string& out, char32_t cp) {
    char32_t to = 0;
    if (cp >= 0x10A0 && cp <= 0x10C5) {
        to = cp - 0x10A0 + 0x2D00;  // Georgian capitals to their Nuskhuri small letters
    } else {
        switch (cp) {
            case 0x10C7: to = 0x2D27; break;
            case 0x10CD: to = 0x2D2D; break;
            case 0x1E9E: to = 0x00DF; break;  // capital sharp s
            case 0x04C0: to = 0x04CF; break;  // palochka
            case 0x2132: to = 0x214E; break;  // turned capital F
            case 0x2183: to = 0x2184; break;  // reversed Roman one hundred
            case 0x2F868: to = 0x36FC; break;  // CJK compatibility ideographs
            case 0x2F874: to = 0x5F53; break;
            case 0x2F91F: to = 0x243AB; break;
            case 0x2F95F: to = 0x7AEE; break;
            case 0x2F9BF: to = 0x45D7; break;
            // Default-ignorable code points that 15.0 disallowed are now ignored.
            case 0x115F: case 0x1160: case 0x17B4: case 0x17B5: case 0x180E: case 0x3164: case 0xFFA0:
            case 0x206A: case 0x206B: case 0x206C: case 0x206D: case 0x206E: case 0x206F:
            case 0x1D173: case 0x1D174: case 0x1D175: case 0x1D176: case 0x1D177: case 0x1D178:
            case 0x1D179: case 0x1D17A:
                return true;
            default: return false;
        }
    }
    append_utf8(out, to);
    return true;
}

// `utf8` is well-formed here.
std::string apply_revised_mappings(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        text::Utf8Sequence sequence = text::decode_utf8(utf8, i);
        if (!append_revised_mapping(out, sequence.code_point)) out.append(utf8.substr(i, sequence.length));
        i += sequence.length;
    }
    return out;
}

constexpr std::uint32_t ignored_idna_errors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                              UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                              UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// ---------------------------------------------------------------------------------------------
// IPv4

// One part of an IPv4 address: decimal, "0x…" hex or "0…" octal. Values saturate far above
// 2^32, which is enough for every range check made on them.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
    if (part.empty()) return std::nullopt;
    unsigned radix = 10;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        part.remove_prefix(2);
        radix = 16;
    } else if (part.size() >= 2 && part[0] == '0') {
        part.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    constexpr std::uint64_t cap = std::uint64_t{1} << 40;
    for (char c : part) {
        unsigned digit;
        if (radix == 16 && is_ascii_hex_digit(c)) {
            digit = static_cast<unsigned>(hex_value(c));
        } else if (is_ascii_digit(c) && static_cast<unsigned>(c - '0') < radix) {
            digit = static_cast<unsigned>(c - '0');
        } else {
            return std::nullopt;
        }
        value = std::min(value * radix + digit, cap);
    }
    return value;
}

std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    for (;;) {
        auto dot = s.find('.');
        parts.push_back(s.substr(0, dot));
        if (dot == std::string_view::npos) return parts;
        s.remove_prefix(dot + 1);
    }
}

// Whether the last label (ignoring one trailing dot) is a number, which makes the host an
// IPv4 address that must parse as one.
bool ends_in_number(std::string_view domain) {
    auto parts = split_dots(domain);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    if (!last.empty() && std::all_of(last.begin(), last.end(), is_ascii_digit)) return true;
    return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
    auto parts = split_dots(input);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto n = parse_ipv4_number(part);
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return std::nullopt;
    // The last number fills the bytes the others left: 2^32 alone, 2^8 after three.
    if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    return static_cast<std::uint32_t>(address);
}

// ---------------------------------------------------------------------------------------------
// IPv6

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view in) {
    std::array<std::uint16_t, 8> address{};
    std::size_t piece = 0;
    std::optional<std::size_t> compress;
    std::size_t p = 0;
    auto at = [&](std::size_t k) -> int { return k < in.size() ? static_cast<unsigned char>(in[k]) : -1; };

    if (at(p) == ':') {
        if (at(p + 1) != ':') return std::nullopt;
        p += 2;
        compress = ++piece;
    }
    while (at(p) != -1) {
        if (piece == 8) return std::nullopt;
        if (at(p) == ':') {
            if (compress) return std::nullopt;
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        while (length < 4 && at(p) != -1 && is_ascii_hex_digit(static_cast<char>(at(p)))) {
            value = value * 16 + static_cast<unsigned>(hex_value(static_cast<char>(at(p))));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            // An embedded IPv4 address fills the last two pieces.
            if (length == 0) return std::nullopt;
            p -= length;
            if (piece > 6) return std::nullopt;
            int numbers_seen = 0;
            while (at(p) != -1) {
                std::optional<unsigned> part;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4) {
                        ++p;
                    } else {
                        return std::nullopt;
                    }
                }
                if (at(p) == -1 || !is_ascii_digit(static_cast<char>(at(p)))) return std::nullopt;
                while (at(p) != -1 && is_ascii_digit(static_cast<char>(at(p)))) {
                    unsigned digit = static_cast<unsigned>(at(p) - '0');
                    if (!part) {
                        part = digit;
                    } else if (*part == 0) {
                        return std::nullopt;  // no leading zeros
                    } else {
                        part = *part * 10 + digit;
                    }
                    if (*part > 255) return std::nullopt;
                    ++p;
                }
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *part);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        }
        if (at(p) == ':') {
            ++p;
            if (at(p) == -1) return std::nullopt;
        } else if (at(p) != -1) {
            return std::nullopt;
        }
        address[piece] = static_cast<std::uint16_t>(value);
        ++piece;
    }
    if (compress) {
        std::size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }
    return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
    // The first longest run of two or more zero pieces becomes "::".
    std::optional<std::size_t> compress;
    std::size_t best = 1;
    for (std::size_t i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > best) {
            best = j - i;
            compress = i;
        }
        i = j;
    }
    std::string out = "[";
    bool ignore_zero = false;
    for (std::size_t i = 0; i < 8; ++i) {
        if (ignore_zero && address[i] == 0) continue;
        ignore_zero = false;
        if (compress == i) {
            out += i == 0 ? "::" : ":";
            ignore_zero = true;
            continue;
        }
        out += fmt::format("{:x}", address[i]);
        if (i != 7) out += ':';
    }
    out += ']';
    return out;
}

}  // namespace

std::expected<std::string, UrlError> domain_to_ascii(std::string_view domain) {
    std::string result;
    if (is_ascii(domain)) {
        // An all-ASCII name is only lower-cased, the way browsers take it: its "xn--" labels
        // are not decoded or checked, so "xn--a" (broken Punycode) stays as typed. Only a name
        // with non-ASCII in it gets the full processing, and then every label is checked.
        result.reserve(domain.size());
        for (char c : domain) result += ascii_lower(c);
    } else {
        const UIDNA* idna = uts46();
        if (!idna) return fail(UrlErrorKind::InvalidDomain);
        std::string input = apply_revised_mappings(decode_utf8_lossy(domain));
        result.resize(input.size() * 4 + 64);
        for (int attempt = 0; attempt < 2; ++attempt) {
            UErrorCode status = U_ZERO_ERROR;
            UIDNAInfo info = UIDNA_INFO_INITIALIZER;
            int32_t length = uidna_nameToASCII_UTF8(idna, input.data(), static_cast<int32_t>(input.size()),
                                                    result.data(), static_cast<int32_t>(result.size()), &info,
                                                    &status);
            if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
                result.resize(static_cast<std::size_t>(length));
                continue;
            }
            if (U_FAILURE(status) || (info.errors & ~ignored_idna_errors) != 0)
                return fail(UrlErrorKind::InvalidDomain);
            result.resize(static_cast<std::size_t>(length));
            break;
        }
    }
    if (result.empty()) return fail(UrlErrorKind::InvalidDomain);
    return result;
}

std::string Host::serialize() const {
    switch (kind) {
        case HostKind::Domain:
        case HostKind::Opaque: return text;
        case HostKind::Empty: return {};
        case HostKind::Ipv4:
            return fmt::format("{}.{}.{}.{}", ipv4 >> 24, (ipv4 >> 16) & 0xFF, (ipv4 >> 8) & 0xFF, ipv4 & 0xFF);
        case HostKind::Ipv6: return serialize_ipv6(ipv6);
    }
    return {};
}

std::expected<Host, UrlError> parse_host(std::string_view input, bool is_opaque) {
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']') return fail(UrlErrorKind::InvalidIpv6);
        auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) return fail(UrlErrorKind::InvalidIpv6);
        return Host{.kind = HostKind::Ipv6, .ipv6 = *address};
    }
    if (is_opaque) {
        for (char c : input)
            if (is_forbidden_host_code_point(c)) return fail(UrlErrorKind::InvalidDomainCharacter);
        std::string text = percent_encode(input, EncodeSet::C0Control);
        if (text.empty()) return Host{};
        return Host{.kind = HostKind::Opaque, .text = std::move(text)};
    }
    if (input.empty()) return fail(UrlErrorKind::EmptyHost);
    std::string ascii = TRY(domain_to_ascii(decode_utf8_lossy(percent_decode(input))));
    for (char c : ascii)
        if (is_forbidden_domain_code_point(c)) return fail(UrlErrorKind::InvalidDomainCharacter);
    if (ends_in_number(ascii)) {
        auto address = parse_ipv4(ascii);
        if (!address) return fail(UrlErrorKind::InvalidIpv4);
        return Host{.kind = HostKind::Ipv4, .ipv4 = *address};
    }
    return Host{.kind = HostKind::Domain, .text = std::move(ascii)};
}

}  // namespace quorvane::url
