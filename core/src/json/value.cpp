/*
 * Implements the out-of-line members of Value and the helpers that print and normalise values.
 * Members live in a vector in document order, so find and set scan linearly and act on the first
 * member of a repeated key, while sorted resolves repeated keys in favour of the last.
 * format_float and describe shape the text of error messages, and format_float is also what the
 * writer prints for floats.
 */
#include "json/value.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fmt/format.h>

#include "json/writer.h"

namespace quorvane::json {

// Each number kind widens to double; an Int or UInt beyond 2^53 may round. Any other kind answers
// 0 instead of failing.
double Value::as_number() const {
    switch (kind()) {
        case Kind::Int: return static_cast<double>(as_int());
        case Kind::UInt: return static_cast<double>(as_uint());
        case Kind::Float: return as_float();
        default: return 0;
    }
}

// Scans members in stored order, so when a key repeats the first match wins.
const Value* Value::find(std::string_view key) const {
    if (!is_object()) return nullptr;
    for (const auto& [k, v] : as_object()) {
        if (k == key) return &v;
    }
    return nullptr;
}

// Delegates to the const overload and casts its result back, which the language allows because
// *this is non-const here.
Value* Value::find(std::string_view key) {
    return const_cast<Value*>(std::as_const(*this).find(key));
}

// Only the first of any repeated members is replaced and later ones stay; a new key is appended at
// the end.
void Value::set(std::string_view key, Value value) {
    if (Value* existing = find(key)) {
        *existing = std::move(value);
        return;
    }
    as_object().emplace_back(std::string(key), std::move(value));
}

std::string format_float(double d) {
    // NaN is the only value unequal to itself.
    if (!std::isfinite(d)) return d != d ? "NaN" : (d < 0 ? "-inf" : "inf");
    char buf[64];
    // to_chars without a precision gives the shortest text that reads back as the same double.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
    std::string s(buf, end);
    // Keeps floats distinct from integers: 2.0 prints "2" and becomes "2.0", while "1e+300" and
    // "2.5" stay as they are.
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

// Containers are named by kind only, with no contents. Strings are quoted with the writer's
// escaping.
std::string describe(const Value& v) {
    switch (v.kind()) {
        case Kind::Null: return "null";
        case Kind::Bool: return fmt::format("boolean `{}`", v.as_bool());
        case Kind::Int: return fmt::format("integer `{}`", v.as_int());
        case Kind::UInt: return fmt::format("integer `{}`", v.as_uint());
        case Kind::Float: return fmt::format("floating point `{}`", format_float(v.as_float()));
        case Kind::String: {
            std::string out = "string ";
            append_quoted(out, v.as_string());
            return out;
        }
        case Kind::Array: return "sequence";
        case Kind::Object: return "map";
    }
    // Reached only if kind() is outside the enumeration.
    return {};
}

Value sorted(const Value& v) {
    if (v.is_array()) {
        Array items;
        items.reserve(v.as_array().size());
        for (const Value& item : v.as_array()) items.push_back(sorted(item));
        return Value(std::move(items));
    }
    if (!v.is_object()) return v;
    Object members;
    members.reserve(v.as_object().size());
    for (const auto& [k, item] : v.as_object()) members.emplace_back(k, sorted(item));
    // A stable sort keeps equal keys in document order, so in the merge below the last one written
    // comes last: {"b":1,"a":2,"b":3} sorts to a:2, b:1, b:3 and keeps b:3.
    std::stable_sort(members.begin(), members.end(),
                     [](const Member& a, const Member& b) { return a.first < b.first; });
    // Of equal keys the last one written wins, as with any map that is assigned in order.
    Object unique;
    unique.reserve(members.size());
    for (auto& m : members) {
        if (!unique.empty() && unique.back().first == m.first) {
            unique.back().second = std::move(m.second);
        } else {
            unique.push_back(std::move(m));
        }
    }
    return Value(std::move(unique));
}

}  // namespace quorvane::json
