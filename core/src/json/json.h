// JSON values, the positioned pull reader, record decoding helpers and the streaming writer.
//
// Records are decoded once against `Cursor`, which either the text tokenizer (errors carry
// " at line L column C") or a parsed `Value` (errors carry no position) provides. Objects keep
// their keys in document order, duplicates included, so readers can report "duplicate field".
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quorvane::json {

// One reader fault. `message` is the whole text, position suffix included where there is one.
struct Error {
    std::string message;
};

template <typename T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error{std::move(message)}); }

class Value;
using Array = std::vector<Value>;
using Member = std::pair<std::string, Value>;
// Document order, duplicates kept.
using Object = std::vector<Member>;

enum class Kind { Null, Bool, Int, UInt, Float, String, Array, Object };

// A parsed JSON value. Numbers keep the kind they were written in: an integer that fits
// 64 bits is Int (negative) or UInt (non-negative), anything with a fraction or an
// exponent, or an integer too large for 64 bits, is Float.
class Value {
public:
    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : data_(b) {}
    Value(int i) : Value(static_cast<std::int64_t>(i)) {}
    Value(std::int64_t i) : data_(i) { if (i >= 0) data_ = static_cast<std::uint64_t>(i); }
    Value(std::uint64_t u) : data_(u) {}
    Value(double d) : data_(d) {}
    Value(std::string s) : data_(std::move(s)) {}
    Value(std::string_view s) : data_(std::string(s)) {}
    Value(const char* s) : data_(std::string(s)) {}
    Value(Array a) : data_(std::move(a)) {}
    Value(Object o) : data_(std::move(o)) {}

    Kind kind() const { return static_cast<Kind>(data_.index()); }
    bool is_null() const { return kind() == Kind::Null; }
    bool is_bool() const { return kind() == Kind::Bool; }
    bool is_number() const { auto k = kind(); return k == Kind::Int || k == Kind::UInt || k == Kind::Float; }
    bool is_string() const { return kind() == Kind::String; }
    bool is_array() const { return kind() == Kind::Array; }
    bool is_object() const { return kind() == Kind::Object; }

    // Accessors assume the kind was checked first.
    bool as_bool() const { return std::get<bool>(data_); }
    std::int64_t as_int() const { return std::get<std::int64_t>(data_); }
    std::uint64_t as_uint() const { return std::get<std::uint64_t>(data_); }
    double as_float() const { return std::get<double>(data_); }
    // Any number as a double.
    double as_number() const;
    const std::string& as_string() const { return std::get<std::string>(data_); }
    std::string& as_string() { return std::get<std::string>(data_); }
    const Array& as_array() const { return std::get<Array>(data_); }
    Array& as_array() { return std::get<Array>(data_); }
    const Object& as_object() const { return std::get<Object>(data_); }
    Object& as_object() { return std::get<Object>(data_); }

    // The first member named `key` of an object, or nullptr (also when this is no object).
    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);
    // Sets `key` on an object: replaces the first member of that name or appends one.
    void set(std::string_view key, Value value);

    bool operator==(const Value&) const = default;

private:
    std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::string, Array, Object> data_;
};

// What a reader found, as wrong-type errors name it: null, boolean `true`, integer `5`,
// floating point `2.5`, string "x", sequence, map.
std::string describe(const Value& scalar_or_container);
// A float the way messages and the writer print it: shortest round trip, always with "." or "e".
std::string format_float(double d);

// "invalid type: {found}, expected {expected}" and its siblings, built in one place.
Error invalid_type(std::string_view found, std::string_view expected);
Error invalid_value(std::string_view found, std::string_view expected);
Error missing_field(std::string_view key);
Error duplicate_field(std::string_view key);
Error unknown_variant(std::string_view value, std::string_view expected);
// A record given as the array of its values with too few or too many of them.
Error invalid_length(std::size_t found, std::string_view expected);

// ---------------------------------------------------------------------------------------------
// Cursor: a pull interface over one JSON value. Record decoders are written against it once.

enum class Next { Null, Bool, Number, String, Array, Object };

class Cursor {
public:
    virtual ~Cursor() = default;

