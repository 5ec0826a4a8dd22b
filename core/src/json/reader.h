// The pull readers: one interface (`Cursor`) over JSON text, which reports positions, and over a
// parsed `Value`, which does not. Record decoders are written against it once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/error.h"
#include "json/value.h"
#include "support/function_ref.h"

namespace quorvane::json {

enum class Next { Null, Bool, Number, String, Array, Object };

class Cursor;

// The text reader's nesting limit: levels that may be open, the document's own value counted.
inline constexpr std::size_t max_depth = 127;

// Reads the variant of an internally tagged union once its tag is known (see read_tagged).
using VariantReader = FunctionRef<Result<void>(std::string_view tag, Cursor& fields)>;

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

    // Quicker forms for the record helpers. `key_view` is `key` as a view that stays valid
    // until the cursor reads on; `string` consumes the next value, which peek found a string.
    virtual Result<std::optional<std::string_view>> key_view();
    virtual Result<std::string> string();

    // Consumes an internally tagged union: an object that names its variant under `tag_key`,
    // anywhere among the variant's own keys. Faults, in this order: the value's syntax, no
    // object ("invalid type: …, expected {expected}"), the tag key twice ("duplicate field") or
    // not at all ("missing field"), a tag that is no string ("invalid type: …, expected variant
    // identifier"). Then `read_variant` reads the variant from a cursor over the whole object,
    // in which the tag key is one more unknown key. The text reader reports the variant's faults
    // at the end of the object, as if the object had been read whole first; it may call
    // `read_variant` twice, so that must have no effect beyond its answer.
    virtual Result<void> read_tagged(std::string_view expected, std::string_view tag_key, VariantReader read_variant);

    // The error as this cursor reports it: the text reader appends its position.
    virtual Error locate(Error error) const = 0;
    // Steps onto an array or object that is reported as being of the wrong type, so that the
    // position names it; reading ends with that error.
    virtual void step_into_wrong_container() {}

private:
    std::string last_key_;  // what the default key_view answers a view of
};

// Reads from JSON text, tracking line, byte column and nesting: at most `levels` open arrays and
// objects, 127 unless a reader of text that wraps documents allows for the wrapping.
class TextCursor final : public Cursor {
public:
    explicit TextCursor(std::string_view text, std::size_t levels = max_depth);
    Result<Next> peek() override;
    Result<Value> scalar() override;
    Result<void> enter_object() override;
    Result<std::optional<std::string>> key() override;
    Result<void> enter_array() override;
    Result<bool> element() override;
    Result<void> skip() override;
    Result<Value> capture() override;
    Result<std::optional<std::string_view>> key_view() override;
    Result<std::string> string() override;
    Result<void> read_tagged(std::string_view expected, std::string_view tag_key, VariantReader read_variant) override;
    Error locate(Error error) const override;
    void step_into_wrong_container() override { ++pos_; }

    // After the top value: only whitespace may follow, else "trailing characters".
    Result<void> finish();

private:
    struct Frame {
        bool object;
        bool first;
    };
    // Where the reader stands, to come back to when a quicker way of reading is abandoned.
    struct Mark {
        std::size_t pos;
        std::size_t line;
        std::size_t line_start;
        std::size_t depth;
        std::size_t tags_seen;
        bool pending_colon;
    };
    // A union's tag key, counted at the top level of its object while the union is read in place.
    struct TagWatch {
        std::string_view key;
        std::size_t depth = 0;
        std::size_t seen = 0;
    };
    Mark mark() const;
    void rewind(const Mark& mark);
    // Steps over the colon after a key, if one is due, and the whitespace before the value.
    Result<void> before_value() {
        if (pending_colon_) return read_colon();
        skip_ws();
        return {};
    }
    Result<void> read_colon();
    Result<void> open(bool object);
    // The string whose opening quote is next, decoded; the view is valid until the next string
    // is read.
    Result<std::string_view> read_string();
    // The same, only checked.
    Result<void> skip_string();
    template <bool decode>
    Result<std::string_view> scan_string();
    template <bool decode>
    Result<std::string_view> read_escaped(std::size_t start);
    Result<char32_t> read_unicode_escape();
    char* scratch_room(std::size_t needed);
    Result<void> check_utf8();
    Result<std::uint32_t> read_hex4();
    Result<Value> read_number();
    Result<void> expect_literal(std::string_view word);
    bool quick_value(Value* out, std::size_t depth);
    bool quick_object(Value* out, std::size_t depth);
    bool quick_array(Value* out, std::size_t depth);
    bool quick_literal(std::string_view word);
    Result<void> careful_value(Value& out);
    Result<void> careful_skip();
    std::optional<std::string> leading_tag(std::string_view tag_key);
    // Whitespace, which compact text rarely has: the common case is one comparison.
    void skip_ws() {
        if (pos_ < text_.size() && static_cast<unsigned char>(text_[pos_]) > ' ') return;
        skip_ws_run();
    }
    void skip_ws_run();
    bool at_end() const { return pos_ >= text_.size(); }

    std::string_view text_;
    std::size_t levels_;
    std::size_t pos_ = 0;
    std::size_t line_ = 1;
    std::size_t line_start_ = 0;
    bool pending_colon_ = false;
    std::vector<Frame> frames_;
    TagWatch watch_;
    // One nesting level of the quick reader: the container open there, whose members or elements
    // are read in place. It is reserved at the size of the last container read at that level;
    // when it closes at exactly that size its storage is handed over whole, else its entries
    // move into a container of their exact size.
    template <typename Container>
    struct Level {
        Container entries;
        std::size_t last_size = 0;
    };
    template <typename Container>
    static void open_level(std::vector<Level<Container>>& levels, std::size_t depth);
    template <typename Container>
    static Container close_level(Level<Container>& level);

    std::vector<Level<Object>> object_levels_;
    std::vector<Level<Array>> array_levels_;
    // The decoded text of a string with escapes, copied out once.
    std::vector<char> scratch_;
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
    Result<std::optional<std::string_view>> key_view() override;
    Result<void> read_tagged(std::string_view expected, std::string_view tag_key, VariantReader read_variant) override;
    Error locate(Error error) const override { return error; }

private:
    const Value& take();
    struct Frame {
        const Value* container;
        std::size_t index;
    };
    const Value* next_ = nullptr;
    std::vector<Frame> frames_;
};

// Parses a whole document into a value (the same limits and errors as the text reader).
Result<Value> parse(std::string_view text, std::size_t levels = max_depth);

// The text reader's limit met by a value that was parsed with a wider one: "recursion limit
// exceeded", without a position, when `value` opens more than `levels` nested arrays and objects,
// its own counted.
Result<void> within_depth(const Value& value, std::size_t levels = max_depth);

}  // namespace quorvane::json
