// What a JSON reader reports: the kind of fault and its whole text, built in one place
// (error.cpp) from the fixed wording.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace quorvane::json {

enum class ErrorKind {
    Syntax,              // the text is no JSON: the reader's own words (SyntaxFault)
    RecursionLimit,      // "recursion limit exceeded"
    TrailingCharacters,  // "trailing characters"
    InvalidType,         // "invalid type: {found}, expected {expected}"
    InvalidValue,        // "invalid value: {found}, expected {expected}"
    InvalidLength,       // "invalid length {found}, expected {expected}"
    MissingField,        // "missing field `{key}`"
    DuplicateField,      // "duplicate field `{key}`"
    UnknownVariant,      // "unknown variant `{value}`, expected {expected}"
    Custom,              // a record's own words ("UUID parsing failed: …")
};

// One reader fault. `message` is the whole text, position suffix included where there is one.
// The message comes first so that `Error{text}` still makes a custom fault.
struct Error {
    std::string message;
    ErrorKind kind = ErrorKind::Custom;

    bool operator==(const Error&) const = default;
};

template <typename T>
using Result = std::expected<T, Error>;

// The text reader's syntax faults.
enum class SyntaxFault {
    EofWhileParsingValue,     // "EOF while parsing a value"
    EofWhileParsingString,    // "EOF while parsing a string"
    EofWhileParsingObject,    // "EOF while parsing an object"
    EofWhileParsingList,      // "EOF while parsing a list"
    ExpectedColon,            // "expected `:`"
    ExpectedValue,            // "expected value"
    ExpectedIdent,            // "expected ident"
    ExpectedScalar,           // "expected a scalar value"
    ExpectedObject,           // "expected `{`"
    ExpectedArray,            // "expected `[`"
    ExpectedCommaOrBrace,     // "expected `,` or `}`"
    ExpectedCommaOrBracket,   // "expected `,` or `]`"
    TrailingComma,            // "trailing comma"
    KeyMustBeString,          // "key must be a string"
    InvalidNumber,            // "invalid number"
    NumberOutOfRange,         // "number out of range"
    ControlCharacter,         // "control character (\u0000-\u001F) found while parsing a string"
    InvalidUtf8,              // "invalid UTF-8 in string"
    InvalidEscape,            // "invalid escape"
    LoneTrailingSurrogate,    // "lone trailing surrogate in hex escape"
    LoneLeadingSurrogate,     // "lone leading surrogate in hex escape"
    UnexpectedEndOfHexEscape, // "unexpected end of hex escape"
    NoValue,                  // "no value to read" (a value cursor read past its value)
};

Error syntax_error(SyntaxFault fault);
Error recursion_limit_exceeded();
Error trailing_characters();

// "invalid type: {found}, expected {expected}" and its siblings. `found` is what describe()
// gives for a value.
Error invalid_type(std::string_view found, std::string_view expected);
Error invalid_value(std::string_view found, std::string_view expected);
Error missing_field(std::string_view key);
Error duplicate_field(std::string_view key);
Error unknown_variant(std::string_view value, std::string_view expected);
// A record given as the array of its values with too few or too many of them.
Error invalid_length(std::size_t found, std::string_view expected);

// A fault in a record's own words.
inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected(Error{std::move(message), ErrorKind::Custom});
}

// `error` with the text reader's position suffix " at line {line} column {column}" appended.
Error at_position(Error error, std::size_t line, std::size_t column);

}  // namespace quorvane::json
