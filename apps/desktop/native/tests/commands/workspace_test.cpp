// The workspace commands that run on the main thread, on a real database file.
#include <gtest/gtest.h>

#include "workspace_fixture.h"

namespace quorvane::commands::testing {
namespace {

// A project whose folders nest `depth` deep.
model::Project nested_project(const std::string& name, int depth) {
    // The innermost folder is made first, and each loop pass wraps the current folder in a new
    // outer one. So depth 3 runs the loop for i = 1 and 2 and gives project → f → f → f. A depth
    // of 1 or less skips the loop and leaves a single folder.
    model::Project project{.id = model::new_id(), .name = name};
    model::Folder innermost{.id = model::new_id(), .name = "f"};
    for (int i = 1; i < depth; ++i) {
        model::Folder outer{.id = model::new_id(), .name = "f"};
        // The folder built so far is moved into the new outer folder, and the next line moves that
        // outer folder back into the same variable. So `innermost` always holds the outermost
        // folder built so far.
        outer.items.push_back(model::Item{std::move(innermost)});
        innermost = std::move(outer);
    }
    project.items.push_back(model::Item{std::move(innermost)});
    return project;
}

using WorkspaceProjects = WorkspaceTest;

// The projects are added in an order that differs from the expected listing. "Alpha" and "alpha"
// tie when ASCII case is ignored, so id decides between them. Ids are fresh, so the expected order
// is only known at run time. Every summary carries all three keys, including `workspaceId`.
TEST_F(WorkspaceProjects, ListByNameWithoutAsciiCaseThenIdWithEveryKeyAlways) {
    const std::string beta = add_project("beta", "ws-1");
    const std::string alpha_upper = add_project("Alpha");
    const std::string alpha_lower = add_project("alpha");
    auto listed = list_projects(state());
    ASSERT_TRUE(listed) << describe(listed);

    // std::minmax on the two id strings gives their byte-wise order, which is the tie-break the
    // listing must use for the two names that compare equal.
    const auto& [first_alpha, second_alpha] = std::minmax(alpha_upper, alpha_lower);
    // Maps each of the two tied ids back to the name it was created with, so the expected JSON
    // holds the right name beside each id.
    auto name_of = [&](const std::string& id) { return id == alpha_upper ? "Alpha" : "alpha"; };
    // Projects without a workspace show `"workspaceId":null` rather than leaving the key out.
    // "beta" carries the workspace given to add_project.
    EXPECT_EQ(project_summaries_to_json(*listed),
              R"([{"id":")" + first_alpha + R"(","name":")" + name_of(first_alpha) + R"(","workspaceId":null},)" +
                  R"({"id":")" + second_alpha + R"(","name":")" + name_of(second_alpha) + R"(","workspaceId":null},)" +
                  R"({"id":")" + beta + R"(","name":"beta","workspaceId":"ws-1"}])");
}

// A fresh database lists successfully, and the JSON of the empty list is "[]" rather than an
// error.
TEST_F(WorkspaceProjects, ListOfANewDatabaseIsEmpty) {
    auto listed = list_projects(state());
    ASSERT_TRUE(listed) << describe(listed);
    EXPECT_EQ(project_summaries_to_json(*listed), "[]");
}

// A three-level folder tree and an optional description go through save and read. Whole-object
// equality then covers nested items and optional fields after the round trip through the stored
// document.
TEST_F(WorkspaceProjects, GetAnswersTheStoredDocument) {
    model::Project project = nested_project("Tree", 3);
    project.description = "about";
    ASSERT_TRUE(save_project(state(), project));
    auto read = get_project(state(), uuid(project.id));
    ASSERT_TRUE(read) << describe(read);
    EXPECT_EQ(*read, project);
}

// The id is parsed from upper-case text. The notFound message shows it in lower case, so the
// message uses the parsed id's canonical form, not the caller's text. `describe` joins the error
// code and the message with " / ".
TEST_F(WorkspaceProjects, GetOfAnUnknownIdNamesItInLowerCase) {
    auto read = get_project(state(), uuid("0190A5B2-3C4D-7E8F-9A0B-1C2D3E4F5A6B"));
    EXPECT_EQ(describe(read), "notFound / project 0190a5b2-3c4d-7e8f-9a0b-1c2d3e4f5a6b not found");
}

// The doc column is overwritten with JSON whose "id" is a number, which the reader refuses. Only
// the message prefix is checked, because the parser's text goes on after it.
TEST_F(WorkspaceProjects, GetOfAnUnreadableStoredDocumentIsAStoreError) {
    const std::string id = add_project("Broken");
    exec(db(), "UPDATE projects SET doc = '{\"id\": 5}' WHERE id = '" + id + "'");
    auto read = get_project(state(), uuid(id));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().code, ErrorCode::Store);
    EXPECT_TRUE(read.error().message.starts_with("a stored document is not valid: invalid type: integer `5`"))
        << read.error().message;
}

// add_project filed the project under "ws-9". After the save, the columns read back as "ws-9", 1
// and 1, so saving a document leaves the workspace column alone. The doc column holds exactly
// `project_to_json` of what was passed.
TEST_F(WorkspaceProjects, SaveAnswersTheDocumentAndKeepsTheSharingColumns) {
    const std::string id = add_project("Old", "ws-9");
    model::Project edited{.id = id, .name = "New", .description = "d"};
    auto saved = save_project(state(), edited);
    ASSERT_TRUE(saved) << describe(saved);
    EXPECT_EQ(*saved, edited);
    EXPECT_EQ(one(db(), "SELECT workspace_id || '|' || server_version || '|' || dirty FROM projects"), "ws-9|1|1");
    EXPECT_EQ(one(db(), "SELECT doc FROM projects"), model::project_to_json(edited));
}

// A document deeper than the reader goes could be written but never read back: it is refused
// and nothing is stored, not even the other documents of the same call.
TEST_F(WorkspaceProjects, SavesRefuseADocumentTooDeepToReadBack) {
    const model::Project deep = nested_project("Deep", 70);
    auto saved = save_project(state(), deep);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().code, ErrorCode::Store);
    EXPECT_TRUE(saved.error().message.starts_with("a stored document is not valid: recursion limit exceeded at line 1"))
        << saved.error().message;

