/*
 * Implements the two JSON pull readers behind `Cursor`: `TextCursor` tokenizes text and tracks
 * line and column, and `ValueCursor` walks an already parsed `Value` tree. `TextCursor` finds the
 * bytes that end plain string content 16 at a time. It answers strings as views into the text, or
 * into `scratch_`, which the next escaped string overwrites. `skip` and `capture` first try a
 * quick pass that only answers yes or no; on failure they rewind to a `Mark` and re-read with the
 * careful calls, which report and place the fault. Tagged unions on text are read in place when
 * the tag key comes first, counting tag keys through `watch_`, and otherwise are captured whole
 * and read through a `ValueCursor`.
 */
#include "json/reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <charconv>
#include <cstring>
#include <iterator>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "support/try.h"
#include "text/utf8.h"

namespace quorvane::json {

namespace {

// Bytes that end a run of string content copied unchanged: the closing quote, an escape, a
// control character (a fault) and the bytes of non-ASCII characters (checked one by one).
bool is_special(unsigned char c) { return c == '"' || c == '\\' || c < 0x20 || c >= 0x80; }

// Sixteen bytes of text, held in a register where there is one.
class Block {
public:
    // Width of one block. The scan loops load a block only while at least this many bytes remain
    // from the current index.
    static constexpr std::size_t size = 16;

    // Unaligned load from any byte of the text; the caller must make sure 16 bytes are readable
    // from `p`.
    explicit Block(const char* p) {
#if defined(__SSE2__)
        bytes_ = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
#else
        std::memcpy(bytes_, p, size);
#endif
    }

    // Always writes all 16 bytes, even when fewer are meaningful, so the destination needs that
    // much room. `read_escaped` keeps a margin in its buffer for this.
    void store(char* to) const {
#if defined(__SSE2__)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), bytes_);
#else
        std::memcpy(to, bytes_, size);
#endif
    }

    // Bit i is set when byte i is special.
    unsigned special() const {
#if defined(__SSE2__)
        const __m128i quote = _mm_cmpeq_epi8(bytes_, _mm_set1_epi8('"'));
        const __m128i backslash = _mm_cmpeq_epi8(bytes_, _mm_set1_epi8('\\'));
        // A signed comparison: bytes from 0x80 up are negative, so they are found with the controls.
        const __m128i below_space = _mm_cmplt_epi8(bytes_, _mm_set1_epi8(0x20));
        // `movemask` takes the top bit of each byte lane, so bit i of the result stands for byte i
        // and only the low 16 bits can be set.
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(quote, backslash), below_space)));
#else
        unsigned mask = 0;
        // Builds the same 16-bit mask as the SSE2 path, one byte at a time with `is_special`.
        for (std::size_t i = 0; i < size; ++i) mask |= is_special(static_cast<unsigned char>(bytes_[i])) ? 1u << i : 0u;
        return mask;
#endif
    }

private:
#if defined(__SSE2__)
    __m128i bytes_;
#else
    char bytes_[size];
#endif
};

// The first special byte of `text` at or after `i`, or the end.
std::size_t find_special(std::string_view text, std::size_t i) {
    // Whole blocks while 16 bytes remain; `countr_zero` gives the lowest set bit, which is the
    // first special byte. For example, at i = 32 with mask 0b1000 the answer is 35. The byte loop
    // below handles the tail shorter than a block.
    for (; i + Block::size <= text.size(); i += Block::size) {
        if (unsigned mask = Block(text.data() + i).special()) return i + static_cast<std::size_t>(std::countr_zero(mask));
    }
    while (i < text.size() && !is_special(static_cast<unsigned char>(text[i]))) ++i;
    return i;
}

// "\x" escapes but \u: the byte they stand for, or 0.
constexpr std::array<char, 256> simple_escapes = [] {
    // The zero-initialised table maps every other escape letter, 'u' included, to 0, which callers
    // read as "not a simple escape".
    std::array<char, 256> table{};
    table['"'] = '"';
    table['\\'] = '\\';
    table['/'] = '/';
    table['b'] = '\b';
    table['f'] = '\f';
    table['n'] = '\n';
    table['r'] = '\r';
    table['t'] = '\t';
    return table;
}();

// Answers -1 for a byte that is not a hex digit; `read_hex4` turns that into `InvalidEscape`.
int hex_value(char h) {
    if (h >= '0' && h <= '9') return h - '0';
    if (h >= 'a' && h <= 'f') return h - 'a' + 10;
    if (h >= 'A' && h <= 'F') return h - 'A' + 10;
    return -1;
}

std::unexpected<Error> syntax(SyntaxFault fault) { return std::unexpected(syntax_error(fault)); }

