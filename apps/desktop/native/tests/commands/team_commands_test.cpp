// Every team command's request and answer, its errors, and what happens before any request: the
// argument checks and the sign-in check. The server's answers here are fixed bytes, so that what
// reaches the page can be compared with what the server sent.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "team_fixture.h"

namespace quorvane::commands::testing {
namespace {

// Ids as the page may send them (upper case) and as paths and answers must carry them.
const std::string W = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
// The capitalised form of W. Commands must lower-case it before building a path or an answer:
// delete_workspace is given W_UP and must request /workspaces/ with W.
const std::string W_UP = "0190A1B2-C3D4-7E5F-8A9B-0C1D2E3F4A5B";
// U and U_UP work as the W pair does, for a user id. S and R below do the same for a suite id and
// a run id. P has no upper-case form and is always sent as written.
const std::string U = "0190a1b2-c3d4-7e5f-8a9b-00000000000b";
const std::string U_UP = "0190A1B2-C3D4-7E5F-8A9B-00000000000B";
const std::string P = "0190a1b2-c3d4-7e5f-8a9b-00000000000c";
const std::string S = "0190a1b2-c3d4-7e5f-8a9b-00000000000d";
const std::string S_UP = "0190A1B2-C3D4-7E5F-8A9B-00000000000D";
const std::string R = "0190a1b2-c3d4-7e5f-8a9b-00000000000e";
const std::string R_UP = "0190A1B2-C3D4-7E5F-8A9B-00000000000E";

// Wraps an id in double quotes so it can be pasted in as a JSON string value. Nothing is escaped,
// which is enough here because every id holds only hex digits and hyphens.
std::string q(const std::string& id) { return "\"" + id + "\""; }

// A suite input without environmentId, requestIds and schedule, its first row's columns out of
// order, and the body the server must receive for it: every key, sorted, absent ones as null.
const std::string input = R"({"name":"Nightly","iterations":2,"data":[{"b":"2","a":"1"},{"z":""}],"delayMs":250,)"
                          R"("enabled":false,"recipients":["qa@example.com"],"notify":"onChange"})";
// The first data row's keys come out sorted ("b","a" becomes "a","b"). The empty value in the
// second row stays "". The three absent keys are written as null, and "enabled":false is kept.
const std::string input_body =
    R"({"data":[{"a":"1","b":"2"},{"z":""}],"delayMs":250,"enabled":false,"environmentId":null,"iterations":2,)"
    R"("name":"Nightly","notify":"onChange","recipients":["qa@example.com"],"requestIds":null,"schedule":null})";

// A suite as a server might write it: ids in capitals, a time with an offset, an unknown key,
// no lastRun; and as the page must receive it.
const std::string suite_keys_before_data =
    R"("id":")" + S_UP + R"(","workspaceId":")" + W + R"(","projectId":")" + P +
    R"(","name":"Nightly","environmentId":null,"requestIds":[")" + R_UP + R"("],"iterations":2,)";
