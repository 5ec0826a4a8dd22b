// Identifiers: UUID text in the four accepted forms, and fresh version 7 ids.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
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

// Why a text is no UUID. The message is the reason alone ("invalid length: found 3"), built by
// the constructors below and nowhere else.
enum class UuidErrorKind {
    InvalidLength,        // "invalid length: found {}", "invalid length: expected 36, found {}"
    InvalidCharacter,     // "invalid character: found `{}` at {}" (the character, its 1-based position)
    InvalidGroupCount,    // "invalid group count: expected 5, found {}"
    InvalidGroupLength,   // "invalid group length in group {}: expected {}, found {}"
    Malformed,            // "failed to parse a UUID"
};

struct UuidError {
    UuidErrorKind kind;
    std::string message;

    static UuidError invalid_length(std::size_t found);
    static UuidError invalid_length(std::size_t expected, std::size_t found);
    // The character at byte `index` of `text` (a whole UTF-8 sequence).
    static UuidError invalid_character(std::string_view text, std::size_t index);
    static UuidError invalid_group_count(std::size_t found);
    static UuidError invalid_group_length(std::size_t group, std::size_t expected, std::size_t found);
    static UuidError malformed();

    bool operator==(const UuidError&) const = default;
};

// Reads the hyphenated form, the 32 bare digits, the braced form or "urn:uuid:" plus the
// hyphenated form, digits in either case.
std::expected<Uuid, UuidError> parse_uuid(std::string_view text);

// A fresh UUID version 7. Ids made by one process increase strictly, across all threads.
Uuid new_uuid();
// The text form of `new_uuid()`.
std::string new_id();

// The forms a reader takes: every form `parse_uuid` reads, or the hyphenated one alone (36
// characters; any other length is "invalid length: expected 36, found {}").
enum class UuidForms { Any, Hyphenated };

// The one reader of ids in JSON: "invalid type: …, expected a formatted UUID string" for other
// values, "UUID parsing failed: {reason}" for a string that is no UUID in `forms`.
json::Result<Uuid> read_uuid(json::Cursor& c, UuidForms forms = UuidForms::Any);
// `read_uuid` answering the canonical text, for the records that keep ids as text.
json::Result<std::string> read_id(json::Cursor& c);

}  // namespace quorvane::model