    const model::Project fine = nested_project("Fine", 2);
    // The good project comes first in the batch, yet the call fails with exactly the single save's
    // error. The deep entry's error is passed on unchanged.
    auto both = save_projects(state(), {fine, deep});
    ASSERT_FALSE(both);
    EXPECT_EQ(both.error(), saved.error());

    EXPECT_TRUE(ids("projects").empty());
}

// The trigger aborts only the insert of the second project. An empty table afterwards shows that
// nothing written for the first survives the failure of the second. The answer carries SQLite's
// own message after "database error: ".
TEST_F(WorkspaceProjects, SaveAllIsAllOrNone) {
    const model::Project first{.id = model::new_id(), .name = "first"};
    const model::Project second{.id = model::new_id(), .name = "second"};
    exec(db(), "CREATE TRIGGER refuse BEFORE INSERT ON projects WHEN NEW.id = '" + second.id +
                   "' BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    auto saved = save_projects(state(), {first, second});
    EXPECT_EQ(describe(saved), "store / database error: refused");
    EXPECT_TRUE(ids("projects").empty());
}

// The same id appears twice. The answer is the input list unchanged, with all three entries in
// their order and nothing merged. The stored row holds the later entry, so a read gives the name
// "later".
TEST_F(WorkspaceProjects, SaveAllAnswersTheListInItsOrderAndStoresARepeatedIdAsTheLaterEntry) {
    const std::string id = model::new_id();
    const model::Project b{.id = model::new_id(), .name = "b"};
    const std::vector<model::Project> list{{.id = id, .name = "earlier"}, b, {.id = id, .name = "later"}};
    auto saved = save_projects(state(), list);
    ASSERT_TRUE(saved) << describe(saved);
    EXPECT_EQ(*saved, list);
    EXPECT_EQ(projects_to_json(*saved), "[" + model::project_to_json(list[0]) + "," + model::project_to_json(b) +
                                            "," + model::project_to_json(list[2]) + "]");
    auto read = get_project(state(), uuid(id));
    ASSERT_TRUE(read) << describe(read);
    EXPECT_EQ(read->name, "later");
}

// An empty batch succeeds with an empty answer and stores no rows.
TEST_F(WorkspaceProjects, SaveAllOfNoneWritesNothing) {
    auto saved = save_projects(state(), {});
    ASSERT_TRUE(saved) << describe(saved);
    EXPECT_EQ(projects_to_json(*saved), "[]");
    EXPECT_TRUE(ids("projects").empty());
}

// The cases cover ASCII white space, control separators such as U+0085, no-break and ideographic
// spaces, white space between words, which is kept, and U+200B, which is kept. Each expected name
// is the input with Unicode white space trimmed from both ends only.
TEST_F(WorkspaceProjects, CreateTrimsUnicodeWhiteSpaceFromBothEnds) {
    struct Case {
        std::string_view name;
        std::string_view stored;
    };
    const Case cases[] = {
        {"  Orders API  ", "Orders API"},
        {"\t\n\v\f\rx\r\n", "x"},
        {"\u00a0\u3000Name\u2029\u0085", "Name"},
        {" a \u00a0 b ", "a \u00a0 b"},  // inner white space stays
        {"\u200bzero", "\u200bzero"},      // U+200B is not White_Space
    };
    // The created id is fresh, so it is taken from the answer. The answer must otherwise equal a
    // project with only the trimmed name set. A read by that id must return the same project.
    for (auto [name, stored] : cases) {
        auto created = create_project(state(), name);
        ASSERT_TRUE(created) << describe(created) << " for " << name;
        EXPECT_EQ(*created, (model::Project{.id = created->id, .name = std::string(stored)})) << name;
        auto read = get_project(state(), uuid(created->id));
        ASSERT_TRUE(read) << describe(read);
        EXPECT_EQ(*read, *created);
    }
}

TEST_F(WorkspaceProjects, CreateRefusesABlankNameAndStoresNothing) {
    // Each entry trims to nothing: empty text, ASCII white space, and a run of Unicode White_Space
    // characters. Each must be refused as Invalid, and no row may be left behind.
    const std::string_view blanks[] = {
        "", "   ", "\t\n\v\f\r",
        "\u0085\u00a0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009\u200a\u2028\u2029\u202f\u205f\u3000",
    };
    for (auto name : blanks) EXPECT_EQ(describe(create_project(state(), name)), "invalid / a project needs a name");
    EXPECT_TRUE(ids("projects").empty());
}

// Two creates with one name give two rows with different ids, so a name is not a unique key. In
// the 8-4-4-4-12 text form, index 14 is the first character of the third group, which holds the
// version digit.
TEST_F(WorkspaceProjects, CreateMakesANewProjectEveryTime) {
    auto first = create_project(state(), "Same");
    auto second = create_project(state(), "Same");
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->id, second->id);
    EXPECT_EQ(ids("projects").size(), 2u);
    // A fresh id is a UUID version 7.
    EXPECT_EQ(first->id[14], '7');
}

