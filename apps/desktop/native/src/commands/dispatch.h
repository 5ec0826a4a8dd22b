// The commands' side of the bridge: the table of every command the page may call, the readers of
// a call's arguments, and the adapters that turn a command function into the shell's handler.
//
// A module registers its commands with one function over the shell's table:
//
//   void register_project_commands(shell::CommandTable& table) {
//       add_sync(table, "get_project", get_project, uuid("id"));
//       add_async(table, "delete_project", delete_project, uuid("id"));
//   }
//
// The name must be one of the table below with the same kind (main thread or task), or the
// program does not compile. The command function takes the application handle first when it
// needs one (`const shell::AppHandle&` on the main thread, `shell::AppHandle` in a task), then
// the argument values in the order given. It answers `std::expected<R, CommandError>`, or a
// plain R when it never fails; a task may answer through `boost::asio::awaitable<…>`. R is
// void (JSON null), `JsonText` (JSON the command wrote), `std::string` (a JSON string) or
// `json::Value`.
//
// Arguments are read in their order before the command runs; the first one that is missing or
// unreadable refuses the call with the bridge's plain text, and the command does not run.
// Members the command does not take are ignored, "app", "state", "session" and "sync" among them
// (those are injected, never read from the page).
#pragma once

#include <array>
#include <concepts>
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
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commands/error.h"
#include "json/json.h"
#include "model/uuid.h"
#include "shell/shell.h"

namespace quorvane::commands {

// ---------------------------------------------------------------------------------------------
// The command table

enum class Runs { MainThread, Task };

struct KnownCommand {
    std::string_view name;
    Runs runs;
};

// Every command the page may call. A command is registered only once its work exists; until
// then the bridge refuses its name as unknown.
inline constexpr std::array<KnownCommand, 56> command_table = {{
    {"send_test_email", Runs::Task},
    {"preview_schedule", Runs::Task},
    {"get_suite_run", Runs::Task},
    {"list_suite_runs", Runs::Task},
    {"run_suite", Runs::Task},
    {"delete_suite", Runs::Task},
    {"update_suite", Runs::Task},
    {"create_suite", Runs::Task},
    {"get_suite", Runs::Task},
    {"list_suites", Runs::Task},
    {"save_example", Runs::MainThread},
    {"open_suite_run", Runs::MainThread},
    {"open_docs", Runs::MainThread},
    {"open_external", Runs::MainThread},
    {"render_markdown", Runs::MainThread},
    {"sync_now", Runs::Task},
    {"move_project", Runs::Task},
    {"share_project", Runs::Task},
    {"delete_invite", Runs::Task},
    {"create_invite", Runs::Task},
    {"list_invites", Runs::Task},
    {"list_users", Runs::Task},
    {"remove_member", Runs::Task},
    {"set_member_role", Runs::Task},
    {"list_members", Runs::Task},
    {"delete_workspace", Runs::Task},
    {"create_workspace", Runs::Task},
    {"list_workspaces", Runs::Task},
    {"get_sync_status", Runs::MainThread},
    {"logout", Runs::Task},
    {"login", Runs::Task},
    {"auth_status", Runs::Task},
    {"set_server_settings", Runs::Task},
    {"get_server_settings", Runs::Task},
    {"export_native", Runs::MainThread},
    {"import_native", Runs::Task},
    {"import_postman", Runs::Task},
    {"request_snippet", Runs::Task},
    {"parse_run_data", Runs::MainThread},
    {"run_project", Runs::Task},
    {"send_request", Runs::Task},
    {"save_local_values", Runs::MainThread},
    {"get_local_values", Runs::MainThread},
    {"save_globals", Runs::MainThread},
    {"get_globals", Runs::MainThread},
    {"delete_environment", Runs::Task},
    {"save_environment", Runs::MainThread},
    {"list_environments", Runs::MainThread},
    {"delete_project", Runs::Task},
    {"create_project", Runs::MainThread},
    {"save_projects", Runs::MainThread},
    {"save_project", Runs::MainThread},
    {"get_project", Runs::MainThread},
    {"list_projects", Runs::MainThread},
    {"check_for_update", Runs::Task},
    {"app_info", Runs::MainThread},
}};

constexpr const KnownCommand* find_command(std::string_view name) {
    for (const KnownCommand& known : command_table)
        if (known.name == name) return &known;
    return nullptr;
}

constexpr bool is_command(std::string_view name, Runs runs) {
    const KnownCommand* known = find_command(name);
    return known && known->runs == runs;
}

// A command name checked against the table while compiling: a name that is not in the table,
// or one registered with the other kind, stops the build here.
template <Runs R>
struct CommandName {
    std::string_view name;
    consteval CommandName(const char* text) : name(text) {
        if (!is_command(name, R)) throw "not a command of the table with this kind";
    }
};

// ---------------------------------------------------------------------------------------------
// Arguments

// The argument object of one call as the bridge hands it over (JSON text).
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
// failure is "unreadable" with the reader's reason.
template <typename T>
struct Required {
    using value_type = T;
    std::string_view key;
    Reader<T> read;
};

// A missing member and null both give no value; anything else is read as the inner kind.
template <typename T>
struct Optional {
    using value_type = std::optional<T>;
    std::string_view key;
    Reader<T> read;
};

// Readers of the kinds of the command table.
// UUID: a string in the hyphenated 8-4-4-4-12 form, hex digits in either case; the command
// receives the canonical lower-case text. The bare, braced and "urn:uuid:" forms are refused.
json::Result<std::string> read_uuid(json::Cursor& c);
// Text: any string, unchanged.
json::Result<std::string> read_text(json::Cursor& c);
// Integer: a whole number in the signed 64-bit range (200.0 is not one).
json::Result<std::int64_t> read_integer(json::Cursor& c);
// Object of texts: every member's value a string; a key given twice keeps its last value.
json::Result<std::map<std::string, std::string>> read_texts(json::Cursor& c);
// Exactly one of `words`.
Reader<std::string> read_word(std::initializer_list<std::string_view> words);

inline Required<std::string> uuid(std::string_view key) { return {key, read_uuid}; }
// The id a `uuid` argument was read as (canonical text) as a model UUID.
model::Uuid id_of(const std::string& text);
std::optional<model::Uuid> id_of(const std::optional<std::string>& text);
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
    return Required<std::vector<T>>{key, std::move(read)};
}
template <typename T>
Optional<T> optional(Required<T> argument) {
    return {argument.key, std::move(argument.read)};
}

