/*
 * Streams JSON text by keeping a stack of open containers, each noting whether it is an object and
 * whether it has an entry yet. Every value call passes through before_value, which writes the
 * comma and, in pretty layout, the line break, except after key, which writes those itself and
 * sets after_key_ so the value that follows adds nothing. Calls must nest: a key before each value
 * inside an object, and an end for each begin. Pretty output indents two spaces per open level.
 */
#include "json/writer.h"

#include <cassert>
#include <charconv>
#include <cmath>

#include "text/utf8.h"

namespace quorvane::json {

// Bytes that need no change are gathered into one pending run starting at `run` and appended in
// one piece just before each escape and at the end.
void append_quoted(std::string& out, std::string_view s) {
    static constexpr char hex_digits[] = "0123456789abcdef";
    out += '"';
    std::size_t i = 0;
    std::size_t run = 0;  // start of the pending run of bytes copied unchanged
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        // Printable ASCII other than quote and backslash stays in the run.
        if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 1;
        // A valid multi-byte sequence stays in the run unchanged. An ill-formed part is skipped
        // for sequence.length bytes and replaced by one U+FFFD.
        if (c >= 0x80) {
            text::Utf8Sequence sequence = text::decode_utf8(s, i);
            if (sequence.valid) {
                i += sequence.length;
                continue;
            }
            length = sequence.length;
        }
        out.append(s.data() + run, i - run);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += hex_digits[c >> 4];
                    out += hex_digits[c & 0xF];
                } else {
                    out += text::replacement_utf8;
                }
        }
        // Moves past the escaped byte or the ill-formed sequence, and the next run starts after
        // it.
        i += length;
        run = i;
    }
    out.append(s.data() + run, i - run);
    out += '"';
}

// Depth is the number of open levels. The end calls run this after popping, so a closing bracket
// lines up with its parent's entries.
void Writer::newline_indent() {
    out_ += '\n';
    out_.append(levels_.size() * 2, ' ');
}

void Writer::separate() {
    // Every entry but the first in its container gets a comma.
    if (!levels_.back().empty) out_ += ',';
    levels_.back().empty = false;
    if (pretty_) newline_indent();
}

// After a key, the separator was already written by key(). A value at the top level has no
// container and takes no separator.
void Writer::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (levels_.empty()) return;
    assert(!levels_.back().object && "a value inside an object needs its key first");
    separate();
}

Writer& Writer::begin_object() {
    before_value();
    out_ += '{';
    levels_.push_back({.object = true});
    return *this;
}

Writer& Writer::end_object() {
    assert(!levels_.empty() && levels_.back().object && !after_key_);
    bool empty = levels_.back().empty;
    levels_.pop_back();
    // An empty container prints as {} or [] even in pretty layout, with no line break inside.
    if (pretty_ && !empty) newline_indent();
    out_ += '}';
    return *this;
}

Writer& Writer::begin_array() {
    before_value();
    out_ += '[';
    levels_.push_back({.object = false});
    return *this;
}

Writer& Writer::end_array() {
    assert(!levels_.empty() && !levels_.back().object);
    bool empty = levels_.back().empty;
    levels_.pop_back();
    if (pretty_ && !empty) newline_indent();
    out_ += ']';
    return *this;
}

Writer& Writer::key(std::string_view k) {
    assert(!levels_.empty() && levels_.back().object && !after_key_);
    // This writes the comma before the key; the value that follows skips it because after_key_ is
    // set.
    separate();
    append_quoted(out_, k);
    out_ += pretty_ ? ": " : ":";
    after_key_ = true;
    return *this;
}

Writer& Writer::string(std::string_view s) {
    before_value();
    append_quoted(out_, s);
    return *this;
}

Writer& Writer::boolean(bool b) {
    before_value();
    out_ += b ? "true" : "false";
    return *this;
}

Writer& Writer::null() {
    before_value();
    out_ += "null";
    return *this;
}

Writer& Writer::number(std::int64_t i) {
    before_value();
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, i);
    out_.append(buf, end);
    return *this;
}

Writer& Writer::number(std::uint64_t u) {
    before_value();
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, u);
    out_.append(buf, end);
    return *this;
}

Writer& Writer::number(double d) {
    // Non-finite floats come out as null, so they do not read back as numbers.
    if (!std::isfinite(d)) return null();  // JSON has no spelling for these
    before_value();
    out_ += format_float(d);
    return *this;
}

Writer& Writer::value(const Value& v) {
    switch (v.kind()) {
        case Kind::Null: return null();
        case Kind::Bool: return boolean(v.as_bool());
        case Kind::Int: return number(v.as_int());
        case Kind::UInt: return number(v.as_uint());
        case Kind::Float: return number(v.as_float());
        case Kind::String: return string(v.as_string());
        case Kind::Array:
            begin_array();
            for (const Value& item : v.as_array()) value(item);
            return end_array();
        case Kind::Object:
            begin_object();
            // Members are written in stored order, and repeated keys are all written.
            for (const auto& [k, item] : v.as_object()) {
                key(k);
                value(item);
            }
            return end_object();
    }
    return *this;
}

std::string write(const Value& v, Layout layout) {
    Writer w(layout);
    w.value(v);
    return w.take();
}

}  // namespace quorvane::json
