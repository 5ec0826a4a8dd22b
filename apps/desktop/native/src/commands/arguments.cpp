#include "commands/arguments.h"

#include <cassert>

#include <fmt/format.h>

#include "model/uuid.h"
#include "support/try.h"

namespace quorvane::commands {

namespace {

// The argument object and a list of documents in it.
constexpr std::size_t wrapping_levels = 2;

// Text too deep to read even with the wrapping allowed holds a document past the limit, refused
// in the same words as any other: without a position, like every fault found in a parsed value.
json::Result<json::Value> parse_arguments(std::string_view json_text) {
    auto parsed = json::parse(json_text, json::max_depth + wrapping_levels);
    if (!parsed && parsed.error().kind == json::ErrorKind::RecursionLimit) {
        return std::unexpected(json::recursion_limit_exceeded());
    }
    return parsed;
}

}  // namespace

Arguments::Arguments(std::string_view command, std::string_view json_text)
    : command_(command), parsed_(parse_arguments(json_text)) {}

std::expected<const json::Value*, shell::Refuse> Arguments::member(std::string_view key) const {
    if (!parsed_) return std::unexpected(shell::invalid_argument(command_, key, parsed_.error().message));
    if (!parsed_->is_object()) {
        return std::unexpected(
            shell::invalid_argument(command_, key, json::invalid_type(json::describe(*parsed_), "a map").message));
    }
    // Read as a map: of a key written twice, the last one counts.
    const json::Value* found = nullptr;
    for (const auto& [name, value] : parsed_->as_object())
        if (name == key) found = &value;
    return found;
}

json::Result<model::Uuid> read_uuid(json::Cursor& c) { return model::read_uuid(c, model::UuidForms::Hyphenated); }

json::Result<std::string> read_text(json::Cursor& c) { return json::read_string(c); }

json::Result<std::int64_t> read_integer(json::Cursor& c) { return json::read_signed(c, "i64"); }

json::Result<std::map<std::string, std::string>> read_texts(json::Cursor& c) {
    std::map<std::string, std::string> out;
    TRY(json::enter_object(c, "a map"));
    for (;;) {
        std::optional<std::string> key = TRY(c.key());
        if (!key) return out;
        std::string value = TRY(json::read_string(c));
        out.insert_or_assign(std::move(*key), std::move(value));
    }
}

Reader<std::string> read_word(std::initializer_list<std::string_view> words) {
    std::vector<std::string> allowed(words.begin(), words.end());
    std::string expected = "one of ";
    for (std::size_t i = 0; i < allowed.size(); ++i) expected += fmt::format("{}`{}`", i ? ", " : "", allowed[i]);
    return [allowed = std::move(allowed), expected = std::move(expected)](json::Cursor& c) -> json::Result<std::string> {
        std::string value = TRY(json::read_string(c, expected));
        for (const std::string& word : allowed)
            if (value == word) return value;
        return std::unexpected(json::unknown_variant(value, expected));
    };
}

}  // namespace quorvane::commands
