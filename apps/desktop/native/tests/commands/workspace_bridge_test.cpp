// The workspace commands as the page calls them: by name, with a JSON argument object, answered
// with JSON, an error {code, message} or the bridge's refusal text.
#include <gtest/gtest.h>

#include "bridge_fixture.h"

namespace quorvane::commands::testing {
namespace {

// Each test gets a fresh fixture, so the table holds what BridgeTest registers plus the workspace
// commands.
class WorkspaceBridge : public BridgeTest {
protected:
    WorkspaceBridge() {
        register_workspace_commands(table_);
    }
};

// Checks presence only; a command registered beyond these thirteen would not fail it.
TEST_F(WorkspaceBridge, RegistersTheThirteenCommands) {
    for (std::string_view name : {"list_projects", "get_project", "save_project", "save_projects", "create_project",
                                  "delete_project", "list_environments", "save_environment", "delete_environment",
                                  "get_globals", "save_globals", "get_local_values", "save_local_values"}) {
        EXPECT_NE(table_.find(name), nullptr) << name;
    }
}

TEST_F(WorkspaceBridge, ProjectSummariesCarryAllThreeKeys) {
    // A workspace id marks the row as shared, which puts workspaceId into the summary.
    const std::string id = add_project("Shared", "01900000-0000-7000-8000-00000000a001");
    // list_projects ignores the unused id key; the exact text pins the key order and output
    // without spaces.
    EXPECT_EQ(call("list_projects", "{\"id\": 1}"),
              R"([{"id":")" + id + R"(","name":"Shared","workspaceId":"01900000-0000-7000-8000-00000000a001"}])");
}

TEST_F(WorkspaceBridge, CreateAnswersTheWholeNewProject) {
    // The name is wrapped in an ideographic space and a no-break space; the expected Inbox shows
    // trimming reaches Unicode white space, not only ASCII.
    const std::string answer = call("create_project", R"({"name": " \u3000Inbox\u00a0"})");
    // The command makes the id, so it is read from the answer before the expectation is built.
    auto project = model::project_from_text(answer);
    ASSERT_TRUE(project) << answer;
    // Built from id and name alone, so every other field of the answer must be at its default.
    EXPECT_EQ(answer, model::project_to_json({.id = project->id, .name = "Inbox"}));
    // White space only trims to nothing: answered as invalid by the command, not refused by the
    // argument reader.
    EXPECT_EQ(call("create_project", R"({"name": "\t"})"), "invalid / a project needs a name");
}

TEST_F(WorkspaceBridge, SaveAnswersTheDocumentAsReadWithDefaultsAndWithoutUnknownKeys) {
    const std::string id = model::new_id();
    const std::string answer = call("save_project", R"({"project": {"id": ")" + id + R"(", "name": "N", "extra": 1}})");
    EXPECT_EQ(answer, model::project_to_json({.id = id, .name = "N"}));
    // get_project gives the same bytes, so the save answer is the stored document, not an echo of
    // the input.
    EXPECT_EQ(call("get_project", R"({"id": ")" + id + R"("})"), answer);
}

// The argument reader stops at its nesting limit; the deepest project it lets through is stored
// and reads back whole.
TEST_F(WorkspaceBridge, TheDeepestProjectTheBridgeTakesReadsBack) {
    std::string deepest;
    std::string id;
    // No fixed end: the nesting grows one folder per round until the argument reader refuses.
    for (int depth = 1;; ++depth) {
        // A new id per round keeps each depth as its own project; only the last accepted one is
        // read back.
        std::string candidate_id = model::new_id();
        std::string items;
        // Built inside out: for depth 2, round 0 makes a folder with items [] and round 1 wraps
        // that list in a second folder.
        for (int i = 0; i < depth; ++i) items = R"([{"type": "folder", "id": ")" + model::new_id() +
                                                 R"(", "name": "f", "items": )" + (i ? items : "[]") + "}]";
        std::string answer = call("save_project", R"({"project": {"id": ")" + candidate_id +
                                                      R"(", "name": "Deep", "items": )" + items + "}}");
        if (answer.starts_with("refused: ")) {
            EXPECT_NE(answer.find("recursion limit exceeded"), std::string::npos) << answer;
            break;
        }
        // A store error at an accepted depth means the bridge passed a document the store could
        // not hold.
        ASSERT_FALSE(answer.starts_with("store / ")) << "depth " << depth << ": " << answer;
        deepest = answer;
        id = candidate_id;
    }
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(call("get_project", R"({"id": ")" + id + R"("})"), deepest);
}

