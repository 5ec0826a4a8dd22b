// The commands' side of the bridge: the adapters that turn a command function into the shell's
// handler, over the table of commands (command_table.h) and the readers of a call's arguments
// (arguments.h).
//
// A module registers its commands with one function over the shell's table:
//
//   void register_project_commands(shell::CommandTable& table) {
//       add_sync(table, "get_project", get_project, uuid("id"));
//       add_async(table, "delete_project", delete_project, uuid("id"));
//   }
//
// The name must be one of the table (command_table.h) with the same kind (main thread or task), or the
// program does not compile. The command function takes the application handle first when it
// needs one (`const shell::AppHandle&` on the main thread, `shell::AppHandle` in a task), then
// the argument values in the order given. It answers `std::expected<R, CommandError>`, or a
// plain R when it never fails; a task may answer through `boost::asio::awaitable<…>`. R is
// void (JSON null), `JsonText` (JSON the command wrote), `std::string` (a JSON string) or
// `json::Value`.
//
// Arguments are read in their order before the command runs (arguments.h). Members the command
// does not take are ignored, "app", "state", "session" and "sync" among them (those are
// injected, never read from the page).
#pragma once

#include <cassert>
#include <expected>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "commands/arguments.h"
#include "commands/command_table.h"
#include "commands/error.h"
#include "json/json.h"
#include "shell/shell.h"

namespace quorvane::commands {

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
        if (!result) {
            std::string code(result.error().word());
            // Only a server's own code passed on as sent may be empty (the schedule preview's).
            assert((!code.empty() || result.error().code == ErrorCode::FromServer) &&
                   "every rejection carries a code");
            return shell::Reject{std::move(code), std::move(result.error().message)};
        }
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