// The suite text is split around "data" so that an error case can splice in a different data array
// (a numeric value) between the two halves.
const std::string suite_keys_after_data =
    R"("delayMs":250,"schedule":"0 9 * * 1","enabled":true,"recipients":[],"notify":"always",)"
    R"("nextRunAt":"2024-05-06T09:00:00+02:00","version":3,"updatedBy":")" + U + R"(","updatedAt":"2024-05-01T12:00:00.250Z")";
// Adds the unknown "etag" key last. One error case drops the final "}" of this string to append a
// lastRun object.
const std::string server_suite = "{" + suite_keys_before_data + R"("data":[{"b":"2","a":"1"}],)" +
                                 suite_keys_after_data + R"(,"etag":"x"})";
// The page form of server_suite. Ids are lower-cased, nextRunAt is moved to UTC (09:00+02:00
// becomes 07:00Z), and lastRun is added as null. etag is dropped, the data row's keys are sorted,
// and updatedAt keeps its .250 milliseconds.
const std::string page_suite =
    R"({"id":")" + S + R"(","workspaceId":")" + W + R"(","projectId":")" + P +
    R"(","name":"Nightly","environmentId":null,"requestIds":[")" + R +
    R"("],"iterations":2,"data":[{"a":"1","b":"2"}],"delayMs":250,"schedule":"0 9 * * 1","enabled":true,)"
    R"("recipients":[],"notify":"always","nextRunAt":"2024-05-06T07:00:00Z","lastRun":null,"version":3,)"
    R"("updatedBy":")" + U + R"(","updatedAt":"2024-05-01T12:00:00.250Z"})";
// Identical to page_suite except that "data" is left out. list_suites must answer summaries, while
// get_suite and the create and update commands answer the full suite.
const std::string page_suite_summary =
    R"({"id":")" + S + R"(","workspaceId":")" + W + R"(","projectId":")" + P +
    R"(","name":"Nightly","environmentId":null,"requestIds":[")" + R +
    R"("],"iterations":2,"delayMs":250,"schedule":"0 9 * * 1","enabled":true,)"
    R"("recipients":[],"notify":"always","nextRunAt":"2024-05-06T07:00:00Z","lastRun":null,"version":3,)"
    R"("updatedBy":")" + U + R"(","updatedAt":"2024-05-01T12:00:00.250Z"})";

// A run summary as a server might send it: the id in capitals, an unknown "extra" key, and no
// triggeredBy, scheduledFor, finishedAt, summary, error or notification fields.
const std::string server_run_summary = R"({"id":")" + R_UP + R"(","suiteId":")" + S +
                                       R"(","trigger":"manual","status":"passed","startedAt":"2024-05-01T12:00:00Z",)"
                                       R"("warnings":["slow"],"extra":true})";
// Each missing optional field appears as null, "extra" is dropped and the id is lower-cased. The
// warnings array passes through unchanged.
const std::string page_run_summary =
    R"({"id":")" + R + R"(","suiteId":")" + S +
    R"(","trigger":"manual","triggeredBy":null,"status":"passed","scheduledFor":null,)"
    R"("startedAt":"2024-05-01T12:00:00Z","finishedAt":null,"summary":null,"error":null,"warnings":["slow"],)"
    R"("notification":null,"notificationError":null})";

// One row per command call, holding the arguments the page sends, the single request expected on
// the wire, the reply the stub server gives and the exact string the page must receive.
struct Case {
    std::string_view command;
    std::string args;
    // The one request: "METHOD target", If-Match, body ("" for none).
    std::string request;
    // Only update_suite sets this, to its version written as text, including "-1". Every other
    // command must send no If-Match header at all.
    std::optional<std::string> if_match;
    // An empty body also means the request must carry no Content-Type header.
    std::string body;
    // The server's answer and what the page receives.
    unsigned status;
    std::string server_body;
    // Compared byte for byte, so key order, nulls and the absence of unknown keys all matter.
    std::string answer;
};

