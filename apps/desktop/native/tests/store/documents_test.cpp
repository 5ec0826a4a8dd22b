// Projects and environments: saving, reading, listing, deleting, and who owns which column.
#include <gtest/gtest.h>

#include "store_fixture.h"

namespace quorvane::store::testing {
namespace {

using Rows = std::vector<std::string>;

// Turns text into a model::Uuid and throws on bad text, so a mistyped constant stops the test at
// once.
model::Uuid uuid(const std::string& text) {
    auto id = model::parse_uuid(text);
    if (!id) throw std::runtime_error(id.error().message);
    return *id;
}

// Only id and name are set; every other field keeps the model's default.
model::Project project(std::string id, std::string name) {
    model::Project p;
    p.id = std::move(id);
    p.name = std::move(name);
    return p;
}

// Each environment carries one variable so its document is not empty; a nullopt project_id makes
// it belong to no project.
model::Environment environment(std::string id, std::string name, std::optional<std::string> project_id) {
    model::Environment e;
    e.id = std::move(id);
    e.name = std::move(name);
    e.project_id = std::move(project_id);
    e.variables.push_back(model::Variable{.key = "host", .value = "example.com"});
    return e;
}

// A project whose folders nest `depth` deep.
model::Project nested(std::string id, int depth) {
    // level points at the vector the next folder goes into, and after each push it moves into that
    // folder's items, so depth 3 builds folder, folder, folder. The pointer is taken after
    // push_back, so it never points into storage the push has reallocated.
    auto p = project(std::move(id), "deep");
    std::vector<model::Item>* level = &p.items;
    for (int i = 0; i < depth; ++i) {
        level->push_back(model::Item{model::Folder{.id = model::new_id(), .name = "f"}});
        level = &level->back().folder()->items;
    }
    return p;
}

// A trigger that makes statements touching one id fail inside SQLite.
void refuse(const Database& db, const std::string& table, const std::string& event, const std::string& when) {
    // The trigger name includes table and event so one test can add several. WHEN chooses the
    // rows, and RAISE(ABORT) fails the statement with the text 'refused', which the store reports
    // as "database error: refused".
    exec(db, "CREATE TRIGGER refuse_" + table + "_" + event + " BEFORE " + event + " ON " + table + " WHEN " + when +
                 " BEGIN SELECT RAISE(ABORT, 'refused'); END;");
}

const std::string P1 = "01900000-0000-7000-8000-000000000001";
const std::string P2 = "01900000-0000-7000-8000-000000000002";
const std::string E1 = "01900000-0000-7000-8000-0000000000e1";
const std::string E2 = "01900000-0000-7000-8000-0000000000e2";
const std::string E3 = "01900000-0000-7000-8000-0000000000e3";

// ---------------------------------------------------------------------------------------------

using StoreProjects = StoreTest;

TEST_F(StoreProjects, SavedProjectReadsBackAndUnknownIdIsNone) {
    auto p = nested(P1, 3);
    p.description = "about";
    // describe renders a result as "ok" or as its error text, so a failed save prints its message.
    ASSERT_EQ(describe(store().save_project(p)), "ok");
    auto back = store().get_project(uuid(P1));
    ASSERT_TRUE(back) << back.error();
    ASSERT_TRUE(back->has_value());
    // get_project gives an expected of an optional: the outer level carries errors and the inner
    // one absence, hence the two checks and the double dereference.
    EXPECT_EQ(**back, p);
    // The doc column holds exactly project_to_json's text, with no wrapping.
    EXPECT_EQ(one(db(), "SELECT doc FROM projects"), model::project_to_json(p));

    auto missing = store().get_project(uuid(P2));
    ASSERT_TRUE(missing) << missing.error();
    EXPECT_FALSE(missing->has_value());
}

TEST_F(StoreProjects, SaveMarksDirtyAndNeverTouchesSharingColumns) {
    ASSERT_TRUE(store().save_project(project(P1, "new")));
    // one joins a row's columns with '|' and shows NULL as NULL: a new project has no workspace or
    // server version and is dirty.
    EXPECT_EQ(one(db(), "SELECT workspace_id, server_version, dirty FROM projects"), "NULL|NULL|1");

    // As synchronisation leaves a shared, uploaded project.
    exec(db(), "UPDATE projects SET workspace_id = 'W', server_version = 9, dirty = 0");
    // A second save replaces the doc and sets dirty back to 1 but leaves workspace_id and
    // server_version as synchronisation set them.
    ASSERT_TRUE(store().save_project(project(P1, "renamed")));
    EXPECT_EQ(one(db(), "SELECT json_extract(doc, '$.name'), workspace_id, server_version, dirty FROM projects"),
              "renamed|W|9|1");
}

TEST_F(StoreProjects, ListOrdersByNameWithoutAsciiCaseThenById) {
    const std::string ids[] = {"01900000-0000-7000-8000-00000000000a", "01900000-0000-7000-8000-00000000000b",
                               "01900000-0000-7000-8000-00000000000c", "01900000-0000-7000-8000-00000000000d"};
    // Saved out of order, so the list order must come from sorting.
    ASSERT_TRUE(store().save_project(project(ids[0], "beta")));
    ASSERT_TRUE(store().save_project(project(ids[3], "Alpha")));
    ASSERT_TRUE(store().save_project(project(ids[1], "alpha")));
    ASSERT_TRUE(store().save_project(project(ids[2], "Ärger")));  // non-ASCII sorts by its bytes
    // The workspace id shows up as the third field of the summary.
    exec(db(), "UPDATE projects SET workspace_id = 'W' WHERE id = '" + ids[0] + "'");

    auto list = store().list_projects();
    ASSERT_TRUE(list) << list.error();
    // "alpha" and "Alpha" are equal when ASCII case is ignored, so the id breaks the tie. "beta"
    // comes next. The first UTF-8 byte of "Ä" is above every ASCII letter, so "Ärger" comes last.
    EXPECT_EQ(*list, (std::vector<ProjectSummary>{{uuid(ids[1]), "alpha", std::nullopt},
                                                  {uuid(ids[3]), "Alpha", std::nullopt},
                                                  {uuid(ids[0]), "beta", "W"},
                                                  {uuid(ids[2]), "Ärger", std::nullopt}}));
}

TEST_F(StoreProjects, ListFailsWholeOnARowItCannotConvert) {
    struct Case {
        std::string insert;
        std::string want;
    };
    // One bad row per case: an id that does not parse, a doc without a name (NULL in column 1),
    // and a numeric name; the message names the column, 0 for id and 1 for name.
    const Case cases[] = {
        {"('not-a-uuid', '{\"name\":\"x\"}')",
         "database error: conversion error in column 0: invalid group count: expected 5, found 3"},
        {"('" + P2 + "', '{}')", "database error: conversion error in column 1: found NULL, expected text"},
        {"('" + P2 + "', '{\"name\":5}')", "database error: conversion error in column 1: found an integer, expected text"},
    };
    ASSERT_TRUE(store().save_project(project(P1, "fine")));
    for (const auto& c : cases) {
        // The raw insert goes around the store, so only list_projects meets the bad row.
        exec(db(), "INSERT INTO projects (id, doc) VALUES " + c.insert);
        auto list = store().list_projects();
        // A single bad row fails the whole list instead of being skipped.
        ASSERT_FALSE(list) << c.insert;
        EXPECT_EQ(list.error().kind, StoreErrorKind::Sqlite);
        EXPECT_EQ(list.error().message, c.want);
        // Removes the bad row again, so each case starts with only P1 stored.
        exec(db(), "DELETE FROM projects WHERE id <> '" + P1 + "'");
    }
}

TEST_F(StoreProjects, StoredDocumentThatDoesNotReadIsReportedWithThePosition) {
    // P1's document has no name and P2's is cut off mid-value; the message gives the line and
    // column in the stored text.
    exec(db(), "INSERT INTO projects (id, doc) VALUES ('" + P1 + "', '{\"id\":\"" + P1 + "\"}'), ('" + P2 +
                   "', '{\"id\":')");
    struct Case {
        std::string id;
        std::string want;
    };
    const Case cases[] = {
        {P1, "a stored document is not valid: missing field `name` at line 1 column 45"},
        {P2, "a stored document is not valid: EOF while parsing a value at line 1 column 6"},
    };
    for (const auto& c : cases) {
        auto read = store().get_project(uuid(c.id));
        ASSERT_FALSE(read) << c.id;
        EXPECT_EQ(read.error().kind, StoreErrorKind::Document);
        EXPECT_EQ(read.error().message, c.want);
    }
}

TEST_F(StoreProjects, DocumentTooDeepToReadBackIsRefusedAndNothingStored) {
    // Project, items, then a folder and its items per level: 62 levels read back, 63 do not.
    ASSERT_EQ(describe(store().save_project(nested(P1, 62))), "ok");
    auto back = store().get_project(uuid(P1));
    ASSERT_TRUE(back) << back.error();

    // Saving already reports the reader's recursion-limit error, and no row for P2 is left behind.
    auto saved = store().save_project(nested(P2, 63));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind, StoreErrorKind::Document);
    EXPECT_TRUE(saved.error().message.starts_with("a stored document is not valid: recursion limit exceeded at line 1"))
        << saved.error().message;
    EXPECT_EQ(one(db(), "SELECT count(*) FROM projects WHERE id = '" + P2 + "'"), "0");
}

TEST_F(StoreProjects, SaveProjectsIsAllOrNone) {
    ASSERT_TRUE(store().save_project(project(P1, "before")));
    // Clearing dirty makes a leaked write visible, because any committed save sets it back to 1.
    exec(db(), "UPDATE projects SET dirty = 0");
    // Concatenating doc and dirty captures content and flag in one string to compare after each
    // failure.
    const std::string before = one(db(), "SELECT doc || dirty FROM projects");

    struct Case {
        std::string what;
        std::vector<model::Project> projects;
        std::string want;
    };
    // The trigger fires only for the second project's id, so the first project of the batch has
    // already been written when the statement fails.
    refuse(db(), "projects", "INSERT", "NEW.id = '01900000-0000-7000-8000-0000000000ff'");
    const Case cases[] = {
        {"SQLite refuses the second", {project(P1, "after"), project("01900000-0000-7000-8000-0000000000ff", "x")},
         "database error: refused"},
        {"the second cannot be stored", {project(P1, "after"), nested(P2, 63)}, "a stored document is not valid"},
    };
    for (const auto& c : cases) {
        // In both cases P1's new version was written before the failure, so the unchanged row
        // shows the whole batch was rolled back.
        auto saved = store().save_projects(c.projects);
        ASSERT_FALSE(saved) << c.what;
        EXPECT_TRUE(saved.error().message.starts_with(c.want)) << c.what << ": " << saved.error().message;
        EXPECT_EQ(rows(db(), "SELECT doc || dirty FROM projects"), (Rows{before})) << c.what;
        // The failure leaves no transaction open on the connection.
        EXPECT_FALSE(db().in_transaction()) << c.what;
    }

    // An empty batch succeeds.
    ASSERT_EQ(describe(store().save_projects({})), "ok");
    // Saves in a batch run in order, so of the two projects with id P2 the later one is what
    // stays.
    ASSERT_EQ(describe(store().save_projects({project(P1, "after"), project(P2, "two"), project(P2, "later")})), "ok");
    EXPECT_EQ(rows(db(), "SELECT json_extract(doc, '$.name') FROM projects ORDER BY id"), (Rows{"after", "later"}));
}

TEST_F(StoreProjects, DeleteRemovesTheProjectItsEnvironmentsAndAllTheirValuesOnly) {
    ASSERT_TRUE(store().save_project(project(P1, "one")));
    ASSERT_TRUE(store().save_project(project(P2, "two")));
    ASSERT_TRUE(store().save_environment(environment(E1, "a", P1)));
    ASSERT_TRUE(store().save_environment(environment(E2, "b", P1)));
    ASSERT_TRUE(store().save_environment(environment(E3, "c", P2)));
    // Puts one value under each environment, each project and the globals scope, whose owner is
    // empty.
    for (const auto& [scope, owner] : std::vector<std::pair<LocalScope, std::string>>{
             {LocalScope::Environment, E1}, {LocalScope::Environment, E2}, {LocalScope::Environment, E3},
             {LocalScope::Project, P1}, {LocalScope::Project, P2}, {LocalScope::Globals, ""}}) {
        ASSERT_TRUE(store().replace_local_values(scope, owner, {{"k", "v"}}));
    }
    // Globals live in their own table, apart from local_values.
    ASSERT_TRUE(store().save_globals({model::Variable{.key = "g"}}));

    // Deleting P1 removes E1 and E2, their environment values and P1's project values; P2, E3,
    // their values and the globals stay.
    ASSERT_EQ(describe(store().delete_project(uuid(P1))), "ok");
    EXPECT_EQ(rows(db(), "SELECT id FROM projects"), (Rows{P2}));
    EXPECT_EQ(rows(db(), "SELECT id FROM environments"), (Rows{E3}));
    // ORDER BY scope lists the scopes alphabetically: environment, globals, project.
    EXPECT_EQ(rows(db(), "SELECT scope, owner_id FROM local_values ORDER BY scope"),
              (Rows{"environment|" + E3, "globals|", "project|" + P2}));
    EXPECT_EQ(one(db(), "SELECT count(*) FROM globals"), "1");

    // An id that is not stored.
    ASSERT_EQ(describe(store().delete_project(uuid(P1))), "ok");
    // Deleting an id that is not stored succeeds and changes nothing.
    EXPECT_EQ(one(db(), "SELECT count(*) FROM local_values"), "3");
}

TEST_F(StoreProjects, FailedDeleteLeavesEverything) {
    ASSERT_TRUE(store().save_project(project(P1, "one")));
    ASSERT_TRUE(store().save_environment(environment(E1, "a", P1)));
    ASSERT_TRUE(store().replace_local_values(LocalScope::Environment, E1, {{"k", "v"}}));
    ASSERT_TRUE(store().replace_local_values(LocalScope::Project, P1, {{"k", "v"}}));
    // The third statement fails, after the environment and its values were deleted.
    refuse(db(), "projects", "DELETE", "1");

    // All three statements run in one transaction, so the environment and value deletes before the
    // refused one are rolled back.
    auto deleted = store().delete_project(uuid(P1));
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error().message, "database error: refused");
    EXPECT_EQ(one(db(), "SELECT count(*) FROM projects"), "1");
    EXPECT_EQ(one(db(), "SELECT count(*) FROM environments"), "1");
    EXPECT_EQ(one(db(), "SELECT count(*) FROM local_values"), "2");
    EXPECT_FALSE(db().in_transaction());
}

