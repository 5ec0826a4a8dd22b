/*
 * Implements the JSON model: lookups on Value, a TextCursor that reads JSON text one token at a
 * time, a ValueCursor that walks an already built Value through the same calls, decoding helpers
 * that take either cursor, and a Writer that prints values back as text. Reading keeps one call
 * order: peek to learn the next value's kind, then scalar, skip, capture, enter_object or
 * enter_array; inside an object key, and inside an array element, is called until it reports the
 * end, and each call that reports a member or item is followed by reading exactly one value. parse
 * runs capture over a whole text and adds the position to any fault.
 */
#include "json/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fmt/format.h>

#include "support/try.h"
#include "text/unicode.h"

namespace quorvane::json {

// ---------------------------------------------------------------------------------------------
// UTF-8

namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is malformed (overlong
// forms, surrogates and code points past U+10FFFF included).
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b0 = byte(i);
    // left is how many bytes remain from i; each continuation test runs only after left has been
    // checked, so no byte past the end is read.
    std::size_t left = s.size() - i;
    auto cont = [&](std::size_t k) { return (byte(i + k) & 0xC0) == 0x80; };
    if (b0 < 0x80) return 1;
    // C0 and C1 are left out because they could only begin overlong two-byte forms.
    if (b0 >= 0xC2 && b0 <= 0xDF) return left >= 2 && cont(1) ? 2 : 0;
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (left < 3 || !cont(1) || !cont(2)) return 0;
        unsigned char b1 = byte(i + 1);
        // E0 80 80 would spell U+0000 in three bytes; the second byte has to be at least A0.
        if (b0 == 0xE0 && b1 < 0xA0) return 0;  // overlong
        // ED A0 to ED BF would encode U+D800 to U+DFFF.
        if (b0 == 0xED && b1 > 0x9F) return 0;  // surrogate
        return 3;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        if (left < 4 || !cont(1) || !cont(2) || !cont(3)) return 0;
        unsigned char b1 = byte(i + 1);
        if (b0 == 0xF0 && b1 < 0x90) return 0;  // overlong
        // F4 90 and above would encode past U+10FFFF.
        if (b0 == 0xF4 && b1 > 0x8F) return 0;  // past U+10FFFF
        return 4;
    }
    // Lone continuation bytes (80 to BF), C0, C1 and F5 to FF start no sequence.
    return 0;
}

constexpr char hex_digits[] = "0123456789abcdef";

// Appends `s` as a quoted JSON string with the escaping of stored documents.
void append_quoted(std::string& out, std::string_view s) {
    out += '"';
    std::size_t i = 0;
    std::size_t run = 0;  // start of the pending run of bytes copied unchanged
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        // Printable ASCII other than quote and backslash extends the pending run; 0x7F is copied
        // as it is.
        if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
            ++i;
            continue;
        }
        if (c >= 0x80) {
            // A valid multi-byte sequence is copied whole; a malformed lead byte falls through and
            // is replaced by itself alone, so "\xC3(" becomes U+FFFD followed by "(".
            if (std::size_t n = utf8_sequence(s, i)) {
                i += n;
                continue;
            }
        }
        // Flushes the unchanged run before writing the replacement for byte i.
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
                    out += "\xEF\xBF\xBD";  // malformed UTF-8 becomes U+FFFD
                }
        }
        ++i;
        // The byte at i is handled, so the next unchanged run starts after it.
        run = i;
    }
    out.append(s.data() + run, i - run);
    out += '"';
}

}  // namespace