// The rows are rebuilt on each call, and two tests share them. Only the successful path is
// described here. Errors and refusals are listed in their own tests further down.
std::vector<Case> every_command() {
    // The createdAt value 14:00+02:00 must reach the page as 12:00Z, and "plan" must be dropped.
    const std::string workspace = R"({"id":")" + W_UP + R"(","name":"Team","role":"owner",)"
                                  R"("createdAt":"2024-05-01T14:00:00+02:00","plan":"free"})";
    const std::string page_workspace = R"({"id":")" + W + R"(","name":"Team","role":"owner","createdAt":"2024-05-01T12:00:00Z"})";
    // The role "Admin " keeps its trailing space both ways. The unknown "since" key is dropped,
    // and the upper-case userId is lower-cased.
    const std::string member = R"({"userId":")" + U_UP + R"(","email":"bo@example.com","name":"Bo","avatarUrl":"",)"
                               R"("role":"Admin ","since":"2024"})";
    const std::string page_member = R"({"userId":")" + U + R"(","email":"bo@example.com","name":"Bo","avatarUrl":"","role":"Admin "})";
    // The user record already has the page's shape and key order, so it is expected to come back
    // unchanged.
    const std::string user = R"({"id":")" + U + R"(","email":"bo@example.com","name":"Bo","avatarUrl":"a.png","isAdmin":true})";
    // The email's spaces and capitals are neither trimmed nor folded. The createdAt value
    // 12:00:00.500+01:00 becomes 11:00:00.500Z, and the missing invitedBy and acceptedAt appear as
    // null.
    const std::string invite = R"({"email":" Bo@Example.com ","createdAt":"2024-05-01T12:00:00.500+01:00"})";
    const std::string page_invite = R"({"email":" Bo@Example.com ","invitedBy":null,"createdAt":"2024-05-01T11:00:00.500Z","acceptedAt":null})";
    // A full run is a run summary plus the workspace, project, version and results. Its
    // environmentName is left out, so the page must show it as null.
    const std::string run = R"({"id":")" + R + R"(","suiteId":")" + S + R"(","trigger":"schedule","status":"failed",)"
                            R"("startedAt":"2024-05-01T12:00:00Z","warnings":[],"workspaceId":")" + W +
                            R"(","projectId":")" + P + R"(","projectVersion":4,"results":[]})";
    // The run summary fields come first, each missing one as null, followed by the run's own
    // fields, with environmentName null.
    const std::string page_run = R"({"id":")" + R + R"(","suiteId":")" + S +
                                 R"(","trigger":"schedule","triggeredBy":null,"status":"failed","scheduledFor":null,)"
                                 R"("startedAt":"2024-05-01T12:00:00Z","finishedAt":null,"summary":null,"error":null,)"
                                 R"("warnings":[],"notification":null,"notificationError":null,"workspaceId":")" + W +
                                 R"(","projectId":")" + P + R"(","projectVersion":4,"environmentName":null,"results":[]})";
    const std::string base = "/api/v1";
    // Deletes answered with 204 and no body, and remove_member even with a body, reach the page as
    // "null". In delete_invite the email is form-encoded: '+' becomes %2B, a space becomes '+' and
    // '@' becomes %40. A version of -1 is passed through like 7. send_test_email always sends
    // "{}". A before of null behaves like no before, and a capitalised before is lower-cased in
    // the query. The preview's unknown "x" is dropped, but its "next" times keep their offset.
    return {
        {"list_workspaces", "{}", "GET " + base + "/workspaces", {}, "", 200, "[" + workspace + "]", "[" + page_workspace + "]"},
        {"create_workspace", R"({"name":" Team "})", "POST " + base + "/workspaces", {}, R"({"name":" Team "})", 201,
         workspace, page_workspace},
        {"delete_workspace", R"({"workspaceId":)" + q(W_UP) + "}", "DELETE " + base + "/workspaces/" + W, {}, "", 204, "",
         "null"},
        {"list_members", R"({"workspaceId":)" + q(W) + "}", "GET " + base + "/workspaces/" + W + "/members", {}, "", 200,
         "[" + member + "," + member + "]", "[" + page_member + "," + page_member + "]"},
        {"set_member_role", R"({"workspaceId":)" + q(W_UP) + R"(,"userId":)" + q(U_UP) + R"(,"role":"Admin "})",
         "PUT " + base + "/workspaces/" + W + "/members/" + U, {}, R"({"role":"Admin "})", 200, member, page_member},
        {"remove_member", R"({"workspaceId":)" + q(W) + R"(,"userId":)" + q(U_UP) + "}",
         "DELETE " + base + "/workspaces/" + W + "/members/" + U, {}, "", 200, R"({"removed":true})", "null"},
        {"list_users", "{}", "GET " + base + "/users", {}, "", 200, "[" + user + "]", "[" + user + "]"},
        {"list_invites", "{}", "GET " + base + "/admin/invites", {}, "", 200, "[]", "[]"},
        {"create_invite", R"({"email":" Bo@Example.com "})", "POST " + base + "/admin/invites", {},
         R"({"email":" Bo@Example.com "})", 201, invite, page_invite},
        {"delete_invite", R"({"email":"bo+qa x@example.com"})", "DELETE " + base + "/admin/invites/bo%2Bqa+x%40example.com",
         {}, "", 204, "", "null"},
        {"list_suites", R"({"projectId":)" + q(P) + "}", "GET " + base + "/projects/" + P + "/suites", {}, "", 200,
         "[" + server_suite + "]", "[" + page_suite_summary + "]"},
        {"get_suite", R"({"suiteId":)" + q(S_UP) + "}", "GET " + base + "/suites/" + S, {}, "", 200, server_suite,
         page_suite},
        {"create_suite", R"({"projectId":)" + q(P) + R"(,"input":)" + input + "}", "POST " + base + "/projects/" + P + "/suites",
         {}, input_body, 201, server_suite, page_suite},
        {"update_suite", R"({"suiteId":)" + q(S) + R"(,"version":7,"input":)" + input + "}", "PUT " + base + "/suites/" + S,
         "7", input_body, 200, server_suite, page_suite},
        {"update_suite", R"({"suiteId":)" + q(S) + R"(,"version":-1,"input":)" + input + "}", "PUT " + base + "/suites/" + S,
         "-1", input_body, 200, server_suite, page_suite},
        {"delete_suite", R"({"suiteId":)" + q(S) + "}", "DELETE " + base + "/suites/" + S, {}, "", 204, "", "null"},
        {"run_suite", R"({"suiteId":)" + q(S) + "}", "POST " + base + "/suites/" + S + "/runs", {}, "", 202,
         R"({"runId":")" + R_UP + R"(","queued":1})", R"({"runId":")" + R + R"("})"},
        {"send_test_email", R"({"suiteId":)" + q(S) + "}", "POST " + base + "/suites/" + S + "/test-email", {}, "{}", 200,
         R"({"sent":2})", "null"},
        {"send_test_email", R"({"suiteId":)" + q(S) + "}", "POST " + base + "/suites/" + S + "/test-email", {}, "{}", 204, "",
         "null"},
        {"list_suite_runs", R"({"suiteId":)" + q(S) + "}", "GET " + base + "/suites/" + S + "/runs", {}, "", 200,
         R"({"runs":[)" + server_run_summary + "]}", R"({"runs":[)" + page_run_summary + R"(],"nextBefore":null})"},
        {"list_suite_runs", R"({"suiteId":)" + q(S) + R"(,"before":null})", "GET " + base + "/suites/" + S + "/runs", {}, "",
         200, R"({"runs":[],"nextBefore":")" + R_UP + R"("})", R"({"runs":[],"nextBefore":")" + R + R"("})"},
        {"list_suite_runs", R"({"suiteId":)" + q(S) + R"(,"before":)" + q(R_UP) + "}",
         "GET " + base + "/suites/" + S + "/runs?before=" + R, {}, "", 200, R"({"runs":[]})",
         R"({"runs":[],"nextBefore":null})"},
        {"get_suite_run", R"({"runId":)" + q(R_UP) + "}", "GET " + base + "/suite-runs/" + R, {}, "", 200, run, page_run},
        {"preview_schedule", R"({"schedule":""})", "POST " + base + "/schedules/preview", {}, R"({"schedule":""})", 200,
         R"({"timezone":"Europe/Paris","next":["2030-01-01T09:00:00+01:00"],"x":0})",
         R"({"timezone":"Europe/Paris","next":["2030-01-01T09:00:00+01:00"]})"},
    };
}