// The checks every union object passes before its variant is read; answers its tag.
Result<std::string_view> tag_of(const Value& object, std::string_view expected, std::string_view tag_key) {
    // A non-object is a type error naming what was found and the `expected` description the caller
    // passed.
    if (!object.is_object()) return std::unexpected(invalid_type(describe(object), expected));
    const Value* tag = nullptr;
    // Walks every member rather than stopping at the first match, because objects keep duplicates;
    // a second tag key is an error even when both tags hold the same value.
    for (const auto& [key, value] : object.as_object()) {
        if (key != tag_key) continue;
        if (tag) return std::unexpected(duplicate_field(tag_key));
        tag = &value;
    }
    if (!tag) return std::unexpected(missing_field(tag_key));
    // A number would name the variant by its position; no writer produces that form.
    if (!tag->is_string()) return std::unexpected(invalid_type(describe(*tag), "variant identifier"));
    // The view points into the string held by `object`, so it is valid only while that `Value`
    // lives.
    return std::string_view(tag->as_string());
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Cursor

Result<std::optional<std::string_view>> Cursor::key_view() {
    // `key()` answers an owned string. Moving it into `last_key_` keeps the returned view valid
    // until the next `key_view` call on this cursor.
    std::optional<std::string> k = TRY(key());
    if (!k) return std::optional<std::string_view>();
    last_key_ = std::move(*k);
    return std::optional<std::string_view>(last_key_);
}

Result<std::string> Cursor::string() {
    Value v = TRY(scalar());
    // Precondition: the caller has peeked `Next::String`. Only the assert checks this.
    assert(v.is_string() && "string() reads a value that peek() found a string");
    return std::move(v.as_string());
}

Result<void> Cursor::read_tagged(std::string_view expected, std::string_view tag_key, VariantReader read_variant) {
    // Default path: the whole value ahead is taken into an owned `Value`, and the fields are read
    // from that copy. Errors raised from here on carry no text position.
    const Value object = TRY(capture());
    std::string_view tag = TRY(tag_of(object, expected, tag_key));
    // The field cursor starts on the object itself, tag member included, so `read_variant` has to
    // enter the object.
    ValueCursor fields(object);
    return read_variant(tag, fields);
}

// ---------------------------------------------------------------------------------------------
// TextCursor

TextCursor::TextCursor(std::string_view text, std::size_t levels) : text_(text), levels_(levels) {}

// Many fault paths step `pos_` past the offending byte first, so the column counts that byte. A
// bad byte at the very start of a line gives column 1.
Error TextCursor::locate(Error error) const { return at_position(std::move(error), line_, pos_ - line_start_); }

// Records everything `rewind` restores: position, line bookkeeping, the number of open containers,
// the tag count and whether a colon is still owed.
TextCursor::Mark TextCursor::mark() const {
    return {pos_, line_, line_start_, frames_.size(), watch_.seen, pending_colon_};
}

void TextCursor::rewind(const Mark& mark) {
    // `rewind` can only drop frames opened after the mark. It cannot rebuild frames that were
    // closed since, hence the assert.
    assert(frames_.size() >= mark.depth && "a value read from a mark stays inside its container");
    pos_ = mark.pos;
    line_ = mark.line;
    line_start_ = mark.line_start;
    frames_.resize(mark.depth);
    // Restoring the tag count undoes tag keys counted during an abandoned read, so a retry does
    // not count them twice.
    watch_.seen = mark.tags_seen;
    pending_colon_ = mark.pending_colon;
}

// Only JSON's four whitespace bytes are skipped. '\n' advances `line_` and resets `line_start_` so
// columns restart from zero; a lone '\r' does not start a line.
void TextCursor::skip_ws_run() {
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

// Consumes the ':' after a key and the whitespace after it, then clears `pending_colon_` so the
// next key or value read does not expect another colon.
Result<void> TextCursor::read_colon() {
    skip_ws();
    if (at_end()) return syntax(SyntaxFault::EofWhileParsingObject);
    if (text_[pos_] != ':') {
        // Stepping past the wrong byte puts the reported column on it.
        ++pos_;
        return syntax(SyntaxFault::ExpectedColon);
    }
    ++pos_;
    pending_colon_ = false;
    skip_ws();
    return {};
}

Result<Next> TextCursor::peek() {
    TRY(before_value());
    if (at_end()) return syntax(SyntaxFault::EofWhileParsingValue);
    // The first byte alone decides the kind, and `pos_` stays on it on success. A number starting
    // with '+' or '.' lands in the default branch and is rejected as `ExpectedValue`.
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
            return syntax(SyntaxFault::ExpectedValue);
    }
}

// Compares and steps one byte at a time. At the end of the text "nul" gives
// `EofWhileParsingValue`; "nulx" gives `ExpectedIdent` with the column on the 'x'.
Result<void> TextCursor::expect_literal(std::string_view word) {
    for (char want : word) {
        if (at_end()) return syntax(SyntaxFault::EofWhileParsingValue);
        ++pos_;
        if (text_[pos_ - 1] != want) return syntax(SyntaxFault::ExpectedIdent);
    }
    return {};
}

Result<Value> TextCursor::scalar() {
    Next next = TRY(peek());
    switch (next) {
        case Next::Null: TRY(expect_literal("null")); return Value();
        case Next::Bool:
            // `peek` left `pos_` on the 't' or 'f' without consuming it.
            if (text_[pos_] == 't') {
                TRY(expect_literal("true"));
                return Value(true);
            }
            TRY(expect_literal("false"));
            return Value(false);
        case Next::String: return Value(TRY(read_string()));
        case Next::Number: return read_number();
        case Next::Array:
        // Containers fall through to `ExpectedScalar` with `pos_` still on the bracket.
        case Next::Object: break;
    }
    return syntax(SyntaxFault::ExpectedScalar);
}

// Checks the JSON number grammar by hand, then converts. Text with no fraction or exponent becomes
// an unsigned or signed 64-bit integer when it fits; everything else becomes a double.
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
        return syntax(SyntaxFault::InvalidNumber);
    }
    std::size_t int_start = pos_;
    // A leading zero takes only itself. For "01" the scan stops after the '0' and leaves the '1'
    // to whatever reads next.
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
            return syntax(SyntaxFault::InvalidNumber);
        }
        while (digit()) ++pos_;
        is_float = true;
    }
    if (!at_end() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        ++pos_;
        if (!at_end() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
        if (!digit()) {
            if (!at_end()) ++pos_;
            return syntax(SyntaxFault::InvalidNumber);
        }
        while (digit()) ++pos_;
        is_float = true;
    }
    if (!is_float) {
        std::uint64_t magnitude = 0;
        // Converts only the digits, without the sign, into an unsigned magnitude. Values needing
        // more than 64 bits set `ec` and fall through to the double path.
        auto [p, ec] = std::from_chars(text_.data() + int_start, text_.data() + int_end, magnitude);
        if (ec == std::errc()) {
            if (!negative) return Value(magnitude);
            // Negative magnitudes up to 2^63 fit in int64. For "-9223372036854775808" the
            // magnitude is INT64_MAX + 1, and the unsigned `0 - magnitude` wraps to the bit
            // pattern of INT64_MIN. Larger negatives go to the double path.
            if (magnitude <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
                return Value(static_cast<std::int64_t>(0 - magnitude));
            }
        }
        // Integers beyond 64 bits read as floats.
    }
    double d = 0;
    // The double conversion covers the whole token from `start`, so the sign is included.
    auto [p, ec] = std::from_chars(text_.data() + start, text_.data() + pos_, d);
    if (ec == std::errc::result_out_of_range) {
        // from_chars reports underflow too; a tiny magnitude is zero, a huge one is out of range.
        std::size_t exp = std::string_view(text_.data() + start, pos_ - start).find_first_of("eE");
        // The grammar checked above guarantees a sign or digit after 'e', so this read stays in
        // the token; a '-' there means a negative exponent. So "1e-400" gives 0.0, "-1e-400" gives
        // -0.0 and "1e400" gives `NumberOutOfRange`.
        bool tiny = exp != std::string_view::npos && text_[start + exp + 1] == '-';
        if (!tiny) return syntax(SyntaxFault::NumberOutOfRange);
        d = negative ? -0.0 : 0.0;
    } else if (ec != std::errc()) {
        return syntax(SyntaxFault::InvalidNumber);
    }
    return Value(d);
}

