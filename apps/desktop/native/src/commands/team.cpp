/*
 * Gives team and sharing commands the session's signed-in client, making a missing session or
 * failed sign-in a command error.
 */
#include "commands/team.h"

namespace quorvane::commands {

boost::asio::awaitable<CommandResult<std::shared_ptr<server::ApiClient>>> signed_in_client(
    const server::ServerSession* session) {
    // A null session answers the same error as nobody being signed in.
    if (!session) co_return std::unexpected(from(server::SessionError::not_signed_in()));
    auto client = co_await session->signed_in();
    if (!client) co_return std::unexpected(from(client.error()));
    co_return std::move(*client);
}

}  // namespace quorvane::commands
