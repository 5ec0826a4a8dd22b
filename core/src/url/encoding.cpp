// UTF-8 repair, the percent-encode sets and application/x-www-form-urlencoded.
#include <string>

#include "url/detail.h"
#include "url/url.h"

namespace quorvane::url {
namespace detail {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Decodes with replacement. `surrogate_as_one` reads ED A0..BF 80..BF (an encoded surrogate)
// as a single bad code point instead of three bad bytes.
std::string repair_utf8(std::string_view s, bool surrogate_as_one) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    auto cont = [&](std::size_t k) { return k < s.size() && (byte(k) & 0xC0) == 0x80; };
    while (i < s.size()) {
        unsigned char b0 = byte(i);
        if (b0 < 0x80) {
            out += static_cast<char>(b0);
            ++i;
            continue;
        }
        std::size_t need = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            need = 1;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            need = 2;
            if (b0 == 0xE0) lo = 0xA0;
            if (b0 == 0xED) hi = 0x9F;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            need = 3;
            if (b0 == 0xF0) lo = 0x90;
            if (b0 == 0xF4) hi = 0x8F;
        } else {
            out += replacement;
            ++i;
            continue;
        }
        if (surrogate_as_one && b0 == 0xED && cont(i + 1) && byte(i + 1) >= 0xA0 && cont(i + 2)) {
            out += replacement;
            i += 3;
            continue;
        }
        // Take continuation bytes while they fit; a misfit ends the sequence without being
        // consumed, so it is read again as the start of the next one.
        std::size_t k = 1;
        bool ok = true;
        for (; k <= need; ++k) {
            if (i + k >= s.size()) { ok = false; break; }
            unsigned char b = byte(i + k);
            unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
            if (b < l || b > h) { ok = false; break; }
        }
        if (ok) {
            out.append(s.substr(i, need + 1));
            i += need + 1;
        } else {
            out += replacement;
            i += k;
        }
    }
    return out;
}

}  // namespace

std::string to_scalar_values(std::string_view bytes) { return repair_utf8(bytes, true); }

std::string decode_utf8_lossy(std::string_view bytes) { return repair_utf8(bytes, false); }

bool is_ascii(std::string_view bytes) {
    for (char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

void append_percent_encoded(std::string& out, unsigned char byte) {
    static constexpr char hex[] = "0123456789ABCDEF";
    out += '%';
    out += hex[byte >> 4];
    out += hex[byte & 0xF];
}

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
    return true;
}

}  // namespace detail

std::string percent_encode(std::string_view text, EncodeSet set) {
    std::string out;
    out.reserve(text.size());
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
        if (piece.empty()) continue;
        auto eq = piece.find('=');
        std::string_view name = piece.substr(0, eq);
        std::string_view value = eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
        auto decode = [](std::string_view part) {
            std::string plus_as_space(part);
            for (char& c : plus_as_space)
                if (c == '+') c = ' ';
            return detail::decode_utf8_lossy(percent_decode(plus_as_space));
        };
        pairs.emplace_back(decode(name), decode(value));
    }
    return pairs;
}

}  // namespace quorvane::url
