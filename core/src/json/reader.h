// The pull readers: one interface (`Cursor`) over JSON text, which reports positions, and over a
// parsed `Value`, which does not. Record decoders are written against it once.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/error.h"
#include "json/value.h"

namespace quorvane::json {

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

}  // namespace quorvane::json