// True for the empty string; stops at the first malformed sequence.
bool valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t n = utf8_sequence(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Value

double Value::as_number() const {
    // Numbers of other kinds read as 0; integers above 2^53 may lose precision in the conversion.
    switch (kind()) {
        case Kind::Int: return static_cast<double>(as_int());
        case Kind::UInt: return static_cast<double>(as_uint());
        case Kind::Float: return as_float();
        default: return 0;
    }
}

// A linear search returning the first member with the key; a parsed object keeps duplicate keys,
// so here the first one wins, unlike sorted, where the last does.
const Value* Value::find(std::string_view key) const {
    if (!is_object()) return nullptr;
    for (const auto& [k, v] : as_object()) {
        if (k == key) return &v;
    }
    return nullptr;
}

Value* Value::find(std::string_view key) {
    return const_cast<Value*>(std::as_const(*this).find(key));
}

// Replaces the value of the first member with the key in place, keeping its position; a new key is
// appended after all others.
void Value::set(std::string_view key, Value value) {
    if (Value* existing = find(key)) {
        *existing = std::move(value);
        return;
    }
    as_object().emplace_back(std::string(key), std::move(value));
}

// to_chars gives the shortest text that reads back to the same double; a result like "1" gets ".0"
// so it still reads as a float, while "1e+21" already has an exponent and is kept. NaN and the
// infinities get words that are not JSON; Writer::number writes null for them first.
std::string format_float(double d) {
    if (!std::isfinite(d)) return d != d ? "NaN" : (d < 0 ? "-inf" : "inf");
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
    std::string s(buf, end);
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

// The texts name a value in type and value errors: the string a"b gives string "a\"b", and the
// float 2 gives floating point `2.0`.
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
    return {};
}

Error invalid_type(std::string_view found, std::string_view expected) {
    return {fmt::format("invalid type: {}, expected {}", found, expected)};
}
Error invalid_value(std::string_view found, std::string_view expected) {
    return {fmt::format("invalid value: {}, expected {}", found, expected)};
}
Error missing_field(std::string_view key) { return {fmt::format("missing field `{}`", key)}; }
Error duplicate_field(std::string_view key) { return {fmt::format("duplicate field `{}`", key)}; }
Error invalid_length(std::size_t found, std::string_view expected) {
    return {fmt::format("invalid length {}, expected {}", found, expected)};
}
Error unknown_variant(std::string_view value, std::string_view expected) {
    return {fmt::format("unknown variant `{}`, expected {}", value, expected)};
}

// ---------------------------------------------------------------------------------------------
// TextCursor

TextCursor::TextCursor(std::string_view text) : text_(text) {}

// The Error carries only the text here; parse adds the position through locate.
Error TextCursor::syntax(std::string_view what) const { return {std::string(what)}; }

// Error paths step pos_ past the offending byte first, so the column is its 1-based column: in
// "[1,x]" the x sits at offset 3, pos_ becomes 4 and the column is 4.
Error TextCursor::locate(Error error) const {
    error.message += fmt::format(" at line {} column {}", line_, pos_ - line_start_);
    return error;
}

// Only space, tab, CR and LF count as whitespace, and only LF starts a new line, so CRLF counts
// once.
void TextCursor::skip_ws() {
    while (pos_ < text_.size()) {
        char c = text_[pos_];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++pos_;
        } else if (c == '\n') {
            ++pos_;
            ++line_;
            line_start_ = pos_;
        } else {
            break;
        }
    }
}

// The colon after a key is consumed here, on the way into the member's value, not by key(); "{"a"
// 1}" fails with "expected `:`" at the 1.
Result<void> TextCursor::before_value() {
    if (pending_colon_) {
        skip_ws();
        if (at_end()) return std::unexpected(syntax("EOF while parsing an object"));
        if (text_[pos_] != ':') {
            ++pos_;
            return std::unexpected(syntax("expected `:`"));
        }
        ++pos_;
        pending_colon_ = false;
    }
    skip_ws();
    return {};
}

// Decides from the first byte alone and consumes nothing except on error; a malformed literal or
// number after a valid first byte is caught by the read that follows.
Result<Next> TextCursor::peek() {
    TRY(before_value());
    if (at_end()) return std::unexpected(syntax("EOF while parsing a value"));
    switch (text_[pos_]) {
        case 'n': return Next::Null;
        case 't':
        case 'f': return Next::Bool;
        case '"': return Next::String;
        case '[': return Next::Array;
        case '{': return Next::Object;
        case '-':
        case '0': case '1': case '2': case '3': case '4':
        case '5': case '6': case '7': case '8': case '9': return Next::Number;
        default:
            ++pos_;
            return std::unexpected(syntax("expected value"));
    }
}

// Compares byte by byte: "nul" at the end of the text gives an EOF fault, "nulx" gives "expected
// ident" at the x. "nullx" passes here; the x is caught later, by the comma check or by finish.
Result<void> TextCursor::expect_literal(std::string_view word) {
    for (char want : word) {
        if (at_end()) return std::unexpected(syntax("EOF while parsing a value"));
        ++pos_;
        if (text_[pos_ - 1] != want) return std::unexpected(syntax("expected ident"));
    }
    return {};
}

