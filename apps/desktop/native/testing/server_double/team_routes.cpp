// Workspaces as a team meets them: deleting one, its members and their roles, the server's users
// and its invitations.
//
//   DELETE /api/v1/workspaces/{id}                  owners only; 204
//   GET    /api/v1/workspaces/{id}/members          members only
//   PUT    /api/v1/workspaces/{id}/members/{user}   {"role"}: owners only; adds or changes; the
//                                                   role one of owner, editor, viewer (else 400
//                                                   "invalidRole"); answers the member
//   DELETE /api/v1/workspaces/{id}/members/{user}   owners only; 404 for a non-member; 204
//   GET    /api/v1/users                            every user
//   GET    /api/v1/admin/invites                    every invitation, oldest first
//   POST   /api/v1/admin/invites                    {"email"}: 201 the invitation; 409
//                                                   "alreadyInvited" for an address given before
//   DELETE /api/v1/admin/invites/{address}          the address form-decoded; 404 when unknown
#include <charconv>

#include <boost/beast/http/field.hpp>

#include "model/example.h"
#include "routes.h"
#include "url/url.h"

namespace quorvane::testing {

namespace {

// Every 404 here shares the "notFound" code; only the message tells a missing workspace, user,
// member or invitation apart.
Response not_found(std::string_view what) { return ServerDouble::error_response(404, "notFound", what); }
// Shared by `set_member_role` and `remove_member`; `delete_workspace` answers the same 403 code
// with its own message.
Response owners_only() {
    return ServerDouble::error_response(403, "forbidden", "only owners may change the workspace's members");
}

// The role is passed in rather than read from the user, because roles live in each workspace's
// map: the same user can be written as owner in one workspace and viewer in another.
void write_member(json::Writer& w, const DoubleUser& user, const std::string& role) {
    w.begin_object();
    w.key("userId").string(user.id);
    w.key("email").string(user.email);
    w.key("name").string(user.name);
    w.key("avatarUrl").string(user.avatar_url);
    w.key("role").string(role);
    w.end_object();
}

// `acceptedAt` is written as JSON null while the invitation has no acceptance time, which is
// always the case for one just made by `create_invite`.
void write_invite(json::Writer& w, const DoubleInvite& invite) {
    w.begin_object();
    w.key("email").string(invite.email);
    w.key("invitedBy").string(invite.invited_by);
    w.key("createdAt").string(invite.created_at);
    w.key("acceptedAt");
    if (invite.accepted_at) w.string(*invite.accepted_at);
    else w.null();
    w.end_object();
}

// The token is checked before the lock is taken, and existence before ownership, so an unknown id
// answers 404 even to a caller who owns nothing. A caller with no role in the workspace fails the
// "owner" comparison just like an editor or viewer.
Answer delete_workspace(RouteCall& call) {
    auto user = call.server.bearer_user(call.request);
    if (!user) return unauthorized();
    auto guard = call.server.lock();
    World& world = call.server.world();
    const std::string& id = call.params[0];
    if (!world.workspaces.contains(id)) return not_found("no such workspace");
    if (role_in(world, id, user->id) != "owner") {
        return ServerDouble::error_response(403, "forbidden", "only owners may delete a workspace");
    }
    // The workspace and every document whose `workspace_id` matches are removed under the same
    // lock, so no other route sees the workspace gone while its documents remain. Documents of
    // other workspaces are untouched.
    world.workspaces.erase(id);
    std::erase_if(world.docs, [&](const auto& entry) { return entry.second.workspace_id == id; });
    return ServerDouble::json_response(204, "");
}

// Any role in the workspace is enough to read the list; only having no role at all is refused.
Answer list_members(RouteCall& call) {
    auto user = call.server.bearer_user(call.request);
    if (!user) return unauthorized();
    auto guard = call.server.lock();
    World& world = call.server.world();
    auto workspace = world.workspaces.find(call.params[0]);
    if (workspace == world.workspaces.end()) return not_found("no such workspace");
    if (!role_in(world, workspace->first, user->id)) {
        return ServerDouble::error_response(403, "forbidden", "members only");
    }
    json::Writer w;
    w.begin_array();
    // The loop runs over the server's users, not the roles map, so members come out in the users'
    // order and a role whose id matches no user is left out. With users [ada, bo] and roles {bo:
    // viewer}, the answer is just bo.
    for (const DoubleUser& member : world.users) {
        auto role = workspace->second.roles.find(member.id);
        if (role != workspace->second.roles.end()) write_member(w, member, role->second);
    }
    w.end_array();
    return ServerDouble::json_response(200, w.take());
}

Answer set_member_role(RouteCall& call) {
    auto user = call.server.bearer_user(call.request);
    if (!user) return unauthorized();
    // The body is checked before the lock and before any workspace lookup, so a missing role
    // answers 400 even for an unknown workspace.
    auto role = string_member(call.request, "role");
    if (!role) return ServerDouble::error_response(400, "badRequest", "a role is required");
    auto guard = call.server.lock();
    World& world = call.server.world();
    auto workspace = world.workspaces.find(call.params[0]);
    if (workspace == world.workspaces.end()) return not_found("no such workspace");
    // The order of checks decides which error wins: a non-owner sending an invalid role gets 403,
    // and an owner naming an unknown user with a valid role gets 404.
    if (role_in(world, workspace->first, user->id) != "owner") return owners_only();
    if (*role != "owner" && *role != "editor" && *role != "viewer") {
        return ServerDouble::error_response(400, "invalidRole", "The role must be owner, editor or viewer.");
    }
    const DoubleUser* member = world.user_by_id(call.params[1]);
    if (!member) return not_found("no such user");
    // `operator[]` adds the user when they had no role and overwrites the role when they had one,
    // which is how one route both adds and changes.
    workspace->second.roles[member->id] = *role;
    json::Writer w;
    write_member(w, *member, *role);
    return ServerDouble::json_response(200, w.take());
}

Answer remove_member(RouteCall& call) {
    auto user = call.server.bearer_user(call.request);
    if (!user) return unauthorized();
    auto guard = call.server.lock();
    World& world = call.server.world();
    auto workspace = world.workspaces.find(call.params[0]);
    if (workspace == world.workspaces.end()) return not_found("no such workspace");
    if (role_in(world, workspace->first, user->id) != "owner") return owners_only();
    // `erase` returns how many keys went, so 0 means the user held no role here. The id is not
    // looked up among users, so an unknown user and a non-member both get "no such member".
    if (workspace->second.roles.erase(call.params[1]) == 0) return not_found("no such member");
    return ServerDouble::json_response(204, "");
}

// Any signed-in caller may list every user; no workspace role is involved.
Answer list_users(RouteCall& call) {
    if (!call.server.bearer_user(call.request)) return unauthorized();
    auto guard = call.server.lock();
    json::Writer w;
    w.begin_array();
    for (const DoubleUser& user : call.server.world().users) write_user(w, user);
    w.end_array();
    return ServerDouble::json_response(200, w.take());
}

Answer list_invites(RouteCall& call) {
    if (!call.server.bearer_user(call.request)) return unauthorized();
    auto guard = call.server.lock();
    json::Writer w;
    w.begin_array();
    // The vector's order is creation order, because `create_invite` only ever appends; that is
    // what makes the list oldest first.
    for (const DoubleInvite& invite : call.server.world().invites) write_invite(w, invite);
    w.end_array();
    return ServerDouble::json_response(200, w.take());
}

Answer create_invite(RouteCall& call) {
    auto user = call.server.bearer_user(call.request);
    if (!user) return unauthorized();
    auto email = string_member(call.request, "email");
    if (!email) return ServerDouble::error_response(400, "badRequest", "an email is required");
    auto guard = call.server.lock();
    World& world = call.server.world();
    // Addresses are compared as exact strings, so "Ada@x" and "ada@x" are separate invitations. An
    // invitation that has already been accepted still blocks the address.
    for (const DoubleInvite& invite : world.invites) {
        if (invite.email == *email) {
            return ServerDouble::error_response(409, "alreadyInvited", "This address is already invited.");
        }
    }
    // The caller's id becomes `invitedBy`, the current time `createdAt`, and the acceptance starts
    // empty.
    world.invites.push_back({*email, user->id, now_text(), std::nullopt});
    json::Writer w;
    // `back()` is the element just appended; the lock is still held, so no other request can have
    // pushed after it.
    write_invite(w, world.invites.back());
    return ServerDouble::json_response(201, w.take());
}

Answer delete_invite(RouteCall& call) {
    if (!call.server.bearer_user(call.request)) return unauthorized();
    // The segment is the address in form encoding.
    auto decoded = url::form_decode("a=" + call.params[0]);
    const std::string email = decoded.empty() ? std::string() : decoded.front().second;
    auto guard = call.server.lock();
    auto& invites = call.server.world().invites;
    // `erase_if` returns the number removed, so 0 means no invitation had that address and the
    // answer is 404.
    if (std::erase_if(invites, [&](const DoubleInvite& invite) { return invite.email == email; }) == 0) {
        return not_found("no such invitation");
    }
    return ServerDouble::json_response(204, "");
}

}  // namespace

// The whole If-Match value must be a base-10 integer: "12" gives 12, while a quoted "\"12\"",
// "12a", a leading space or a value too large for int64 all give nullopt, exactly as if the header
// were absent.
std::optional<std::int64_t> if_match(const Request& request) {
    auto it = request.find(boost::beast::http::field::if_match);
    if (it == request.end()) return std::nullopt;
    std::string_view text = it->value();
    std::int64_t version = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), version);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return version;
}