// Everything before the first space of "METHOD target".
std::string method_of(const std::string& request) { return request.substr(0, request.find(' ')); }
// Takes the target after the first space and cuts it at '?', because the stub server's replies are
// keyed by method and path without the query. Without a '?', find gives npos and the whole target
// is kept.
std::string path_of(const std::string& request) {
    std::string target = request.substr(request.find(' ') + 1);
    return target.substr(0, target.find('?'));
}

// Every command must turn the page's arguments into exactly one request and rewrite the server's
// record into the page's shape.
TEST(TeamCommands, SendOneRequestAndAnswerTheRecordWrittenAgain) {
    TeamWorld world;
    // One world serves every row. This only works because the log is cleared and the reply is set
    // again for each row.
    for (const Case& c : every_command()) {
        // Labels any failure inside the loop with the command and its arguments, since many rows
        // share a command name.
        SCOPED_TRACE(std::string(c.command) + " " + c.args);
        // Without clearing, the requests of earlier rows would be counted below.
        world.network.server->clear_log();
        // fail is used here for every status, 2xx included, to fix the exact bytes the server
        // answers for this method and path.
        world.network.server->fail(method_of(c.request), path_of(c.request), c.status, c.server_body);
        EXPECT_EQ(world.call(c.command, c.args), c.answer);

        auto requests = world.api_requests();
        // Exactly one API request is allowed: no retry, no extra lookup. An ASSERT failure here
        // stops the test, and the rows after it do not run.
        ASSERT_EQ(requests.size(), 1u);
        const auto& sent = requests.front();
        EXPECT_EQ(sent.method + " " + sent.target, c.request);
        EXPECT_EQ(sent.if_match, c.if_match);
        EXPECT_EQ(sent.body, c.body);
        // A JSON content type is expected exactly when a body is sent.
        EXPECT_EQ(sent.content_type, c.body.empty() ? std::nullopt : std::optional<std::string>("application/json"));
        // Only the "Bearer " scheme is checked. The token's value depends on the stub server.
        EXPECT_TRUE(sent.authorization && sent.authorization->starts_with("Bearer "));
    }
}