// Arrays and objects are refused after peek without consuming their opening bracket.
Result<Value> TextCursor::scalar() {
    Next next = TRY(peek());
    switch (next) {
        case Next::Null: TRY(expect_literal("null")); return Value();
        case Next::Bool:
            if (text_[pos_] == 't') {
                TRY(expect_literal("true"));
                return Value(true);
            }
            TRY(expect_literal("false"));
            return Value(false);
        case Next::String: return Value(TRY(read_string()));
        case Next::Number: return read_number();
        case Next::Array:
        case Next::Object: break;
    }
    return std::unexpected(syntax("expected a scalar value"));
}

// Follows JSON's number grammar. A leading 0 takes no more digits, so "01" reads 0 and leaves the
// 1 to the caller, which then fails, for example in finish with "trailing characters".
Result<Value> TextCursor::read_number() {
    std::size_t start = pos_;
    bool negative = false;
    if (text_[pos_] == '-') {
        negative = true;
        ++pos_;
    }
    auto digit = [&] { return !at_end() && text_[pos_] >= '0' && text_[pos_] <= '9'; };
    if (!digit()) {
        if (!at_end()) ++pos_;
        return std::unexpected(syntax("invalid number"));
    }
    std::size_t int_start = pos_;
    if (text_[pos_] == '0') {
        ++pos_;
    } else {
        while (digit()) ++pos_;
    }
    std::size_t int_end = pos_;
    bool is_float = false;
    if (!at_end() && text_[pos_] == '.') {
        ++pos_;
        if (!digit()) {
            if (!at_end()) ++pos_;
            return std::unexpected(syntax("invalid number"));
        }
        while (digit()) ++pos_;
        is_float = true;
    }
    if (!at_end() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        ++pos_;
        if (!at_end() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
        if (!digit()) {
            if (!at_end()) ++pos_;
            return std::unexpected(syntax("invalid number"));
        }
        while (digit()) ++pos_;
        is_float = true;
    }
    // Integers without fraction or exponent become UInt when non-negative and Int when negative;
    // when from_chars reports no error the result is exact.
    if (!is_float) {
        std::uint64_t magnitude = 0;
        auto [p, ec] = std::from_chars(text_.data() + int_start, text_.data() + int_end, magnitude);
        if (ec == std::errc()) {
            if (!negative) return Value(magnitude);
            // Allows one more than INT64_MAX for negatives: "-9223372036854775808" has magnitude
            // 2^63, and 0 - 2^63 wrapped in uint64 casts to INT64_MIN. "-0" reads as the integer
            // 0.
            if (magnitude <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
                return Value(static_cast<std::int64_t>(0 - magnitude));
            }
        }
        // Integers beyond 64 bits read as floats.
    }
    double d = 0;
    // Parses the full text from start, so the sign is included.
    auto [p, ec] = std::from_chars(text_.data() + start, text_.data() + pos_, d);
    if (ec == std::errc::result_out_of_range) {
        // from_chars reports underflow too; a tiny magnitude is zero, a huge one is out of range.
        std::size_t exp = std::string_view(text_.data() + start, pos_ - start).find_first_of("eE");
        // Exponent digits are required above, so the byte after e or E is always inside the text;
        // "1e-400" reads as 0.0 and "1e400" is out of range.
        bool tiny = exp != std::string_view::npos && text_[start + exp + 1] == '-';
        if (!tiny) return std::unexpected(syntax("number out of range"));
        d = negative ? -0.0 : 0.0;
    } else if (ec != std::errc()) {
        return std::unexpected(syntax("invalid number"));
    }
    return Value(d);
}

// Precondition: pos_ is at the opening quote. Unchanged bytes are copied in runs, and the run is
// flushed at each escape and at the closing quote.
Result<std::string> TextCursor::read_string() {
    ++pos_;  // the opening quote
    std::string out;
    std::size_t run = pos_;
    for (;;) {
        if (at_end()) return std::unexpected(syntax("EOF while parsing a string"));
        auto c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"') {
            out.append(text_.data() + run, pos_ - run);
            ++pos_;
            return out;
        }
        // Raw tab and line feed fall in this range too; inside a string they must be escaped.
        if (c < 0x20) {
            ++pos_;
            return std::unexpected(syntax("control character (\\u0000-\\u001F) found while parsing a string"));
        }
        if (c >= 0x80) {
            std::size_t n = utf8_sequence(text_, pos_);
            if (n == 0) {
                ++pos_;
                return std::unexpected(syntax("invalid UTF-8 in string"));
            }
            pos_ += n;
            continue;
        }
        if (c != '\\') {
            ++pos_;
            continue;
        }
        out.append(text_.data() + run, pos_ - run);
        ++pos_;
        if (at_end()) return std::unexpected(syntax("EOF while parsing a string"));
        char e = text_[pos_++];
        switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                auto hex4 = [&]() -> Result<std::uint32_t> {
                    std::uint32_t v = 0;
                    for (int k = 0; k < 4; ++k) {
                        if (at_end()) return std::unexpected(syntax("EOF while parsing a string"));
                        char h = text_[pos_++];
                        v <<= 4;
                        if (h >= '0' && h <= '9') v |= h - '0';
                        else if (h >= 'a' && h <= 'f') v |= h - 'a' + 10;
                        else if (h >= 'A' && h <= 'F') v |= h - 'A' + 10;
                        else return std::unexpected(syntax("invalid escape"));
                    }
                    return v;
                };
                std::uint32_t cp = TRY(hex4());
                if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    return std::unexpected(syntax("lone trailing surrogate in hex escape"));
                }
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
                        return std::unexpected(syntax("unexpected end of hex escape"));
                    }
                    pos_ += 2;
                    std::uint32_t low = TRY(hex4());
                    if (low < 0xDC00 || low > 0xDFFF) {
                        return std::unexpected(syntax("lone leading surrogate in hex escape"));
                    }
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                text::append_utf8(out, static_cast<char32_t>(cp));
                break;
            }
            default: return std::unexpected(syntax("invalid escape"));
        }
        run = pos_;
    }
}

