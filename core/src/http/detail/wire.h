// Pure helpers of the executor: what is valid on the wire, registry texts and file parts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "text/utf8.h"

namespace quorvane::http::detail {

// A non-empty token of RFC 9110: letters, digits and !#$%&'*+-.^_`|~ (methods, header names).
bool is_token(std::string_view text);

// A header value that can go on the wire: no control characters but horizontal tab, no DEL.
// CR and LF in particular would let a value start a header or a request of its own.
bool is_valid_header_value(std::string_view value);

bool iequals(std::string_view a, std::string_view b);
std::string to_lower_ascii(std::string_view text);

// UTF-8 with every ill-formed part replaced by U+FFFD: the text module's converter.
inline std::string lossy_utf8(std::string_view bytes) { return text::decode_utf8_lossy(bytes); }

// The reason phrase of the IANA status code registry (RFC 9110 names), "" for other codes.
std::string_view reason_phrase(unsigned status);

// The last component of a path ("/a/b.txt" gives "b.txt"); none for "/", "." or "a/..".
std::optional<std::string> file_name_of(std::string_view path);

// The media type for a path's extension, "application/octet-stream" when there is none or it
// is not in the table.
std::string_view media_type_for(std::string_view path);

// An operating-system error as "{description} (os error {number})".
std::string os_error_text(int error_number);

}  // namespace quorvane::http::detail
