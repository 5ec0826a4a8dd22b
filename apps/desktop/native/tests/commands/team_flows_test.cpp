// The team commands one after another against a server that keeps what they change: the
// double's workspaces, members, invitations, suites and runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "json/json.h"
#include "team_fixture.h"

namespace quorvane::commands::testing {
namespace {

// A parse failure is recorded with the raw answer, and an empty value is returned so that the test
// goes on and reports its later checks too.
json::Value parsed(const std::string& answer) {
    auto value = json::parse(answer);
    EXPECT_TRUE(value) << answer;
    return value ? *value : json::Value();
}

// A missing or non-string member gives a visible placeholder such as "<no id>", so a failed
// comparison names the key instead of crashing.
std::string text_at(const json::Value& value, std::string_view key) {
    const json::Value* member = value.find(key);
    return member && member->is_string() ? member->as_string() : std::string("<no ") + std::string(key) + ">";
}

std::string upper(std::string text) {
    // The cast to unsigned char keeps std::toupper defined for bytes above 127, which a plain char
    // may hold as negative values.
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

TEST(TeamFlows, AWorkspaceIsCreatedStaffedAndDeleted) {
    TeamWorld world;
    // The user exists on the server double but is not yet in any workspace.
    const auto bo = world.network.server->add_user("bo@example.com", "Bo");

    // The creator of a workspace gets the owner role in the answer.
    const json::Value workspace = parsed(world.call("create_workspace", R"({"name":"Platform"})"));
    EXPECT_EQ(text_at(workspace, "role"), "owner");
    const std::string id = text_at(workspace, "id");
    // Left without its closing brace so that further members can be appended before the call.
    const std::string in_workspace = R"({"workspaceId":")" + id + R"(")";
    EXPECT_NE(world.call("list_workspaces").find(R"("name":"Platform")"), std::string::npos);

    const std::string member = in_workspace + R"(,"userId":")" + bo.id + R"(")";
    // Changing a role answers with the whole member record, avatar included.
    EXPECT_EQ(world.call("set_member_role", member + R"(,"role":"editor"})"),
              R"({"userId":")" + bo.id + R"(","email":"bo@example.com","name":"Bo","avatarUrl":")" + bo.avatar_url +
                  R"(","role":"editor"})");
    // The server's 400 reply comes back as its own code plus a message holding the status and the
    // server's text.
    EXPECT_EQ(world.call("set_member_role", member + R"(,"role":"admin"})"),
              "invalidRole / server error 400: The role must be owner, editor or viewer.");
    const json::Value members = parsed(world.call("list_members", in_workspace + "}"));
    ASSERT_TRUE(members.is_array());
    // Two entries: the signed-in owner and Bo.
    EXPECT_EQ(members.as_array().size(), 2u);

