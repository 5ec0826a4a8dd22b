// Opening the database file, its connection settings and the schema migrations.
#include <cassert>
#include <fmt/format.h>

#include "model/uuid.h"
#include "store/store.h"
#include "support/try.h"

namespace quorvane::store {

namespace {

// One migration step: a batch of SQL, or a function that works inside the step's transaction.
struct Migration {
    // `run_step` uses `sql` for Sql steps and `function` for Function steps. The other field stays
    // null.
    enum class Kind { Sql, Function };
    Kind kind;
    const char* sql = nullptr;
    Result<void> (*function)(const Database&) = nullptr;
};

// The version 1 tables: projects still carry their old name "collections", and environments have
// no project_id until step 2 adds it.
constexpr const char* first_schema =
    "CREATE TABLE collections (id TEXT PRIMARY KEY, doc TEXT NOT NULL, workspace_id TEXT NULL, "
    "server_version INTEGER NULL, dirty INTEGER NOT NULL DEFAULT 1);"
    "CREATE TABLE environments (id TEXT PRIMARY KEY, doc TEXT NOT NULL, workspace_id TEXT NULL, "
    "server_version INTEGER NULL, dirty INTEGER NOT NULL DEFAULT 1);"
    "CREATE TABLE globals (doc TEXT NOT NULL);"
    "CREATE TABLE local_values (scope TEXT NOT NULL, owner_id TEXT NOT NULL, key TEXT NOT NULL, "
    "value TEXT NOT NULL, PRIMARY KEY (scope, owner_id, key));";

// Step 3 depends on step 2 having renamed the projects table and given environments their rows.
// Both columns have existed since step 1.
constexpr const char* workspace_indexes =
    "CREATE INDEX projects_workspace_id ON projects (workspace_id);"
    "CREATE INDEX environments_workspace_id ON environments (workspace_id);";

// Step n brings the schema to version n; their number is `schema_version`.
const Migration migrations[] = {
    {Migration::Kind::Sql, first_schema},
    {Migration::Kind::Function, nullptr, projects_own_environments},
    {Migration::Kind::Sql, workspace_indexes},
};
// Adding a step without raising `schema_version`, or the reverse, stops the build.
static_assert(std::size(migrations) == schema_version);

// A new, empty file reports 0, so `migrate` runs every step.
Result<std::int64_t> read_user_version(const Database& db) {
    auto query = TRY(db.prepare("PRAGMA user_version"));
    bool row = TRY(query.step());
    // `row` is used only by the assert, so the cast keeps builds without assertions free of an
    // unused-variable warning.
    assert(row && "PRAGMA user_version answers one row");
    (void)row;
    return query.integer(0);
}

// The step and its version number commit together. If a step fails, the file keeps the previous
// version and the next open retries from that step.
Result<void> run_step(const Database& db, const Migration& step, std::int64_t number) {
    auto transaction = TRY(Transaction::begin(db));
    if (step.kind == Migration::Kind::Sql) {
        TRY(db.execute(step.sql));
    } else {
        TRY(step.function(db));
    }
    // PRAGMA takes no bound parameters; the number is one of our own step numbers.
    TRY(db.execute(fmt::format("PRAGMA user_version = {}", number).c_str()));
    return transaction.commit();
}

}  // namespace

Result<void> migrate(const Database& db) {
    std::int64_t version = TRY(read_user_version(db));
    // Refused before any write, so a newer file is left untouched.
    if (version > schema_version) return std::unexpected(StoreError::too_new(version));
    // A negative version counts as 0. For example, version 1 runs steps 2 and 3, using
    // migrations[1] and migrations[2]; version 3 runs nothing.
    for (std::int64_t number = std::max<std::int64_t>(version, 0) + 1; number <= schema_version; ++number) {
        TRY(run_step(db, migrations[number - 1], number));
    }
    return {};
}

// A failure anywhere here returns into `run_step`, whose rollback also undoes the rename and the
// new column.
Result<void> projects_own_environments(const Database& db) {
    // Values kept under the old 'collection' scope move to 'project', the name `scope_name` now
    // gives.
    TRY(db.execute("ALTER TABLE collections RENAME TO projects;"
                   "UPDATE local_values SET scope = 'project' WHERE scope = 'collection';"
                   "ALTER TABLE environments ADD COLUMN project_id TEXT NULL;"
                   "CREATE INDEX environments_project_id ON environments (project_id);"));

    std::vector<std::string> project_ids;
    {
        auto query = TRY(db.prepare("SELECT id FROM projects ORDER BY id"));
        while (TRY(query.step())) project_ids.emplace_back(query.text(0));
    }
    // With no projects, every environment keeps a NULL project_id and an unchanged document.
    if (project_ids.empty()) return {};

    struct StoredEnvironment {
        std::string id;
        std::string doc;
    };
    std::vector<StoredEnvironment> environment_docs;
    {
        auto query = TRY(db.prepare("SELECT id, doc FROM environments ORDER BY id"));
        while (TRY(query.step())) environment_docs.push_back({std::string(query.text(0)), std::string(query.text(1))});
    }

    // These three statements are prepared once and rebound for each row, with a reset after every
    // run.
    auto take = TRY(db.prepare("UPDATE environments SET doc = ?1, project_id = ?2, dirty = 1 WHERE id = ?3"));
    auto insert_copy = TRY(db.prepare("INSERT INTO environments (id, doc, project_id, dirty) VALUES (?1, ?2, ?3, 1)"));
    auto copy_values = TRY(db.prepare(
        "INSERT INTO local_values (scope, owner_id, key, value) "
        "SELECT scope, ?1, key, value FROM local_values "
        "WHERE scope = 'environment' AND owner_id = ?2"));

    // The rows were read into memory first, so the loop works on a fixed list and the copies it
    // inserts are never copied again.
    for (const auto& environment : environment_docs) {
        auto document = json::parse(environment.doc);
        // One unparseable document aborts the whole step.
        if (!document) return std::unexpected(StoreError::document(document.error().message));

        // The first project (smallest id) keeps the environment itself.
        const std::string& first = project_ids.front();
        // For example, with projects "a" < "b" < "c", environment e keeps its row and id with
        // projectId "a". "b" and "c" each get a copy under a fresh id.
        auto owned = TRY(owned_by(*document, environment.id, environment.id, first));
        TRY(take.bind(1, owned));
        TRY(take.bind(2, first));
        TRY(take.bind(3, environment.id));
        TRY(take.run());
        take.reset();

        // Every further project gets a local copy with the environment's current values.
        for (std::size_t i = 1; i < project_ids.size(); ++i) {
            std::string copy_id = model::new_id();
            auto copy = TRY(owned_by(*document, environment.id, copy_id, project_ids[i]));
            TRY(insert_copy.bind(1, copy_id));
            TRY(insert_copy.bind(2, copy));
            TRY(insert_copy.bind(3, project_ids[i]));
            TRY(insert_copy.run());
            insert_copy.reset();

            // This copies e's current values to the copy's id. The original values stay under e's
            // id, which the first project keeps.
            TRY(copy_values.bind(1, copy_id));
            TRY(copy_values.bind(2, environment.id));
            TRY(copy_values.run());
            copy_values.reset();
        }
    }
    return {};
}

Result<std::string> owned_by(const json::Value& document, std::string_view environment_id,
                             std::string_view new_id, std::string_view project_id) {
    // Only an object can take the two keys. Anything else fails, naming the stored row.
    if (!document.is_object()) {
        return std::unexpected(StoreError::document(fmt::format("environment {} is not a JSON object", environment_id)));
    }
    // Sorting first collapses repeated keys (the last one wins), so setting a key afterwards
    // replaces its only occurrence; sorting again files a key that was added.
    json::Value owned = json::sorted(document);
    owned.set("id", json::Value(new_id));
    owned.set("projectId", json::Value(project_id));
    // The second sort places "id" or "projectId" in key order when the document lacked them.
    return json::write(json::sorted(owned));
}

// ---------------------------------------------------------------------------------------------

Result<Store> Store::open(const std::filesystem::path& path) {
    // If the file cannot be opened, no settings or migrations run.
    auto db = TRY(Database::open(path));
    return init(std::move(db));
}

Result<Store> Store::init(Database db) {
    // On any failure `db` goes out of scope here and closes the connection.
    TRY(db.execute("PRAGMA journal_mode = WAL"));
    TRY(db.execute("PRAGMA synchronous = NORMAL"));
    TRY(db.execute("PRAGMA busy_timeout = 5000"));
    // On a migration failure, the early return drops `db` and the store is never built.
    TRY(migrate(db));
    return Store(std::move(db));
}

}  // namespace quorvane::store
