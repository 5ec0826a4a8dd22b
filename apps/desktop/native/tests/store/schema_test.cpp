#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "store_fixture.h"

namespace quorvane::store::testing {
namespace {

using Rows = std::vector<std::string>;

// The first schema, written out by hand as files of that version have it.
constexpr const char* version_1 =
    "CREATE TABLE collections (id TEXT PRIMARY KEY, doc TEXT NOT NULL, workspace_id TEXT NULL, "
    "server_version INTEGER NULL, dirty INTEGER NOT NULL DEFAULT 1);"
    "CREATE TABLE environments (id TEXT PRIMARY KEY, doc TEXT NOT NULL, workspace_id TEXT NULL, "
    "server_version INTEGER NULL, dirty INTEGER NOT NULL DEFAULT 1);"
    "CREATE TABLE globals (doc TEXT NOT NULL);"
    "CREATE TABLE local_values (scope TEXT NOT NULL, owner_id TEXT NOT NULL, key TEXT NOT NULL, "
    "value TEXT NOT NULL, PRIMARY KEY (scope, owner_id, key));"
    "PRAGMA user_version = 1;";

// The second schema: collections is now projects, and environments gain project_id and its index.
constexpr const char* version_2 =
    "CREATE TABLE projects (id TEXT PRIMARY KEY, doc TEXT NOT NULL, workspace_id TEXT NULL, "
    "server_version INTEGER NULL, dirty INTEGER NOT NULL DEFAULT 1);"
    "CREATE TABLE environments (id TEXT PRIMARY KEY, doc TEXT NOT NULL, workspace_id TEXT NULL, "
    "server_version INTEGER NULL, dirty INTEGER NOT NULL DEFAULT 1, project_id TEXT NULL);"
    "CREATE INDEX environments_project_id ON environments (project_id);"
    "CREATE TABLE globals (doc TEXT NOT NULL);"
    "CREATE TABLE local_values (scope TEXT NOT NULL, owner_id TEXT NOT NULL, key TEXT NOT NULL, "
    "value TEXT NOT NULL, PRIMARY KEY (scope, owner_id, key));"
    "PRAGMA user_version = 2;";

const std::string P1 = "01900000-0000-7000-8000-000000000001";
const std::string P2 = "01900000-0000-7000-8000-000000000002";
const std::string P3 = "01900000-0000-7000-8000-000000000003";
const std::string E1 = "01900000-0000-7000-8000-0000000000e1";
const std::string E2 = "01900000-0000-7000-8000-0000000000e2";

// Table names joined with commas in name order, so a whole schema compares as one string.
std::string table_names(const Database& db) {
    std::string out;
    for (const auto& name : rows(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
        out += (out.empty() ? "" : ",") + name;
    }
    return out;
}

class StoreSchema : public ::testing::Test {
protected:
    std::filesystem::path file() const { return dir_.path() / "quorvane.db"; }

    // A file of an older version, built on a connection that is closed before the store opens it.
    void prepare_file(const std::string& sql) {
        // The raw connection closes when db leaves this function, so the store opens the file
        // alone.
        auto db = raw_open(file());
        exec(db, sql);
    }

    // Store::open opens the file and migrates it to the current version.
    Result<Store> open() { return Store::open(file()); }

    TempDir dir_;
};

TEST_F(StoreSchema, NewFileEndsAtVersionThreeWithTheWholeSchemaAndNoRows) {
    // A version below zero counts as zero.
    for (int start : {0, -5}) {
        // Each pass starts without the file; removing a missing path just returns false.
        std::filesystem::remove(file());
        if (start != 0) prepare_file("PRAGMA user_version = " + std::to_string(start));
        auto store = open();
        ASSERT_TRUE(store) << store.error();
        const Database& db = store->database();

        // one returns the single value and rows each row joined with '|'.
        EXPECT_EQ(one(db, "PRAGMA user_version"), "3");
        EXPECT_EQ(table_names(db), "environments,globals,local_values,projects");
        // name|type|notnull|default|pk
        EXPECT_EQ(rows(db, "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('projects')"),
                  (Rows{"id|TEXT|0|NULL|1", "doc|TEXT|1|NULL|0", "workspace_id|TEXT|0|NULL|0",
                        "server_version|INTEGER|0|NULL|0", "dirty|INTEGER|1|1|0"}));
        // Same columns as projects plus project_id.
        EXPECT_EQ(rows(db, "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('environments')"),
                  (Rows{"id|TEXT|0|NULL|1", "doc|TEXT|1|NULL|0", "workspace_id|TEXT|0|NULL|0",
                        "server_version|INTEGER|0|NULL|0", "dirty|INTEGER|1|1|0", "project_id|TEXT|0|NULL|0"}));
        EXPECT_EQ(rows(db, "SELECT name, type, \"notnull\", pk FROM pragma_table_info('globals')"),
                  (Rows{"doc|TEXT|1|0"}));
        // pk gives each column's place in the composite key: scope 1, owner_id 2, key 3.
        EXPECT_EQ(rows(db, "SELECT name, type, \"notnull\", pk FROM pragma_table_info('local_values')"),
                  (Rows{"scope|TEXT|1|1", "owner_id|TEXT|1|2", "key|TEXT|1|3", "value|TEXT|1|0"}));
        // sql IS NOT NULL drops SQLite's automatic primary-key indexes, leaving the three created
        // ones.
        EXPECT_EQ(rows(db, "SELECT name, tbl_name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL "
                           "ORDER BY name"),
                  (Rows{"environments_project_id|environments", "environments_workspace_id|environments",
                        "projects_workspace_id|projects"}));
        EXPECT_EQ(one(db, "SELECT (SELECT count(*) FROM projects) + (SELECT count(*) FROM environments) + "
                          "(SELECT count(*) FROM globals) + (SELECT count(*) FROM local_values)"),
                  "0");
    }
}

TEST_F(StoreSchema, EveryConnectionGetsWalNormalSyncAndTheBusyTimeout) {
    auto store = open();
    ASSERT_TRUE(store) << store.error();
    EXPECT_EQ(one(store->database(), "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(one(store->database(), "PRAGMA synchronous"), "1");  // NORMAL
    // The busy timeout is in milliseconds.
    EXPECT_EQ(one(store->database(), "PRAGMA busy_timeout"), "5000");
}

// A free function, so the capture-less lambda, which converts to a C function pointer, can append
// through the context pointer.
void record_statement(std::vector<std::string>* out, const char* sql) { out->emplace_back(sql); }

TEST_F(StoreSchema, OpeningACurrentFileRunsOnlyThePragmasAndTheVersionQuery) {
    // The first open brings the file to the current version, so the init below finds nothing to
    // migrate.
    ASSERT_TRUE(open());
    auto db = raw_open(file());
    std::vector<std::string> statements;
    // With SQLITE_TRACE_STMT the callback receives each statement's SQL text in its last argument
    // as the statement starts, and the vector arrives as the context.
    sqlite3_trace_v2(
        db.handle(), SQLITE_TRACE_STMT,
        [](unsigned, void* context, void*, void* sql) {
            record_statement(static_cast<std::vector<std::string>*>(context), static_cast<const char*>(sql));
            return 0;
        },
        &statements);
    sqlite3* handle = db.handle();
    // init takes over the open connection, so the trace set above sees every statement it runs.
    auto store = Store::init(std::move(db));
    ASSERT_TRUE(store) << store.error();
    EXPECT_EQ(statements, (Rows{"PRAGMA journal_mode = WAL", "PRAGMA synchronous = NORMAL",
                                "PRAGMA busy_timeout = 5000", "PRAGMA user_version"}));
    EXPECT_EQ(sqlite3_total_changes(handle), 0);
}

TEST_F(StoreSchema, VersionOneWithoutProjectsRenamesAndLeavesEnvironmentsAlone) {
    // Version 1 without collections: environments stay exactly as stored, with keys unsorted,
    // project_id NULL and dirty 0.
    prepare_file(std::string(version_1) +
                 "INSERT INTO environments (id, doc, dirty) VALUES ('" + E1 + "', '{\"name\":\"Dev\",\"b\":1,\"a\":2}', 0);"
                 "INSERT INTO local_values VALUES ('collection', 'c1', 'k', 'v'), ('environment', '" + E1 +
                 "', 'k', 'v'), ('globals', '', 'g', 'v');");
    auto store = open();
    ASSERT_TRUE(store) << store.error();
    const Database& db = store->database();
    EXPECT_EQ(table_names(db), "environments,globals,local_values,projects");
    EXPECT_EQ(rows(db, "SELECT id, doc, project_id, dirty FROM environments"),
              (Rows{E1 + "|{\"name\":\"Dev\",\"b\":1,\"a\":2}|NULL|0"}));
    // Values of scope 'collection' become 'project'; environment and globals values are untouched.
    EXPECT_EQ(rows(db, "SELECT scope, owner_id, key FROM local_values ORDER BY scope"),
              (Rows{"environment|" + E1 + "|k", "globals||g", "project|c1|k"}));
}

TEST_F(StoreSchema, VersionOneWithOneProjectGivesItEveryEnvironmentWithoutCopies) {
    // With exactly one project every environment moves to it and none is copied.
    prepare_file(std::string(version_1) +
                 "INSERT INTO collections (id, doc, dirty) VALUES ('" + P1 + "', '{\"id\":\"" + P1 +
                 "\",\"name\":\"P\"}', 0);"
                 // Keys out of order, nested ones too, a stale projectId and no id at all.
                 "INSERT INTO environments (id, doc, dirty) VALUES "
                 "('" + E1 + "', '{\"name\":\"Dev\",\"variables\":[{\"value\":\"x\",\"key\":\"h\"}],\"projectId\":null}', 0),"
                 "('" + E2 + "', '{\"verifyTls\":false,\"id\":\"" + E2 + "\",\"name\":\"Prod\"}', 0);");
    auto store = open();
    ASSERT_TRUE(store) << store.error();
    // Each doc is rewritten: id set from the row, projectId set to P1, keys sorted at every level.
    // dirty becomes 1 because the document changed.
    EXPECT_EQ(rows(store->database(), "SELECT id, doc, project_id, dirty FROM environments ORDER BY id"),
              (Rows{E1 + "|{\"id\":\"" + E1 + "\",\"name\":\"Dev\",\"projectId\":\"" + P1 +
                        "\",\"variables\":[{\"key\":\"h\",\"value\":\"x\"}]}|" + P1 + "|1",
                    E2 + "|{\"id\":\"" + E2 + "\",\"name\":\"Prod\",\"projectId\":\"" + P1 +
                        "\",\"verifyTls\":false}|" + P1 + "|1"}));
    // The project row itself is not touched.
    EXPECT_EQ(one(store->database(), "SELECT dirty FROM projects"), "0");
}

TEST_F(StoreSchema, VersionOneWithSeveralProjectsCopiesEachEnvironmentWithItsCurrentValues) {
    // P3 is inserted first: ownership follows id order, not row order. E1 is shared.
    prepare_file(std::string(version_1) +
                 "INSERT INTO collections (id, doc) VALUES ('" + P3 + "', '{}'), ('" + P1 + "', '{}'), ('" + P2 +
                 "', '{}');"
                 "INSERT INTO environments (id, doc, workspace_id, server_version, dirty) VALUES "
                 "('" + E1 + "', '{\"id\":\"" + E1 + "\",\"name\":\"Dev\"}', 'W', 7, 0),"
                 "('" + E2 + "', '{\"id\":\"" + E2 + "\",\"name\":\"Prod\"}', NULL, NULL, 0);"
                 "INSERT INTO local_values VALUES "
                 "('environment', '" + E1 + "', 'a', '1'), ('environment', '" + E1 + "', 'b', '2'),"
                 "('environment', '" + E2 + "', 'z', '26'), ('collection', '" + P2 + "', 'p', 'v');");
    auto store = open();
    ASSERT_TRUE(store) << store.error();
    const Database& db = store->database();

    // Builds the expected document with keys in sorted order: id, name, projectId.
    auto owned = [](const std::string& id, const std::string& name, const std::string& project) {
        return "{\"id\":\"" + id + "\",\"name\":\"" + name + "\",\"projectId\":\"" + project + "\"}";
    };
    // The originals stay with P1; the shared one keeps its workspace and version.
    EXPECT_EQ(rows(db, "SELECT id, doc, project_id, workspace_id, server_version, dirty FROM environments "
                       "WHERE id IN ('" + E1 + "', '" + E2 + "') ORDER BY id"),
              (Rows{E1 + "|" + owned(E1, "Dev", P1) + "|" + P1 + "|W|7|1",
                    E2 + "|" + owned(E2, "Prod", P1) + "|" + P1 + "|NULL|NULL|1"}));

    // Copies are ordered by project and then name, so they line up with the expected list.
    auto copies = rows(db, "SELECT id, json_extract(doc, '$.name'), project_id, workspace_id, server_version, dirty "
                           "FROM environments WHERE id NOT IN ('" + E1 + "', '" + E2 + "') ORDER BY project_id, "
                           "json_extract(doc, '$.name')");
    // Each environment gets one copy for each project after the first in id order: 2 environments
    // times 2 projects gives 4.
    ASSERT_EQ(copies.size(), 4u);
    std::set<std::string> copy_ids;
    const std::pair<std::string, std::string> expected[] = {{"Dev", P2}, {"Prod", P2}, {"Dev", P3}, {"Prod", P3}};
    for (std::size_t i = 0; i < 4; ++i) {
        // The id is the first column, before the first '|'.
        std::string id = copies[i].substr(0, copies[i].find('|'));
        auto parsed = model::parse_uuid(id);
        ASSERT_TRUE(parsed) << id;
        // Parsing and printing back the same text shows the id is in canonical form.
        EXPECT_EQ(parsed->to_string(), id);
        // In the canonical 8-4-4-4-12 layout, index 14 holds the UUID's version digit.
        EXPECT_EQ(id[14], '7') << "a version 7 UUID: " << id;
        copy_ids.insert(id);
        const auto& [name, project] = expected[i];
        // A copy starts unshared: no workspace or server version, and dirty.
        EXPECT_EQ(copies[i], id + "|" + name + "|" + project + "|NULL|NULL|1");
        EXPECT_EQ(one(db, "SELECT doc FROM environments WHERE id = '" + id + "'"), owned(id, name, project));
        // group_concat over the key-ordered subquery lists a copy's values as key=value in key
        // order.
        const std::string values = one(db, "SELECT group_concat(key || '=' || value, ',') FROM "
                                           "(SELECT key, value FROM local_values WHERE scope = 'environment' AND "
                                           "owner_id = '" + id + "' ORDER BY key)");
        // Each copy carries the values its original had at migration time.
        EXPECT_EQ(values, name == "Dev" ? "a=1,b=2" : "z=26") << name;
    }
    // All four copies got distinct ids.
    EXPECT_EQ(copy_ids.size(), 4u);
    // The originals keep their own values; project values were renamed, nothing else.
    EXPECT_EQ(one(db, "SELECT count(*) FROM local_values WHERE owner_id IN ('" + E1 + "', '" + E2 + "')"), "3");
    EXPECT_EQ(rows(db, "SELECT scope, owner_id FROM local_values WHERE scope <> 'environment'"),
              (Rows{"project|" + P2}));
}

TEST_F(StoreSchema, VersionTwoRunsOnlyTheLastStep) {
    // Rows that step 2 would have rewritten stay as they are.
    prepare_file(std::string(version_2) + "INSERT INTO projects (id, doc) VALUES ('" + P1 + "', '{}'), ('" + P2 +
                 "', '{}');"
                 "INSERT INTO environments (id, doc, dirty) VALUES ('" + E1 + "', '[]', 0);");
    // The '[]' doc would fail the rewrite, so a successful open shows the step that rewrites
    // documents did not run.
    auto store = open();
    ASSERT_TRUE(store) << store.error();
    const Database& db = store->database();
    EXPECT_EQ(one(db, "PRAGMA user_version"), "3");
    EXPECT_EQ(rows(db, "SELECT id, doc, project_id, dirty FROM environments"), (Rows{E1 + "|[]|NULL|0"}));
    EXPECT_EQ(rows(db, "SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY name"),
              (Rows{"environments_project_id", "environments_workspace_id", "projects_workspace_id"}));
}

TEST_F(StoreSchema, NewerSchemaIsRefusedAndLeftUnchanged) {
    // Version 4 is one above the supported 3, and the extra table shows nothing is touched.
    prepare_file("CREATE TABLE future (x); PRAGMA user_version = 4;");
    auto store = open();
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().kind, StoreErrorKind::TooNew);
    EXPECT_EQ(store.error().message, "the database was created by a newer Quorvane (schema 4, this version supports 3)");
    // The debug form names both the found and the supported version.
    EXPECT_EQ(debug_string(store.error()), "TooNew { found: 4, supported: 3 }");
    auto db = raw_open(file());
    // The refused file keeps its version and its tables.
    EXPECT_EQ(one(db, "PRAGMA user_version"), "4");
    EXPECT_EQ(table_names(db), "future");
}

TEST_F(StoreSchema, BrokenEnvironmentRollsBackTheWholeDataStep) {
    struct Case {
        std::string doc;
        std::string want;
    };
    // A cut-off document fails while parsing; each valid non-object value fails the object check,
    // which names the environment.
    const Case cases[] = {
        {"{\"name\":", "a stored document is not valid: EOF while parsing a value at line 1 column 8"},
        {"[1,2]", "a stored document is not valid: environment " + E2 + " is not a JSON object"},
        {"\"text\"", "a stored document is not valid: environment " + E2 + " is not a JSON object"},
        {"null", "a stored document is not valid: environment " + E2 + " is not a JSON object"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(file());
        // E1 sorts first and is fine: its rewrite must be undone too.
        prepare_file(std::string(version_1) + "INSERT INTO collections (id, doc) VALUES ('" + P1 + "', '{}'), ('" +
                     P2 + "', '{}');"
                     "INSERT INTO environments (id, doc, dirty) VALUES ('" + E1 + "', '{}', 0), ('" + E2 + "', '" +
                     c.doc + "', 0);"
                     "INSERT INTO local_values VALUES ('collection', '" + P1 + "', 'k', 'v'), ('environment', '" +
                     E1 + "', 'k', 'v');");
        // Ids sort E1 before E2, so E1 has already been rewritten when E2 fails.
        auto store = open();
        ASSERT_FALSE(store) << c.doc;
        EXPECT_EQ(store.error().kind, StoreErrorKind::Document) << c.doc;
        EXPECT_EQ(store.error().message, c.want);

        auto db = raw_open(file());
        // Version 1 and the collections table are back, so the rename done in the same step was
        // rolled back as well.
        EXPECT_EQ(one(db, "PRAGMA user_version"), "1");
        EXPECT_EQ(table_names(db), "collections,environments,globals,local_values");
        // E1's rewrite was undone: its doc and dirty flag are as stored.
        EXPECT_EQ(rows(db, "SELECT id, doc, dirty FROM environments ORDER BY id"),
                  (Rows{E1 + "|{}|0", E2 + "|" + c.doc + "|0"}));
        EXPECT_EQ(rows(db, "SELECT scope, owner_id FROM local_values ORDER BY scope"),
                  (Rows{"collection|" + P1, "environment|" + E1}));
    }
}

TEST_F(StoreSchema, FailedStepKeepsTheStepsBeforeItAndResumesThereNextTime) {
    // An index of step 3's name already exists, so step 3 fails after step 2 committed.
    prepare_file(std::string(version_1) + "CREATE INDEX projects_workspace_id ON collections (id);");
    auto store = open();
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().kind, StoreErrorKind::Sqlite);
    EXPECT_EQ(store.error().message, "database error: index projects_workspace_id already exists");
    {
        auto db = raw_open(file());
        // Step 2 committed on its own before step 3 failed.
        EXPECT_EQ(one(db, "PRAGMA user_version"), "2");
        EXPECT_EQ(table_names(db), "environments,globals,local_values,projects");
        // Step 3's first index went back with its step.
        EXPECT_EQ(one(db, "SELECT count(*) FROM sqlite_master WHERE name = 'environments_workspace_id'"), "0");
        // With the blocking index gone, the next open runs only step 3.
        exec(db, "DROP INDEX projects_workspace_id");
    }
    auto again = open();
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(one(again->database(), "PRAGMA user_version"), "3");
}

TEST_F(StoreSchema, VersionResetToZeroOverExistingTablesFailsWithoutChangingIt) {
    // A version of 0 over existing tables makes the store start from the first step, whose CREATE
    // TABLE collides; the version stays 0.
    prepare_file(std::string(version_1) + "PRAGMA user_version = 0;");
    auto store = open();
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().message, "database error: table collections already exists");
    EXPECT_EQ(one(raw_open(file()), "PRAGMA user_version"), "0");
}

TEST_F(StoreSchema, FileThatCannotBeOpenedIsADatabaseError) {
    {
        // 4096 bytes of 'x' lack a database header, so SQLite refuses the file.
        std::ofstream garbage(dir_.path() / "garbage.db");
        garbage << std::string(4096, 'x');
    }
    struct Case {
        std::filesystem::path path;
        std::string want;
    };
    // A path under a directory that does not exist cannot be opened; the store does not create the
    // missing directory.
    const Case cases[] = {
        {dir_.path() / "missing" / "quorvane.db", "database error: unable to open database file"},
        {dir_.path() / "garbage.db", "database error: file is not a database"},
    };
    for (const auto& c : cases) {
        auto store = Store::open(c.path);
        ASSERT_FALSE(store) << c.path;
        EXPECT_EQ(store.error().kind, StoreErrorKind::Sqlite);
        EXPECT_EQ(store.error().message, c.want);
    }
}

TEST(StoreOwnedBy, SetsIdAndProjectAndSortsEveryObject) {
    // Input with nested objects inside an array and a repeated id key; the output replaces id,
    // adds projectId, and sorts keys at every depth while keeping numbers and null as they were.
    auto document = json::parse(R"({"z":{"b":1,"a":[{"y":null,"x":2.5}]},"id":"old","id":"older","name":"N"})");
    ASSERT_TRUE(document);
    // The second argument names the environment in error messages; the third is the new id and the
    // fourth the project id.
    auto owned = owned_by(*document, "e", "new", "p");
    ASSERT_TRUE(owned) << owned.error();
    EXPECT_EQ(*owned, R"({"id":"new","name":"N","projectId":"p","z":{"a":[{"x":2.5,"y":null}],"b":1}})");
}

TEST(StoreOwnedBy, RefusesEverythingButAnObject) {
    // Each non-object JSON kind, null included, is refused with the same message.
    for (const char* text : {"[]", "\"s\"", "1", "true", "null"}) {
        auto document = json::parse(text);
        ASSERT_TRUE(document);
        auto owned = owned_by(*document, "env-1", "new", "p");
        ASSERT_FALSE(owned) << text;
        EXPECT_EQ(owned.error().message, "a stored document is not valid: environment env-1 is not a JSON object");
    }
}

}  // namespace
}  // namespace quorvane::store::testing