// Used as the creation time of invitations made here.
std::string now_text() { return model::format_rfc3339(model::Timestamp::now()); }

// Only the part after the first '?' is decoded, and the first pair whose decoded key equals `name`
// wins; a target without '?' or without that key gives nullopt.
std::optional<std::string> query_value(const Request& request, std::string_view name) {
    std::string_view target = request.target();
    auto question = target.find('?');
    if (question == std::string_view::npos) return std::nullopt;
    for (auto& [key, value] : url::form_decode(target.substr(question + 1))) {
        if (key == name) return value;
    }
    return std::nullopt;
}

// Each `{}` is one path segment handed to the handler in `call.params` in order:
// /api/v1/workspaces/w1/members/u2 gives params[0] "w1" and params[1] "u2". The two workspace
// DELETE routes differ only in segment count.
void add_team_routes(ServerDouble& server) {
    Router& router = server.router();
    router.add("DELETE", "/api/v1/workspaces/{}", delete_workspace);
    router.add("GET", "/api/v1/workspaces/{}/members", list_members);
    router.add("PUT", "/api/v1/workspaces/{}/members/{}", set_member_role);
    router.add("DELETE", "/api/v1/workspaces/{}/members/{}", remove_member);
    router.add("GET", "/api/v1/users", list_users);
    router.add("GET", "/api/v1/admin/invites", list_invites);
    router.add("POST", "/api/v1/admin/invites", create_invite);
    router.add("DELETE", "/api/v1/admin/invites/{}", delete_invite);
}

}  // namespace quorvane::testing
