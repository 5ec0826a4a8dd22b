#include "json/reader.h"

#include <charconv>
#include <cstdint>

#include "support/try.h"
#include "text/utf8.h"

namespace quorvane::json {

// ---------------------------------------------------------------------------------------------
// TextCursor

TextCursor::TextCursor(std::string_view text) : text_(text) {}

Error TextCursor::locate(Error error) const { return at_position(std::move(error), line_, pos_ - line_start_); }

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

Result<void> TextCursor::before_value() {
    if (pending_colon_) {
        skip_ws();
        if (at_end()) return std::unexpected(syntax_error(SyntaxFault::EofWhileParsingObject));
        if (text_[pos_] != ':') {
            ++pos_;
            return std::unexpected(syntax_error(SyntaxFault::ExpectedColon));
        }
        ++pos_;
        pending_colon_ = false;
    }
    skip_ws();
    return {};
}

Result<Next> TextCursor::peek() {
    TRY(before_value());
    if (at_end()) return std::unexpected(syntax_error(SyntaxFault::EofWhileParsingValue));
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
            return std::unexpected(syntax_error(SyntaxFault::ExpectedValue));
    }
}

Result<void> TextCursor::expect_literal(std::string_view word) {
    for (char want : word) {
        if (at_end()) return std::unexpected(syntax_error(SyntaxFault::EofWhileParsingValue));
        ++pos_;
        if (text_[pos_ - 1] != want) return std::unexpected(syntax_error(SyntaxFault::ExpectedIdent));
    }
    return {};
}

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
    return std::unexpected(syntax_error(SyntaxFault::ExpectedScalar));
}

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
        return std::unexpected(syntax_error(SyntaxFault::InvalidNumber));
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
            return std::unexpected(syntax_error(SyntaxFault::InvalidNumber));
        }
        while (digit()) ++pos_;
        is_float = true;
    }
    if (!at_end() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        ++pos_;
        if (!at_end() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
        if (!digit()) {
            if (!at_end()) ++pos_;
            return std::unexpected(syntax_error(SyntaxFault::InvalidNumber));
        }
        while (digit()) ++pos_;
        is_float = true;
    }
    if (!is_float) {
        std::uint64_t magnitude = 0;
        auto [p, ec] = std::from_chars(text_.data() + int_start, text_.data() + int_end, magnitude);
        if (ec == std::errc()) {
            if (!negative) return Value(magnitude);
            if (magnitude <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
                return Value(static_cast<std::int64_t>(0 - magnitude));
            }
        }
        // Integers beyond 64 bits read as floats.
    }
    double d = 0;
    auto [p, ec] = std::from_chars(text_.data() + start, text_.data() + pos_, d);
    if (ec == std::errc::result_out_of_range) {
        // from_chars reports underflow too; a tiny magnitude is zero, a huge one is out of range.
        std::size_t exp = std::string_view(text_.data() + start, pos_ - start).find_first_of("eE");
        bool tiny = exp != std::string_view::npos && text_[start + exp + 1] == '-';
        if (!tiny) return std::unexpected(syntax_error(SyntaxFault::NumberOutOfRange));
        d = negative ? -0.0 : 0.0;
    } else if (ec != std::errc()) {
        return std::unexpected(syntax_error(SyntaxFault::InvalidNumber));
    }
    return Value(d);
}

Result<std::string> TextCursor::read_string() {
    ++pos_;  // the opening quote
    std::string out;
    std::size_t run = pos_;
    for (;;) {
        if (at_end()) return std::unexpected(syntax_error(SyntaxFault::EofWhileParsingString));
        auto c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"') {
            out.append(text_.data() + run, pos_ - run);
            ++pos_;
            return out;
        }
        if (c < 0x20) {
            ++pos_;
            return std::unexpected(syntax_error(SyntaxFault::ControlCharacter));
        }
        if (c >= 0x80) {
            text::Utf8Sequence sequence = text::decode_utf8(text_, pos_);
            if (!sequence.valid) {
                ++pos_;
                return std::unexpected(syntax_error(SyntaxFault::InvalidUtf8));
            }
            pos_ += sequence.length;
            continue;
        }
        if (c != '\\') {
            ++pos_;
            continue;
        }
        out.append(text_.data() + run, pos_ - run);
        ++pos_;
        if (at_end()) return std::unexpected(syntax_error(SyntaxFault::EofWhileParsingString));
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
                        if (at_end()) return std::unexpected(syntax_error(SyntaxFault::EofWhileParsingString));
                        char h = text_[pos_++];
                        v <<= 4;
                        if (h >= '0' && h <= '9') v |= h - '0';
                        else if (h >= 'a' && h <= 'f') v |= h - 'a' + 10;
                        else if (h >= 'A' && h <= 'F') v |= h - 'A' + 10;
                        else return std::unexpected(syntax_error(SyntaxFault::InvalidEscape));
                    }
                    return v;
                };
                std::uint32_t cp = TRY(hex4());
                if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    return std::unexpected(syntax_error(SyntaxFault::LoneTrailingSurrogate));
                }
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
                        return std::unexpected(syntax_error(SyntaxFault::UnexpectedEndOfHexEscape));
                    }
                    pos_ += 2;
                    std::uint32_t low = TRY(hex4());
                    if (low < 0xDC00 || low > 0xDFFF) {
                        return std::unexpected(syntax_error(SyntaxFault::LoneLeadingSurrogate));
                    }
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                text::append_utf8(out, static_cast<char32_t>(cp));
                break;
            }
            default: return std::unexpected(syntax_error(SyntaxFault::InvalidEscape));
        }
        run = pos_;
    }
}

