// The one shape of every command that works on what the server holds for a team (workspaces,
// members, invitations, users, suites, suite runs, schedules):
//
//   1. the dispatcher runs the command as a task, which answers once;
//   2. the arguments are read first, in order (the bridge refuses a missing or unreadable one,
//      even when nobody is signed in);
//   3. the session's signed-in client, kept until the command ends ("notLoggedIn" without one);
//   4. exactly one request through that client;
//   5. the whole answer read as its record (a command without a result reads nothing: any 2xx
//      is done);
//   6. the record written again for the page, so that keys the record does not know never reach
//      it (JSON null without a result);
//   7. the client's error converted, the usual way unless the command names its own conversion.
//
// Steps 1 and 2 are the dispatcher's (`add_async` with the argument readers); `team_command`
// is steps 3 to 7. A team command touches no local data, takes no lock, emits nothing and keeps
// nothing between calls.
#pragma once

#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "commands/dispatch.h"
#include "commands/error.h"
#include "server/client.h"
#include "server/session.h"

namespace quorvane::commands {

// How a command turns a failed server call into its answer.
using ApiErrorConversion = CommandError (*)(const server::ApiClientError&);

inline CommandError usual_conversion(const server::ApiClientError& error) { return from(error); }

// The session's client when somebody is signed in with it; "notLoggedIn" otherwise, also when
// there is no session at all.
boost::asio::awaitable<CommandResult<std::shared_ptr<server::ApiClient>>> signed_in_client(
    const server::ServerSession* session);

// The registered session, or none in a test that registered none.
inline const server::ServerSession* session_of(const shell::AppHandle& app) {
    return app.try_state<server::ServerSession>();
}

// An argument that is one of the server's records (an object its reader accepts).
template <typename T>
Required<T> record(std::string_view key) {
    Reader<T> read = [](json::Cursor& c) -> json::Result<T> {
        T out;
        if (auto r = server::read_wire(c, out); !r) return std::unexpected(std::move(r.error()));
        return out;
    };
    return {key, std::move(read)};
}

namespace detail {

// What a client call gives: ApiResult<T> for a call `Call(ApiClient&)`.
template <typename Call>
using CallResult = typename std::invoke_result_t<Call&, server::ApiClient&>::value_type;
template <typename Call>
using CallValue = typename CallResult<Call>::value_type;

// The command's answer: the record as JSON text, or nothing.
template <typename T>
using TeamAnswer = std::conditional_t<std::is_void_v<T>, void, JsonText>;

}  // namespace detail

// Steps 3 to 7: `call` makes the one request on the signed-in client.
template <typename Call>
boost::asio::awaitable<CommandResult<detail::TeamAnswer<detail::CallValue<Call>>>> team_command(
    const server::ServerSession* session, Call call, ApiErrorConversion convert = usual_conversion) {
    auto client = co_await signed_in_client(session);
    if (!client) co_return std::unexpected(std::move(client.error()));
    auto answer = co_await call(**client);
    if (!answer) co_return std::unexpected(convert(answer.error()));
    if constexpr (std::is_void_v<detail::CallValue<Call>>) {
        co_return CommandResult<void>();
    } else {
        co_return JsonText{server::to_json(*answer)};
    }
}

}  // namespace quorvane::commands