// Every command must fail the same way when nobody is signed in, and nothing may be sent.
TEST(TeamCommands, NothingIsSentWithoutASignedInClient) {
    TeamWorld world(/*signed_in=*/false);
    for (const Case& c : every_command()) {
        // The answer is "code / message", as in the error tests below.
        EXPECT_EQ(world.call(c.command, c.args), "notLoggedIn / Sign in to a Quorvane server first.") << c.command;
    }
    // A stored token that the keyring cannot read counts as nobody signed in.
    world.network.tokens->set("refresh");
    // The stored token exists but cannot be read. The command must still answer notLoggedIn and
    // must not attempt a refresh.
    world.network.tokens->fail_load("locked");
    EXPECT_EQ(world.call("list_workspaces"), "notLoggedIn / Sign in to a Quorvane server first.");
    // Covers the whole test: neither the loop nor the keyring case may reach the server.
    EXPECT_TRUE(world.network.server->log().empty());
}

// Arguments are read before anything else: a refusal comes from the bridge (no code), even when
// nobody is signed in, and nothing is sent.
TEST(TeamCommands, UnreadableArgumentsAreRefusedBeforeTheSignInCheck) {
    // A suite input without "notify" and without its closing brace. Each case appends either "}}"
    // (missing notify) or a notify value and then "}}".
    const std::string with_notify = R"({"name":"N","iterations":1,"data":[],"delayMs":0,"enabled":false,"recipients":[])";
    // The refusal message must name the argument at fault.
    struct Refusal {
        std::string_view command;
        std::string args;
        std::string_view key;
    };
    // The version must be a JSON integer, so "7" and 7.5 are refused. iterations may not be -1,
    // data values must be strings, notify must be one of the known words, and ids and before must
    // be UUIDs. A missing role and a missing runId are refused too.
    const Refusal cases[] = {
        {"create_workspace", "{}", "name"},
        {"create_workspace", R"({"name":null})", "name"},
        {"delete_workspace", R"({"workspaceId":"not-a-uuid"})", "workspaceId"},
        {"set_member_role", R"({"workspaceId":)" + q(W) + R"(,"userId":)" + q(U) + "}", "role"},
        {"set_member_role", R"({"workspaceId":)" + q(W) + R"(,"userId":"x","role":"viewer"})", "userId"},
        {"delete_invite", R"({"email":7})", "email"},
        {"update_suite", R"({"suiteId":)" + q(S) + R"(,"version":"7","input":)" + input + "}", "version"},
        {"update_suite", R"({"suiteId":)" + q(S) + R"(,"version":7.5,"input":)" + input + "}", "version"},
        {"create_suite", R"({"projectId":)" + q(P) + R"(,"input":)" + with_notify + "}}", "input"},
        {"create_suite", R"({"projectId":)" + q(P) + R"(,"input":)" + with_notify + R"(,"notify":"sometimes"}})", "input"},
        {"create_suite", R"({"projectId":)" + q(P) + R"(,"input":{"name":"N","iterations":-1,"data":[],"delayMs":0,)"
                         R"("enabled":false,"recipients":[],"notify":"never"}})", "input"},
        {"create_suite", R"({"projectId":)" + q(P) + R"(,"input":{"name":"N","iterations":1,"data":[{"a":1}],)"
                         R"("delayMs":0,"enabled":false,"recipients":[],"notify":"never"}})", "input"},
        {"list_suite_runs", R"({"suiteId":)" + q(S) + R"(,"before":"next"})", "before"},
        {"get_suite_run", "{}", "runId"},
        {"preview_schedule", R"({"schedule":["0 9 * * 1"]})", "schedule"},
    };
    // Nobody is signed in, so a refusal here proves the arguments are read before the sign-in
    // check.
    TeamWorld world(/*signed_in=*/false);
    for (const Refusal& c : cases) {
        const std::string answer = world.call(c.command, c.args);
        // Refusals have their own "refused: " form rather than "code / message".
        EXPECT_TRUE(answer.starts_with("refused: ")) << c.command << " " << c.args << ": " << answer;
        EXPECT_NE(answer.find(c.key), std::string::npos) << answer;
    }
    // No refused call may reach the server.
    EXPECT_TRUE(world.network.server->log().empty());
}