Result<void> TextCursor::open(bool object) {
    ++pos_;
    if (frames_.size() >= max_depth) return std::unexpected(recursion_limit_exceeded());
    frames_.push_back({object, true});
    return {};
}

Result<void> TextCursor::enter_object() {
    if (TRY(peek()) != Next::Object) return std::unexpected(syntax_error(SyntaxFault::ExpectedObject));
    return open(true);
}

Result<void> TextCursor::enter_array() {
    if (TRY(peek()) != Next::Array) return std::unexpected(syntax_error(SyntaxFault::ExpectedArray));
    return open(false);
}

Result<std::optional<std::string>> TextCursor::key() {
    Frame& frame = frames_.back();
    skip_ws();
    if (at_end()) return std::unexpected(syntax_error(SyntaxFault::EofWhileParsingObject));
    char c = text_[pos_];
    if (c == '}') {
        ++pos_;
        frames_.pop_back();
        return std::optional<std::string>();
    }
    if (!frame.first) {
        if (c != ',') {
            ++pos_;
            return std::unexpected(syntax_error(SyntaxFault::ExpectedCommaOrBrace));
        }
        ++pos_;
        skip_ws();
        if (at_end()) return std::unexpected(syntax_error(SyntaxFault::EofWhileParsingObject));
        c = text_[pos_];
        if (c == '}') {
            ++pos_;
            return std::unexpected(syntax_error(SyntaxFault::TrailingComma));
        }
    }
    if (c != '"') {
        ++pos_;
        return std::unexpected(syntax_error(SyntaxFault::KeyMustBeString));
    }
    frame.first = false;
    std::string k = TRY(read_string());
    pending_colon_ = true;
    return std::optional<std::string>(std::move(k));
}

Result<bool> TextCursor::element() {
    Frame& frame = frames_.back();
    skip_ws();
    if (at_end()) return std::unexpected(syntax_error(SyntaxFault::EofWhileParsingList));
    char c = text_[pos_];
    if (c == ']') {
        ++pos_;
        frames_.pop_back();
        return false;
    }
    if (!frame.first) {
        if (c != ',') {
            ++pos_;
            return std::unexpected(syntax_error(SyntaxFault::ExpectedCommaOrBracket));
        }
        ++pos_;
        skip_ws();
        if (!at_end() && text_[pos_] == ']') {
            ++pos_;
            return std::unexpected(syntax_error(SyntaxFault::TrailingComma));
        }
    }
    frame.first = false;
    return true;
}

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

Result<void> TextCursor::finish() {
    skip_ws();
    if (!at_end()) {
        ++pos_;
        return std::unexpected(trailing_characters());
    }
    return {};
}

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

const Value& ValueCursor::take() {
    const Value* v = next_;
    next_ = nullptr;
    return *v;
}

Result<Next> ValueCursor::peek() {
    if (!next_) return std::unexpected(syntax_error(SyntaxFault::NoValue));
    return next_of(*next_);
}

Result<Value> ValueCursor::scalar() {
    if (!next_) return std::unexpected(syntax_error(SyntaxFault::NoValue));
    if (next_->is_array() || next_->is_object()) return std::unexpected(syntax_error(SyntaxFault::ExpectedScalar));
    return take();
}

Result<void> ValueCursor::enter_object() {
    if (!next_ || !next_->is_object()) return std::unexpected(syntax_error(SyntaxFault::ExpectedObject));
    frames_.push_back({&take(), 0});
    return {};
}

Result<void> ValueCursor::enter_array() {
    if (!next_ || !next_->is_array()) return std::unexpected(syntax_error(SyntaxFault::ExpectedArray));
    frames_.push_back({&take(), 0});
    return {};
}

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

Result<void> ValueCursor::skip() {
    if (!next_) return std::unexpected(syntax_error(SyntaxFault::NoValue));
    take();
    return {};
}

Result<Value> ValueCursor::capture() {
    if (!next_) return std::unexpected(syntax_error(SyntaxFault::NoValue));
    return take();
}

}  // namespace quorvane::json
