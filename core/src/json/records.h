// Decoding helpers shared by every record reader: typed scalars, lists, records of known keys in
// their object and array forms, and whole documents.
#pragma once

#include <array>
#include <cassert>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/reader.h"

namespace quorvane::json {

// Reads the next value as a string; anything else is "invalid type: …, expected a string".
Result<std::string> read_string(Cursor& c, std::string_view expected = "a string");
Result<bool> read_bool(Cursor& c, std::string_view expected = "a boolean");
// Unsigned integer no greater than `max`, named `expected` ("u16") in errors.
Result<std::uint64_t> read_unsigned(Cursor& c, std::uint64_t max, std::string_view expected);
Result<std::int64_t> read_signed(Cursor& c, std::string_view expected = "i64");
// True (and the null consumed) when the next value is null.
Result<bool> take_null(Cursor& c);

// Opens an object or fails with "invalid type: …, expected {expected}".
Result<void> enter_object(Cursor& c, std::string_view expected);
Result<void> enter_array(Cursor& c, std::string_view expected = "a sequence");

// Reads an array element by element through `read_one(cursor)`.
template <typename T, typename F>
Result<std::vector<T>> read_list(Cursor& c, F&& read_one, std::string_view expected = "a sequence") {
    std::vector<T> out;
    if (auto r = enter_array(c, expected); !r) return std::unexpected(r.error());
    for (;;) {
        auto more = c.element();
        if (!more) return std::unexpected(more.error());
        if (!*more) return out;
        auto item = read_one(c);
        if (!item) return std::unexpected(item.error());
        out.push_back(std::move(*item));
    }
}

// The position of `key` among `keys`, or N. The first bytes are compared before the rest, which
// turns most candidates away without a call to memcmp.
template <std::size_t N>
std::size_t key_index(const std::array<std::string_view, N>& keys, std::string_view key) {
    for (std::size_t i = 0; i < N; ++i) {
        const std::string_view candidate = keys[i];
        if (candidate.size() == key.size() && (key.empty() || (candidate[0] == key[0] && candidate == key))) return i;
    }
    return N;
}

// Reads an object of known keys. `on_field(index)` reads the value of keys[index]; unknown
// keys are skipped; a key seen twice fails "duplicate field" before its value is read.
// Answers which keys were seen, in the order of `keys`.
template <std::size_t N, typename F>
Result<std::array<bool, N>> read_fields(Cursor& c, std::string_view expected,
                                        const std::array<std::string_view, N>& keys, F&& on_field);

// The first key of `required` (in field order) that was not seen fails "missing field".
template <std::size_t N>
Result<void> require(const std::array<std::string_view, N>& keys, const std::array<bool, N>& seen,
                     std::initializer_list<std::size_t> required);

// How many values the array form of a record or a tuple may hold.
struct Length {
    std::size_t min;
    std::size_t max;