// Only the answer is checked here. The request's shape is already covered by the first test.
struct ErrorCase {
    std::string_view command;
    std::string args;
    // The path must not carry a query, because path_of and the stub both match without it.
    std::string request;   // "METHOD path"
    unsigned status;
    std::string server_body;
    std::string answer;
};

TEST(TeamCommands, ServerErrorsReachThePageConverted) {
    const std::string suite = R"({"suiteId":)" + q(S) + "}";
    const std::string suite_path = "/api/v1/suites/" + S;
    const std::string test_email = "POST " + suite_path + "/test-email";
    const std::string preview = "POST /api/v1/schedules/preview";
    const std::string schedule = R"({"schedule":"0 9 * *"})";
    // The answer for any success reply that does not decode into its record.
    const std::string decode = "decode / unexpected server response: error decoding response body";
    // 403 gives a fixed sentence whatever the server says, and 404 gives notFound even with an
    // empty body. Other statuses give "code / server error N: message". versionConflict gets its
    // own sentence. A body that is not JSON gives code "server" and an empty message.
    const ErrorCase cases[] = {
        // The usual conversion, the same for every command.
        {"create_workspace", R"({"name":"T"})", "POST /api/v1/workspaces", 403, R"({"code":"forbidden","message":"no"})",
         "forbidden / you do not have permission for this"},
        {"create_workspace", R"({"name":"T"})", "POST /api/v1/workspaces", 409,
         R"({"code":"nameTaken","message":"That name is taken."})", "nameTaken / server error 409: That name is taken."},
        {"set_member_role", R"({"workspaceId":)" + q(W) + R"(,"userId":)" + q(U) + R"(,"role":"boss"})",
         "PUT /api/v1/workspaces/" + W + "/members/" + U, 422, R"({"code":"invalidRole","message":"No such role."})",
         "invalidRole / server error 422: No such role."},
        {"remove_member", R"({"workspaceId":)" + q(W) + R"(,"userId":)" + q(U) + "}",
         "DELETE /api/v1/workspaces/" + W + "/members/" + U, 404, "", "notFound / not found on the server"},
        {"delete_suite", suite, "DELETE " + suite_path, 404, "", "notFound / not found on the server"},
        {"update_suite", R"({"suiteId":)" + q(S) + R"(,"version":2,"input":)" + input + "}", "PUT " + suite_path, 409,
         R"({"code":"versionConflict","message":"changed","currentVersion":9})",
         "versionConflict / the item was changed on the server"},
        {"list_suites", R"({"projectId":)" + q(P) + "}", "GET /api/v1/projects/" + P + "/suites", 500, "<html>oops</html>",
         "server / server error 500: "},
        {"get_suite_run", R"({"runId":)" + q(R) + "}", "GET /api/v1/suite-runs/" + R, 400,
         R"({"code":"badRun","message":"No."})", "badRun / server error 400: No."},
        // Success answers that do not fit their record fail whole.
        {"list_workspaces", "{}", "GET /api/v1/workspaces", 200,
         R"([{"id":")" + W + R"(","name":"T","role":"owner","createdAt":"2024-05-01T12:00:00Z"},{"id":")" + W +
             R"(","name":"T","role":"owner"}])",
         decode},
        {"list_users", "{}", "GET /api/v1/users", 200,
         R"([{"id":")" + U + R"(","email":"e","name":"n","avatarUrl":""}])", decode},
        {"create_invite", R"({"email":"e"})", "POST /api/v1/admin/invites", 201, "", decode},
        {"list_suites", R"({"projectId":)" + q(P) + "}", "GET /api/v1/projects/" + P + "/suites", 200,
         "[" + server_suite.substr(0, server_suite.size() - 1) + R"(,"lastRun":{"id":")" + R +
             R"(","status":"queued"}}])",
         decode},
        {"get_suite", suite, "GET " + suite_path, 200,
         "{" + suite_keys_before_data + R"("data":[{"a":1}],)" + suite_keys_after_data + "}", decode},
        {"run_suite", suite, "POST " + suite_path + "/runs", 202, R"({"runId":"soon"})", decode},
        {"list_suite_runs", suite, "GET " + suite_path + "/runs", 200, R"({"nextBefore":null})", decode},
        {"list_suite_runs", suite, "GET " + suite_path + "/runs", 200,
         R"({"runs":[{"id":")" + R + R"(","suiteId":")" + S +
             R"(","trigger":"manual","status":"passed","startedAt":"2024-05-01T12:00:00Z"}]})",
         decode},
        // The test e-mail passes a server's own code and sentence through.
        {"send_test_email", suite, test_email, 400, R"({"code":"noRecipients","message":"Add a recipient."})",
         "noRecipients / Add a recipient."},
        {"send_test_email", suite, test_email, 429, R"({"code":"throttled","message":""})", "throttled / "},
        {"send_test_email", suite, test_email, 500, "not json", "server / server error 500: "},
        {"send_test_email", suite, test_email, 422, R"({"message":"Bad."})", "server / server error 422: Bad."},
        {"send_test_email", suite, test_email, 404, R"({"code":"notFound","message":"gone"})",
         "notFound / not found on the server"},
        // The schedule preview passes a 400 through, and only a 400.
        {"preview_schedule", schedule, preview, 400, R"({"code":"invalidSchedule","message":"Five fields, please."})",
         "invalidSchedule / Five fields, please."},
        {"preview_schedule", schedule, preview, 400, R"({"message":"Five fields, please."})", " / Five fields, please."},
        {"preview_schedule", schedule, preview, 422, R"({"code":"invalidSchedule","message":"Five fields, please."})",
         "invalidSchedule / server error 422: Five fields, please."},
        {"preview_schedule", schedule, preview, 403, R"({"code":"nope","message":"m"})",
         "forbidden / you do not have permission for this"},
        {"preview_schedule", schedule, preview, 200, R"({"timezone":"UTC"})", decode},
    };
    // One world serves all the cases. Several share a method and path, so each fail call must set
    // the reply the next call receives.
    TeamWorld world;
    for (const ErrorCase& c : cases) {
        world.network.server->fail(method_of(c.request), path_of(c.request), c.status, c.server_body);
        EXPECT_EQ(world.call(c.command, c.args), c.answer) << c.command << " " << c.status << " " << c.server_body;
    }
}

