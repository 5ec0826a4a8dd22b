/*
 * Builds every JSON reader fault from its fixed wording and tags it with its ErrorKind, so each
 * fault's text and kind are set in one place. Syntax faults take their text from a switch over
 * SyntaxFault, and the other builders format their arguments into a fixed template. at_position
 * adds the text reader's line and column afterwards, so it is applied to an error whose message is
 * otherwise complete.
 */
#include "json/error.h"

#include <fmt/format.h>

namespace quorvane::json {

namespace {

// Each enumerator gets the text its comment in error.h gives.
std::string_view syntax_text(SyntaxFault fault) {
    switch (fault) {
        case SyntaxFault::EofWhileParsingValue: return "EOF while parsing a value";
        case SyntaxFault::EofWhileParsingString: return "EOF while parsing a string";
        case SyntaxFault::EofWhileParsingObject: return "EOF while parsing an object";
        case SyntaxFault::EofWhileParsingList: return "EOF while parsing a list";
        case SyntaxFault::ExpectedColon: return "expected `:`";
        case SyntaxFault::ExpectedValue: return "expected value";
        case SyntaxFault::ExpectedIdent: return "expected ident";
        case SyntaxFault::ExpectedScalar: return "expected a scalar value";
        case SyntaxFault::ExpectedObject: return "expected `{`";
        case SyntaxFault::ExpectedArray: return "expected `[`";
        case SyntaxFault::ExpectedCommaOrBrace: return "expected `,` or `}`";
        case SyntaxFault::ExpectedCommaOrBracket: return "expected `,` or `]`";
        case SyntaxFault::TrailingComma: return "trailing comma";
        case SyntaxFault::KeyMustBeString: return "key must be a string";
        case SyntaxFault::InvalidNumber: return "invalid number";
        case SyntaxFault::NumberOutOfRange: return "number out of range";
        case SyntaxFault::ControlCharacter: return "control character (\\u0000-\\u001F) found while parsing a string";
        case SyntaxFault::InvalidUtf8: return "invalid UTF-8 in string";
        case SyntaxFault::InvalidEscape: return "invalid escape";
        case SyntaxFault::LoneTrailingSurrogate: return "lone trailing surrogate in hex escape";
        case SyntaxFault::LoneLeadingSurrogate: return "lone leading surrogate in hex escape";
        case SyntaxFault::UnexpectedEndOfHexEscape: return "unexpected end of hex escape";
        case SyntaxFault::NoValue: return "no value to read";
    }
    // Reached only for a value outside the listed enumerators, such as one cast from an integer.
    return "invalid JSON";
}

}  // namespace

// syntax_text returns a view of a string literal; the Error keeps its own copy of the text.
Error syntax_error(SyntaxFault fault) { return {std::string(syntax_text(fault)), ErrorKind::Syntax}; }

Error recursion_limit_exceeded() { return {"recursion limit exceeded", ErrorKind::RecursionLimit}; }

Error trailing_characters() { return {"trailing characters", ErrorKind::TrailingCharacters}; }

// found is inserted as given, so describe()'s wording shows through: found "integer `5`" with
// expected "a string" gives "invalid type: integer `5`, expected a string".
Error invalid_type(std::string_view found, std::string_view expected) {
    return {fmt::format("invalid type: {}, expected {}", found, expected), ErrorKind::InvalidType};
}

Error invalid_value(std::string_view found, std::string_view expected) {
    return {fmt::format("invalid value: {}, expected {}", found, expected), ErrorKind::InvalidValue};
}

Error missing_field(std::string_view key) { return {fmt::format("missing field `{}`", key), ErrorKind::MissingField}; }

Error duplicate_field(std::string_view key) {
    return {fmt::format("duplicate field `{}`", key), ErrorKind::DuplicateField};
}

Error unknown_variant(std::string_view value, std::string_view expected) {
    return {fmt::format("unknown variant `{}`, expected {}", value, expected), ErrorKind::UnknownVariant};
}

// invalid_length(2, "3 elements") gives "invalid length 2, expected 3 elements".
Error invalid_length(std::size_t found, std::string_view expected) {
    return {fmt::format("invalid length {}, expected {}", found, expected), ErrorKind::InvalidLength};
}

Error at_position(Error error, std::size_t line, std::size_t column) {
    error.message += fmt::format(" at line {} column {}", line, column);
    return error;
}

}  // namespace quorvane::json
