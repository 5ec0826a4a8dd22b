// What route files of the double share: reading request bodies, writing records, answering the
// usual refusals.
#pragma once

#include <cstdint>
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

// If-Match as the server reads it: a decimal version, or none.
std::optional<std::int64_t> if_match(const Request& request);
// The current time in RFC 3339.
std::string now_text();
// The value of a query parameter of the request's target, form-decoded, or none.
std::optional<std::string> query_value(const Request& request, std::string_view name);

// 401 {"code": "unauthorized", …}: no valid bearer token.
Response unauthorized();

// The caller's role in a workspace, or none when they are not a member (or it does not exist).
// Call under the world's lock.
std::optional<std::string> role_in(const World& world, std::string_view workspace_id, std::string_view user_id);
bool may_write(const std::optional<std::string>& role);

}  // namespace quorvane::testing
