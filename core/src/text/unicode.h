// Unicode helpers that must not depend on the C locale.
#pragma once

#include <string>
#include <string_view>

#include "text/utf8.h"

namespace quorvane::text {

// `s` without leading and trailing characters of the Unicode White_Space property
// (U+0085, U+00A0, U+3000 and the like included), decoded as UTF-8.
std::string_view trim_white_space(std::string_view s);

// Full, locale-independent upper-casing: "straße" becomes "STRASSE", "i" never becomes "İ".
std::string to_upper(std::string_view s);
// Full, locale-independent lower-casing: "\u212A" (KELVIN SIGN) becomes "k", "İ" becomes "i̇".
std::string to_lower(std::string_view s);

}  // namespace quorvane::text