Result<void> TextCursor::check_utf8() {
    // Validates one whole UTF-8 sequence at `pos_`. On failure it steps a single byte so the
    // column marks the bad lead byte.
    text::Utf8Sequence sequence = text::decode_utf8(text_, pos_);
    if (!sequence.valid) {
        ++pos_;
        return syntax(SyntaxFault::InvalidUtf8);
    }
    pos_ += sequence.length;
    return {};
}

Result<std::uint32_t> TextCursor::read_hex4() {
    std::uint32_t v = 0;
    // Reads four digits, most significant first: "00e9" gives 0xE9. Each digit is consumed before
    // it is checked, so the column lands on a bad digit.
    for (int k = 0; k < 4; ++k) {
        if (at_end()) return syntax(SyntaxFault::EofWhileParsingString);
        int digit = hex_value(text_[pos_++]);
        if (digit < 0) return syntax(SyntaxFault::InvalidEscape);
        v = (v << 4) | static_cast<std::uint32_t>(digit);
    }
    return v;
}

// The view is into the text when the string has no escape, otherwise into `scratch_`. In that case
// it is valid only until the next escaped string is read.
Result<std::string_view> TextCursor::read_string() { return scan_string<true>(); }

// Validates the string exactly like `read_string` but decodes nothing.
Result<void> TextCursor::skip_string() {
    TRY(scan_string<false>());
    return {};
}

