// The client's calls on what the server holds for a team: workspaces, members, invitations,
// users, suites, suite runs and schedule previews. Each is one request through `send`.
#include <fmt/format.h>

#include "server/client.h"
#include "server/detail/bodies.h"
#include "url/url.h"

namespace quorvane::server {

namespace asio = boost::asio;
using detail::one_key;

// ---------------------------------------------------------------------------------------------
// Workspaces, members, invitations, users

asio::awaitable<ApiResult<Workspace>> ApiClient::create_workspace(std::string name) {
    // On the calls here that send a body, send_json's third argument is std::nullopt, except in
    // update_suite, which passes the suite's version there. The fourth argument is the body, here
    // the one-key object that one_key builds.
    return send_json<Workspace>(Method::Post, "/workspaces", std::nullopt, one_key("name", std::move(name)));
}

asio::awaitable<ApiResult<void>> ApiClient::delete_workspace(Uuid workspace_id) {
    // Calls whose result is ApiResult<void> go through send_unread instead of send_json.
    return send_unread(Method::Delete, fmt::format("/workspaces/{}", workspace_id.to_string()));
}

asio::awaitable<ApiResult<std::vector<Member>>> ApiClient::list_members(Uuid workspace_id) {
    // Ids enter the path as Uuid::to_string text, one segment each.
    return send_json<std::vector<Member>>(Method::Get, fmt::format("/workspaces/{}/members", workspace_id.to_string()));
}

asio::awaitable<ApiResult<Member>> ApiClient::set_member_role(Uuid workspace_id, Uuid user_id, std::string role) {
    // The role string is sent as given; no value is checked on this side.
    return send_json<Member>(Method::Put,
                             fmt::format("/workspaces/{}/members/{}", workspace_id.to_string(), user_id.to_string()),
                             std::nullopt, one_key("role", std::move(role)));
}

asio::awaitable<ApiResult<void>> ApiClient::remove_member(Uuid workspace_id, Uuid user_id) {
    return send_unread(Method::Delete,
                       fmt::format("/workspaces/{}/members/{}", workspace_id.to_string(), user_id.to_string()));
}

asio::awaitable<ApiResult<std::vector<UserInfo>>> ApiClient::list_users() {
    // Takes no argument; the path is fixed.
    return send_json<std::vector<UserInfo>>(Method::Get, "/users");
}

asio::awaitable<ApiResult<std::vector<Invite>>> ApiClient::list_invites() {
    return send_json<std::vector<Invite>>(Method::Get, "/admin/invites");
}

asio::awaitable<ApiResult<Invite>> ApiClient::create_invite(std::string email) {
    return send_json<Invite>(Method::Post, "/admin/invites", std::nullopt, one_key("email", std::move(email)));
}

// The address is one path segment: "@", "+", "/", "?", "#" and "%" are all encoded, so no
// address can reach another route or add a query.
asio::awaitable<ApiResult<void>> ApiClient::delete_invite(std::string_view email) {
    return send_unread(Method::Delete, "/admin/invites/" + url::form_encode_bytes(email));
}

// ---------------------------------------------------------------------------------------------
// Suites, runs, schedules

asio::awaitable<ApiResult<std::vector<SuiteSummary>>> ApiClient::list_suites(Uuid project_id) {
    return send_json<std::vector<SuiteSummary>>(Method::Get,
                                                fmt::format("/projects/{}/suites", project_id.to_string()));
}

asio::awaitable<ApiResult<Suite>> ApiClient::get_suite(Uuid suite_id) {
    return send_json<Suite>(Method::Get, fmt::format("/suites/{}", suite_id.to_string()));
}

asio::awaitable<ApiResult<Suite>> ApiClient::create_suite(Uuid project_id, const SuiteInput& input) {
    // The body comes from suite_body(input); creating a suite sends no version.
    return send_json<Suite>(Method::Post, fmt::format("/projects/{}/suites", project_id.to_string()), std::nullopt,
                            suite_body(input));
}

asio::awaitable<ApiResult<Suite>> ApiClient::update_suite(Uuid suite_id, std::int64_t version,
                                                          const SuiteInput& input) {
    // Unlike create_suite, the caller's version goes as the third argument, beside the same body.
    return send_json<Suite>(Method::Put, fmt::format("/suites/{}", suite_id.to_string()), version,
                            suite_body(input));
}

asio::awaitable<ApiResult<void>> ApiClient::delete_suite(Uuid suite_id) {
    return send_unread(Method::Delete, fmt::format("/suites/{}", suite_id.to_string()));
}

asio::awaitable<ApiResult<RunStarted>> ApiClient::run_suite(Uuid suite_id) {
    // Sends no body; the answer, RunStarted, carries the new run's id.
    return send_json<RunStarted>(Method::Post, fmt::format("/suites/{}/runs", suite_id.to_string()));
}

// The server works from the suite as last saved: the body names nothing of it.
asio::awaitable<ApiResult<void>> ApiClient::send_test_email(Uuid suite_id) {
    return send_unread(Method::Post, fmt::format("/suites/{}/test-email", suite_id.to_string()),
                       json::Value(json::Object{}));
}

asio::awaitable<ApiResult<RunsPage>> ApiClient::list_suite_runs(Uuid suite_id, std::optional<Uuid> before) {
    std::string path = fmt::format("/suites/{}/runs", suite_id.to_string());
    // With no before, the path carries no query; otherwise it carries a single before parameter
    // holding the id's text.
    if (before) path += "?before=" + before->to_string();
    return send_json<RunsPage>(Method::Get, std::move(path));
}

asio::awaitable<ApiResult<SuiteRun>> ApiClient::get_suite_run(Uuid run_id) {
    // A run is fetched by its own id under /suite-runs, not under its suite's path.
    return send_json<SuiteRun>(Method::Get, fmt::format("/suite-runs/{}", run_id.to_string()));
}

asio::awaitable<ApiResult<SchedulePreview>> ApiClient::preview_schedule(std::string schedule) {
    // The schedule text is sent unchecked in a one-key body; the server's answer is read as a
    // SchedulePreview.
    return send_json<SchedulePreview>(Method::Post, "/schedules/preview", std::nullopt,
                                      one_key("schedule", std::move(schedule)));
}

}  // namespace quorvane::server