    static constexpr Length exactly(std::size_t n) { return {n, n}; }
    static constexpr Length at_most(std::size_t n) { return {0, n}; }
    static constexpr Length between(std::size_t min, std::size_t max) { return {min, max}; }
};

// A record's or a tuple's array form: what errors call it, `expected` for a wrong type
// ("struct RunSummary") and `expected_length` for the wrong number of values ("struct
// RunSummary with 5 elements"), and how many values it takes.
struct RecordShape {
    std::string_view expected;
    std::string_view expected_length;
    Length length;
};

// Reads an array of `shape.length` values: `on_element(i)` reads element i while i is below
// the maximum; the elements past it are skipped so that "invalid length {found}, expected …"
// can say how many there were. Anything but an array is "invalid type: …, expected …".
template <typename F>
Result<void> read_tuple(Cursor& c, const RecordShape& shape, F&& on_element);

// Reads a record given as an object of its keys (read_fields, then the `required` keys checked)
// or as the array of its values in field order (read_tuple; the fields past the values given
// keep their defaults). `on_field(i)` reads the value of keys[i] in both forms.
template <std::size_t N, typename F>
Result<void> read_record(Cursor& c, const RecordShape& shape, const std::array<std::string_view, N>& keys,
                         std::initializer_list<std::size_t> required, F&& on_field);

// Reads an internally tagged union through Cursor::read_tagged: `read_variant(tag, fields)`
// answers Result<T> for the variant named `tag`, read from `fields`. It may run twice (see
// there), so it must have no effect beyond its answer.
template <typename T, typename F>
Result<T> read_tagged(Cursor& c, std::string_view expected, std::string_view tag_key, F&& read_variant) {
    std::optional<T> variant;
    auto read = [&](std::string_view tag, Cursor& fields) -> Result<void> {
        auto r = read_variant(tag, fields);
        if (!r) return std::unexpected(std::move(r.error()));
        variant.emplace(std::move(*r));
        return {};
    };
    if (auto r = c.read_tagged(expected, tag_key, read); !r) return std::unexpected(std::move(r.error()));
    return std::move(*variant);
}

// Decodes a whole document with a record reader `read(Cursor&) -> Result<T>`.
template <typename T, typename F>
Result<T> from_text(std::string_view text, F&& read) {
    TextCursor c(text);
    auto r = read(static_cast<Cursor&>(c));
    if (!r) return std::unexpected(c.locate(std::move(r.error())));
    if (auto end = c.finish(); !end) return std::unexpected(c.locate(std::move(end.error())));
    return r;
}

template <typename T, typename F>
Result<T> from_value(const Value& value, F&& read) {
    ValueCursor c(value);
    return read(static_cast<Cursor&>(c));
}

// ---------------------------------------------------------------------------------------------
// Template bodies

template <std::size_t N, typename F>
Result<std::array<bool, N>> read_fields(Cursor& c, std::string_view expected,
                                        const std::array<std::string_view, N>& keys, F&& on_field) {
    std::array<bool, N> seen{};
    if (auto r = enter_object(c, expected); !r) return std::unexpected(r.error());
    for (;;) {
        auto k = c.key_view();
        if (!k) return std::unexpected(k.error());
        if (!*k) return seen;
        const std::size_t index = key_index(keys, **k);
        if (index == N) {
            if (auto r = c.skip(); !r) return std::unexpected(r.error());
            continue;
        }
        if (seen[index]) return std::unexpected(duplicate_field(keys[index]));
        seen[index] = true;
        Result<void> r = on_field(index);
        if (!r) return std::unexpected(r.error());
    }
}

template <std::size_t N>
Result<void> require(const std::array<std::string_view, N>& keys, const std::array<bool, N>& seen,
                     std::initializer_list<std::size_t> required) {
    for (std::size_t i : required) {
        if (!seen[i]) return std::unexpected(missing_field(keys[i]));
    }
    return {};
}

template <typename F>
Result<void> read_tuple(Cursor& c, const RecordShape& shape, F&& on_element) {
    if (auto r = enter_array(c, shape.expected); !r) return std::unexpected(r.error());
    std::size_t count = 0;
    for (;;) {
        auto more = c.element();
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        Result<void> r = count < shape.length.max ? on_element(count) : c.skip();
        if (!r) return std::unexpected(r.error());
        ++count;
    }
    if (count < shape.length.min || count > shape.length.max) {
        return std::unexpected(invalid_length(count, shape.expected_length));
    }
    return {};
}

template <std::size_t N, typename F>
Result<void> read_record(Cursor& c, const RecordShape& shape, const std::array<std::string_view, N>& keys,
                         std::initializer_list<std::size_t> required, F&& on_field) {
    assert(shape.length.max <= N);
    auto next = c.peek();
    if (!next) return std::unexpected(next.error());
    if (*next == Next::Array) return read_tuple(c, shape, on_field);
    auto seen = read_fields(c, shape.expected, keys, on_field);
    if (!seen) return std::unexpected(seen.error());
    return require(keys, *seen, required);
}

}  // namespace quorvane::json