// The string whose opening quote is at pos_. Most strings hold no escape: their content is
// checked in place and answered as a view of the text.
template <bool decode>
Result<std::string_view> TextCursor::scan_string() {
    const char* const data = text_.data();
    const std::size_t size = text_.size();
    const std::size_t start = pos_ + 1;  // past the opening quote
    std::size_t i = start;
    for (;;) {
        // Uses a block when 16 bytes remain from i; closer to the end, a byte loop handles the
        // tail.
        if (i + Block::size <= size) {
            const unsigned mask = Block(data + i).special();
            if (!mask) {
                i += Block::size;
                continue;
            }
            // Jumps straight to the first special byte; plain ASCII runs cost one comparison per
            // block.
            i += static_cast<std::size_t>(std::countr_zero(mask));
        } else {
            while (i < size && !is_special(static_cast<unsigned char>(data[i]))) ++i;
            if (i == size) {
                pos_ = size;
                return syntax(SyntaxFault::EofWhileParsingString);
            }
        }
        const auto c = static_cast<unsigned char>(data[i]);
        if (c == '"') {
            pos_ = i + 1;
            // With no escape seen, the answer is a view of the original text and nothing is
            // copied.
            return std::string_view(data + start, i - start);
        }
        pos_ = i;
        // The first escape hands over to `read_escaped`, which gets `start` so it can copy the
        // plain prefix it has not yet seen.
        if (c == '\\') return read_escaped<decode>(start);
        if (c < 0x20) {
            ++pos_;
            return syntax(SyntaxFault::ControlCharacter);
        }
        // A non-ASCII byte has its whole sequence validated and stepped over; the scan then
        // resumes after it.
        TRY(check_utf8());
        i = pos_;
    }
}

// A \u escape, pos_ on its first hex digit: one code point, or a surrogate pair joined.
Result<char32_t> TextCursor::read_unicode_escape() {
    std::uint32_t cp = TRY(read_hex4());
    // Code points from 0xDC00 to 0xDFFF are low surrogates, which may only follow a high one.
    if (cp >= 0xDC00 && cp <= 0xDFFF) return syntax(SyntaxFault::LoneTrailingSurrogate);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
        if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
            return syntax(SyntaxFault::UnexpectedEndOfHexEscape);
        }
        pos_ += 2;
        std::uint32_t low = TRY(read_hex4());
        if (low < 0xDC00 || low > 0xDFFF) return syntax(SyntaxFault::LoneLeadingSurrogate);
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    return static_cast<char32_t>(cp);
}

char* TextCursor::scratch_room(std::size_t needed) {
    // Grows at least twofold, so repeated growth is amortised. A resize can move the data, which
    // makes earlier pointers and views into `scratch_` stale; `read_escaped` therefore reassigns
    // `buffer` after each call.
    if (scratch_.size() < needed) scratch_.resize(std::max(needed, 2 * scratch_.size()));
    return scratch_.data();
}

// The rest of a string from its first escape at pos_; the content from `start` up to it is
// plain. With `decode`, the content is decoded into the scratch buffer and answered as a view
// of it; without, it is only checked. The decoded text never outgrows the text read, since no
// escape is shorter than what it stands for; the buffer keeps 32 bytes more for whole blocks.
template <bool decode>
Result<std::string_view> TextCursor::read_escaped(std::size_t start) {
    const char* const data = text_.data();
    const std::size_t size = text_.size();
    std::size_t i = pos_;
    std::size_t length = i - start;
    char* buffer = nullptr;
    if constexpr (decode) {
        // The 32 bytes beyond the prefix give room for whole-block stores before the first
        // capacity check.
        buffer = scratch_room(length + 32);
        std::memcpy(buffer, data + start, length);
    }
    for (;;) {
        if constexpr (decode) {
            // Plain runs and simple escapes, the bulk of escaped text, a block at a time. The
            // block is copied whole; each escape in it is decoded in place and the bytes after it
            // are copied again to their new place, so the special bytes of one block are found
            // with one comparison. Anything else ends the quick loop.
            std::size_t capacity = scratch_.size();
            // The loop runs only while more than two blocks remain. A block can then be loaded at
            // i, and again just after an escape ending at most 17 bytes on, and `data[at + 1]` is
            // readable without bounds checks.
            while (i + 2 * Block::size < size) {
                // Keeps at least 64 bytes free past `length`, enough for the block store and for
                // the restores after each escape in this block.
                if (capacity - length < 64) {
                    buffer = scratch_room(length + 64);
                    capacity = scratch_.size();
                }
                const std::size_t block_end = i + Block::size;
                const Block block(data + i);
                // Copies the whole block ahead of time. Bytes after the first special byte are
                // overwritten later if an escape shifts them.
                block.store(buffer + length);
                unsigned mask = block.special();
                while (mask) {
                    const auto plain = static_cast<unsigned>(std::countr_zero(mask));
                    const std::size_t at = i + plain;
                    const char decoded = data[at] == '\\' ? simple_escapes[static_cast<unsigned char>(data[at + 1])] : 0;
                    length += plain;
                    i = at;
                    // A special byte that is not a simple escape leaves i on it, with `length`
                    // counting the plain bytes before it, for the one-byte path below.
                    if (!decoded) break;
                    buffer[length++] = decoded;
                    i += 2;
                    // After the two-byte escape, 16 bytes from just after it are copied again to
                    // the buffer position that now follows the single decoded byte, shifting the
                    // rest of the block back by one.
                    Block(data + i).store(buffer + length);
                    // Shifts the mask past the plain bytes and both escape bytes, so the next set
                    // bit is the next special byte in this block. This also drops the bit of an
                    // escape letter that is itself special, as in "\\\\" or "\\\"".
                    mask >>= plain + 2;
                }
                // A nonzero mask means the inner loop stopped at a special byte it could not
                // decode.
                if (mask) break;
                // The block held only simple escapes, so its remaining plain bytes are counted up
                // to `block_end`. When an escape straddled the boundary, i is already past it.
                if (i < block_end) {
                    length += block_end - i;
                    i = block_end;
                }
            }
            // Near the end of the text, plain bytes are copied one at a time. At most 32 bytes
            // remain, so 64 bytes of room cover them.
            if (i + 2 * Block::size >= size) {
                buffer = scratch_room(length + 64);
                while (i < size && !is_special(static_cast<unsigned char>(data[i]))) buffer[length++] = data[i++];
            }
        } else {
            // When only checking, this jumps to the next special byte with no copying.
            i = find_special(text_, i);
        }
        // Anything else, one at a time: i stands on a special byte or at the end.
        if (i >= size) {
            pos_ = size;
            return syntax(SyntaxFault::EofWhileParsingString);
        }
        const auto c = static_cast<unsigned char>(data[i]);
        if (c == '\\') {
            if (i + 1 >= size) {
                pos_ = size;
                return syntax(SyntaxFault::EofWhileParsingString);
            }
            const auto escape = static_cast<unsigned char>(data[i + 1]);
            if (const char decoded = simple_escapes[escape]) {
                if constexpr (decode) buffer[length++] = decoded;
                i += 2;
            } else {
                pos_ = i + 2;
                if (escape != 'u') return syntax(SyntaxFault::InvalidEscape);
                const char32_t cp = TRY(read_unicode_escape());
                // `encode_utf8` writes the code point and answers its byte count. Six escape bytes
                // become at most three, and a twelve-byte pair becomes four.
                if constexpr (decode) length += text::encode_utf8(cp, buffer + length);
                i = pos_;
            }
        } else if (c == '"') {
            pos_ = i + 1;
            // Without decode, `buffer` is null and the answer is an empty view that `skip_string`
            // discards.
            return std::string_view(buffer, decode ? length : 0);
        } else if (c < 0x20) {
            pos_ = i + 1;
            return syntax(SyntaxFault::ControlCharacter);
        } else {
            pos_ = i;
            TRY(check_utf8());
            if constexpr (decode) {
                // Copies the validated sequence unchanged.
                std::memcpy(buffer + length, data + i, pos_ - i);
                length += pos_ - i;
            }
            i = pos_;
        }
    }
}