// pos_ steps past the bracket before the depth check, so a depth fault points just after the
// bracket. max_depth bounds frames_, which also bounds the recursion of skip and capture.
Result<void> TextCursor::open(bool object) {
    ++pos_;
    if (frames_.size() >= max_depth) return std::unexpected(syntax("recursion limit exceeded"));
    frames_.push_back({object, true});
    return {};
}

Result<void> TextCursor::enter_object() {
    if (TRY(peek()) != Next::Object) return std::unexpected(syntax("expected `{`"));
    return open(true);
}

Result<void> TextCursor::enter_array() {
    if (TRY(peek()) != Next::Array) return std::unexpected(syntax("expected `[`"));
    return open(false);
}

// Precondition: the innermost frame is an object. At '}' the frame is popped and an empty optional
// returned; otherwise the key is read and pending_colon_ makes the next value read consume the
// ':'.
Result<std::optional<std::string>> TextCursor::key() {
    Frame& frame = frames_.back();
    skip_ws();
    if (at_end()) return std::unexpected(syntax("EOF while parsing an object"));
    char c = text_[pos_];
    if (c == '}') {
        ++pos_;
        frames_.pop_back();
        return std::optional<std::string>();
    }
    // Every member after the first must come after a comma; "{"a":1,}" fails with "trailing
    // comma".
    if (!frame.first) {
        if (c != ',') {
            ++pos_;
            return std::unexpected(syntax("expected `,` or `}`"));
        }
        ++pos_;
        skip_ws();
        if (at_end()) return std::unexpected(syntax("EOF while parsing an object"));
        c = text_[pos_];
        if (c == '}') {
            ++pos_;
            return std::unexpected(syntax("trailing comma"));
        }
    }
    if (c != '"') {
        ++pos_;
        return std::unexpected(syntax("key must be a string"));
    }
    frame.first = false;
    std::string k = TRY(read_string());
    pending_colon_ = true;
    return std::optional<std::string>(std::move(k));
}

// Like key for arrays. After a comma at the end of the text this returns true, and the value read
// that follows reports the EOF.
Result<bool> TextCursor::element() {
    Frame& frame = frames_.back();
    skip_ws();
    if (at_end()) return std::unexpected(syntax("EOF while parsing a list"));
    char c = text_[pos_];
    if (c == ']') {
        ++pos_;
        frames_.pop_back();
        return false;
    }
    if (!frame.first) {
        if (c != ',') {
            ++pos_;
            return std::unexpected(syntax("expected `,` or `]`"));
        }
        ++pos_;
        skip_ws();
        if (!at_end() && text_[pos_] == ']') {
            ++pos_;
            return std::unexpected(syntax("trailing comma"));
        }
    }
    frame.first = false;
    return true;
}

// Reads the whole subtree with the same checks as capture, keeping nothing.
Result<void> TextCursor::skip() {
    Next next = TRY(peek());
    if (next == Next::Object) {
        TRY(open(true));
        while (TRY(key())) TRY(skip());
        return {};
    }
    if (next == Next::Array) {
        TRY(open(false));
        while (TRY(element())) TRY(skip());
        return {};
    }
    TRY(scalar());
    return {};
}