// A closed server must map to "offline" for every command, including the two that otherwise
// convert errors their own way.
TEST(TeamCommands, AnUnreachableServerIsOfflineForEveryMapping) {
    TeamWorld world;
    // The first call succeeds while the server is still open. After that, the failure below comes
    // from sending the request, not from signing in.
    ASSERT_EQ(world.call("list_workspaces"), "[]");   // the access token is held from here on
    world.network.server->close();
    const std::string offline = "offline / server unreachable: error sending request";
    EXPECT_EQ(world.call("list_users"), offline);
    EXPECT_EQ(world.call("send_test_email", R"({"suiteId":)" + q(S) + "}"), offline);
    EXPECT_EQ(world.call("preview_schedule", R"({"schedule":"* * * * *"})"), offline);
}

// A rejected access token must lead to exactly one refresh and one repeat of the same request.
TEST(TeamCommands, AnExpiredAccessTokenIsRefreshedOnceAndTheRequestRepeated) {
    TeamWorld world;
    // The workspace is created for the signed-in user, so list_members has a real id to ask for.
    const std::string workspace = world.network.server->add_workspace("Team", world.network.server->user());
    // A non-empty list shows the new workspace is visible and an access token is now held.
    ASSERT_NE(world.call("list_workspaces"), "[]");
    // The token held is now rejected, so the next request must go through a refresh.
    world.network.server->expire_access_tokens();
    // Only the list_members sequence is kept for the comparison below.
    world.network.server->clear_log();

    const std::string answer = world.call("list_members", R"({"workspaceId":")" + workspace + R"("})");
    EXPECT_TRUE(answer.starts_with(R"([{"userId":")")) << answer;
    std::vector<std::string> sent;
    // The stub's log records paths without queries, which is the same form the expected strings
    // use.
    for (const auto& entry : world.network.server->log()) sent.push_back(entry.method + " " + entry.path);
    const std::string members = "GET /api/v1/workspaces/" + workspace + "/members";
    // The order matters: the failed request, then the refresh, then the same request again.
    EXPECT_EQ(sent, (std::vector<std::string>{members, "POST /api/v1/auth/refresh", members}));
}

// A refresh answered with 401 ends the session. That command reports sessionExpired, and the next
// one finds nobody signed in.
TEST(TeamCommands, AnExpiredSessionSignsOutForTheNextCommand) {
    TeamWorld world;
    // The first command goes through this refresh, and the refresh's 401 becomes the
    // sessionExpired answer rather than a generic server error.
    world.network.server->fail("POST", "/api/v1/auth/refresh", 401, R"({"code":"unauthorized","message":"gone"})");
    EXPECT_EQ(world.call("list_users"), "sessionExpired / your session has expired, please sign in again");
    // The second call is refused by the sign-in check without trying a refresh again, so the
    // stored session must have been cleared.
    EXPECT_EQ(world.call("list_users"), "notLoggedIn / Sign in to a Quorvane server first.");
}

}  // namespace
}  // namespace quorvane::commands::testing