// Steps past the bracket before the depth check. `levels_` caps the number of open containers:
// with `levels_` = 2, a third nested open fails.
Result<void> TextCursor::open(bool object) {
    ++pos_;
    if (frames_.size() >= levels_) return std::unexpected(recursion_limit_exceeded());
    // `first` starts true so the first key or element needs no comma.
    frames_.push_back({object, true});
    return {};
}

Result<void> TextCursor::enter_object() {
    if (TRY(peek()) != Next::Object) return syntax(SyntaxFault::ExpectedObject);
    return open(true);
}

Result<void> TextCursor::enter_array() {
    if (TRY(peek()) != Next::Array) return syntax(SyntaxFault::ExpectedArray);
    return open(false);
}

Result<std::optional<std::string_view>> TextCursor::key_view() {
    // Preconditions: an object is open, and the previous key's colon has been read.
    assert(!frames_.empty() && frames_.back().object && !pending_colon_);
    Frame& frame = frames_.back();
    skip_ws();
    if (at_end()) return syntax(SyntaxFault::EofWhileParsingObject);
    char c = text_[pos_];
    if (c == '}') {
        ++pos_;
        // '}' closes the frame, whether the object is empty or its last member has just been read.
        frames_.pop_back();
        return std::optional<std::string_view>();
    }
    if (!frame.first) {
        if (c != ',') {
            ++pos_;
            return syntax(SyntaxFault::ExpectedCommaOrBrace);
        }
        ++pos_;
        skip_ws();
        if (at_end()) return syntax(SyntaxFault::EofWhileParsingObject);
        c = text_[pos_];
        if (c == '}') {
            ++pos_;
            return syntax(SyntaxFault::TrailingComma);
        }
    }
    if (c != '"') {
        ++pos_;
        return syntax(SyntaxFault::KeyMustBeString);
    }
    frame.first = false;
    // The key may be a view into `scratch_`, valid only until the next escaped string is read.
    std::string_view k = TRY(read_string());
    // Counts the tag keys of the union being read in place. Only keys of the object at
    // `watch_.depth` count, not those of nested objects.
    if (frames_.size() == watch_.depth && k == watch_.key) ++watch_.seen;
    // Stays set until `read_colon` consumes the ':' that must follow the key.
    pending_colon_ = true;
    // Made in place: through a temporary optional, GCC stores the view in halves and loads it
    // whole, which stalls every key.
    return Result<std::optional<std::string_view>>(std::in_place, std::in_place, k);
}

