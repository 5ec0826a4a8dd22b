// Byte strings inside JSON records: standard base64 (RFC 4648 section 4) with "=" padding,
// decoded strictly, so that every byte string has exactly one accepted spelling.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "json/json.h"

namespace quorvane::http::base64_field {

// n bytes become 4 * ceil(n / 3) characters.
std::string encode(std::string_view bytes);

enum class Base64ErrorKind {
    InvalidSymbol,      // a character outside the alphabet (line breaks, URL-safe "-" and "_" too)
    InvalidPadding,     // missing, extra or misplaced "="
    InvalidLength,      // a lone symbol in the last group
    InvalidLastSymbol,  // bits left over in the last symbol
};

// Why a text is not strict base64; `message` is what the reader reports.
struct Base64Error {
    Base64ErrorKind kind;
    std::string message;

    // The texts, in one place. `offset` counts bytes from the start of the text.
    static Base64Error invalid_symbol(unsigned char symbol, std::size_t offset);
    static Base64Error invalid_padding();
    static Base64Error invalid_length();
    static Base64Error invalid_last_symbol(unsigned char symbol, std::size_t offset);

    bool operator==(const Base64Error&) const = default;
};

std::expected<std::string, Base64Error> decode(std::string_view text);

// The bytes as a JSON string.
void serialize(json::Writer& out, std::string_view bytes);
// A JSON string decoded to bytes; a decoding failure is the read error.
json::Result<std::string> deserialize(json::Cursor& c);

}  // namespace quorvane::http::base64_field