// ---------------------------------------------------------------------------------------------

using StoreEnvironments = StoreTest;

TEST_F(StoreEnvironments, SavedEnvironmentReadsBackAndUnknownIdIsNone) {
    auto e = environment(E1, "dev", P1);
    // Changed so the round trip covers a field the helper does not set.
    e.verify_tls = false;
    ASSERT_EQ(describe(store().save_environment(e)), "ok");
    auto back = store().get_environment(uuid(E1));
    ASSERT_TRUE(back) << back.error();
    ASSERT_TRUE(back->has_value());
    EXPECT_EQ(**back, e);

    auto missing = store().get_environment(uuid(E2));
    ASSERT_TRUE(missing) << missing.error();
    EXPECT_FALSE(missing->has_value());
}

TEST_F(StoreEnvironments, SaveFollowsTheProjectsSharingAndKeepsTheServerVersion) {
    ASSERT_TRUE(store().save_project(project(P1, "shared")));
    ASSERT_TRUE(store().save_project(project(P2, "local")));
    exec(db(), "UPDATE projects SET workspace_id = 'W' WHERE id = '" + P1 + "'");
    // Each save copies the project's current workspace_id into the environment, keeps
    // server_version and sets dirty to 1.
    const std::string columns = "SELECT project_id, workspace_id, server_version, dirty FROM environments";

    struct Step {
        std::string what;
        std::string before;  // SQL run first, as synchronisation would
        std::optional<std::string> project_id;
        std::string want;
    };
    // Each step reuses E1. A project not stored, or no project, gives NULL. The last step also
    // shows that a workspace id written straight into the row is recomputed on save.
    const Step steps[] = {
        {"new in a shared project", "", P1, P1 + "|W|NULL|1"},
        {"uploaded, then saved again", "UPDATE environments SET server_version = 4, dirty = 0", P1, P1 + "|W|4|1"},
        {"project made local", "UPDATE projects SET workspace_id = NULL WHERE id = '" + P1 + "'", P1,
         P1 + "|NULL|4|1"},
        {"project shared elsewhere", "UPDATE projects SET workspace_id = 'V' WHERE id = '" + P1 + "'", P1,
         P1 + "|V|4|1"},
        {"moved to a local project", "", P2, P2 + "|NULL|4|1"},
        {"project not stored", "", "01900000-0000-7000-8000-0000000000ff",
         "01900000-0000-7000-8000-0000000000ff|NULL|4|1"},
        {"no project", "UPDATE environments SET workspace_id = 'X'", std::nullopt, "NULL|NULL|4|1"},
    };
    for (const auto& s : steps) {
        // Simulates what synchronisation changed since the last save.
        if (!s.before.empty()) exec(db(), s.before);
        ASSERT_EQ(describe(store().save_environment(environment(E1, "dev", s.project_id))), "ok") << s.what;
        EXPECT_EQ(one(db(), columns), s.want) << s.what;
    }
}