using WorkspaceEnvironments = WorkspaceTest;

// Only the two environments of P are listed. "Dev" comes before "staging", and "elsewhere" under Q
// is left out. The list's JSON is each environment's own JSON, joined by commas inside brackets.
TEST_F(WorkspaceEnvironments, ListThoseOfOneProjectByNameThenId) {
    const std::string project = add_project("P");
    const std::string other = add_project("Q");
    const std::string staging = add_environment(project, "staging");
    const std::string dev = add_environment(project, "Dev");
    add_environment(other, "elsewhere");
    auto listed = list_environments(state(), uuid(project));
    ASSERT_TRUE(listed) << describe(listed);
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ((*listed)[0].id, dev);
    EXPECT_EQ((*listed)[1].id, staging);
    EXPECT_EQ(model::environments_to_json(*listed),
              "[" + model::environment_to_json((*listed)[0]) + "," + model::environment_to_json((*listed)[1]) + "]");
}

TEST_F(WorkspaceEnvironments, ListForAProjectWithoutAnyIsEmpty) {
    // An id with no stored project gives an empty list rather than notFound, so listing does not
    // check that the project exists.
    auto listed = list_environments(state(), uuid(model::new_id()));
    ASSERT_TRUE(listed) << describe(listed);
    EXPECT_EQ(model::environments_to_json(*listed), "[]");
}

