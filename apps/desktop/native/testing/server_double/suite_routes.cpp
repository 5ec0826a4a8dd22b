// Test suites of shared projects, their runs and schedule previews.
//
//   GET    /api/v1/projects/{id}/suites     the project's suites without "data", oldest first;
//                                           a suite with a schedule that is enabled runs next at
//                                           the preview's first time, any other has no next run
//   POST   /api/v1/projects/{id}/suites     the suite body (an object with a "name"): 201 the
//                                           suite in the project's workspace; 404 when the project
//                                           is not shared
//   GET    /api/v1/suites/{id}
//   PUT    /api/v1/suites/{id}              If-Match required (428); 409 with "currentVersion"
//   DELETE /api/v1/suites/{id}              204
//   POST   /api/v1/suites/{id}/runs         runs the suite at once (it passes, no results): 202
//                                           {"runId"}; the suite's "lastRun" follows
//   POST   /api/v1/suites/{id}/test-email   204; 400 "noRecipients" for a suite without any
//   GET    /api/v1/suites/{id}/runs         newest first, two a page; "?before={run}" pages on
//                                           (the run id compared exactly: 400 "badCursor" when
//                                           unknown)
//   GET    /api/v1/suite-runs/{id}          the whole run
//   POST   /api/v1/schedules/preview        {"schedule"}: five fields give {"timezone": "UTC",
//                                           "next": [three times]}; anything else 400
//                                           "invalidSchedule"
//
// Reading a suite takes a role in its workspace, changing or running it an editor's or owner's.
// Every change is announced on the change feed's open connections, as the server does:
// {"type":"changed","kind":"suite"|"suiteRun","id":<suite>,"workspaceId"}.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "model/uuid.h"
#include "feed.h"
#include "routes.h"