Result<std::optional<std::string>> TextCursor::key() {
    std::optional<std::string_view> k = TRY(key_view());
    if (!k) return std::optional<std::string>();
    // Copies the view into an owned string before `scratch_` can be reused.
    return Result<std::optional<std::string>>(std::in_place, std::in_place, *k);
}

Result<std::string> TextCursor::string() {
    // peek() has stepped onto the opening quote.
    assert(!pending_colon_ && !at_end() && text_[pos_] == '"' && "string() reads a value that peek() found a string");
    // Copied because the view may point into `scratch_`.
    return std::string(TRY(read_string()));
}

Result<bool> TextCursor::element() {
    // Precondition: the innermost open container is an array.
    assert(!frames_.empty() && !frames_.back().object);
    Frame& frame = frames_.back();
    skip_ws();
    if (at_end()) return syntax(SyntaxFault::EofWhileParsingList);
    char c = text_[pos_];
    if (c == ']') {
        ++pos_;
        frames_.pop_back();
        return false;
    }
    if (!frame.first) {
        if (c != ',') {
            ++pos_;
            return syntax(SyntaxFault::ExpectedCommaOrBracket);
        }
        ++pos_;
        skip_ws();
        // "[1,]" gives `TrailingComma`. The end of the text after a comma answers true, and the
        // following value read reports the end.
        if (!at_end() && text_[pos_] == ']') {
            ++pos_;
            return syntax(SyntaxFault::TrailingComma);
        }
    }
    frame.first = false;
    return true;
}

// Values are read in one quick pass that only answers whether the text holds a value; at a
// fault the reader goes back and reads the value again carefully, which words and places the
// fault. The quick and the careful reader accept exactly the same text.

bool TextCursor::quick_literal(std::string_view word) {
    // `substr` clamps at the end of the text, so a truncated literal simply compares unequal.
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
}

template <typename Container>
void TextCursor::open_level(std::vector<Level<Container>>& levels, std::size_t depth) {
    // Keeps one `Level` per depth and reuses it across values, so its entries keep their capacity.
    if (levels.size() <= depth) levels.resize(depth + 1);
    Level<Container>& level = levels[depth];
    level.entries.clear();
    // Reserves the size last closed at this depth, so runs of similar records avoid repeated
    // growth.
    if (level.entries.capacity() < level.last_size) level.entries.reserve(level.last_size);
}

template <typename Container>
Container TextCursor::close_level(Level<Container>& level) {
    level.last_size = level.entries.size();
    // A full vector is handed over as it stands, with no spare capacity. Otherwise the elements
    // are moved into a tightly sized container, and the level keeps its larger buffer, holding
    // moved-from elements until `open_level` clears it.
    if (level.entries.size() == level.entries.capacity()) return std::move(level.entries);
    return Container(std::make_move_iterator(level.entries.begin()), std::make_move_iterator(level.entries.end()));
}

// `out` null: the value is only checked. `depth`: the containers open around the value.
bool TextCursor::quick_value(Value* out, std::size_t depth) {
    // Any fault only answers false, with `pos_` left where the scan stopped. Callers rewind to
    // their mark.
    skip_ws();
    if (at_end()) return false;
    switch (text_[pos_]) {
        case '{': return quick_object(out, depth);
        case '[': return quick_array(out, depth);
        case '"': {
            if (!out) return skip_string().has_value();
            auto s = read_string();
            if (!s) return false;
            // Copied because the view may point into `scratch_`.
            out->data_.emplace<std::string>(*s);
            return true;
        }
        case 'n':
            if (!quick_literal("null")) return false;
            if (out) *out = Value();
            return true;
        case 't':
            if (!quick_literal("true")) return false;
            if (out) *out = Value(true);
            return true;
        case 'f':
            if (!quick_literal("false")) return false;
            if (out) *out = Value(false);
            return true;
        default: {
            const char c = text_[pos_];
            // Any byte that cannot start a value fails here. The careful pass then reports
            // `ExpectedValue`.
            if (c != '-' && (c < '0' || c > '9')) return false;
            auto number = read_number();
            if (!number) return false;
            if (out) *out = std::move(*number);
            return true;
        }
    }
}

bool TextCursor::quick_object(Value* out, std::size_t depth) {
    // The same limit as `open`. `depth` counts the containers around this one, so the careful pass
    // reports the recursion error at the same point.
    if (depth >= levels_) return false;
    ++pos_;
    skip_ws();
    if (at_end()) return false;
    if (out) open_level(object_levels_, depth);
    // A union read in place counts its tag key at its own level.
    const bool watched = depth + 1 == watch_.depth;
    if (text_[pos_] == '}') {
        ++pos_;
    } else {
        for (;;) {
            // Each member must start with a quote. This also rejects "}" after a comma, since the
            // loop re-enters here after every comma.
            if (text_[pos_] != '"') return false;
            Member* member = nullptr;
            // Keys are decoded only when they are stored or counted as tags; otherwise they are
            // just validated.
            if (out || watched) {
                auto key = read_string();
                if (!key) return false;
                if (watched && *key == watch_.key) ++watch_.seen;
                // Deeper levels use other vectors, so the member stays where it is while its
                // value is read (the level itself may move as deeper levels are added).
                if (out) {
                    member = &object_levels_[depth].entries.emplace_back(
                        std::piecewise_construct, std::forward_as_tuple(*key), std::forward_as_tuple());
                }
            } else if (!skip_string()) {
                return false;
            }
            skip_ws();
            if (at_end() || text_[pos_] != ':') return false;
            ++pos_;
            // The member's value is read straight into the pair just added, or only checked when
            // there is no output.
            if (!quick_value(member ? &member->second : nullptr, depth + 1)) return false;
            skip_ws();
            if (at_end()) return false;
            const char c = text_[pos_++];
            if (c == '}') break;
            if (c != ',') return false;
            skip_ws();
            if (at_end()) return false;
        }
    }
    // `out` is filled only after the whole object has been accepted.
    if (out) out->data_.emplace<Object>(close_level(object_levels_[depth]));
    return true;
}