// The deepest document the store reads back: folders 61 deep around a request whose one header
// row opens the 127th level.
model::Project project_at_the_depth_limit() {
    model::RequestItem request = model::RequestItem::make("r", "GET", "https://example.com");
    request.headers.push_back({.key = "Accept", .value = "*/*"});
    model::Item node{std::move(request)};
    // Counting down wraps folder 61 around the request first, so folder 1 is the outermost, placed
    // in the project's items.
    for (int depth = 61; depth >= 1; --depth) {
        node = model::Item{model::Folder{.id = model::new_id(), .name = "f", .items = {std::move(node)}}};
    }
    return {.id = model::new_id(), .name = "Deep", .items = {std::move(node)}};
}

// The call's own wrapping (the argument object, the list of projects) is not counted against a
// document's depth: what get_project answers saves back through both commands, and a document
// nested past the limit is refused in the same words whichever command carries it.
TEST_F(WorkspaceBridge, EveryProjectReadBackSavesBackAndOneLevelDeeperIsRefused) {
    const model::Project project = project_at_the_depth_limit();
    ASSERT_TRUE(save_project(state(), project));
    const std::string id_argument = R"({"id": ")" + project.id + R"("})";
    const std::string stored = call("get_project", id_argument);
    auto parsed = json::parse(stored);
    ASSERT_TRUE(parsed) << stored;
    // Inside max_depth but not max_depth - 1: the answer sits exactly at the limit.
    ASSERT_TRUE(json::within_depth(*parsed, json::max_depth));
    ASSERT_FALSE(json::within_depth(*parsed, json::max_depth - 1)) << "the project is at the limit";

    struct Case {
        std::size_t levels_past_the_limit;
        std::string_view saved;
        std::string_view saved_all;
    };
    // Case 0 resends the stored text unchanged and must round-trip; 1 and 200 push the header row
    // past the limit.
    const Case cases[] = {
        {0, "", ""},
        {1, R"(refused: command "save_project": invalid argument "project": recursion limit exceeded)",
         R"(refused: command "save_projects": invalid argument "projects": recursion limit exceeded)"},
        // Too deep even for the room the wrapping is given.
        {200, R"(refused: command "save_project": invalid argument "project": recursion limit exceeded)",
         R"(refused: command "save_projects": invalid argument "projects": recursion limit exceeded)"},
    };
    for (const Case& c : cases) {
        // An unknown key in the header row, nested as deep as the case asks.
        std::string document = stored;
        if (c.levels_past_the_limit > 0) {
            const std::size_t row = document.find(R"({"key":"Accept")");
            ASSERT_NE(row, std::string::npos) << document;
            // For 1 level the row becomes {"x":[],"key":"Accept",...}: an unknown key whose empty
            // list lies one level under the row.
            document.insert(row + 1, R"("x":)" + std::string(c.levels_past_the_limit, '[') +
                                         std::string(c.levels_past_the_limit, ']') + ",");
        }
        const std::string saved = call("save_project", R"({"project": )" + document + "}");
        // The list around the document adds a level of wrapping, and the refusal must still come
        // at the same depth.
        const std::string saved_all = call("save_projects", R"({"projects": [)" + document + "]}");
        EXPECT_EQ(saved, c.saved.empty() ? stored : std::string(c.saved)) << c.levels_past_the_limit;
        EXPECT_EQ(saved_all, c.saved_all.empty() ? "[" + stored + "]" : std::string(c.saved_all))
            << c.levels_past_the_limit;
        // A refused save leaves the stored project as it was.
        EXPECT_EQ(call("get_project", id_argument), stored) << c.levels_past_the_limit;
    }
}

TEST_F(WorkspaceBridge, AnEnvironmentWithoutAProjectIsInvalid) {
    const std::string id = model::new_id();
    // A null projectId and a missing one get the same invalid answer.
    EXPECT_EQ(call("save_environment", R"({"environment": {"id": ")" + id + R"(", "name": "e", "projectId": null}})"),
              "invalid / an environment needs a project");
    EXPECT_EQ(call("save_environment", R"({"environment": {"id": ")" + id + R"(", "name": "e"}})"),
              "invalid / an environment needs a project");
    EXPECT_TRUE(ids("environments").empty());
}