namespace detail {

template <typename T>
json::Result<T> decode(const json::Value& value, const Reader<T>& read) {
    json::ValueCursor cursor(value);
    return read(cursor);
}

}  // namespace detail

template <typename T>
std::expected<T, shell::Refuse> read_argument(const Arguments& args, const Required<T>& argument) {
    auto member = args.member(argument.key);
    if (!member) return std::unexpected(std::move(member.error()));
    if (!*member) return std::unexpected(shell::missing_argument(args.command(), argument.key));
    auto value = detail::decode(**member, argument.read);
    if (!value) return std::unexpected(shell::invalid_argument(args.command(), argument.key, value.error().message));
    return std::move(*value);
}

template <typename T>
std::expected<std::optional<T>, shell::Refuse> read_argument(const Arguments& args, const Optional<T>& argument) {
    auto member = args.member(argument.key);
    if (!member) return std::unexpected(std::move(member.error()));
    if (!*member || (*member)->is_null()) return std::optional<T>();
    auto value = detail::decode(**member, argument.read);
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
    return std::apply([](auto&... slot) { return std::tuple<typename A::value_type...>(std::move(*slot)...); },
                      slots);
}

// ---------------------------------------------------------------------------------------------
// Answers

// An answer the command already wrote as JSON text.
struct JsonText {
    std::string text;
};

