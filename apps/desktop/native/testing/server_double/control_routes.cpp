// The double driven from outside the process (the end-to-end suite), under "/_double/":
//
//   GET  /_double/log                      every request: [{method, target, authorization,
//                                          ifMatch, body}] in arrival order
//   POST /_double/fail                     {"method", "path", "status", "body", "times"}: the next
//                                          `times` (default 1) matching requests get that answer
//   POST /_double/drop                     {"method", "path", "times"}: closed without an answer
//   POST /_double/users                    {"email", "name", "isAdmin"}: answers the user
//   POST /_double/sign-in-as               {"email"}: the start page signs in that user
//   POST /_double/refresh-token            {"email"}: answers {"refreshToken"}, that user signed
//                                          in without a browser
//   POST /_double/expire-access-tokens     every access token answers 401 until refreshed
//   POST /_double/workspaces               {"name", "ownerEmail"}: answers {"id"}
//
// Paths take "{}" for one segment, as the in-process API does.
#include "routes.h"

namespace quorvane::testing {

namespace {

std::string text_of(const json::Value& body, std::string_view key, std::string fallback = {}) {
    const json::Value* value = body.find(key);
    return value && value->is_string() ? value->as_string() : fallback;
}

unsigned number_of(const json::Value& body, std::string_view key, unsigned fallback) {
    const json::Value* value = body.find(key);
    return value && value->kind() == json::Kind::UInt ? static_cast<unsigned>(value->as_uint()) : fallback;
}

Response bad_request(std::string_view message) { return ServerDouble::error_response(400, "badRequest", message); }

Answer log(RouteCall& call) {
    json::Writer w;
    w.begin_array();
    for (const LoggedRequest& entry : call.server.log()) {
        w.begin_object();
        w.key("method").string(entry.method);
        w.key("target").string(entry.target);
        w.key("authorization");
        if (entry.authorization) w.string(*entry.authorization);
        else w.null();
        w.key("ifMatch");
        if (entry.if_match) w.string(*entry.if_match);
        else w.null();
        w.key("body").string(entry.body);
        w.end_object();
    }
    w.end_array();
    return ServerDouble::json_response(200, w.take());
}

Answer fail(RouteCall& call) {
    auto body = json_body(call.request);
    if (!body || !body->is_object()) return bad_request("a JSON object is required");
    unsigned status = number_of(*body, "status", 0);
    if (status < 100 || status > 599) return bad_request("a status is required");
    call.server.fail(text_of(*body, "method"), text_of(*body, "path"), status, text_of(*body, "body"),
                     number_of(*body, "times", 1));
    return ServerDouble::json_response(204, "");
}

Answer drop(RouteCall& call) {
    auto body = json_body(call.request);
    if (!body || !body->is_object()) return bad_request("a JSON object is required");
    call.server.drop(text_of(*body, "method"), text_of(*body, "path"), number_of(*body, "times", 1));
    return ServerDouble::json_response(204, "");
}

Answer add_user(RouteCall& call) {
    auto body = json_body(call.request);
    if (!body || !body->is_object()) return bad_request("a JSON object is required");
    const json::Value* admin = body->find("isAdmin");
    DoubleUser user = call.server.add_user(text_of(*body, "email"), text_of(*body, "name"),
                                           admin && admin->is_bool() && admin->as_bool());
    json::Writer w;
    write_user(w, user);
    return ServerDouble::json_response(201, w.take());
}

std::optional<DoubleUser> user_named(ServerDouble& server, std::string_view email) {
    auto guard = server.lock();
    const DoubleUser* user = server.world().user_by_email(email);
    return user ? std::optional<DoubleUser>(*user) : std::nullopt;
}

Answer sign_in_as(RouteCall& call) {
    auto email = string_member(call.request, "email");
    auto user = email ? user_named(call.server, *email) : std::nullopt;
    if (!user) return ServerDouble::error_response(404, "notFound", "no such user");
    call.server.sign_in_as(*user);
    return ServerDouble::json_response(204, "");
}

Answer refresh_token(RouteCall& call) {
    auto email = string_member(call.request, "email");
    auto user = email ? user_named(call.server, *email) : std::nullopt;
    if (!user) return ServerDouble::error_response(404, "notFound", "no such user");
    json::Writer w;
    w.begin_object();
    w.key("refreshToken").string(call.server.sign_in(*user));
    w.end_object();
    return ServerDouble::json_response(200, w.take());
}

Answer expire(RouteCall& call) {
    call.server.expire_access_tokens();
    return ServerDouble::json_response(204, "");
}

Answer add_workspace(RouteCall& call) {
    auto body = json_body(call.request);
    if (!body || !body->is_object()) return bad_request("a JSON object is required");
    auto owner = user_named(call.server, text_of(*body, "ownerEmail"));
    if (!owner) return ServerDouble::error_response(404, "notFound", "no such user");
    std::string id = call.server.add_workspace(text_of(*body, "name", "Team"), *owner);
    json::Writer w;
    w.begin_object();
    w.key("id").string(id);
    w.end_object();
    return ServerDouble::json_response(201, w.take());
}

}  // namespace

void add_control_routes(ServerDouble& server) {
    Router& router = server.router();
    router.add("GET", "/_double/log", log);
    router.add("POST", "/_double/fail", fail);
    router.add("POST", "/_double/drop", drop);
    router.add("POST", "/_double/users", add_user);
    router.add("POST", "/_double/sign-in-as", sign_in_as);
    router.add("POST", "/_double/refresh-token", refresh_token);
    router.add("POST", "/_double/expire-access-tokens", expire);
    router.add("POST", "/_double/workspaces", add_workspace);
}

}  // namespace quorvane::testing
