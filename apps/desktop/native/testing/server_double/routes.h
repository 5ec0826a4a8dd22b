// What route files of the double share: reading request bodies, writing records, answering the
// usual refusals.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "server_double.h"

namespace quorvane::testing {

// {"id", "email", "name", "avatarUrl", "isAdmin"}
void write_user(json::Writer& w, const DoubleUser& user);

// The request's body as JSON, or none when it is not JSON.
std::optional<json::Value> json_body(const Request& request);
// A string member of the body's object, or none.
std::optional<std::string> string_member(const Request& request, std::string_view key);

// 401 {"code": "unauthorized", …}: no valid bearer token.
Response unauthorized();

// The caller's role in a workspace, or none when they are not a member (or it does not exist).
// Call under the world's lock.
std::optional<std::string> role_in(const World& world, std::string_view workspace_id, std::string_view user_id);
bool may_write(const std::optional<std::string>& role);

}  // namespace quorvane::testing
