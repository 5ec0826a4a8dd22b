// Current values laid over variables, and written back after a send or a run.
#include "run_inputs/run_inputs.h"

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "../store/store_fixture.h"

namespace quorvane::run_inputs {
namespace {

using model::Variable;
using store::LocalScope;
using store::LocalValues;
using store::testing::exec;
using store::testing::rows;
using Lines = std::vector<std::string>;

// One variable per line: "name=value", then "#id", "off" and "secret" when they apply.
Lines show(const std::vector<Variable>& variables) {
    // For example, a disabled secret variable "a" with id "id-a" and value "1" is shown as "a=1
    // #id-a off secret".
    Lines out;
    for (const auto& v : variables) {
        std::string line = v.key + "=" + v.value;
        if (v.id) line += " #" + *v.id;
        if (!v.enabled) line += " off";
        if (v.secret) line += " secret";
        out.push_back(std::move(line));
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Laying stored values over a list

TEST(RunInputsApply, StoredValuesReplaceValuesAndUnmatchedOnesBecomeVariables) {
    struct Case {
        std::string name;
        std::vector<Variable> variables;
        LocalValues stored;
        Lines want;
    };
    // When both an id row and a name row exist, the id row's value is used. A name row is used
    // when no id row matches. Stored keys that match no variable are appended as new variables
    // sorted by key, and a stale id text among them becomes a variable named by that text.
    const Case cases[] = {
        {"nothing stored",
         {{.id = "id-a", .key = "a", .value = "1", .secret = true}, {.key = "b", .value = "2", .enabled = false}},
         {},
         {"a=1 #id-a secret", "b=2 off"}},
        {"id text wins over name",
         {{.id = "id-a", .key = "a", .value = "doc"}},
         {{"id-a", "by id"}, {"a", "by name"}},
         {"a=by id #id-a"}},
        {"without id the name is used", {{.key = "a", .value = "doc"}}, {{"a", "by name"}}, {"a=by name"}},
        {"with an id but only a name row", {{.id = "id-a", .key = "a", .value = "doc"}}, {{"a", "v"}}, {"a=v #id-a"}},
        {"a disabled variable takes its value and adds nothing",
         {{.key = "a", .value = "doc", .enabled = false}, {.id = "id-b", .key = "b", .value = "doc", .enabled = false}},
         {{"a", "v"}, {"id-b", "w"}},
         {"a=v off", "b=w #id-b off"}},
        {"every variable keeps its place and flags",
         {{.key = "s", .value = "doc", .secret = true}, {.key = "t", .value = "doc"}},
         {{"s", "v"}},
         {"s=v secret", "t=doc"}},
        {"unmatched entries are appended in key order, a stale id text among them",
         {{.id = "id-a", .key = "a", .value = "1"}},
         {{"z", "26"}, {"b", "2"}, {"id-gone", "s"}, {"a", "by name"}},
         {"a=by name #id-a", "b=2", "id-gone=s", "z=26"}},
        {"extras after an empty list", {}, {{"x", ""}}, {"x="}},
    };
    // The case name is streamed with each failure so the failing case can be told apart.
    for (const auto& c : cases) EXPECT_EQ(show(apply_overrides(c.variables, c.stored)), c.want) << c.name;
}

// An appended variable has no id, is enabled and is not secret, whatever the stored key looks
// like.
TEST(RunInputsApply, AppendedVariablesHaveNoIdAndAreEnabledAndNotSecret) {
    auto applied = apply_overrides({}, {{"k", "v"}});
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0], (Variable{.id = std::nullopt, .key = "k", .value = "v", .enabled = true, .secret = false}));
}

// ---------------------------------------------------------------------------------------------
// Storage keys and changes

TEST(RunInputsStorageKey, ComesFromTheLastEnabledVariableOfThatName) {
    // Per name, the key comes from the last enabled variable of that name: its id if it has one,
    // otherwise the name. For "d", the last enabled "d" has no id, so the key is "d". For "x",
    // id-x2 is disabled, so id-x1 is used.
    const std::vector<Variable> variables{
        {.id = "id-a1", .key = "a"}, {.id = "id-a2", .key = "a"}, {.key = "b"},
        {.id = "id-c", .key = "c", .enabled = false}, {.id = "id-d", .key = "d"}, {.key = "d"},
        {.id = "id-x1", .key = "x"}, {.id = "id-x2", .key = "x", .enabled = false},
    };
    struct Case {
        std::string_view name;
        std::string_view want;
    };
    constexpr Case cases[] = {
        {"a", "id-a2"},  // the later of two enabled ones
        {"b", "b"},      // no id
        {"c", "c"},      // a disabled variable's id is never used
        {"d", "d"},      // the last one has no id; the earlier id does not count
        {"x", "id-x1"},  // a later disabled one is skipped
        {"new", "new"},  // nobody bears the name
        {"A", "A"},      // names are compared exactly
    };
    for (auto [name, want] : cases) EXPECT_EQ(storage_key(variables, name), want) << name;
}

// Both enabled "a" entries count and the later one wins with "2". The disabled "3" is ignored, and
// "b" is left out entirely because its only variable is disabled.
TEST(RunInputsChanges, EnabledValuesLetTheLaterOfTwoNamesWin) {
    const std::vector<Variable> variables{{.key = "a", .value = "1"},
                                          {.key = "a", .value = "2"},
                                          {.key = "a", .value = "3", .enabled = false},
                                          {.key = "b", .value = "x", .enabled = false}};
    EXPECT_EQ(enabled_values(variables), (VariableMap{{"a", "2"}}));
}

// A name in the base but not in the final values is deleted. A name that is new or changed is
// upserted. An equal value, including an empty one, gives nothing. Deletes come in byte order: "B"
// (0x42) < "a" (0x61) < "b" < "é" (0xC3 …).
TEST(RunInputsChanges, UpsertNewAndChangedValuesAndDeleteMissingNames) {
    struct Case {
        std::string name;
        VariableMap base;
        VariableMap final_values;
        OverrideChanges want;
    };
    const Case cases[] = {
        {"nothing at all", {}, {}, {}},
        {"equal values", {{"a", "1"}, {"b", ""}}, {{"a", "1"}, {"b", ""}}, {}},
        {"changed, new and gone", {{"a", "1"}, {"b", "2"}}, {{"a", "9"}, {"c", "3"}},
         {.deletes = {"b"}, .upserts = {{"a", "9"}, {"c", "3"}}}},
        {"an empty value is a value", {}, {{"a", ""}}, {.upserts = {{"a", ""}}}},
        {"deletes in byte order", {{"b", "1"}, {"a", "1"}, {"B", "1"}, {"\xC3\xA9", "1"}}, {},
         {.deletes = {"B", "a", "b", "\xC3\xA9"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(override_changes(c.base, c.final_values), c.want) << c.name;
}

// ---------------------------------------------------------------------------------------------
// Against a store

const std::string project_id = "0190f3c4-1111-7000-8000-000000000001";
// Fixed ids let the expected SQL text be spelled out. They share the first four characters "0190",
// which is all `all_values` keeps of an owner.
const std::string environment_id = "0190f3c4-2222-7000-8000-000000000002";
const std::string other_environment_id = "0190f3c4-2222-7000-8000-000000000003";
const std::string host_id = "0190f3c4-3333-7000-8000-000000000004";
const std::string user_id = "0190f3c4-3333-7000-8000-000000000005";

// Dereferences the parse result directly, so these helpers only take ids known to parse.
model::Uuid uuid(const std::string& text) { return *model::parse_uuid(text); }

// The statements a connection runs, parameters filled in, in order.
class StatementLog {
public:
    // Registers a statement trace on the store's connection with this object as its context. The
    // destructor passes a mask of 0 to unregister it, and copying is deleted because the callback
    // holds this object's address.
    explicit StatementLog(const store::Database& db) : db_(db.handle()) {
        sqlite3_trace_v2(db_, SQLITE_TRACE_STMT, &StatementLog::record, this);
    }
    ~StatementLog() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }
    StatementLog(const StatementLog&) = delete;
    StatementLog& operator=(const StatementLog&) = delete;

    const Lines& expanded() const { return expanded_; }
    const Lines& texts() const { return texts_; }

private:
    // `sqlite3_sql` gives the prepared text with its placeholders. `sqlite3_expanded_sql` gives
    // the text with bound values filled in, and it can return null, which is recorded as "?". The
    // expanded copy is freed with `sqlite3_free` after it is copied into the log.
    static int record(unsigned, void* self, void* statement, void*) {
        auto* log = static_cast<StatementLog*>(self);
        auto* stmt = static_cast<sqlite3_stmt*>(statement);
        log->texts_.emplace_back(sqlite3_sql(stmt));
        char* expanded = sqlite3_expanded_sql(stmt);
        log->expanded_.emplace_back(expanded ? expanded : "?");
        sqlite3_free(expanded);
        return 0;
    }

    sqlite3* db_;
    Lines expanded_;
    Lines texts_;
};

// Builds the expanded upsert exactly as the store's statement reads. The newline and indentation
// must match, since logs are compared whole. Text values appear single-quoted as expansion renders
// them.
std::string upsert(std::string_view scope, std::string_view owner, std::string_view key, std::string_view value) {
    return fmt::format("INSERT INTO local_values (scope, owner_id, key, value) VALUES ('{}', '{}', '{}', '{}')\n"
                       "             ON CONFLICT(scope, owner_id, key) DO UPDATE SET value = excluded.value",
                       scope, owner, key, value);
}

// Builds the expanded delete for one scope, owner and key, for exact comparison with the log.
std::string remove(std::string_view scope, std::string_view owner, std::string_view key) {
    return fmt::format("DELETE FROM local_values WHERE scope = '{}' AND owner_id = '{}' AND key = '{}'", scope,
                       owner, key);
}

// Writes a project, one of its environments and the globals as documents, plus current values by
// scope and owner, and reads them back through `load_run_inputs`.
class RunInputsStore : public store::testing::StoreTest {
protected:
    // A project with a request tree, an environment of it and the globals, as documents.
    void save_documents(std::vector<Variable> project_variables, std::vector<Variable> environment_variables,
                        std::vector<Variable> globals) {
        // The project also gets a name and scripts, so later equality checks cover fields besides
        // the variables.
        project_.id = project_id;
        project_.name = "Shop";
        project_.variables = std::move(project_variables);
        project_.scripts = {.pre_request = "qrv.variables.set('x', 1)", .test = ""};
        ASSERT_TRUE(store().save_project(project_));

        environment_ = {.id = environment_id, .name = "Staging", .project_id = project_id,
                        .variables = std::move(environment_variables), .verify_tls = false};
        ASSERT_TRUE(store().save_environment(environment_));
        ASSERT_TRUE(store().save_globals(globals));
    }

    // Replaces the whole set of current values for one scope and owner through the store.
    void put(LocalScope scope, const std::string& owner, const LocalValues& values) {
        ASSERT_TRUE(store().replace_local_values(scope, owner, values));
    }

    // On a failed load this records a test failure and returns an empty RunInputs, so the test
    // goes on and fails in its later checks.
    RunInputs load(bool with_environment = true) {
        auto loaded = load_run_inputs(store(), uuid(project_id),
                                      with_environment ? std::optional(uuid(environment_id)) : std::nullopt);
        if (!loaded) {
            ADD_FAILURE() << loaded.error().message;
            return {};
        }
        return std::move(*loaded);
    }

    // Each row becomes "scope owner key=value", with the owner cut to four characters. The empty
    // globals owner leaves two spaces.
    Lines all_values() {
        return rows(db(), "SELECT scope || ' ' || substr(owner_id, 1, 4) || ' ' || key || '=' || value "
                          "FROM local_values ORDER BY scope, owner_id, key");
    }

    model::Project project_;
    model::Environment environment_;
};

// Each scope takes only the rows of its own owner. The other environment's rows and rows with the
// right key under the wrong owner are left out, and "extra" is appended after the document's
// variables.
TEST_F(RunInputsStore, LoadLaysEachScopesOwnValuesOverItsVariables) {
    save_documents({{.id = host_id, .key = "host", .value = "doc-host"}, {.key = "token", .value = "doc-token"}},
                   {{.id = user_id, .key = "user", .value = "doc-user", .secret = true}},
                   {{.key = "g", .value = "doc-g"}});
    put(LocalScope::Project, project_id, {{host_id, "cur-host"}, {"token", "cur-token"}, {"extra", "x"}});
    put(LocalScope::Environment, environment_id, {{user_id, "cur-user"}});
    put(LocalScope::Environment, other_environment_id, {{user_id, "not ours"}, {"stray", "no"}});
    put(LocalScope::Globals, "", {{"g", "cur-g"}});
    // Same keys under other scopes and owners must not leak in.
    put(LocalScope::Globals, project_id, {{"g", "wrong owner"}});
    put(LocalScope::Project, "", {{"token", "wrong owner"}});

    auto inputs = load();
    EXPECT_EQ(show(inputs.project.variables),
              (Lines{"host=cur-host #" + host_id, "token=cur-token", "extra=x"}));
    ASSERT_TRUE(inputs.environment);
    EXPECT_EQ(show(inputs.environment->variables), (Lines{"user=cur-user #" + user_id + " secret"}));
    EXPECT_EQ(show(inputs.globals), (Lines{"g=cur-g"}));

    // Everything but the variables is the stored document.
    auto project = inputs.project;
    project.variables = project_.variables;
    EXPECT_EQ(project, project_);
    auto environment = *inputs.environment;
    environment.variables = environment_.variables;
    EXPECT_EQ(environment, environment_);
}

// Without an environment, its stored values are not read. The project has no values, so it equals
// its document, including the disabled variable, and the empty globals list stays empty.
TEST_F(RunInputsStore, LoadWithoutValuesOrEnvironmentGivesTheDocumentsAsStored) {
    save_documents({{.id = host_id, .key = "host", .value = "h"}, {.key = "off", .value = "o", .enabled = false}},
                   {{.key = "user", .value = "u"}}, {});
    put(LocalScope::Environment, environment_id, {{"user", "cur-user"}});

    auto inputs = load(/*with_environment=*/false);
    EXPECT_EQ(inputs.project, project_);
    EXPECT_FALSE(inputs.environment);
    EXPECT_TRUE(inputs.globals.empty());
}

// Deleting the globals row leaves only current values, which become variables sorted by key: "b",
// "a" gives "a", "b".
TEST_F(RunInputsStore, GlobalsWithoutADocumentAreTheirValuesAlone) {
    save_documents({}, {}, {});
    exec(db(), "DELETE FROM globals");
    put(LocalScope::Globals, "", {{"b", "2"}, {"a", "1"}});
    EXPECT_EQ(show(load().globals), (Lines{"a=1", "b=2"}));
}

// When both the project and the environment are missing, the project error comes back. The
// remaining cases break the store with SQL and expect a Store error whose message begins as given.
TEST_F(RunInputsStore, LoadFailsForMissingDocumentsAndFailedReads) {
    struct Case {
        std::string name;
        std::string sql;  // breaks the store before loading
        std::string project;
        std::optional<std::string> environment;
        RunInputErrorKind kind;
        std::string message;  // the whole text when not found, its start for a store error
    };
    const std::string missing = "0190f3c4-9999-7000-8000-000000000009";
    const Case cases[] = {
        {"no such project", "", missing, environment_id, RunInputErrorKind::NotFound,
         "project " + missing + " not found"},
        {"no such environment", "", project_id, missing, RunInputErrorKind::NotFound,
         "environment " + missing + " not found"},
        {"the project is asked for first", "", missing, missing, RunInputErrorKind::NotFound,
         "project " + missing + " not found"},
        {"a project that is no document", "UPDATE projects SET doc = 'nope'", project_id, std::nullopt,
         RunInputErrorKind::Store, "a stored document is not valid: "},
        {"an environment that is no document", "UPDATE environments SET doc = '[]'", project_id, environment_id,
         RunInputErrorKind::Store, "a stored document is not valid: "},
        {"globals that are no list", "UPDATE globals SET doc = '{}'", project_id, std::nullopt,
         RunInputErrorKind::Store, "a stored document is not valid: "},
        {"no table of current values", "DROP TABLE local_values", project_id, environment_id,
         RunInputErrorKind::Store, "database error: no such table: local_values"},
    };
    save_documents({}, {}, {});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each break is made inside a savepoint and rolled back before the next case, the dropped
        // table included, so every case starts from the saved documents.
        exec(db(), "SAVEPOINT broken");
        if (!c.sql.empty()) exec(db(), c.sql);
        auto loaded = load_run_inputs(store(), uuid(c.project),
                                      c.environment ? std::optional(uuid(*c.environment)) : std::nullopt);
        exec(db(), "ROLLBACK TO broken; RELEASE broken");

        ASSERT_FALSE(loaded);
        const auto& error = loaded.error();
        EXPECT_EQ(error.kind, c.kind);
        if (c.kind == RunInputErrorKind::NotFound) {
            EXPECT_EQ(error.message, c.message);
            // A notFound error's message is built from its item kind and id and carries no store
            // error.
            EXPECT_EQ(error.message, error.item_kind + " " + error.id + " not found");
            EXPECT_FALSE(error.store);
        } else {
            // A store error keeps the underlying store error, and its message is that error's
            // message.
            ASSERT_TRUE(error.store);
            EXPECT_EQ(error.message, error.store->message);
            EXPECT_TRUE(error.message.starts_with(c.message)) << error.message;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Write-back

TEST_F(RunInputsStore, RunThatChangesNothingWritesNothing) {
    save_documents({{.id = host_id, .key = "host", .value = "h"}, {.key = "off", .value = "o", .enabled = false}},
                   {{.key = "user", .value = "u"}}, {{.key = "g", .value = "1"}});
    put(LocalScope::Project, project_id, {{"extra", "x"}});
    auto inputs = load();
    const auto before = all_values();

    StatementLog log(db());
    ASSERT_TRUE(write_back(store(), inputs, enabled_values(inputs.environment->variables),
                           enabled_values(inputs.project.variables), enabled_values(inputs.globals)));
    EXPECT_EQ(log.expanded(), (Lines{"BEGIN DEFERRED", "COMMIT"}));
    EXPECT_EQ(all_values(), before);
}

// The log shows project, then environment, then globals, and within each scope upserts before
// deletes. "fresh" comes before the row keyed by user_id, so upserts follow name order, not key
// order. Variables with ids are keyed by id, and unchanged "same" writes nothing.
TEST_F(RunInputsStore, WritesScopeByScopeUpsertsBeforeDeletesInOneTransaction) {
    save_documents({{.id = host_id, .key = "host", .value = "h"}, {.key = "same", .value = "s"},
                    {.key = "gone", .value = "g"}},
                   {{.id = user_id, .key = "user", .value = "u"}},
                   {{.key = "g", .value = "1"}, {.key = "h", .value = "2"}});
    auto inputs = load();

    StatementLog log(db());
    ASSERT_TRUE(write_back(store(), inputs,
                           /*environment=*/{{"user", "ann"}, {"fresh", "f"}},
                           /*project=*/{{"host", "example.com"}, {"same", "s"}, {"new", "n"}},
                           /*globals=*/{{"g", "9"}}));
    EXPECT_EQ(log.expanded(), (Lines{
                                  "BEGIN DEFERRED",
                                  upsert("project", project_id, host_id, "example.com"),
                                  upsert("project", project_id, "new", "n"),
                                  remove("project", project_id, "gone"),
                                  upsert("environment", environment_id, "fresh", "f"),
                                  upsert("environment", environment_id, user_id, "ann"),
                                  upsert("globals", "", "g", "9"),
                                  remove("globals", "", "h"),
                                  "COMMIT",
                              }));
    // The values are bound, never spliced into the text.
    for (const auto& text : log.texts()) EXPECT_EQ(text.find("example.com"), std::string::npos) << text;

    // "gone" is still listed with its document value "g" because the delete removed only its
    // current value. "new" and "fresh" come back as appended variables.
    auto again = load();
    EXPECT_EQ(show(again.project.variables),
              (Lines{"host=example.com #" + host_id, "same=s", "gone=g", "new=n"}));
    EXPECT_EQ(show(again.environment->variables), (Lines{"user=ann #" + user_id, "fresh=f"}));
    EXPECT_EQ(show(again.globals), (Lines{"g=9", "h=2"}));
}

// Only "port" is passed to write-back. Host's stored row is deleted, so it falls back to the
// document's "doc-host". "extra" has no document variable, so it disappears.
TEST_F(RunInputsStore, UnsetVariablesFallBackToTheDocumentOrDisappear) {
    save_documents({{.id = host_id, .key = "host", .value = "doc-host"}, {.key = "port", .value = "80"}}, {}, {});
    put(LocalScope::Project, project_id, {{host_id, "cur-host"}, {"port", "8080"}, {"extra", "x"}});
    auto inputs = load();
    ASSERT_EQ(show(inputs.project.variables), (Lines{"host=cur-host #" + host_id, "port=8080", "extra=x"}));

    ASSERT_TRUE(write_back(store(), inputs, {}, /*project=*/{{"port", "8080"}}, {}));
    EXPECT_EQ(all_values(), (Lines{"project 0190 port=8080"}));
    EXPECT_EQ(show(load().project.variables), (Lines{"host=doc-host #" + host_id, "port=8080"}));
}

// The value is stored under host_id, not the name "host". After the variable is renamed to
// "server", the value still applies to it.
TEST_F(RunInputsStore, AChangedValueReplacesItsRowAndFollowsARename) {
    save_documents({{.id = host_id, .key = "host", .value = "doc"}}, {}, {});
    put(LocalScope::Project, project_id, {{host_id, "old"}});
    ASSERT_TRUE(write_back(store(), load(), {}, {{"host", "new"}}, {}));
    EXPECT_EQ(all_values(), (Lines{"project 0190 " + host_id + "=new"}));

    project_.variables[0].key = "server";
    ASSERT_TRUE(store().save_project(project_));
    EXPECT_EQ(show(load().project.variables), (Lines{"server=new #" + host_id}));
}

// Both variables are named "a", so the storage key is the later one's id. Each case writes against
// the same loaded inputs, whose base value is "2": equal means nothing, "3" means an upsert and an
// empty map means a delete.
TEST_F(RunInputsStore, TwoEnabledVariablesOfOneNameUseTheLaterOne) {
    const std::string first = "0190f3c4-3333-7000-8000-00000000000a";
    const std::string second = "0190f3c4-3333-7000-8000-00000000000b";
    save_documents({{.id = first, .key = "a", .value = "1"}, {.id = second, .key = "a", .value = "2"}}, {}, {});

    struct Case {
        VariableMap project;
        Lines want;
    };
    const Case cases[] = {
        {{{"a", "2"}}, {}},  // equal to the later variable's value: no change
        {{{"a", "3"}}, {upsert("project", project_id, second, "3")}},
        {{}, {remove("project", project_id, second)}},
    };
    auto inputs = load();
    for (const auto& c : cases) {
        StatementLog log(db());
        ASSERT_TRUE(write_back(store(), inputs, {}, c.project, {}));
        Lines want{"BEGIN DEFERRED"};
        want.insert(want.end(), c.want.begin(), c.want.end());
        want.push_back("COMMIT");
        EXPECT_EQ(log.expanded(), want);
    }
}

// Without an environment loaded, the environment values passed are ignored. The other scopes are
// empty on both sides, so no row is written.
TEST_F(RunInputsStore, WithoutAnEnvironmentItsValuesAreNotWritten) {
    save_documents({}, {{.key = "user", .value = "u"}}, {});
    auto inputs = load(/*with_environment=*/false);
    ASSERT_TRUE(write_back(store(), inputs, /*environment=*/{{"user", "ann"}, {"new", "n"}}, {}, {}));
    EXPECT_TRUE(all_values().empty());
}

// The triggers fail at different points: the first project insert, an update of the existing host
// row, the delete of "gone" and the globals after the other scopes. In every case the error passes
// on SQLite's message, no transaction is left open, and every row is as before.
TEST_F(RunInputsStore, AFailedWriteBackLeavesEveryStoredValueAsItWas) {
    struct Case {
        std::string name;
        std::string trigger;
    };
    const Case cases[] = {
        {"the first project upsert fails", "BEFORE INSERT ON local_values WHEN NEW.scope = 'project'"},
        {"an upsert of an existing row fails", "BEFORE UPDATE ON local_values WHEN NEW.scope = 'project'"},
        {"a project delete fails", "BEFORE DELETE ON local_values WHEN OLD.scope = 'project'"},
        {"the globals fail after the rest", "BEFORE INSERT ON local_values WHEN NEW.scope = 'globals'"},
    };
    save_documents({{.id = host_id, .key = "host", .value = "h"}, {.key = "gone", .value = "g"}},
                   {{.key = "user", .value = "u"}}, {{.key = "g", .value = "1"}});
    put(LocalScope::Project, project_id, {{host_id, "old-host"}, {"gone", "old-gone"}});
    put(LocalScope::Environment, environment_id, {{"user", "old-user"}});
    auto inputs = load();
    const auto before = all_values();

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        exec(db(), "CREATE TRIGGER refuse " + c.trigger + " BEGIN SELECT RAISE(ABORT, 'refused'); END;");
        auto written = write_back(store(), inputs, /*environment=*/{{"user", "ann"}},
                                  /*project=*/{{"host", "new-host"}, {"added", "a"}}, /*globals=*/{{"g", "2"}});
        // The trigger is dropped after each case, so the next case only meets its own trigger. The
        // loaded inputs are reused because the stored values are unchanged.
        exec(db(), "DROP TRIGGER refuse");

        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().kind, store::StoreErrorKind::Sqlite);
        EXPECT_EQ(written.error().message, "database error: refused");
        EXPECT_FALSE(db().in_transaction());
        EXPECT_EQ(all_values(), before);
    }
}

}  // namespace
}  // namespace quorvane::run_inputs
