/*
 * Typed reads over any Cursor for record decoders: each peeks at the next value and, on the wrong
 * kind, consumes it (or steps into a container) to name it in an invalid-type error; otherwise the
 * cursor's own call consumes it. Number reads tell faults apart: a float is a wrong type, while an
 * out-of-range integer is a wrong value.
 */
#include "json/records.h"

#include <cstdint>

#include "support/try.h"

namespace quorvane::json {

namespace {
// Consumes the next value to name it in a wrong-type error; containers are not consumed.
Result<std::string> describe_next(Cursor& c, Next next) {
    // Containers are not read, only stepped into, so a text cursor's position names the container
    // and reading ends with this error.
    if (next == Next::Array || next == Next::Object) {
        c.step_into_wrong_container();
        return std::string(next == Next::Array ? "sequence" : "map");
    }
    Value v = TRY(c.scalar());
    return describe(v);
}
}  // namespace

Result<std::string> read_string(Cursor& c, std::string_view expected) {
    Next next = TRY(c.peek());
    if (next != Next::String) return std::unexpected(invalid_type(TRY(describe_next(c, next)), expected));
    return c.string();
}

Result<bool> read_bool(Cursor& c, std::string_view expected) {
    Next next = TRY(c.peek());
    if (next != Next::Bool) return std::unexpected(invalid_type(TRY(describe_next(c, next)), expected));
    return TRY(c.scalar()).as_bool();
}

Result<std::uint64_t> read_unsigned(Cursor& c, std::uint64_t max, std::string_view expected) {
    Next next = TRY(c.peek());
    if (next != Next::Number) return std::unexpected(invalid_type(TRY(describe_next(c, next)), expected));
    Value v = TRY(c.scalar());
    if (v.kind() == Kind::Float) return std::unexpected(invalid_type(describe(v), expected));
    // An Int-kind value is rejected as a value, not a type, as is any unsigned one above max, e.g.
    // 300 with max 255.
    if (v.kind() == Kind::Int || v.as_uint() > max) return std::unexpected(invalid_value(describe(v), expected));
    return v.as_uint();
}

Result<std::int64_t> read_signed(Cursor& c, std::string_view expected) {
    Next next = TRY(c.peek());
    if (next != Next::Number) return std::unexpected(invalid_type(TRY(describe_next(c, next)), expected));
    Value v = TRY(c.scalar());
    if (v.kind() == Kind::Float) return std::unexpected(invalid_type(describe(v), expected));
    if (v.kind() == Kind::Int) return v.as_int();
    // Unsigned values up to INT64_MAX convert; 2^63 and above fail as invalid values.
    if (v.as_uint() > static_cast<std::uint64_t>(INT64_MAX)) {
        return std::unexpected(invalid_value(describe(v), expected));
    }
    return static_cast<std::int64_t>(v.as_uint());
}

Result<bool> take_null(Cursor& c) {
    // A non-null value is left unconsumed for the caller to read.
    if (TRY(c.peek()) != Next::Null) return false;
    TRY(c.scalar());
    return true;
}

Result<void> enter_object(Cursor& c, std::string_view expected) {
    Next next = TRY(c.peek());
    if (next != Next::Object) return std::unexpected(invalid_type(TRY(describe_next(c, next)), expected));
    return c.enter_object();
}

Result<void> enter_array(Cursor& c, std::string_view expected) {
    Next next = TRY(c.peek());
    if (next != Next::Array) return std::unexpected(invalid_type(TRY(describe_next(c, next)), expected));
    return c.enter_array();
}

}  // namespace quorvane::json