TEST_F(StoreEnvironments, ListGivesOneProjectsEnvironmentsByName) {
    // Saved out of order; as with projects, names compare without ASCII case and the id breaks
    // ties.
    ASSERT_TRUE(store().save_environment(environment("01900000-0000-7000-8000-0000000000a2", "beta", P1)));
    ASSERT_TRUE(store().save_environment(environment("01900000-0000-7000-8000-0000000000a3", "Alpha", P1)));
    ASSERT_TRUE(store().save_environment(environment("01900000-0000-7000-8000-0000000000a1", "alpha", P1)));
    ASSERT_TRUE(store().save_environment(environment(E2, "other", P2)));
    ASSERT_TRUE(store().save_environment(environment(E3, "orphan", std::nullopt)));

    auto list = store().list_environments(uuid(P1));
    ASSERT_TRUE(list) << list.error();
    std::vector<std::string> names;
    // substr(34) keeps the last two characters of the 36-character id, which tell these ids apart.
    for (const auto& e : *list) names.push_back(e.name + "/" + e.id.substr(34));
    EXPECT_EQ(names, (Rows{"alpha/a1", "Alpha/a3", "beta/a2"}));

    // A project without environments gives an empty list, not an error.
    auto none = store().list_environments(uuid("01900000-0000-7000-8000-0000000000ff"));
    ASSERT_TRUE(none) << none.error();
    EXPECT_TRUE(none->empty());
}

