// UTF-8: the one decoder, validation, the lossy converter and the encoder. Every module that
// reads or repairs UTF-8 (JSON, URLs, the HTTP wire code, the script bridge) goes through these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvane::text {

inline constexpr char32_t replacement_character = U'\uFFFD';
// U+FFFD as UTF-8.
inline constexpr std::string_view replacement_utf8 = "\xEF\xBF\xBD";

// One decoded sequence. An ill-formed one is its maximal subpart: the lead byte and the
// continuation bytes that still fit, the unit one U+FFFD stands for (Unicode's recommended
// practice and the WHATWG decoder's rule). The byte that broke it starts the next sequence.
struct Utf8Sequence {
    char32_t code_point;  // U+FFFD when ill-formed
    std::size_t length;   // at least 1
    bool valid;
};

// Decodes the sequence that starts at `bytes[at]` (`at` < size). Overlong forms, encoded
// surrogates and code points past U+10FFFF are ill-formed.
inline Utf8Sequence decode_utf8(std::string_view bytes, std::size_t at) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return {lead, 1, true};
    std::size_t need = 0;
    char32_t code_point = 0;
    // The range of the second byte excludes overlong forms, surrogates and values past U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
        code_point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        code_point = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        code_point = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {replacement_character, 1, false};
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (at + k >= bytes.size()) return {replacement_character, k, false};
        const unsigned char next = byte(at + k);
        if (next < low || next > high) return {replacement_character, k, false};
        code_point = (code_point << 6) | (next & 0x3F);
        low = 0x80;
        high = 0xBF;
    }
    return {code_point, need + 1, true};
}

// The length of the longest prefix of `bytes` that is well-formed UTF-8.
std::size_t valid_utf8_prefix(std::string_view bytes);

inline bool valid_utf8(std::string_view bytes) { return valid_utf8_prefix(bytes) == bytes.size(); }

// How an encoded surrogate (ED A0..BF 80..BF) is replaced: as three ill-formed bytes like any
// other, or as the one character it stood for, which is what a lone UTF-16 surrogate turns into
// on its way into UTF-8.
enum class EncodedSurrogate { PerByte, AsOneCharacter };

// `bytes` as well-formed UTF-8: each maximal ill-formed subpart becomes one U+FFFD. A byte order
// mark is kept.
std::string decode_utf8_lossy(std::string_view bytes, EncodedSurrogate surrogate = EncodedSurrogate::PerByte);

// Writes one code point (at most U+10FFFF, no surrogates) as UTF-8 at `out`, which has room for
// four bytes; answers how many it wrote.
inline std::size_t encode_utf8(char32_t cp, char* out) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

// Appends one code point (at most U+10FFFF, no surrogates) as UTF-8.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace quorvane::text