namespace quorvane::testing {

namespace {

// Runs are answered at most this many to a page, so five runs of a suite come back as pages of
// two, two and one.
constexpr std::size_t page_size = 2;

// The times every preview answers, in UTC; the first is when a scheduled suite runs next.
constexpr std::array<std::string_view, 3> preview_times{"2030-01-01T09:00:00Z", "2030-01-02T09:00:00Z",
                                                        "2030-01-03T09:00:00Z"};

// Called under the world's lock; the hub has a lock of its own and never takes the world's.
void announce(ServerDouble& server, std::string_view kind, const DoubleSuite& suite) {
    // The message goes to every connection the hub holds. For a "suiteRun" the id is still the
    // suite's and not the run's, so a listener learns which suite's "lastRun" changed.
    server.feed().send_text(json::write(json::Value(json::Object{{"type", json::Value("changed")},
                                                                 {"kind", json::Value(kind)},
                                                                 {"id", json::Value(suite.id)},
                                                                 {"workspaceId", json::Value(suite.workspace_id)}})));
}

// Neither refusal carries a "currentVersion"; only the version conflict in update_suite does.
Response not_found(std::string_view what) { return ServerDouble::error_response(404, "notFound", what); }
Response forbidden() { return ServerDouble::error_response(403, "forbidden", "not in this suite's workspace"); }

// Builds the answer object in a fixed order. "id", "workspaceId" and "projectId" come first, then
// every key of the stored input, then the server's own fields. "data" is left out unless
// `with_data`, which only the list answer turns off.
json::Value suite_value(const DoubleSuite& suite, bool with_data) {
    json::Object out{{"id", json::Value(suite.id)},
                     {"workspaceId", json::Value(suite.workspace_id)},
                     {"projectId", json::Value(suite.project_id)}};
    for (const auto& [key, value] : suite.input.as_object()) {
        if (key != "data" || with_data) out.emplace_back(key, value);
    }
    const json::Value* schedule = suite.input.find("schedule");
    const json::Value* enabled = suite.input.find("enabled");
    // A suite counts as scheduled when "schedule" is a string and "enabled" is not exactly false.
    // So {"schedule":"0 9 * * *"} with no "enabled", or with "enabled": "no", is scheduled. With
    // "enabled": false, or with "schedule": null, it is not.
    const bool scheduled = schedule && schedule->is_string() && !(enabled && enabled->is_bool() && !enabled->as_bool());
    // The next run is always the first fixed preview time, whatever the schedule text says.
    out.emplace_back("nextRunAt", scheduled ? json::Value(std::string(preview_times[0])) : json::Value());
    out.emplace_back("lastRun", suite.last_run);
    out.emplace_back("version", json::Value(suite.version));
    out.emplace_back("updatedBy", json::Value(suite.updated_by));
    out.emplace_back("updatedAt", json::Value(suite.updated_at));
    return json::Value(std::move(out));
}

// Answers for single suites (create, read, update) always include "data".
Response suite_answer(unsigned status, const DoubleSuite& suite) {
    return ServerDouble::json_response(status, json::write(suite_value(suite, true)));
}

// The suite of the call's first value and the caller, checked: the suite or the refusal.
struct Found {
    // Points into `world.suites`, so it is only good while the caller holds the world's lock and
    // nothing erases that entry.
    DoubleSuite* suite = nullptr;
    // Set exactly when `suite` is null, so callers test this and never the pointer.
    std::optional<Response> refusal;
};
// The suite's existence is checked before the caller's role. An unknown id gets 404 from anyone,
// while a known suite in a workspace where the caller has no role gets 403. With `to_change`, the
// role must also pass `may_write`, so a viewer can read but not change or run.
Found find_suite(World& world, const std::string& id, const DoubleUser& user, bool to_change) {
    auto it = world.suites.find(id);
    if (it == world.suites.end()) return {nullptr, not_found("no such suite")};
    auto role = role_in(world, it->second.workspace_id, user.id);
    if (!role || (to_change && !may_write(role))) return {nullptr, forbidden()};
    return {&it->second, std::nullopt};
}

// Only "name" is checked: it must be a string in a JSON object body. Every other key the client
// sent is kept as it came, and the stored input is the body as `json::sorted` returns it.
std::optional<json::Value> suite_input(const Request& request) {
    auto body = json_body(request);
    if (!body || !body->is_object()) return std::nullopt;
    const json::Value* name = body->find("name");
    if (!name || !name->is_string()) return std::nullopt;
    return json::sorted(*body);
}

// Suites in workspaces where the caller has no role are left out silently rather than refused. An
// unknown or unshared project id answers an empty array, not 404. The order is that of
// `world.suites`, a map keyed by suite id.
Answer list_suites(RouteCall& call) {
    auto user = call.server.bearer_user(call.request);
    if (!user) return unauthorized();
    auto guard = call.server.lock();
    json::Array out;
    for (const auto& [id, suite] : call.server.world().suites) {
        if (suite.project_id == call.params[0] && role_in(call.server.world(), suite.workspace_id, user->id)) {
            out.push_back(suite_value(suite, false));
        }
    }
    return ServerDouble::json_response(200, json::write(json::Value(std::move(out))));
}

// The body is checked before the project, so a nameless body for an unknown project gets 400, not
// 404. The project must exist in `world.docs` under "projects/<id>", which is what makes it
// shared, and the caller needs write access to its workspace.
Answer create_suite(RouteCall& call) {
    auto user = call.server.bearer_user(call.request);
    if (!user) return unauthorized();
    auto input = suite_input(call.request);
    if (!input) return ServerDouble::error_response(400, "invalidSuite", "A suite needs a name.");
    auto guard = call.server.lock();
    World& world = call.server.world();
    auto project = world.docs.find("projects/" + call.params[0]);
    if (project == world.docs.end()) return not_found("the project is not shared");
    if (!may_write(role_in(world, project->second.workspace_id, user->id))) return forbidden();
    DoubleSuite suite{.id = model::new_id(),
                      .workspace_id = project->second.workspace_id,
                      .project_id = call.params[0],
                      .input = std::move(*input),
                      .version = 1,
                      .updated_by = user->id,
                      .updated_at = now_text(),
                      .last_run = json::Value()};
    // The map node's key is built from `suite.id` before the value member is moved from `suite`,
    // because a pair's members are initialised in declaration order. The key is therefore the real
    // id.
    auto [it, added] = world.suites.emplace(suite.id, std::move(suite));
    // The announcement uses the stored copy and is sent while the world's lock is still held.
    announce(call.server, "suite", it->second);
    return suite_answer(201, it->second);
}

Answer get_suite(RouteCall& call) {
    auto user = call.server.bearer_user(call.request);
    if (!user) return unauthorized();
    auto guard = call.server.lock();
    Found found = find_suite(call.server.world(), call.params[0], *user, false);
    if (found.refusal) return *found.refusal;
    return suite_answer(200, *found.suite);
}

// Refusals come in this order: 401, 400 for the body, 428 for a missing If-Match, then 404 or 403,
// then 409. A PUT without If-Match to an unknown suite therefore gets 428, not 404.
Answer update_suite(RouteCall& call) {
    auto user = call.server.bearer_user(call.request);
    if (!user) return unauthorized();
    auto input = suite_input(call.request);
    if (!input) return ServerDouble::error_response(400, "invalidSuite", "A suite needs a name.");
    auto version = if_match(call.request);
    if (!version) return ServerDouble::error_response(428, "preconditionRequired", "send If-Match with the version");
    auto guard = call.server.lock();
    Found found = find_suite(call.server.world(), call.params[0], *user, true);
    if (found.refusal) return *found.refusal;
    DoubleSuite& suite = *found.suite;
    // Example: when the stored version is 3, If-Match 2 gets 409 with "currentVersion": 3, and
    // If-Match 3 stores the body and answers version 4.
    if (suite.version != *version) {
        return ServerDouble::error_response(409, "versionConflict", "the suite was changed", suite.version);
    }
    // The input is replaced whole, so keys the client leaves out are gone. "lastRun" is not
    // touched by an update.
    suite.input = std::move(*input);
    suite.version += 1;
    suite.updated_by = user->id;
    suite.updated_at = now_text();
    announce(call.server, "suite", suite);
    return suite_answer(200, suite);
}

Answer delete_suite(RouteCall& call) {
    auto user = call.server.bearer_user(call.request);
    if (!user) return unauthorized();
    auto guard = call.server.lock();
    Found found = find_suite(call.server.world(), call.params[0], *user, true);
    if (found.refusal) return *found.refusal;
    // Announced before the erase because erasing frees the suite that `found.suite` points to, and
    // the message needs its id and workspace. The suite's runs stay in `world.runs`.
    announce(call.server, "suite", *found.suite);
    call.server.world().suites.erase(found.suite->id);
    return ServerDouble::json_response(204, "");
}

// Running needs the same write access as changing. The run is recorded at once as passed, with
// all-zero counts and no results.
Answer run_suite(RouteCall& call) {
    auto user = call.server.bearer_user(call.request);
    if (!user) return unauthorized();
    auto guard = call.server.lock();
    World& world = call.server.world();
    Found found = find_suite(world, call.params[0], *user, true);
    if (found.refusal) return *found.refusal;
    DoubleSuite& suite = *found.suite;
    const std::string id = model::new_id();
    const std::string time = now_text();
    json::Value summary(json::Object{{"totalRequests", json::Value(0)},
                                     {"failedRequests", json::Value(0)},
                                     {"totalTests", json::Value(0)},
                                     {"failedTests", json::Value(0)},
                                     {"durationMs", json::Value(0)}});
    // "projectVersion" is the shared project's version at the moment of the run, or null when the
    // project document is not in `world.docs`.
    auto project = world.docs.find("projects/" + suite.project_id);
    json::Value record(json::Object{
        {"id", json::Value(id)},
        {"suiteId", json::Value(suite.id)},
        {"trigger", json::Value("manual")},
        {"triggeredBy", json::Value(user->id)},
        {"status", json::Value("passed")},
        {"scheduledFor", json::Value()},
        {"startedAt", json::Value(time)},
        {"finishedAt", json::Value(time)},
        {"summary", summary},
        {"error", json::Value()},
        {"warnings", json::Value(json::Array{})},
        {"notification", json::Value("notNeeded")},
        {"notificationError", json::Value()},
        {"workspaceId", json::Value(suite.workspace_id)},
        {"projectId", json::Value(suite.project_id)},
        {"projectVersion", project == world.docs.end() ? json::Value() : json::Value(project->second.version)},
        {"environmentName", json::Value()},
        {"results", json::Value(json::Array{})},
    });
    // Runs of all suites share one list, appended in order, so it stays oldest-first, which
    // list_runs relies on when it walks it backwards.
    world.runs.push_back({id, suite.id, std::move(record)});
    // The suite's "lastRun" repeats the run's id, status, finish time and summary, so a suite read
    // shows the run without fetching it.
    suite.last_run = json::Value(json::Object{{"id", json::Value(id)},
                                              {"status", json::Value("passed")},
                                              {"finishedAt", json::Value(time)},
                                              {"summary", summary}});
    announce(call.server, "suiteRun", suite);
    // Only the run id is answered; the whole run is read through GET /api/v1/suite-runs/{id}.
    return ServerDouble::json_response(202, json::write(json::Value(json::Object{{"runId", json::Value(id)}})));
}

Answer send_test_email(RouteCall& call) {
    auto user = call.server.bearer_user(call.request);
    if (!user) return unauthorized();
    auto guard = call.server.lock();
    // Reading access is enough, so a viewer may ask for the test email. No mail is sent; only the
    // recipients are checked.
    Found found = find_suite(call.server.world(), call.params[0], *user, false);
    if (found.refusal) return *found.refusal;
    const json::Value* recipients = found.suite->input.find("recipients");
    // "recipients" must be a non-empty array, and a missing, null or non-array value gets the same
    // 400.
    if (!recipients || !recipients->is_array() || recipients->as_array().empty()) {
        return ServerDouble::error_response(400, "noRecipients", "Add a recipient to the suite first.");
    }
    return ServerDouble::json_response(204, "");
}

Answer list_runs(RouteCall& call) {
    auto user = call.server.bearer_user(call.request);
    if (!user) return unauthorized();
    auto before = query_value(call.request, "before");
    auto guard = call.server.lock();
    World& world = call.server.world();
    Found found = find_suite(world, call.params[0], *user, false);
    if (found.refusal) return *found.refusal;
    std::vector<const DoubleRun*> newest_first;
    // Walking the shared list from its back gives this suite's runs newest first.
    for (auto it = world.runs.rbegin(); it != world.runs.rend(); ++it) {
        if (it->suite_id == found.suite->id) newest_first.push_back(&*it);
    }
    std::size_t start = 0;
    if (before) {
        auto at = std::find_if(newest_first.begin(), newest_first.end(),
                               [&](const DoubleRun* run) { return run->id == *before; });
        // The cursor must be one of this suite's own runs; a run id of another suite also gets
        // 400.
        if (at == newest_first.end()) return ServerDouble::error_response(400, "badCursor", "no such run to page from");
        // Example with runs r1 to r5, r5 newest: the list is r5, r4, r3, r2, r1. No cursor answers
        // r5, r4 with "nextBefore" r4. before=r4 starts at r3 and answers r3, r2 with "nextBefore"
        // r2. before=r2 answers r1 alone.
        start = static_cast<std::size_t>(at - newest_first.begin()) + 1;
    }
    const std::size_t end = std::min(newest_first.size(), start + page_size);
    json::Array runs;
    for (std::size_t i = start; i < end; ++i) runs.push_back(newest_first[i]->record);
    // "nextBefore" is the last id on the page, or null when the page reaches the end. With exactly
    // two runs there is no empty extra page, and a cursor naming the oldest run answers an empty
    // page.
    json::Value next = end < newest_first.size() ? json::Value(newest_first[end - 1]->id) : json::Value();
    return ServerDouble::json_response(
        200, json::write(json::Value(json::Object{{"runs", json::Value(std::move(runs))}, {"nextBefore", next}})));
}

Answer get_run(RouteCall& call) {
    auto user = call.server.bearer_user(call.request);
    if (!user) return unauthorized();
    auto guard = call.server.lock();
    World& world = call.server.world();
    // A run is found by a linear search over all runs, and access is checked through its suite. A
    // run whose suite was deleted therefore answers 404 "no such suite".
    for (const DoubleRun& run : world.runs) {
        if (run.id != call.params[0]) continue;
        Found found = find_suite(world, run.suite_id, *user, false);
        if (found.refusal) return *found.refusal;
        return ServerDouble::json_response(200, json::write(run.record));
    }
    return not_found("no such run");
}

Answer preview_schedule(RouteCall& call) {
    if (!call.server.bearer_user(call.request)) return unauthorized();
    auto schedule = string_member(call.request, "schedule");
    // A missing or non-string "schedule" gets "badRequest", which is distinct from the field-count
    // refusal below.
    if (!schedule) return ServerDouble::error_response(400, "badRequest", "a schedule is required");
    std::size_t fields = 0;
    bool in_field = false;
    for (char c : *schedule) {
        const bool space = c == ' ';
        // A field is counted at each non-space character that starts the text or follows a space.
        // So "0 9 * * *" and " 0  9 * * * " both count 5, while "0 9 * *" counts 4. Only the space
        // character separates fields, so a tab stays inside one.
        if (!space && !in_field) ++fields;
        in_field = !space;
    }
    if (fields != 5) return ServerDouble::error_response(400, "invalidSchedule", "A schedule has five fields.");
    json::Array next;
    // The answer is always the same three fixed times; nothing is computed from the schedule.
    for (std::string_view time : preview_times) next.emplace_back(std::string(time));
    return ServerDouble::json_response(
        200, json::write(json::Value(json::Object{{"timezone", json::Value("UTC")}, {"next", next}})));
}

}  // namespace

// Routes that share a path are told apart by method. "{}" matches a single segment, so
// "/api/v1/suites/{}" never takes ".../runs" or ".../test-email".
void add_suite_routes(ServerDouble& server) {
    Router& router = server.router();
    router.add("GET", "/api/v1/projects/{}/suites", list_suites);
    router.add("POST", "/api/v1/projects/{}/suites", create_suite);
    router.add("GET", "/api/v1/suites/{}", get_suite);
    router.add("PUT", "/api/v1/suites/{}", update_suite);
    router.add("DELETE", "/api/v1/suites/{}", delete_suite);
    router.add("POST", "/api/v1/suites/{}/runs", run_suite);
    router.add("POST", "/api/v1/suites/{}/test-email", send_test_email);
    router.add("GET", "/api/v1/suites/{}/runs", list_runs);
    router.add("GET", "/api/v1/suite-runs/{}", get_run);
    router.add("POST", "/api/v1/schedules/preview", preview_schedule);
}

}  // namespace quorvane::testing