    EXPECT_EQ(world.call("remove_member", member + "}"), "null");
    // A second removal of the same member finds nothing and is reported as notFound.
    EXPECT_EQ(world.call("remove_member", member + "}"), "notFound / not found on the server");
    EXPECT_EQ(world.call("delete_workspace", in_workspace + "}"), "null");
    EXPECT_EQ(world.call("list_workspaces").find(R"("name":"Platform")"), std::string::npos);
}

TEST(TeamFlows, InvitationsAreDeletedByTheirAddressWhateverItHolds) {
    TeamWorld world;
    struct Case {
        std::string email;
        std::string segment;
    };
    // Each address maps to its path segment. '+' becomes %2B and the space '+', '@' becomes %40,
    // letters, digits and ". - _ *" stay, UTF-8 bytes of 'ë' become %C3%AB, and "/ ? # % ~" are
    // all escaped.
    const Case cases[] = {
        {"bo+qa x@example.com", "bo%2Bqa+x%40example.com"},
        {"Jo.Di-a_z*9@example.com", "Jo.Di-a_z*9%40example.com"},
        {"zoë@example.com", "zo%C3%AB%40example.com"},
        {"a/b?c#d%e~f@x", "a%2Fb%3Fc%23d%25e%7Ef%40x"},
    };
    for (const Case& c : cases) {
        const std::string body = json::write(json::Value(json::Object{{"email", json::Value(c.email)}}));
        // The answer must echo the request object, minus its closing brace, followed by an
        // "invitedBy" member.
        ASSERT_TRUE(world.call("create_invite", body).starts_with(body.substr(0, body.size() - 1) + R"(,"invitedBy":")"))
            << c.email;
    }
    const json::Value invites = parsed(world.call("list_invites"));
    ASSERT_TRUE(invites.is_array());
    EXPECT_EQ(invites.as_array().size(), std::size(cases));

    for (const Case& c : cases) {
        const std::string body = json::write(json::Value(json::Object{{"email", json::Value(c.email)}}));
        EXPECT_EQ(world.call("delete_invite", body), "null") << c.email;
        // The address travels only in the path, so the request target shows exactly how it was
        // escaped.
        EXPECT_EQ(world.last_request(), "DELETE /api/v1/admin/invites/" + c.segment);
    }
    EXPECT_EQ(world.call("list_invites"), "[]");
    // An empty address is sent as it is; the server decides.
    EXPECT_EQ(world.call("delete_invite", R"({"email":""})"), "notFound / not found on the server");
    // With nothing to escape, the target ends at the trailing slash.
    EXPECT_EQ(world.last_request(), "DELETE /api/v1/admin/invites/");
}

// A shared project on the double with a suite in it.
struct SuiteWorld : TeamWorld {
    // Builds a workspace owned by the double's user and a project stored straight into the
    // double's documents, so suites have a project to belong to.
    SuiteWorld() {
        workspace = network.server->add_workspace("Team", network.server->user());
        project = model::new_id();
        // The server's threads read the same documents, so the write happens under the server's
        // lock.
        auto guard = network.server->lock();
        network.server->world().docs["projects/" + project] = {
            "projects", project, workspace, 4, json::Value(json::Object{{"id", json::Value(project)}}),
            "2024-05-01T12:00:00Z"};
    }
    std::string workspace;
    std::string project;
};

// Shared suite input; its empty recipient list is what makes send_test_email refuse later.
const std::string input = R"({"name":"Nightly","iterations":1,"data":[],"delayMs":0,"schedule":"0 9 * * 1",)"
                          R"("enabled":true,"recipients":[],"notify":"everyFailure"})";

TEST(TeamFlows, ASuiteIsCreatedChangedAndDeleted) {
    SuiteWorld world;
    const json::Value created =
        parsed(world.call("create_suite", R"({"projectId":")" + world.project + R"(","input":)" + input + "}"));
    const std::string id = text_at(created, "id");
    EXPECT_EQ(text_at(created, "workspaceId"), world.workspace);
    const std::string suite = R"({"suiteId":")" + id + R"("})";
    EXPECT_EQ(world.call("get_suite", suite), json::write(created));

    // Swaps only the name by keeping everything from the first comma, which follows the name
    // member.
    const std::string renamed = R"({"name":"Weekly")" + input.substr(input.find(','));
    auto update = [&](int version) {
        return world.call("update_suite",
                          R"({"suiteId":")" + id + R"(","version":)" + std::to_string(version) + R"(,"input":)" + renamed + "}");
    };
    const json::Value updated = parsed(update(1));
    EXPECT_EQ(text_at(updated, "name"), "Weekly");
    // An update at version 1 moves the suite to version 2, so a second update still claiming
    // version 1 is refused as a conflict.
    EXPECT_EQ(json::write(*updated.find("version")), "2");
    EXPECT_EQ(update(1), "versionConflict / the item was changed on the server");

    const std::string listed = world.call("list_suites", R"({"projectId":")" + world.project + R"("})");
    EXPECT_NE(listed.find(R"("name":"Weekly")"), std::string::npos);
    // List entries leave out the suite's data member.
    EXPECT_EQ(listed.find(R"("data")"), std::string::npos);

    EXPECT_EQ(world.call("send_test_email", suite), "noRecipients / Add a recipient to the suite first.");
    EXPECT_EQ(world.call("delete_suite", suite), "null");
    EXPECT_EQ(world.call("get_suite", suite), "notFound / not found on the server");
    EXPECT_EQ(world.call("delete_suite", suite), "notFound / not found on the server");
}

TEST(TeamFlows, RunsArePagedWithTheCursorInAnyCase) {
    SuiteWorld world;
    const std::string id =
        text_at(parsed(world.call("create_suite", R"({"projectId":")" + world.project + R"(","input":)" + input + "}")), "id");
    const std::string suite = R"({"suiteId":")" + id + R"(")";
    std::vector<std::string> started;
    // Three runs in order, so started[2] is the newest.
    for (int i = 0; i < 3; ++i) started.push_back(text_at(parsed(world.call("run_suite", suite + "}")), "runId"));

    // Newest first, two a page.
    const json::Value first = parsed(world.call("list_suite_runs", suite + R"(,"before":null})"));
    // A null cursor sends no query string.
    EXPECT_EQ(world.last_request(), "GET /api/v1/suites/" + id + "/runs");
    ASSERT_EQ(first.find("runs")->as_array().size(), 2u);
    EXPECT_EQ(text_at(first.find("runs")->as_array()[0], "id"), started[2]);
    const std::string cursor = text_at(first, "nextBefore");
    EXPECT_EQ(cursor, started[1]);

    // The cursor is sent upper-cased, yet the request carries the original lower-case form.
    const json::Value second = parsed(world.call("list_suite_runs", suite + R"(,"before":")" + upper(cursor) + R"("})"));
    EXPECT_EQ(world.last_request(), "GET /api/v1/suites/" + id + "/runs?before=" + cursor);
    ASSERT_EQ(second.find("runs")->as_array().size(), 1u);
    EXPECT_EQ(text_at(second.find("runs")->as_array()[0], "id"), started[0]);
    EXPECT_TRUE(second.find("nextBefore")->is_null());

    // The run id is also accepted upper-cased and read back in its original form.
    const std::string run = world.call("get_suite_run", R"({"runId":")" + upper(started[0]) + R"("})");
    const json::Value read = parsed(run);
    EXPECT_EQ(text_at(read, "id"), started[0]);
    EXPECT_EQ(text_at(read, "status"), "passed");
    EXPECT_TRUE(run.ends_with(R"("environmentName":null,"results":[]})")) << run;
    EXPECT_EQ(world.call("get_suite_run", R"({"runId":")" + model::new_id() + R"("})"),
              "notFound / not found on the server");

    // The suite's list entry shows its last run.
    const std::string listed = world.call("list_suites", R"({"projectId":")" + world.project + R"("})");
    // Only the newest run, started[2], appears as the suite's last run.
    EXPECT_NE(listed.find(R"("lastRun":{"id":")" + started[2] + R"(","status":"passed")"), std::string::npos) << listed;
}

TEST(TeamFlows, ASchedulePreviewShowsTheServersVerdict) {
    TeamWorld world;
    EXPECT_EQ(world.call("preview_schedule", R"({"schedule":"0 9 * * 1"})"),
              R"({"timezone":"UTC","next":["2030-01-01T09:00:00Z","2030-01-02T09:00:00Z","2030-01-03T09:00:00Z"]})");
    // The server's verdict on an empty schedule is passed through with its own code and text.
    EXPECT_EQ(world.call("preview_schedule", R"({"schedule":""})"), "invalidSchedule / A schedule has five fields.");
    // The empty schedule reaches the server unchanged, with no check in between.
    EXPECT_EQ(world.api_requests().back().body, R"({"schedule":""})");
}

}  // namespace
}  // namespace quorvane::commands::testing
