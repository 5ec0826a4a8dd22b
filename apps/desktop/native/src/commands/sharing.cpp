#include "commands/sharing.h"

#include <string>

#include "commands/dispatch.h"
#include "commands/team.h"

namespace quorvane::commands {

using server::ApiClient;

void register_sharing_commands(shell::CommandTable& table) {
    add_async(table, "list_workspaces", [](shell::AppHandle app) {
        return team_command(session_of(app), [](ApiClient& client) { return client.list_workspaces(); });
    });
    add_async(
        table, "create_workspace",
        [](shell::AppHandle app, std::string name) {
            return team_command(session_of(app), [name](ApiClient& client) { return client.create_workspace(name); });
        },
        text("name"));
    add_async(
        table, "delete_workspace",
        [](shell::AppHandle app, std::string workspace_id) {
            return team_command(session_of(app), [id = id_of(workspace_id)](ApiClient& client) {
                return client.delete_workspace(id);
            });
        },
        uuid("workspaceId"));

    add_async(
        table, "list_members",
        [](shell::AppHandle app, std::string workspace_id) {
            return team_command(session_of(app), [id = id_of(workspace_id)](ApiClient& client) {
                return client.list_members(id);
            });
        },
        uuid("workspaceId"));
    add_async(
        table, "set_member_role",
        [](shell::AppHandle app, std::string workspace_id, std::string user_id, std::string role) {
            return team_command(session_of(app), [workspace = id_of(workspace_id), user = id_of(user_id),
                                                  role](ApiClient& client) {
                return client.set_member_role(workspace, user, role);
            });
        },
        uuid("workspaceId"), uuid("userId"), text("role"));
    add_async(
        table, "remove_member",
        [](shell::AppHandle app, std::string workspace_id, std::string user_id) {
            return team_command(session_of(app),
                                [workspace = id_of(workspace_id), user = id_of(user_id)](ApiClient& client) {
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
            return team_command(session_of(app), [email](ApiClient& client) { return client.create_invite(email); });
        },
        text("email"));
    add_async(
        table, "delete_invite",
        [](shell::AppHandle app, std::string email) {
            return team_command(session_of(app), [email](ApiClient& client) { return client.delete_invite(email); });
        },
        text("email"));
}

}  // namespace quorvane::commands