bool TextCursor::quick_array(Value* out, std::size_t depth) {
    if (depth >= levels_) return false;
    ++pos_;
    skip_ws();
    if (at_end()) return false;
    if (out) open_level(array_levels_, depth);
    if (text_[pos_] == ']') {
        ++pos_;
    } else {
        for (;;) {
            // The element's address is in the level's heap buffer. Deeper `open_level` calls can
            // move the `Level` objects but not that buffer, so the pointer stays good during the
            // recursive read.
            if (!quick_value(out ? &array_levels_[depth].entries.emplace_back() : nullptr, depth + 1)) return false;
            skip_ws();
            if (at_end()) return false;
            const char c = text_[pos_++];
            if (c == ']') break;
            if (c != ',') return false;
        }
    }
    if (out) out->data_.emplace<Array>(close_level(array_levels_[depth]));
    return true;
}

// Validates the value with a check-only quick pass. If it fails, the cursor rewinds and skips
// again carefully so the fault is reported and placed.
Result<void> TextCursor::skip() {
    TRY(before_value());
    const Mark start = mark();
    // Passes the number of open frames as the depth, so the quick pass applies the same nesting
    // limit as `open`.
    if (quick_value(nullptr, frames_.size())) return {};
    rewind(start);
    return careful_skip();
}

Result<void> TextCursor::careful_skip() {
    switch (TRY(peek())) {
        case Next::Object:
            TRY(open(true));
            while (TRY(key())) TRY(careful_skip());
            return {};
        case Next::Array:
            TRY(open(false));
            while (TRY(element())) TRY(careful_skip());
            return {};
        case Next::String: return skip_string();
        default: TRY(scalar()); return {};
    }
}

Result<Value> TextCursor::capture() {
    TRY(before_value());
    const Mark start = mark();
    Value out;
    // A failed quick pass can leave `out` partly filled; `careful_value` overwrites it.
    if (quick_value(&out, frames_.size())) return out;
    rewind(start);
    TRY(careful_value(out));
    return out;
}

Result<void> TextCursor::careful_value(Value& out) {
    switch (TRY(peek())) {
        case Next::Object: {
            TRY(open(true));
            Object members;
            while (auto k = TRY(key())) {
                Value member;
                TRY(careful_value(member));
                members.emplace_back(std::move(*k), std::move(member));
            }
            out = Value(std::move(members));
            return {};
        }
        case Next::Array: {
            TRY(open(false));
            Array elements;
            while (TRY(element())) {
                Value element;
                TRY(careful_value(element));
                elements.push_back(std::move(element));
            }
            out = Value(std::move(elements));
            return {};
        }
        default: out = TRY(scalar()); return {};
    }
}

// The tag of the union object ahead when it is the object's first key and a string. Reads
// ahead and comes back.
std::optional<std::string> TextCursor::leading_tag(std::string_view tag_key) {
    // Reads ahead with the full calls and always rewinds, so no state survives. Any fault on the
    // way just answers no tag.
    const Mark start = mark();
    std::optional<std::string> tag;
    if (enter_object()) {
        auto k = key();
        // Only the first key is examined; a tag placed later takes the capture path.
        if (k && *k && **k == tag_key) {
            auto next = peek();
            if (next && *next == Next::String) {
                if (auto name = read_string()) tag = std::string(*name);
            }
        }
    }
    rewind(start);
    return tag;
}

// Writers put the tag first. Then the variant is read straight from the text while the tag key
// is counted; any fault, or a second tag, sends the reader back to take the object whole, which
// finds the first fault in the order and at the position the rules give.
Result<void> TextCursor::read_tagged(std::string_view expected, std::string_view tag_key, VariantReader read_variant) {
    const Mark start = mark();
    if (std::optional<std::string> tag = leading_tag(tag_key)) {
        // Saves the outer watch and counts `tag_key` at this object's own level. A nested union
        // watched the same way restores this one when it finishes.
        const TagWatch outer = std::exchange(watch_, TagWatch{tag_key, start.depth + 1, 0});
        // The variant reader works on this cursor, starting before the object's opening brace.
        Result<void> read = read_variant(*tag, *this);
        // A variant without fields leaves its object unread.
        if (read && pos_ == start.pos) read = skip();
        assert((!read || frames_.size() == start.depth) && "a variant is read whole or not at all");
        // Exactly one tag key must have been seen. A second tag found while reading in place sends
        // the read to the capture path, which reports `duplicate field`.
        const bool tagged_once = watch_.seen == 1;
        watch_ = outer;
        if (read && tagged_once) return {};
        // After a fault or a second tag, the cursor goes back to before the object, and tag counts
        // from the failed read are undone.
        rewind(start);
    }
    return Cursor::read_tagged(expected, tag_key, read_variant);
}