// Members stay in text order and duplicate keys are all kept.
Result<Value> TextCursor::capture() {
    Next next = TRY(peek());
    if (next == Next::Object) {
        TRY(open(true));
        Object members;
        while (auto k = TRY(key())) {
            Value v = TRY(capture());
            members.emplace_back(std::move(*k), std::move(v));
        }
        return Value(std::move(members));
    }
    if (next == Next::Array) {
        TRY(open(false));
        Array items;
        while (TRY(element())) items.push_back(TRY(capture()));
        return Value(std::move(items));
    }
    return scalar();
}

// Whitespace after the value is allowed; the first other byte is the fault.
Result<void> TextCursor::finish() {
    skip_ws();
    if (!at_end()) {
        ++pos_;
        return std::unexpected(syntax("trailing characters"));
    }
    return {};
}

// Both the value's fault and the trailing-text fault get the line and column the cursor reached
// when it failed.
Result<Value> parse(std::string_view text) {
    TextCursor c(text);
    auto value = c.capture();
    if (!value) return std::unexpected(c.locate(std::move(value.error())));
    if (auto end = c.finish(); !end) return std::unexpected(c.locate(std::move(end.error())));
    return value;
}

// ---------------------------------------------------------------------------------------------
// ValueCursor

ValueCursor::ValueCursor(const Value& root) : next_(&root) {}

namespace {
// All three number kinds map to Next::Number.
Next next_of(const Value& v) {
    switch (v.kind()) {
        case Kind::Null: return Next::Null;
        case Kind::Bool: return Next::Bool;
        case Kind::Int:
        case Kind::UInt:
        case Kind::Float: return Next::Number;
        case Kind::String: return Next::String;
        case Kind::Array: return Next::Array;
        case Kind::Object: return Next::Object;
    }
    return Next::Null;
}
}  // namespace

// Precondition: next_ is set. It is cleared, so a second read of the same value reports "no value
// to read".
const Value& ValueCursor::take() {
    const Value* v = next_;
    next_ = nullptr;
    return *v;
}

// Reports the kind without consuming.
Result<Next> ValueCursor::peek() {
    if (!next_) return fail("no value to read");
    return next_of(*next_);
}

Result<Value> ValueCursor::scalar() {
    if (!next_) return fail("no value to read");
    if (next_->is_array() || next_->is_object()) return fail("expected a scalar value");
    return take();
}

// Consumes the object and pushes a frame that walks its members from index 0.
Result<void> ValueCursor::enter_object() {
    if (!next_ || !next_->is_object()) return fail("expected `{`");
    frames_.push_back({&take(), 0});
    return {};
}

Result<void> ValueCursor::enter_array() {
    if (!next_ || !next_->is_array()) return fail("expected `[`");
    frames_.push_back({&take(), 0});
    return {};
}

// Each call moves to the next member and makes its value the one to read; a member whose value was
// not read is passed over, and after the last member the frame is popped and an empty optional
// returned.
Result<std::optional<std::string>> ValueCursor::key() {
    Frame& frame = frames_.back();
    const Object& members = frame.container->as_object();
    if (frame.index == members.size()) {
        frames_.pop_back();
        return std::optional<std::string>();
    }
    const Member& m = members[frame.index++];
    next_ = &m.second;
    return std::optional<std::string>(m.first);
}

Result<bool> ValueCursor::element() {
    Frame& frame = frames_.back();
    const Array& items = frame.container->as_array();
    if (frame.index == items.size()) {
        frames_.pop_back();
        return false;
    }
    next_ = &items[frame.index++];
    return true;
}

// The value is already built, so one take passes over a whole subtree.
Result<void> ValueCursor::skip() {
    if (!next_) return fail("no value to read");
    take();
    return {};
}

Result<Value> ValueCursor::capture() {
    if (!next_) return fail("no value to read");
    return take();
}

// ---------------------------------------------------------------------------------------------
// Decoding helpers

namespace {
// Consumes the next value to name it in a wrong-type error; containers are not consumed.
Result<std::string> describe_next(Cursor& c, Next next) {
    if (next == Next::Array || next == Next::Object) {
        c.step_into_wrong_container();
        return std::string(next == Next::Array ? "sequence" : "map");
    }
    Value v = TRY(c.scalar());
    return describe(v);
}
}  // namespace

