// Workspaces and shared documents: listing, reading, creating, updating with If-Match, deleting
// and moving projects between workspaces.

#include <fmt/format.h>

#include "feed.h"
#include "routes.h"

namespace quorvane::testing {

namespace {

using http_status = unsigned;

// Documents are keyed by kind and id, for example "projects/abc". The key holds no workspace, so
// an id is unique per kind across all workspaces.
std::string key_of(std::string_view kind, std::string_view id) { return fmt::format("{}/{}", kind, id); }

bool known_kind(std::string_view kind) { return kind == "projects" || kind == "environments"; }

// Answers an empty string when `doc` is not an object, lacks `key` or holds a non-string there.
// Callers treat empty as absent.
std::string text_member(const json::Value& doc, std::string_view key) {
    const json::Value* value = doc.is_object() ? doc.find(key) : nullptr;
    return value && value->is_string() ? value->as_string() : std::string();
}

// This is the one shape in which a single document is answered: id, workspace, version and the
// stored JSON.
void write_remote(json::Writer& w, const DoubleDoc& doc) {
    w.begin_object();
    w.key("id").string(doc.id);
    w.key("workspaceId").string(doc.workspace_id);
    w.key("version").number(doc.version);
    w.key("doc").value(doc.doc);
    w.end_object();
}

Response remote_answer(unsigned status, const DoubleDoc& doc) {
    json::Writer w;
    write_remote(w, doc);
    return ServerDouble::json_response(status, w.take());
}

Response not_found() { return ServerDouble::error_response(404, "notFound", "no such document"); }
Response forbidden() { return ServerDouble::error_response(403, "forbidden", "you may not change this workspace"); }

// Only workspaces in which the caller has a role are listed, each with that role.
Answer list_workspaces(RouteCall& call) {
    auto user = call.server.bearer_user(call.request);
    if (!user) return unauthorized();
    auto guard = call.server.lock();
    json::Writer w;
    w.begin_array();
    for (const auto& [id, workspace] : call.server.world().workspaces) {
        auto role = workspace.roles.find(user->id);
        if (role == workspace.roles.end()) continue;
        w.begin_object();
        w.key("id").string(workspace.id);
        w.key("name").string(workspace.name);
        w.key("role").string(role->second);
        w.key("createdAt").string(workspace.created_at);
        w.end_object();
    }
    w.end_array();
    return ServerDouble::json_response(200, w.take());
}

// `params` holds the workspace id first, then the kind appended by `with_kind`.
Answer list_docs(RouteCall& call) {
    auto user = call.server.bearer_user(call.request);
    if (!user) return unauthorized();
    const std::string& workspace_id = call.params[0];
    const std::string& kind = call.params[1];
    if (!known_kind(kind)) return not_found();
    auto guard = call.server.lock();
    World& world = call.server.world();
    // An unknown workspace answers 404 before membership is checked. Any role may list.
    if (!world.workspaces.contains(workspace_id)) return not_found();
    if (!role_in(world, workspace_id, user->id)) return forbidden();
    json::Writer w;
    w.begin_array();
    for (const auto& [key, doc] : world.docs) {
        if (doc.kind != kind || doc.workspace_id != workspace_id) continue;
        w.begin_object();
        w.key("id").string(doc.id);
        w.key("workspaceId").string(doc.workspace_id);
        w.key("name").string(text_member(doc.doc, "name"));
        w.key("version").number(doc.version);
        w.key("updatedAt").string(doc.updated_at);
        w.key("projectId");
        // A project id is written only for environments that have a non-empty one. Every project,
        // and every environment without one, gets null.
        if (std::string project = text_member(doc.doc, "projectId"); kind == "environments" && !project.empty()) {
            w.string(project);
        } else {
            w.null();
        }
        w.end_object();
    }
    w.end_array();
    return ServerDouble::json_response(200, w.take());
}

Answer get_doc(RouteCall& call) {
    auto user = call.server.bearer_user(call.request);
    if (!user) return unauthorized();
    auto guard = call.server.lock();
    World& world = call.server.world();
    // Here `with_kind` put the kind first, so `params` holds the kind, then the id. A document of
    // an unknown kind is simply not found.
    auto it = world.docs.find(key_of(call.params[0], call.params[1]));
    if (it == world.docs.end()) return not_found();
    if (!role_in(world, it->second.workspace_id, user->id)) return forbidden();
    return remote_answer(200, it->second);
}

Answer create_doc(RouteCall& call) {
    auto user = call.server.bearer_user(call.request);
    if (!user) return unauthorized();
    const std::string& workspace_id = call.params[0];
    const std::string& kind = call.params[1];
    if (!known_kind(kind)) return not_found();
    auto body = json_body(call.request);
    // A missing body, a body that is not an object, or an id that is not a string all end as the
    // empty id and the 400.
    std::string id = body ? text_member(*body, "id") : std::string();
    if (id.empty()) return ServerDouble::error_response(400, "badRequest", "the document needs an id");

    auto guard = call.server.lock();
    World& world = call.server.world();
    if (!world.workspaces.contains(workspace_id)) return not_found();
    if (!may_write(role_in(world, workspace_id, user->id))) return forbidden();
    // Because the key holds no workspace, an id used in any workspace collides and answers 409
    // "alreadyExists", the answer the client's `share` handles by adopting.
    if (world.docs.contains(key_of(kind, id))) {
        return ServerDouble::error_response(409, "alreadyExists", "a document with this id already exists");
    }
    // New documents start at version 1. The whole body, id included, is stored with its keys
    // sorted.
    DoubleDoc doc{kind, id, workspace_id, 1, json::sorted(*body), now_text()};
    world.docs[key_of(kind, id)] = doc;
    // The feed is told only after the document is stored, still under the guard.
    call.server.feed().document_changed(kind, id, workspace_id);
    return remote_answer(201, doc);
}

Answer update_doc(RouteCall& call) {
    auto user = call.server.bearer_user(call.request);
    if (!user) return unauthorized();
    auto body = json_body(call.request);
    if (!body) return ServerDouble::error_response(400, "badRequest", "the body is not JSON");
    auto version = if_match(call.request);
    // An update without a version in If-Match is refused with 428 before the document is even
    // looked up.
    if (!version) return ServerDouble::error_response(428, "preconditionRequired", "send If-Match with the version");

    auto guard = call.server.lock();
    World& world = call.server.world();
    auto it = world.docs.find(key_of(call.params[0], call.params[1]));
    if (it == world.docs.end()) return not_found();
    DoubleDoc& doc = it->second;
    if (!may_write(role_in(world, doc.workspace_id, user->id))) return forbidden();
    if (doc.version != *version) {
        // The conflict answer carries the current version, so the client can learn what it is
        // behind.
        return ServerDouble::error_response(409, "versionConflict", "the document was changed", doc.version);
    }
    // A successful update replaces the whole document and raises the version by exactly one, for
    // example from 3 to 4.
    doc.doc = json::sorted(*body);
    doc.version += 1;
    doc.updated_at = now_text();
    call.server.feed().document_changed(doc.kind, doc.id, doc.workspace_id);
    return remote_answer(200, doc);
}

Answer delete_doc(RouteCall& call) {
    auto user = call.server.bearer_user(call.request);
    if (!user) return unauthorized();
    auto guard = call.server.lock();
    World& world = call.server.world();
    auto it = world.docs.find(key_of(call.params[0], call.params[1]));
    if (it == world.docs.end()) return not_found();
    if (!may_write(role_in(world, it->second.workspace_id, user->id))) return forbidden();
    // The kind and id are copied before `erase`, because `it` is invalid afterwards.
    const bool project = it->second.kind == "projects";
    const std::string id = it->second.id;
    world.docs.erase(it);
    // A project takes its environments with it.
    if (project) {
        // Environments are removed by their project id, whatever workspace they sit in.
        std::erase_if(world.docs, [&](const auto& entry) {
            return entry.second.kind == "environments" && text_member(entry.second.doc, "projectId") == id;
        });
    }
    return ServerDouble::json_response(204, "");
}

Answer move_project(RouteCall& call) {
    auto user = call.server.bearer_user(call.request);
    if (!user) return unauthorized();
    auto target = string_member(call.request, "workspaceId");
    if (!target) return ServerDouble::error_response(400, "badRequest", "a workspaceId is required");
    auto version = if_match(call.request);
    if (!version) return ServerDouble::error_response(428, "preconditionRequired", "send If-Match with the version");

    auto guard = call.server.lock();
    World& world = call.server.world();
    auto it = world.docs.find(key_of("projects", call.params[0]));
    if (it == world.docs.end()) return not_found();
    DoubleDoc& project = it->second;
    if (!world.workspaces.contains(*target)) return not_found();
    // The caller must be able to write in both the source and the target workspace. Any other
    // role, or no membership, answers 403.
    if (!may_write(role_in(world, project.workspace_id, user->id)) || !may_write(role_in(world, *target, user->id))) {
        return forbidden();
    }
    // The If-Match version is checked only against the project; its environments' versions are not
    // compared.
    if (project.version != *version) {
        return ServerDouble::error_response(409, "versionConflict", "the project was changed", project.version);
    }
    const std::string updated = now_text();
    // Every document moved in this request gets the same timestamp and a version one higher.
    auto move = [&](DoubleDoc& doc) {
        doc.workspace_id = *target;
        doc.version += 1;
        doc.updated_at = updated;
    };
    move(project);
    json::Writer w;
    w.begin_object();
    w.key("workspaceId").string(*target);
    w.key("version").number(project.version);
    w.key("environments").begin_array();
    // Each environment with this project's id is moved, whatever workspace it was in, and listed
    // with its new version. An environment at version 3 is answered as 4.
    for (auto& [key, doc] : world.docs) {
        if (doc.kind != "environments" || text_member(doc.doc, "projectId") != project.id) continue;
        move(doc);
        w.begin_object();
        w.key("id").string(doc.id);
        w.key("version").number(doc.version);
        w.end_object();
    }
    w.end_array();
    w.end_object();
    return ServerDouble::json_response(200, w.take());
}

Answer create_workspace(RouteCall& call) {
    auto user = call.server.bearer_user(call.request);
    if (!user) return unauthorized();
    auto name = string_member(call.request, "name");
    if (!name) return ServerDouble::error_response(400, "badRequest", "a name is required");
    // The workspace is read back by id under the guard, only after `add_workspace` has returned.
    std::string id = call.server.add_workspace(*name, *user);
    auto guard = call.server.lock();
    const DoubleWorkspace& workspace = call.server.world().workspaces.at(id);
    json::Writer w;
    w.begin_object();
    w.key("id").string(workspace.id);
    w.key("name").string(workspace.name);
    w.key("role").string("owner");
    w.key("createdAt").string(workspace.created_at);
    w.end_object();
    return ServerDouble::json_response(201, w.take());
}

}  // namespace

// Answers empty both for an unknown workspace and for a user with no role in it.
std::optional<std::string> role_in(const World& world, std::string_view workspace_id, std::string_view user_id) {
    auto workspace = world.workspaces.find(std::string(workspace_id));
    if (workspace == world.workspaces.end()) return std::nullopt;
    auto role = workspace->second.roles.find(std::string(user_id));
    if (role == workspace->second.roles.end()) return std::nullopt;
    return role->second;
}

// Only "owner" and "editor" may write. Any other role, or no role at all, may not.
bool may_write(const std::optional<std::string>& role) { return role == "owner" || role == "editor"; }

void add_document_routes(ServerDouble& server) {
    Router& router = server.router();
    router.add("GET", "/api/v1/workspaces", list_workspaces);
    router.add("POST", "/api/v1/workspaces", create_workspace);
    router.add("POST", "/api/v1/projects/{}/move", move_project);
    // Each kind by name, so that other collections below a workspace or the API root can have
    // routes of their own. The handlers take the kind as the pattern's value would give it.
    for (std::string kind : {"projects", "environments"}) {
        // Inserts the kind into `params` so the shared handlers see a uniform list. List and
        // create get [workspace, kind]; get, update and delete get [kind, id]. The kind is
        // captured by value, so each route keeps its own copy of the loop variable.
        auto with_kind = [kind](Answer (*handler)(RouteCall&), bool kind_first) {
            return [kind, handler, kind_first](RouteCall& call) {
                call.params.insert(kind_first ? call.params.begin() : call.params.end(), kind);
                return handler(call);
            };
        };
        router.add("GET", "/api/v1/workspaces/{}/" + kind, with_kind(list_docs, false));
        router.add("POST", "/api/v1/workspaces/{}/" + kind, with_kind(create_doc, false));
        router.add("GET", "/api/v1/" + kind + "/{}", with_kind(get_doc, true));
        router.add("PUT", "/api/v1/" + kind + "/{}", with_kind(update_doc, true));
        router.add("DELETE", "/api/v1/" + kind + "/{}", with_kind(delete_doc, true));
    }
}

}  // namespace quorvane::testing
