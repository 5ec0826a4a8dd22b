// The commands on the server's workspaces, their members, the server's invitations and users.
//
//   "list_workspaces"                        GET    /workspaces
//   "create_workspace"  name                 POST   /workspaces                 {"name"}
//   "delete_workspace"  workspaceId          DELETE /workspaces/{id}
//   "list_members"      workspaceId          GET    /workspaces/{id}/members
//   "set_member_role"   workspaceId, userId, role
//                                            PUT    /workspaces/{id}/members/{user}  {"role"}
//   "remove_member"     workspaceId, userId  DELETE /workspaces/{id}/members/{user}
//   "list_users"                             GET    /users
//   "list_invites"                           GET    /admin/invites
//   "create_invite"     email                POST   /admin/invites              {"email"}
//   "delete_invite"     email                DELETE /admin/invites/{form-encoded address}
//   "share_project"     projectId, workspaceId   a local project into a workspace
//   "move_project"      projectId, workspaceId?  a shared project into another workspace, or
//                                                (without one) back to this computer alone
//
// The first ten are team commands (commands/team.h). Texts reach the server exactly as the page sent
// them; permissions are the server's to check. Deleting a workspace leaves the documents cached
// from it to the next full sync pass.
//
// Sharing and moving change which local rows belong to a workspace: they run under the sync
// lock, through the sync cache, and announce changed documents after the lock is released.
// Making a project local deletes it on the server for every member of its workspace; the page
// asks the user first.
#pragma once

#include <optional>

#include <boost/asio/awaitable.hpp>

#include "commands/dispatch.h"
#include "commands/error.h"
#include "server/session.h"
#include "sync/sync.h"

namespace quorvane::shell {
class CommandTable;
}

namespace quorvane::commands {

// What sharing and moving work with besides their arguments.
struct SharingContext {
    const server::ServerSession* session = nullptr;
    sync::SyncLock* lock = nullptr;
    sync::CacheAccess* cache = nullptr;
    sync::Notifier notifier;
};

// Answers the shared project as the server stored it.
boost::asio::awaitable<CommandResult<JsonText>> share_project(SharingContext context, model::Uuid project_id,
                                                              model::Uuid workspace_id);
boost::asio::awaitable<CommandResult<void>> move_project(SharingContext context, model::Uuid project_id,
                                                         std::optional<model::Uuid> workspace_id);

// Into another workspace when one is given, else local.
boost::asio::awaitable<sync::SyncResult<void>> move_shared_project(sync::CacheAccess& cache, sync::Client client,
                                                                   model::Uuid project_id,
                                                                   std::optional<model::Uuid> workspace_id);

void register_sharing_commands(shell::CommandTable& table);

}  // namespace quorvane::commands