    // The kind of the next value, without consuming it.
    virtual Result<Next> peek() = 0;
    // Consumes a scalar (null, boolean, number or string) and returns it.
    virtual Result<Value> scalar() = 0;
    // Consumes an object's opening; then `key` until it answers nullopt (the object is closed).
    virtual Result<void> enter_object() = 0;
    virtual Result<std::optional<std::string>> key() = 0;
    // Consumes an array's opening; then `element` answers true before each element and false
    // once the array is closed.
    virtual Result<void> enter_array() = 0;
    virtual Result<bool> element() = 0;
    // Consumes the next value whole.
    virtual Result<void> skip() = 0;
    virtual Result<Value> capture() = 0;

    // The error as this cursor reports it: the text reader appends its position.
    virtual Error locate(Error error) const = 0;
    // Steps onto an array or object that is reported as being of the wrong type, so that the
    // position names it; reading ends with that error.
    virtual void step_into_wrong_container() {}
};

// Reads from JSON text, tracking line, byte column and nesting (at most 127 levels).
class TextCursor final : public Cursor {
public:
    explicit TextCursor(std::string_view text);
    Result<Next> peek() override;
    Result<Value> scalar() override;
    Result<void> enter_object() override;
    Result<std::optional<std::string>> key() override;
    Result<void> enter_array() override;
    Result<bool> element() override;
    Result<void> skip() override;
    Result<Value> capture() override;
    Error locate(Error error) const override;
    void step_into_wrong_container() override { ++pos_; }

    // After the top value: only whitespace may follow, else "trailing characters".
    Result<void> finish();

private:
    struct Frame { bool object; bool first; };
    Result<void> before_value();
    Result<void> open(bool object);
    Result<std::string> read_string();
    Result<Value> read_number();
    Result<void> expect_literal(std::string_view word);
    Error syntax(std::string_view what) const;
    void skip_ws();
    bool at_end() const { return pos_ >= text_.size(); }

    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t line_ = 1;
    std::size_t line_start_ = 0;
    bool pending_colon_ = false;
    std::vector<Frame> frames_;
};

// Walks a parsed value; errors carry no position.
class ValueCursor final : public Cursor {
public:
    explicit ValueCursor(const Value& root);
    Result<Next> peek() override;
    Result<Value> scalar() override;
    Result<void> enter_object() override;
    Result<std::optional<std::string>> key() override;
    Result<void> enter_array() override;
    Result<bool> element() override;
    Result<void> skip() override;
    Result<Value> capture() override;
    Error locate(Error error) const override { return error; }

private:
    const Value& take();
    struct Frame { const Value* container; std::size_t index; };
    const Value* next_ = nullptr;
    std::vector<Frame> frames_;
};

// The text reader's nesting limit: levels that may be open, the document's own value counted.
inline constexpr std::size_t max_depth = 127;

// Parses a whole document into a value (the same limits and errors as the text reader).
Result<Value> parse(std::string_view text);

// ---------------------------------------------------------------------------------------------
// Decoding helpers shared by every record.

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
// Writer

enum class Layout { Compact, Pretty };

// Streams JSON text. Strings are escaped as the stored documents need: quote and backslash
// escaped, \b \t \n \f \r, other controls as lower-case \u00xx, everything else raw UTF-8
// (invalid UTF-8 is replaced by U+FFFD). Never throws on content.
class Writer {
public:
    explicit Writer(Layout layout = Layout::Compact) : pretty_(layout == Layout::Pretty) {}

    Writer& begin_object();
    Writer& end_object();
    Writer& begin_array();
    Writer& end_array();
    Writer& key(std::string_view k);
    Writer& string(std::string_view s);
    Writer& boolean(bool b);
    Writer& null();
    Writer& number(std::int64_t i);
    Writer& number(std::uint64_t u);
    Writer& number(int i) { return number(static_cast<std::int64_t>(i)); }
    Writer& number(double d);
    // A generic value with its members in stored order.
    Writer& value(const Value& v);

    const std::string& text() const { return out_; }
    std::string take() { return std::move(out_); }

private:
    void before_value();
    void newline_indent();
    struct Level { bool empty = true; };
    std::string out_;
    std::vector<Level> levels_;
    bool pretty_;
    bool after_key_ = false;
};

std::string write(const Value& v, Layout layout = Layout::Compact);

// A copy of `v` whose objects have their keys in ascending byte order, the last of any
// duplicates kept: the form of generic values that are written sorted.
Value sorted(const Value& v);

// True when `s` is valid UTF-8.
bool valid_utf8(std::string_view s);

}  // namespace quorvane::json

#include "json/detail/fields.h"