TEST_F(StoreEnvironments, ListFailsWholeOnADocumentThatDoesNotRead) {
    ASSERT_TRUE(store().save_environment(environment(E1, "a", P1)));
    // The raw insert stores a document without an id, which only the store's reader will reject.
    exec(db(), "INSERT INTO environments (id, doc, project_id) VALUES ('" + E2 + "', '{\"name\":\"b\"}', '" + P1 +
                   "')");
    auto list = store().list_environments(uuid(P1));
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error().kind, StoreErrorKind::Document);
    // Column 12 is the end of the 12-character stored text, where the missing field is noticed.
    EXPECT_EQ(list.error().message, "a stored document is not valid: missing field `id` at line 1 column 12");
}

TEST_F(StoreEnvironments, DeleteRemovesTheRowAndItsValuesOnly) {
    ASSERT_TRUE(store().save_environment(environment(E1, "a", P1)));
    ASSERT_TRUE(store().save_environment(environment(E2, "b", P1)));
    ASSERT_TRUE(store().replace_local_values(LocalScope::Environment, E1, {{"k", "v"}, {"l", "w"}}));
    ASSERT_TRUE(store().replace_local_values(LocalScope::Environment, E2, {{"k", "v"}}));
    // The same owner id under project scope must survive, because the delete matches both scope
    // and owner.
    ASSERT_TRUE(store().replace_local_values(LocalScope::Project, E1, {{"k", "v"}}));  // same owner, other scope

    ASSERT_EQ(describe(store().delete_environment(uuid(E1))), "ok");
    EXPECT_EQ(rows(db(), "SELECT id FROM environments"), (Rows{E2}));
    EXPECT_EQ(rows(db(), "SELECT scope, owner_id FROM local_values ORDER BY scope"),
              (Rows{"environment|" + E2, "project|" + E1}));
    // Deleting an id that is already gone succeeds.
    ASSERT_EQ(describe(store().delete_environment(uuid(E1))), "ok");
}

