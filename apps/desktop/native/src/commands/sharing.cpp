/*
 * Registers the workspace, member, user and invitation commands as team commands, and carries out
 * sharing a local project into a workspace and moving a shared one. Sharing and moving first get
 * the signed-in client, then check that a sync lock and a cache are present, then run one sync
 * operation inside the lock's exclusive section through under_sync_lock. Only after that section
 * returns do they send a change notice, and only then is the answer decoded or the error
 * converted. Each sharing command builds its own AppCache per call and lends it to the context for
 * the length of the await.
 */
#include "commands/sharing.h"

#include <string>

#include "commands/dispatch.h"
#include "commands/team.h"
#include "model/project.h"
#include "sync/glue.h"
#include "sync/sharing.h"

namespace quorvane::commands {

using server::ApiClient;

namespace {

// The answer when the app registered no sync handle or the context has no cache; it is checked
// after sign-in, so a signed-out user gets "notLoggedIn" first.
const CommandError sync_not_running = CommandError{ErrorCode::Internal, "synchronisation is not set up"};

// Runs `operation` under the sync lock and answers its outcome.
template <typename T, typename Operation>
boost::asio::awaitable<sync::SyncResult<T>> under_sync_lock(sync::SyncLock& lock, Operation operation) {
    // The lock's work callback answers nothing, so the operation's result is parked here and read
    // once the exclusive section has returned.
    std::optional<sync::SyncResult<T>> outcome;
    // Captures `outcome` and `operation` by reference; both are locals of this coroutine frame,
    // which stays alive across the await below.
    std::function<boost::asio::awaitable<void>()> work = [&]() -> boost::asio::awaitable<void> {
        outcome = co_await operation();
    };
    co_await lock.exclusive(std::move(work));
    // Relies on `exclusive` having run the work before it returns, so that `outcome` holds a
    // value.
    co_return std::move(*outcome);
}

// The session and lock may be null when nothing of that kind was registered; `cache` is only
// borrowed, so the context must not outlive it.
SharingContext context_of(const shell::AppHandle& app, sync::CacheAccess& cache) {
    return {session_of(app), app.try_state<sync::SyncHandle>(), &cache, sync::notifier(app)};
}

}  // namespace

boost::asio::awaitable<CommandResult<JsonText>> share_project(SharingContext context, model::Uuid project_id,
                                                              model::Uuid workspace_id) {
    // Sign-in comes before the sync check, and both come before anything touches the cache.
    auto client = co_await signed_in_client(context.session);
    if (!client) co_return std::unexpected(std::move(client.error()));
    if (!context.lock || !context.cache) co_return std::unexpected(sync_not_running);

    // Captures by reference; safe only because the operation runs and finishes within this
    // coroutine's await.
    auto operation = [&]() { return sync::share(*context.cache, *client, project_id, workspace_id); };
    auto shared = co_await under_sync_lock<server::RemoteDoc>(*context.lock, operation);
    if (!shared) co_return std::unexpected(from(shared.error()));

    // Shared from here on, whatever the answer's document holds.
    context.notifier(sync::ChangedNotice{});
    // The server's document is decoded and written out again, so the page sees the project as the
    // server stored it; a document that does not decode is "decode" with the reader's message,
    // even though the share has already taken effect.
    auto project = model::project_from_value(shared->doc);
    if (!project) co_return std::unexpected(CommandError{ErrorCode::Decode, project.error().message});
    co_return JsonText{model::project_to_json(*project)};
}

boost::asio::awaitable<sync::SyncResult<void>> move_shared_project(sync::CacheAccess& cache, sync::Client client,
                                                                   model::Uuid project_id,
                                                                   std::optional<model::Uuid> workspace_id) {
    // The client is moved into whichever sync call runs; with no workspace the project becomes
    // local again.
    if (workspace_id) co_return co_await sync::move_project(cache, std::move(client), project_id, *workspace_id);
    co_return co_await sync::make_local(cache, std::move(client), project_id);
}

boost::asio::awaitable<CommandResult<void>> move_project(SharingContext context, model::Uuid project_id,
                                                         std::optional<model::Uuid> workspace_id) {
    auto client = co_await signed_in_client(context.session);
    if (!client) co_return std::unexpected(std::move(client.error()));
    if (!context.lock || !context.cache) co_return std::unexpected(sync_not_running);

    auto operation = [&]() { return move_shared_project(*context.cache, *client, project_id, workspace_id); };
    auto moved = co_await under_sync_lock<void>(*context.lock, operation);
    // Every failure leaves before the notice, so a change notice goes out only for a move that
    // succeeded.
    if (!moved) {
        const sync::SyncError& error = moved.error();
        // An API error that carries its details is turned into a sentence by `friendly`, given one
        // text about reaching the server and one about permission; every other sync error converts
        // the usual way.
        if (error.kind == sync::SyncErrorKind::Api && error.api) {
            co_return std::unexpected(friendly(*error.api, "Connect to the server to move a shared project.",
                                               "Only editors and owners can move shared projects."));
        }
        co_return std::unexpected(from(error));
    }
    context.notifier(sync::ChangedNotice{});
    // A default-constructed result is the empty success.
    co_return CommandResult<void>();
}

// Each team command's lambda captures its arguments by value, so the call closure handed to
// team_command owns them across its suspension points.
void register_sharing_commands(shell::CommandTable& table) {
    add_async(table, "list_workspaces", [](shell::AppHandle app) {
        return team_command(session_of(app), [](ApiClient& client) { return client.list_workspaces(); });
    });
    add_async(
        table, "create_workspace",
        [](shell::AppHandle app, std::string name) {
            // The name is passed on as the page sent it; the server checks it.
            return team_command(session_of(app), [name](ApiClient& client) { return client.create_workspace(name); });
        },
        text("name"));
    add_async(
        table, "delete_workspace",
        [](shell::AppHandle app, model::Uuid workspace_id) {
            return team_command(session_of(app), [id = workspace_id](ApiClient& client) {
                return client.delete_workspace(id);
            });
        },
        uuid("workspaceId"));

    add_async(
        table, "list_members",
        [](shell::AppHandle app, model::Uuid workspace_id) {
            return team_command(session_of(app), [id = workspace_id](ApiClient& client) {
                return client.list_members(id);
            });
        },
        uuid("workspaceId"));
    add_async(
        table, "set_member_role",
        [](shell::AppHandle app, model::Uuid workspace_id, model::Uuid user_id, std::string role) {
            // The role text is not checked here; the server decides whether it is a role.
            return team_command(session_of(app), [workspace = workspace_id, user = user_id,
                                                  role](ApiClient& client) {
                return client.set_member_role(workspace, user, role);
            });
        },
        uuid("workspaceId"), uuid("userId"), text("role"));
    add_async(
        table, "remove_member",
        [](shell::AppHandle app, model::Uuid workspace_id, model::Uuid user_id) {
            return team_command(session_of(app),
                                [workspace = workspace_id, user = user_id](ApiClient& client) {
                                    return client.remove_member(workspace, user);
                                });
        },
        uuid("workspaceId"), uuid("userId"));

    add_async(table, "list_users", [](shell::AppHandle app) {
        return team_command(session_of(app), [](ApiClient& client) { return client.list_users(); });
    });
    add_async(table, "list_invites", [](shell::AppHandle app) {
        return team_command(session_of(app), [](ApiClient& client) { return client.list_invites(); });
    });
    add_async(
        table, "create_invite",
        [](shell::AppHandle app, std::string email) {
            // The address goes to the client as given; the client encodes it for the delete path.
            return team_command(session_of(app), [email](ApiClient& client) { return client.create_invite(email); });
        },
        text("email"));
    add_async(
        table, "delete_invite",
        [](shell::AppHandle app, std::string email) {
            return team_command(session_of(app), [email](ApiClient& client) { return client.delete_invite(email); });
        },
        text("email"));

    add_async(
        table, "share_project",
        [](shell::AppHandle app, model::Uuid project_id,
           model::Uuid workspace_id) -> boost::asio::awaitable<CommandResult<JsonText>> {
            // The cache lives in this coroutine's frame until share_project finishes, which keeps
            // the context's cache pointer valid for the whole operation.
            sync::AppCache cache(app);
            co_return co_await share_project(context_of(app, cache), project_id, workspace_id);
        },
        uuid("projectId"), uuid("workspaceId"));
    add_async(
        table, "move_project",
        [](shell::AppHandle app, model::Uuid project_id,
           std::optional<model::Uuid> workspace_id) -> boost::asio::awaitable<CommandResult<void>> {
            sync::AppCache cache(app);
            co_return co_await move_project(context_of(app, cache), project_id, workspace_id);
        },
        uuid("projectId"), optional(uuid("workspaceId")));
}

}  // namespace quorvane::commands
