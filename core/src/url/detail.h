// Internals shared by the URL module's .cpp files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "text/utf8.h"
#include "url/url.h"

namespace quorvane::url::detail {

inline bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_alphanumeric(char c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
inline bool is_ascii_hex_digit(char c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
inline int hex_value(char c) {
    if (is_ascii_digit(c)) return c - '0';
    return ascii_lower(c) - 'a' + 10;
}

// Re-encodes `bytes` as well-formed UTF-8: each maximal ill-formed subsequence becomes one
// U+FFFD (the WHATWG decoder's rule), except that a surrogate encoded in three bytes counts as
// one code point, since that is what a lone UTF-16 surrogate turns into on the way in.
std::string to_scalar_values(std::string_view bytes);

// UTF-8 decode with replacement (no BOM handling): the WHATWG decoder's rule alone.
using text::decode_utf8_lossy;

// Whether `bytes` is ASCII only.
bool is_ascii(std::string_view bytes);

// Appends the UTF-8 form of a scalar value.
using text::append_utf8;

// Appends "%XX" with upper-case hex.
void append_percent_encoded(std::string& out, unsigned char byte);

// Whether `byte` is in `set` (bytes 0x80 and above are in every set).
bool in_encode_set(unsigned char byte, EncodeSet set);

}  // namespace quorvane::url::detail