TEST_F(WorkspaceBridge, ScopeIsAWordOrAnObjectWithTheWordAsItsOnlyKey) {
    const std::string owner = model::new_id();
    add_value("project", owner, "k");
    // The bare word and a single-key object with a null value name the same scope; add_value
    // always stores v.
    for (std::string_view scope : {R"("project")", R"({"project": null})"}) {
        EXPECT_EQ(call("get_local_values", R"({"scope": )" + std::string(scope) + R"(, "ownerId": ")" + owner + "\"}"),
                  R"({"k":"v"})")
            << scope;
    }
    struct Case {
        std::string_view scope;
        std::string_view reason;
    };
    // The word is matched case-sensitively, the object's value must be null and the object needs
    // exactly one key.
    const Case refused[] = {
        {R"("Project")", "unknown variant `Project`, expected one of `environment`, `project`, `globals`"},
        {R"({"project": 1})", "invalid type: integer `1`, expected null"},
        {R"({"project": null, "globals": null})", "invalid value: a map with more than one key, expected a map with a single key"},
        {R"({})", "invalid value: an empty map, expected a map with a single key"},
        {R"({"team": null})", "unknown variant `team`, expected one of `environment`, `project`, `globals`"},
        {"7", "invalid type: integer `7`, expected one of `environment`, `project`, `globals`"},
    };
    for (auto [scope, reason] : refused) {
        // The refusal names the scope argument, so the empty ownerId does not decide it.
        EXPECT_EQ(call("get_local_values", R"({"scope": )" + std::string(scope) + R"(, "ownerId": ""})"),
                  "refused: command \"get_local_values\": invalid argument \"scope\": " + std::string(reason));
    }
}

TEST_F(WorkspaceBridge, SavedValuesKeepTheLastOfARepeatedKeyAndComeBackInByteOrder) {
    // b is sent twice: the later 3 is kept, and a is listed first though sent second.
    EXPECT_EQ(call("save_local_values", R"({"scope": "globals", "ownerId": "", "values": {"b": "1", "a": "2", "b": "3"}})"),
              R"({"a":"2","b":"3"})");
    EXPECT_EQ(call("get_local_values", R"({"scope": {"globals": null}, "ownerId": ""})"), R"({"a":"2","b":"3"})");
    // An empty map answers {} and, by the empty value_owners, removes the globals values saved
    // before.
    EXPECT_EQ(call("save_local_values", R"({"scope": "globals", "ownerId": "", "values": {}})"), "{}");
    EXPECT_TRUE(value_owners().empty());
}

TEST_F(WorkspaceBridge, GlobalsRoundTrip) {
    EXPECT_EQ(call("get_globals", "{}"), "[]");
    const std::string answer = call("save_globals", R"({"variables": [{"key": "k", "value": "v", "secret": true}]})");
    // The secret flag survives the save.
    EXPECT_EQ(answer, model::variables_to_json({{.key = "k", .value = "v", .secret = true}}));
    EXPECT_EQ(call("get_globals", "{}"), answer);
}

// Without a server session nobody is signed in: a local document goes, a shared one stays.
TEST_F(WorkspaceBridge, DeletesWithoutASessionAnswerNullOrOffline) {
    const std::string local = add_project("Local");
    const std::string shared = add_project("Shared", "01900000-0000-7000-8000-00000000a001");
    const std::string environment = add_environment(shared, "E");
    // With no session a local project is still deleted, answered with JSON null.
    EXPECT_EQ(call("delete_project", R"({"id": ")" + local + "\"}"), "null");
    EXPECT_EQ(call("delete_project", R"({"id": ")" + shared + "\"}"),
              "offline / Connect to the server to delete a shared project.");
    // The environment belongs to the shared project, so it counts as shared and is refused too.
    EXPECT_EQ(call("delete_environment", R"({"id": ")" + environment + "\"}"),
              "offline / Connect to the server to delete a shared environment.");
    EXPECT_EQ(ids("projects"), (Rows{shared}));
    EXPECT_EQ(ids("environments"), (Rows{environment}));
}

TEST_F(WorkspaceBridge, AnIdThatIsNoUuidNeverReachesTheCommand) {
    // Checked as a UUID while arguments are read, so the refusal names the id argument.
    EXPECT_TRUE(call("delete_project", R"({"id": "nope"})").starts_with("refused: command \"delete_project\": invalid argument \"id\""));
    EXPECT_EQ(call("get_project", "{}"), "refused: command \"get_project\": missing required argument \"id\"");
}

}  // namespace
}  // namespace quorvane::commands::testing
