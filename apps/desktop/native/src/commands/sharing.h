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
//
// Each is a team command (commands/team.h). Texts reach the server exactly as the page sent
// them; permissions are the server's to check. Deleting a workspace leaves the documents cached
// from it to the next full sync pass.
#pragma once

namespace quorvane::shell {
class CommandTable;
}

namespace quorvane::commands {

void register_sharing_commands(shell::CommandTable& table);

}  // namespace quorvane::commands