// The environment takes its project's workspace "ws-1" into its own column and is marked dirty.
// The doc column is exactly `environment_to_json` of the environment.
TEST_F(WorkspaceEnvironments, SaveFilesUnderTheProjectAndTakesItsWorkspace) {
    const std::string project = add_project("P", "ws-1");
    model::Environment environment{.id = model::new_id(), .name = "dev", .project_id = project,
                                   .variables = {{.key = "host", .value = "h"}}, .verify_tls = false};
    auto saved = save_environment(state(), environment);
    ASSERT_TRUE(saved) << describe(saved);
    EXPECT_EQ(*saved, environment);
    EXPECT_EQ(one(db(), "SELECT project_id || '|' || workspace_id || '|' || dirty FROM environments"),
              project + "|ws-1|1");
    EXPECT_EQ(one(db(), "SELECT doc FROM environments"), model::environment_to_json(environment));

    // Saved with another project, it moves there and follows that project's sharing.
    const std::string local = add_project("L");
    // Moving the environment to a project without a workspace clears its workspace column. ifnull
    // is needed because in SQLite `||` with NULL yields NULL, which would hide the project id too.
    environment.project_id = local;
    ASSERT_TRUE(save_environment(state(), environment));
    EXPECT_EQ(one(db(), "SELECT project_id || '|' || ifnull(workspace_id, 'NULL') FROM environments"),
              local + "|NULL");
}

// A missing project id is Invalid. An id with no stored project is notFound and names that id.
// Neither case leaves a row.
TEST_F(WorkspaceEnvironments, SaveWithoutAProjectOrWithAnUnknownOneStoresNothing) {
    const std::string unknown = model::new_id();
    struct Case {
        std::optional<std::string> project_id;
        std::string want;
    };
    const Case cases[] = {
        {std::nullopt, "invalid / an environment needs a project"},
        {unknown, "notFound / project " + unknown + " not found"},
    };
    for (const auto& [project_id, want] : cases) {
        model::Environment environment{.id = model::new_id(), .name = "e", .project_id = project_id};
        EXPECT_EQ(describe(save_environment(state(), environment)), want);
    }
    EXPECT_TRUE(ids("environments").empty());
}

// Every project's doc is made unreadable. Saving an environment reads the project document, so it
// fails as a Store error and writes nothing.
TEST_F(WorkspaceEnvironments, SaveIntoAnUnreadableProjectIsAStoreError) {
    const std::string project = add_project("P");
    exec(db(), "UPDATE projects SET doc = 'nope'");
    model::Environment environment{.id = model::new_id(), .name = "e", .project_id = project};
    auto saved = save_environment(state(), environment);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().code, ErrorCode::Store);
    EXPECT_TRUE(saved.error().message.starts_with("a stored document is not valid: ")) << saved.error().message;
    EXPECT_TRUE(ids("environments").empty());
}

using WorkspaceGlobals = WorkspaceTest;

// Without any globals stored, the read succeeds with an empty list.
TEST_F(WorkspaceGlobals, ANewDatabaseHasNone) {
    auto read = get_globals(state());
    ASSERT_TRUE(read) << describe(read);
    EXPECT_EQ(model::variables_to_json(*read), "[]");
}

// The second save replaces the first list as a whole, so "a" and "b" are gone. Both the answer and
// a later read equal the second list exactly.
TEST_F(WorkspaceGlobals, SaveReplacesTheWholeListAndAnswersIt) {
    const std::vector<model::Variable> first{{.key = "a", .value = "1"}, {.key = "b", .secret = true}};
    const std::vector<model::Variable> second{{.id = model::new_id(), .key = "c", .enabled = false}};
    ASSERT_TRUE(save_globals(state(), first));
    auto saved = save_globals(state(), second);
    ASSERT_TRUE(saved) << describe(saved);
    EXPECT_EQ(*saved, second);
    auto read = get_globals(state());
    ASSERT_TRUE(read) << describe(read);
    EXPECT_EQ(*read, second);
}

using WorkspaceLocalValues = WorkspaceTest;

// An owner with no rows gives an empty set, shown as "{}", not an error.
TEST_F(WorkspaceLocalValues, AnOwnerWithoutValuesHasAnEmptyObject) {
    auto read = get_local_values(state(), store::LocalScope::Environment, model::new_id());
    ASSERT_TRUE(read) << describe(read);
    EXPECT_EQ(local_values_to_json(*read), "{}");
}