// A wrong kind is named in the error: for the number 5 and expected "a string" the fault is
// "invalid type: integer `5`, expected a string".
Result<std::string> read_string(Cursor& c, std::string_view expected) {
    Next next = TRY(c.peek());
    if (next != Next::String) return std::unexpected(invalid_type(TRY(describe_next(c, next)), expected));
    Value v = TRY(c.scalar());
    return std::move(v.as_string());
}

Result<bool> read_bool(Cursor& c, std::string_view expected) {
    Next next = TRY(c.peek());
    if (next != Next::Bool) return std::unexpected(invalid_type(TRY(describe_next(c, next)), expected));
    return TRY(c.scalar()).as_bool();
}

// Floats fail as a wrong type; Int-kind values fail as a wrong value whatever their sign, as do
// values above max, so with max 65535 the number 70000 gives "invalid value: integer `70000`, …".
Result<std::uint64_t> read_unsigned(Cursor& c, std::uint64_t max, std::string_view expected) {
    Next next = TRY(c.peek());
    if (next != Next::Number) return std::unexpected(invalid_type(TRY(describe_next(c, next)), expected));
    Value v = TRY(c.scalar());
    if (v.kind() == Kind::Float) return std::unexpected(invalid_type(describe(v), expected));
    if (v.kind() == Kind::Int || v.as_uint() > max) return std::unexpected(invalid_value(describe(v), expected));
    return v.as_uint();
}

// Int passes as it is; UInt passes up to INT64_MAX, so 9223372036854775808 is an invalid value.
Result<std::int64_t> read_signed(Cursor& c, std::string_view expected) {
    Next next = TRY(c.peek());
    if (next != Next::Number) return std::unexpected(invalid_type(TRY(describe_next(c, next)), expected));
    Value v = TRY(c.scalar());
    if (v.kind() == Kind::Float) return std::unexpected(invalid_type(describe(v), expected));
    if (v.kind() == Kind::Int) return v.as_int();
    if (v.as_uint() > static_cast<std::uint64_t>(INT64_MAX)) {
        return std::unexpected(invalid_value(describe(v), expected));
    }
    return static_cast<std::int64_t>(v.as_uint());
}

// Consumes the value only when it is null; any other value is left for the caller to read.
Result<bool> take_null(Cursor& c) {
    if (TRY(c.peek()) != Next::Null) return false;
    TRY(c.scalar());
    return true;
}

// The kind is checked here, so a wrong one is named in the error before the cursor's own entry is
// called.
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

// ---------------------------------------------------------------------------------------------
// Writer

void Writer::newline_indent() {
    // Two spaces per level still open.
    out_ += '\n';
    out_.append(levels_.size() * 2, ' ');
}

// A value right after its key takes no comma or line break; the top-level value takes nothing;
// inside a container every value but the first is preceded by a comma, and in pretty layout each
// starts its own indented line.
void Writer::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (levels_.empty()) return;
    if (!levels_.back().empty) out_ += ',';
    levels_.back().empty = false;
    if (pretty_) newline_indent();
}

Writer& Writer::begin_object() {
    before_value();
    out_ += '{';
    levels_.push_back({});
    return *this;
}

// The level is popped before indenting, so the closing brace lines up with its opening line; an
// empty object stays "{}" in either layout.
Writer& Writer::end_object() {
    bool empty = levels_.back().empty;
    levels_.pop_back();
    if (pretty_ && !empty) newline_indent();
    out_ += '}';
    return *this;
}

Writer& Writer::begin_array() {
    before_value();
    out_ += '[';
    levels_.push_back({});
    return *this;
}

Writer& Writer::end_array() {
    bool empty = levels_.back().empty;
    levels_.pop_back();
    if (pretty_ && !empty) newline_indent();
    out_ += ']';
    return *this;
}

// after_key_ lets the member's value follow the colon without a comma or a line break.
Writer& Writer::key(std::string_view k) {
    before_value();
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
    // 24 bytes hold any 64-bit integer: at most 20 digits and a sign.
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
    // Writes null in place of NaN and the infinities.
    if (!std::isfinite(d)) return null();  // JSON has no spelling for these
    before_value();
    out_ += format_float(d);
    return *this;
}

// Nested arrays and objects are written by recursion, members in their stored order, duplicates
// included.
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

// Returns a deep copy with every object's members ordered by key, compared byte by byte, and
// duplicate keys merged: {"b":1,"a":2,"b":3} becomes {"a":2,"b":3}.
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
    // The sort is stable, so among equal keys the input order survives and the merge below keeps
    // the value written last.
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
