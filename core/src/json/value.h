// JSON values: an ordered tree whose numbers keep the kind they were written in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quorvane::json {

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
    // The text reader builds values in place.
    friend class TextCursor;

    std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::string, Array, Object> data_;
};

// What a reader found, as wrong-type errors name it: null, boolean `true`, integer `5`,
// floating point `2.5`, string "x", sequence, map.
std::string describe(const Value& scalar_or_container);
// A float the way messages and the writer print it: shortest round trip, always with "." or "e".
std::string format_float(double d);

// A copy of `v` whose objects have their keys in ascending byte order, the last of any
// duplicates kept: the form of generic values that are written sorted.
Value sorted(const Value& v);

}  // namespace quorvane::json
