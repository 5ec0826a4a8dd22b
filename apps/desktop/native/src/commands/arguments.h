// A call's arguments as the commands read them: the argument object the bridge hands over, the
// readers of the table's kinds (UUID, text, integer, object of texts, one of a list of words, a
// named model type, a list of any of them) and the reading of a command's arguments in order.
//
// Arguments are read in their order before the command runs; the first one that is missing or
// unreadable refuses the call with the bridge's plain text, and the command does not run.
// Members the command does not take are ignored.
#pragma once

#include <cassert>
#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/json.h"
#include "model/uuid.h"
#include "shell/shell.h"

namespace quorvane::commands {

// The argument object of one call as the bridge hands it over (JSON text). The levels it wraps
// around a document, the object itself and a list of documents, are read beyond the nesting
// limit; each argument's documents then meet the limit on their own (read_argument).
class Arguments {
public:
    Arguments(std::string_view command, std::string_view json_text);

    std::string_view command() const { return command_; }
    // The member named `key`, or nullptr when there is none. Fails (naming the key) when the
    // text was no JSON object; that failure belongs to the first argument the command reads,
    // so a command without arguments still runs.
    std::expected<const json::Value*, shell::Refuse> member(std::string_view key) const;

private:
    std::string command_;
    json::Result<json::Value> parsed_;
};

// Reads one value of a kind from a cursor over the member's value.
template <typename T>
using Reader = std::function<json::Result<T>(json::Cursor&)>;

// A page argument: the member under `key` (a literal: the handler keeps the view), read by
// `read`. An absent member is "missing"; any value, null included, goes to the reader, whose
// failure is "unreadable" with the reader's reason. `wrapping`: the levels the kind puts around
// each document it carries (one for a list), which do not count against the document's depth.
template <typename T>
struct Required {
    using value_type = T;
    std::string_view key;
    Reader<T> read;
    std::size_t wrapping = 0;
};

// A missing member and null both give no value; anything else is read as the inner kind.
template <typename T>
struct Optional {
    using value_type = std::optional<T>;
    std::string_view key;
    Reader<T> read;
    std::size_t wrapping = 0;
};

// Readers of the kinds of the command table.
// UUID: a string in the hyphenated 8-4-4-4-12 form, hex digits in either case; the command
// receives the model's UUID. The bare, braced and "urn:uuid:" forms are refused.
json::Result<model::Uuid> read_uuid(json::Cursor& c);
// Text: any string, unchanged.
json::Result<std::string> read_text(json::Cursor& c);
// Integer: a whole number in the signed 64-bit range (200.0 is not one).
json::Result<std::int64_t> read_integer(json::Cursor& c);
// Object of texts: every member's value a string; a key given twice keeps its last value.
json::Result<std::map<std::string, std::string>> read_texts(json::Cursor& c);
// Exactly one of `words`.
Reader<std::string> read_word(std::initializer_list<std::string_view> words);

inline Required<model::Uuid> uuid(std::string_view key) { return {key, read_uuid}; }
inline Required<std::string> text(std::string_view key) { return {key, read_text}; }
inline Required<std::int64_t> integer(std::string_view key) { return {key, read_integer}; }
inline Required<std::map<std::string, std::string>> texts(std::string_view key) { return {key, read_texts}; }
inline Required<std::string> word(std::string_view key, std::initializer_list<std::string_view> words) {
    return {key, read_word(words)};
}
// A named type through its model reader: named("project", model::read_project).
template <typename F>
auto named(std::string_view key, F read) {
    using T = typename std::invoke_result_t<F&, json::Cursor&>::value_type;
    return Required<T>{key, Reader<T>(std::move(read))};
}
// A list of X: list("projects", model::read_project), list("ids", read_uuid).
template <typename F>
auto list(std::string_view key, F read_one) {
    using T = typename std::invoke_result_t<F&, json::Cursor&>::value_type;
    Reader<std::vector<T>> read = [read_one = Reader<T>(std::move(read_one))](json::Cursor& c) {
        return json::read_list<T>(c, read_one);
    };
    return Required<std::vector<T>>{key, std::move(read), 1};
}
template <typename T>
Optional<T> optional(Required<T> argument) {
    return {argument.key, std::move(argument.read), argument.wrapping};
}

namespace detail {

// The argument's documents meet the text reader's nesting limit counted from each document.
template <typename T>
json::Result<T> decode(const json::Value& value, const Reader<T>& read, std::size_t wrapping) {
    if (auto within = json::within_depth(value, json::max_depth + wrapping); !within) {
        return std::unexpected(std::move(within.error()));
    }
    json::ValueCursor cursor(value);
    return read(cursor);
}

}  // namespace detail

template <typename T>
std::expected<T, shell::Refuse> read_argument(const Arguments& args, const Required<T>& argument) {
    assert(!argument.key.empty() && argument.read && "an argument has a key and a reader");
    auto member = args.member(argument.key);
    if (!member) return std::unexpected(std::move(member.error()));
    if (!*member) return std::unexpected(shell::missing_argument(args.command(), argument.key));
    auto value = detail::decode(**member, argument.read, argument.wrapping);
    if (!value) return std::unexpected(shell::invalid_argument(args.command(), argument.key, value.error().message));
    return std::move(*value);
}

template <typename T>
std::expected<std::optional<T>, shell::Refuse> read_argument(const Arguments& args, const Optional<T>& argument) {
    assert(!argument.key.empty() && argument.read && "an argument has a key and a reader");
    auto member = args.member(argument.key);
    if (!member) return std::unexpected(std::move(member.error()));
    if (!*member || (*member)->is_null()) return std::optional<T>();
    auto value = detail::decode(**member, argument.read, argument.wrapping);
    if (!value) return std::unexpected(shell::invalid_argument(args.command(), argument.key, value.error().message));
    return std::optional<T>(std::move(*value));
}

// Reads every argument in order; the first failure ends the reading.
template <typename... A>
std::expected<std::tuple<typename A::value_type...>, shell::Refuse> read_arguments(const Arguments& args,
                                                                                  const A&... arguments) {
    std::tuple<std::optional<typename A::value_type>...> slots;
    std::optional<shell::Refuse> failure;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        [[maybe_unused]] auto read_one = [&](auto& slot, const auto& argument) {
            if (failure) return;
            auto value = read_argument(args, argument);
            if (value) slot.emplace(std::move(*value));
            else failure = std::move(value.error());
        };
        (read_one(std::get<I>(slots), arguments), ...);
    }(std::index_sequence_for<A...>{});
    if (failure) return std::unexpected(std::move(*failure));
    return std::apply(
        [](auto&... slot) {
            assert((slot.has_value() && ...) && "without a failure every argument was read");
            return std::tuple<typename A::value_type...>(std::move(*slot)...);
        },
        slots);
}

}  // namespace quorvane::commands
