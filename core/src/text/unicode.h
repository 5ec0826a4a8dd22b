// Unicode helpers that must not depend on the C locale.
#pragma once

#include <string>
#include <string_view>

namespace quorvane::text {

// `s` without leading and trailing characters of the Unicode White_Space property
// (U+0085, U+00A0, U+3000 and the like included), decoded as UTF-8.
std::string_view trim_white_space(std::string_view s);

// Full, locale-independent upper-casing: "straße" becomes "STRASSE", "i" never becomes "İ".
std::string to_upper(std::string_view s);

// Appends one code point (at most U+10FFFF, no surrogates) as UTF-8.
void append_utf8(std::string& out, char32_t code_point);

// `bytes` as well-formed UTF-8: each maximal ill-formed subsequence becomes one U+FFFD, as the
// WHATWG UTF-8 decoder does. A byte order mark is kept.
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace quorvane::text