// Setup rows: one for the same owner and scope that must be dropped, one for the same owner under
// another scope, and one for another owner. Only the first may change. The empty key is a valid
// key and sorts first.
TEST_F(WorkspaceLocalValues, SaveReplacesTheSetAsAWholeWithKeysInByteOrder) {
    const std::string owner = model::new_id();
    add_value("project", owner, "gone");
    add_value("environment", owner, "other scope");
    add_value("project", "someone else", "other owner");

    const store::LocalValues values{{"\u00e9t\u00e9", "summer"}, {"z", "last ascii"}, {"A", "upper"}, {"", "empty key"}};
    auto saved = save_local_values(state(), store::LocalScope::Project, owner, values);
    ASSERT_TRUE(saved) << describe(saved);
    // Bytes, not characters or locale: "A" (0x41) < "z" (0x7a) < "été" (0xc3 …).
    EXPECT_EQ(local_values_to_json(*saved), R"({"":"empty key","A":"upper","z":"last ascii","été":"summer"})");

    // The read equals the set that was saved. value_owners lists "scope:owner:key": "gone" is
    // replaced, while the other scope's and other owner's rows stay.
    auto read = get_local_values(state(), store::LocalScope::Project, owner);
    ASSERT_TRUE(read) << describe(read);
    EXPECT_EQ(*read, values);
    EXPECT_EQ(value_owners(), (Rows{"environment:" + owner + ":other scope", "project:" + owner + ":",
                                    "project:" + owner + ":A", "project:" + owner + ":z",
                                    "project:" + owner + ":\u00e9t\u00e9", "project:someone else:other owner"}));
}

// Globals use "" as their owner id. Saving an empty set for Globals and "" deletes both global
// rows but keeps the project row with the same empty owner.
TEST_F(WorkspaceLocalValues, SavingNoneClearsOnlyThatScopeAndOwner) {
    add_value("globals", "", "a");
    add_value("globals", "", "b");
    add_value("project", "", "kept");
    auto saved = save_local_values(state(), store::LocalScope::Globals, "", {});
    ASSERT_TRUE(saved) << describe(saved);
    EXPECT_EQ(local_values_to_json(*saved), "{}");
    EXPECT_EQ(value_owners(), (Rows{"project::kept"}));
}

using WorkspacePoisonedStore = WorkspaceTest;

// After poison(), every command gives the same internal error. The project row written before
// poisoning stays, and its stored name is still "P" even though save_project was asked to rename
// it.
TEST_F(WorkspacePoisonedStore, EveryCommandAnswersInternalFromThenOn) {
    const std::string project = add_project("P");
    poison();
    const std::string internal = "internal / the local database is unavailable after an earlier failure";
    const auto id = uuid(project);
    // Without poisoning, an environment without a project is refused as Invalid. Getting the
    // internal error here shows the store's state is checked before the arguments.
    const model::Environment no_project{.id = model::new_id(), .name = "e"};
    const std::pair<std::string_view, std::string> answers[] = {
        {"list_projects", describe(list_projects(state()))},
        {"get_project", describe(get_project(state(), id))},
        {"save_project", describe(save_project(state(), {.id = project, .name = "x"}))},
        {"save_projects", describe(save_projects(state(), {}))},
        // The lock comes before any look at the arguments.
        {"create_project", describe(create_project(state(), "  "))},
        {"delete_project", describe(run_task(delete_project(state(), nullptr, nullptr, id)))},
        {"list_environments", describe(list_environments(state(), id))},
        {"save_environment", describe(save_environment(state(), no_project))},
        {"delete_environment", describe(run_task(delete_environment(state(), nullptr, nullptr, id)))},
        {"get_globals", describe(get_globals(state()))},
        {"save_globals", describe(save_globals(state(), {}))},
        {"get_local_values", describe(get_local_values(state(), store::LocalScope::Globals, ""))},
        {"save_local_values", describe(save_local_values(state(), store::LocalScope::Globals, "", {}))},
    };
    // The command name is streamed with each failure, so a mismatch shows which command answered
    // differently.
    for (const auto& [command, answer] : answers) EXPECT_EQ(answer, internal) << command;
    EXPECT_EQ(ids("projects"), (Rows{project}));
    EXPECT_EQ(one(db(), "SELECT json_extract(doc, '$.name') FROM projects"), "P");
}

}  // namespace
}  // namespace quorvane::commands::testing
