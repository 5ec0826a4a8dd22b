// The streaming JSON writer, in the compact layout of stored documents or the pretty layout of
// export files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace quorvane::json {

enum class Layout { Compact, Pretty };

// Streams JSON text. Strings are escaped as the stored documents need: quote and backslash
// escaped, \b \t \n \f \r, other controls as lower-case \u00xx, everything else raw UTF-8
// (each ill-formed part of invalid UTF-8 becomes U+FFFD). Never throws on content.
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
    // The comma and, when pretty, the line break before an entry of the open container.
    void separate();
    void newline_indent();
    struct Level {
        bool object = false;
        bool empty = true;
    };
    std::string out_;
    std::vector<Level> levels_;
    bool pretty_;
    bool after_key_ = false;
};

std::string write(const Value& v, Layout layout = Layout::Compact);

// Appends `s` as a quoted JSON string, escaped as the writer does.
void append_quoted(std::string& out, std::string_view s);

}  // namespace quorvane::json