TEST_F(StoreEnvironments, FailedDeleteLeavesTheRowAndItsValues) {
    ASSERT_TRUE(store().save_environment(environment(E1, "a", P1)));
    ASSERT_TRUE(store().replace_local_values(LocalScope::Environment, E1, {{"k", "v"}}));
    // Making the value delete fail must also keep the environment row, so both deletes share one
    // transaction.
    refuse(db(), "local_values", "DELETE", "1");
    auto deleted = store().delete_environment(uuid(E1));
    ASSERT_FALSE(deleted);
    EXPECT_EQ(one(db(), "SELECT count(*) FROM environments"), "1");
    EXPECT_FALSE(db().in_transaction());
}

TEST_F(StoreEnvironments, ProjectWithEnvironmentsIsSavedTogetherOrNotAtAll) {
    // The project row is written first, so a new environment finds its workspace id.
    ASSERT_TRUE(store().save_project(project(P1, "old")));
    // Shared and clean, so the check below shows the environments took W from the project row
    // written in the same call.
    exec(db(), "UPDATE projects SET workspace_id = 'W', dirty = 0");
    ASSERT_EQ(describe(store().save_project_with_environments(project(P1, "new"),
                                                              {environment(E1, "a", P1), environment(E2, "b", P1)})),
              "ok");
    // Both new environments find W and are dirty.
    EXPECT_EQ(rows(db(), "SELECT id, workspace_id, dirty FROM environments ORDER BY id"),
              (Rows{E1 + "|W|1", E2 + "|W|1"}));

    refuse(db(), "environments", "INSERT", "NEW.id = '" + E3 + "'");
    // The refused environment insert also undoes the project's rename in the same call.
    auto saved = store().save_project_with_environments(project(P1, "newer"), {environment(E3, "c", P1)});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, "database error: refused");
    EXPECT_EQ(one(db(), "SELECT json_extract(doc, '$.name') FROM projects"), "new");
    EXPECT_EQ(one(db(), "SELECT count(*) FROM environments"), "2");
}

}  // namespace
}  // namespace quorvane::store::testing