// Only whitespace may follow the document's value.
Result<void> TextCursor::finish() {
    skip_ws();
    if (!at_end()) {
        ++pos_;
        return std::unexpected(trailing_characters());
    }
    return {};
}

Result<Value> parse(std::string_view text, std::size_t levels) {
    TextCursor c(text, levels);
    auto value = c.capture();
    // Positions are attached here from the cursor's state at the fault.
    if (!value) return std::unexpected(c.locate(std::move(value.error())));
    if (auto end = c.finish(); !end) return std::unexpected(c.locate(std::move(end.error())));
    return value;
}

namespace {

// `room` is the number of container levels still allowed; scalars need none. `[[1]]` fits in 2 but
// not in 1.
bool nests_within(const Value& value, std::size_t room) {
    if (value.is_array()) {
        return room > 0 && std::ranges::all_of(value.as_array(), [&](const Value& e) { return nests_within(e, room - 1); });
    }
    if (value.is_object()) {
        return room > 0 &&
               std::ranges::all_of(value.as_object(), [&](const Member& m) { return nests_within(m.second, room - 1); });
    }
    return true;
}

}  // namespace

Result<void> within_depth(const Value& value, std::size_t levels) {
    if (!nests_within(value, levels)) return std::unexpected(recursion_limit_exceeded());
    return {};
}

// ---------------------------------------------------------------------------------------------
// ValueCursor

ValueCursor::ValueCursor(const Value& root) : next_(&root) {}

namespace {
// Signed, unsigned and floating values all peek as `Number`.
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

// Hands out the pending value once. Clearing `next_` makes a second read report `NoValue` until
// `key_view` or `element` sets the next one.
const Value& ValueCursor::take() {
    const Value* v = next_;
    next_ = nullptr;
    return *v;
}

Result<Next> ValueCursor::peek() {
    if (!next_) return syntax(SyntaxFault::NoValue);
    return next_of(*next_);
}

Result<Value> ValueCursor::scalar() {
    if (!next_) return syntax(SyntaxFault::NoValue);
    if (next_->is_array() || next_->is_object()) return syntax(SyntaxFault::ExpectedScalar);
    // The answer is a copy of the node, because `take` returns a reference into the tree.
    return take();
}

Result<void> ValueCursor::enter_object() {
    if (!next_ || !next_->is_object()) return syntax(SyntaxFault::ExpectedObject);
    // The frame points into the tree, which must outlive this cursor.
    frames_.push_back({&take(), 0});
    return {};
}

Result<void> ValueCursor::enter_array() {
    if (!next_ || !next_->is_array()) return syntax(SyntaxFault::ExpectedArray);
    frames_.push_back({&take(), 0});
    return {};
}

Result<std::optional<std::string_view>> ValueCursor::key_view() {
    assert(!frames_.empty() && frames_.back().container->is_object());
    Frame& frame = frames_.back();
    const Object& members = frame.container->as_object();
    // Reaching the member count ends the object and pops its frame.
    if (frame.index == members.size()) {
        frames_.pop_back();
        return std::optional<std::string_view>();
    }
    // The key is answered as a view into the tree, with no copy.
    const Member& m = members[frame.index++];
    next_ = &m.second;
    return std::optional<std::string_view>(m.first);
}

Result<std::optional<std::string>> ValueCursor::key() {
    std::optional<std::string_view> k = TRY(key_view());
    if (!k) return std::optional<std::string>();
    return Result<std::optional<std::string>>(std::in_place, std::in_place, *k);
}

Result<bool> ValueCursor::element() {
    assert(!frames_.empty() && frames_.back().container->is_array());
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
    if (!next_) return syntax(SyntaxFault::NoValue);
    take();
    return {};
}

Result<Value> ValueCursor::capture() {
    if (!next_) return syntax(SyntaxFault::NoValue);
    // Answers a copy of the whole subtree.
    return take();
}

// The object is read where it stands, without a copy.
Result<void> ValueCursor::read_tagged(std::string_view expected, std::string_view tag_key, VariantReader read_variant) {
    if (!next_) return syntax(SyntaxFault::NoValue);
    const Value& object = take();
    std::string_view tag = TRY(tag_of(object, expected, tag_key));
    ValueCursor fields(object);
    // The tag is a view into `object`, inside the tree the cursor walks, and stays valid while
    // that tree lives.
    return read_variant(tag, fields);
}

}  // namespace quorvane::json
