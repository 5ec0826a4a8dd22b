// Byte strings inside JSON records: standard base64 (RFC 4648 section 4) with "=" padding,
// decoded strictly, so that every byte string has exactly one accepted spelling.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "json/json.h"

namespace quorvane::http::base64_field {

// n bytes become 4 * ceil(n / 3) characters.
std::string encode(std::string_view bytes);

// Refuses characters outside the alphabet (line breaks and the URL-safe "-" and "_" too),
// missing or extra padding, and bits left over in the last symbol. The error is the message.
std::expected<std::string, std::string> decode(std::string_view text);

// The bytes as a JSON string.
void serialize(json::Writer& out, std::string_view bytes);
// A JSON string decoded to bytes; a decoding failure is the read error.
json::Result<std::string> deserialize(json::Cursor& c);

}  // namespace quorvane::http::base64_field
