// Identifiers: UUID text in the four accepted forms, and fresh version 7 ids.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "json/json.h"

namespace quorvane::model {

struct Uuid {
    std::array<std::uint8_t, 16> bytes{};

    // 36 lower-case hexadecimal characters in groups of 8-4-4-4-12.
    std::string to_string() const;
    auto operator<=>(const Uuid&) const = default;
};

// Reads the hyphenated form, the 32 bare digits, the braced form or "urn:uuid:" plus the
// hyphenated form, digits in either case. The error is the reason alone ("invalid length: found 3").
std::expected<Uuid, std::string> parse_uuid(std::string_view text);

// A fresh UUID version 7. Ids made by one process increase strictly, across all threads.
Uuid new_uuid();
// The text form of `new_uuid()`.
std::string new_id();

// Reads an id from a JSON string: "invalid type: …, expected a formatted UUID string" for other
// values, "UUID parsing failed: {reason}" for a string that is no UUID. Answers the canonical text.
json::Result<std::string> read_id(json::Cursor& c);

}  // namespace quorvane::model
