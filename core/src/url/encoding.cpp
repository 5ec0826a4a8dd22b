// The percent-encode sets and application/x-www-form-urlencoded.
#include <string>

#include "url/detail.h"
#include "url/url.h"

namespace quorvane::url {
namespace detail {

std::string to_scalar_values(std::string_view bytes) {
    return text::decode_utf8_lossy(bytes, text::EncodedSurrogate::AsOneCharacter);
}

bool is_ascii(std::string_view bytes) {
    for (char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

void append_percent_encoded(std::string& out, unsigned char byte) {
    static constexpr char hex[] = "0123456789ABCDEF";
    out += '%';
    // High nibble, then low nibble: 0x2F gives "%2F".
    out += hex[byte >> 4];
    out += hex[byte & 0xF];
}

// Bytes below 0x20, 0x7F and every byte from 0x80 up are in every set, so non-ASCII always leaves
// as %XX. Path, Userinfo, Component and FormUrlencoded each add characters to the one before.
bool in_encode_set(unsigned char b, EncodeSet set) {
    if (b < 0x20 || b > 0x7E) return true;  // the C0 control set is in every set
    auto in = [b](std::string_view chars) { return chars.find(static_cast<char>(b)) != std::string_view::npos; };
    switch (set) {
        case EncodeSet::C0Control: return false;
        case EncodeSet::Fragment: return in(" \"<>`");
        case EncodeSet::Query: return in(" \"#<>");
        case EncodeSet::SpecialQuery: return in(" \"#<>'");
        case EncodeSet::Path: return in(" \"#<>?^`{}");
        case EncodeSet::Userinfo: return in(" \"#<>?^`{}/:;=@[\\]|");
        case EncodeSet::Component: return in(" \"#<>?^`{}/:;=@[\\]|$%&+,");
        case EncodeSet::FormUrlencoded: return in(" \"#<>?^`{}/:;=@[\\]|$%&+,!'()~");
    }
    // Reached only for a value outside the named enumerators, which is treated as encoded.
    return true;
}

}  // namespace detail

std::string percent_encode(std::string_view text, EncodeSet set) {
    std::string out;
    out.reserve(text.size());
    // Works byte by byte, so "é" (C3 A9) becomes "%C3%A9" in any set.
    for (char c : text) {
        auto b = static_cast<unsigned char>(c);
        if (detail::in_encode_set(b, set)) {
            detail::append_percent_encoded(out, b);
        } else {
            out += c;
        }
    }
    return out;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A '%' without two hex digits after it is copied as is: "%4" and "%zz" stay, while "%41"
        // becomes "A". A single pass, so "%2541" gives "%41". The output may be any bytes.
        if (text[i] == '%' && i + 2 < text.size() && detail::is_ascii_hex_digit(text[i + 1]) &&
            detail::is_ascii_hex_digit(text[i + 2])) {
            out += static_cast<char>(detail::hex_value(text[i + 1]) * 16 + detail::hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string form_encode_bytes(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        auto b = static_cast<unsigned char>(c);
        // Space is tested first because it is also in the FormUrlencoded set and would otherwise
        // become %20. '+' itself becomes %2B, so it is never read back as a space.
        if (c == ' ') {
            out += '+';
        } else if (detail::in_encode_set(b, EncodeSet::FormUrlencoded)) {
            detail::append_percent_encoded(out, b);
        } else {
            out += c;
        }
    }
    return out;
}

std::string form_encode(std::span<const FormPair> pairs) {
    std::string out;
    for (const auto& [name, value] : pairs) {
        // '=' is written even for an empty value. No pairs give an empty string.
        if (!out.empty()) out += '&';
        out += form_encode_bytes(name);
        out += '=';
        out += form_encode_bytes(value);
    }
    return out;
}

std::vector<FormPair> form_decode(std::string_view text) {
    std::vector<FormPair> pairs;
    while (!text.empty()) {
        auto amp = text.find('&');
        std::string_view piece = text.substr(0, amp);
        text = amp == std::string_view::npos ? std::string_view{} : text.substr(amp + 1);
        // Empty pieces from "&&" or a leading or trailing '&' are skipped.
        if (piece.empty()) continue;
        auto eq = piece.find('=');
        std::string_view name = piece.substr(0, eq);
        // Only the first '=' splits: "a=b=c" gives name "a" and value "b=c". A piece without '='
        // gets an empty value.
        std::string_view value = eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
        auto decode = [](std::string_view part) {
            std::string plus_as_space(part);
            // '+' becomes a space before percent-decoding, so "%2B" still yields '+'. Decoded
            // bytes that are not UTF-8 become U+FFFD.
            for (char& c : plus_as_space)
                if (c == '+') c = ' ';
            return detail::decode_utf8_lossy(percent_decode(plus_as_space));
        };
        pairs.emplace_back(decode(name), decode(value));
    }
    return pairs;
}

}  // namespace quorvane::url