namespace detail {

inline std::string answer_json(const JsonText& answer) { return answer.text; }
inline std::string answer_json(const json::Value& answer) { return json::write(answer); }
inline std::string answer_json(const std::string& answer) {
    json::Writer w;
    w.string(answer);
    return w.take();
}

template <typename T>
struct is_expected : std::false_type {};
template <typename T, typename E>
struct is_expected<std::expected<T, E>> : std::true_type {};

template <typename T>
struct is_awaitable : std::false_type {};
template <typename T, typename E>
struct is_awaitable<boost::asio::awaitable<T, E>> : std::true_type {};

template <typename T>
struct awaited {
    using type = T;
};
template <typename T, typename E>
struct awaited<boost::asio::awaitable<T, E>> {
    using type = T;
};

// The command's result as the bridge's answer: resolved with its JSON, or rejected with the
// error's code and message.
template <typename R>
shell::Reply to_reply(R&& result) {
    using Result = std::remove_cvref_t<R>;
    if constexpr (is_expected<Result>::value) {
        if (!result) return shell::Reject{std::move(result.error().code), std::move(result.error().message)};
        if constexpr (std::is_void_v<typename Result::value_type>) return shell::Resolve{"null"};
        else return shell::Resolve{answer_json(*result)};
    } else {
        return shell::Resolve{answer_json(result)};
    }
}

template <typename F, typename App, typename... V>
decltype(auto) invoke_command(F& run, App&& app, V&&... values) {
    if constexpr (std::is_invocable_v<F&, App, V...>) return run(std::forward<App>(app), std::forward<V>(values)...);
    else return run(std::forward<V>(values)...);
}

template <typename F, typename... A>
boost::asio::awaitable<shell::Reply> run_task(std::string name, F run, std::tuple<A...> arguments,
                                             shell::AppHandle app, std::string json_text) {
    Arguments args(name, json_text);
    auto values = std::apply([&](const auto&... a) { return read_arguments(args, a...); }, arguments);
    if (!values) co_return std::move(values.error());
    auto call = [&](auto&&... v) { return invoke_command(run, app, std::move(v)...); };
    using Returned = decltype(std::apply(call, std::move(*values)));
    if constexpr (is_awaitable<Returned>::value) {
        co_return to_reply(co_await std::apply(call, std::move(*values)));
    } else {
        co_return to_reply(std::apply(call, std::move(*values)));
    }
}

}  // namespace detail

// A command run to its end on the main thread.
template <typename F, typename... A>
shell::SyncHandler sync_command(std::string_view name, F run, A... arguments) {
    return [name = std::string(name), run = std::move(run), arguments = std::tuple<A...>(std::move(arguments)...)](
               const shell::AppHandle& app, std::string_view json_text) mutable -> shell::Reply {
        Arguments args(name, json_text);
        auto values = std::apply([&](const auto&... a) { return read_arguments(args, a...); }, arguments);
        if (!values) return std::move(values.error());
        return detail::to_reply(std::apply(
            [&](auto&&... v) { return detail::invoke_command(run, app, std::move(v)...); }, std::move(*values)));
    };
}

// A command run as a task on the asynchronous runtime; its arguments are read in the task.
template <typename F, typename... A>
shell::AsyncHandler async_command(std::string_view name, F run, A... arguments) {
    return [name = std::string(name), run = std::move(run), arguments = std::tuple<A...>(std::move(arguments)...)](
               shell::AppHandle app, std::string json_text) -> boost::asio::awaitable<shell::Reply> {
        // The task gets its own copies: nothing of this handler is referred to after it returns.
        return detail::run_task(name, run, arguments, std::move(app), std::move(json_text));
    };
}

template <typename F, typename... A>
void add_sync(shell::CommandTable& table, CommandName<Runs::MainThread> name, F run, A... arguments) {
    table.add_sync(std::string(name.name), sync_command(name.name, std::move(run), std::move(arguments)...));
}

template <typename F, typename... A>
void add_async(shell::CommandTable& table, CommandName<Runs::Task> name, F run, A... arguments) {
    table.add_async(std::string(name.name), async_command(name.name, std::move(run), std::move(arguments)...));
}

}  // namespace quorvane::commands
