// The local database: one SQLite file holding projects, environments, the global variables and
// the per-computer current values of variables.
//
// `Store` owns the one connection of the process. It is not thread-safe by itself (the
// connection is opened without SQLite's own mutex): every use, including the plain SQL that
// the runner and synchronisation run through `Store::database()`, happens under the store
// mutex of the application state.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include "json/json.h"
#include "model/project.h"
#include "model/uuid.h"
#include "model/variable.h"

namespace quorvane::store {

// ---------------------------------------------------------------------------------------------
// Errors

enum class StoreErrorKind {
    Sqlite,
    Document,
    TooNew,
    // The store was given up after a step failed half-way (see state::AppState).
    Unavailable,
};

struct StoreError {
    StoreErrorKind kind;
    // The whole display text, e.g. "database error: no such table: projects".
    std::string message;
    // What went wrong underneath: SQLite's text for Sqlite, the JSON reader's or writer's
    // text for Document, empty for TooNew and Unavailable.
    std::string source;
    // SQLite's extended result code (Sqlite only); SQLITE_MISMATCH when a column holds a value
    // that cannot be converted (a project id that is no UUID, a name that is no text).
    int sqlite_code = 0;
    // Schema versions (TooNew only).
    std::int64_t found = 0;
    std::int64_t supported = 0;

    static StoreError sqlite(int code, std::string_view text);
    static StoreError document(std::string_view json_error);
    static StoreError too_new(std::int64_t found);
    static StoreError unavailable();
};

// The debug form: the variant's name with its contents, `TooNew { found: 4, supported: 3 }`.
std::string debug_string(const StoreError& error);
std::ostream& operator<<(std::ostream& out, const StoreError& error);

template <typename T>
using Result = std::expected<T, StoreError>;

// ---------------------------------------------------------------------------------------------
// SQLite handles. Each C handle has exactly one owner; moving transfers it.

class Statement {
public:
    Statement() = default;
    Statement(sqlite3_stmt* handle, sqlite3* db) : stmt_(handle), db_(db) {}
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Parameters are numbered from 1, as ?1, ?2 in the SQL text. Text is copied.
    Result<void> bind(int index, std::string_view text);
    Result<void> bind(int index, std::int64_t number);
    Result<void> bind_null(int index);
    // NULL when `text` is absent.
    Result<void> bind_optional(int index, const std::optional<std::string>& text);

    // Advances: true when a row is ready, false when the statement has finished.
    Result<bool> step();
    // Runs to completion, ignoring any rows.
    Result<void> run();
    // Makes the statement ready to run again; bindings stay until replaced.
    void reset();

    bool is_null(int column) const;
    // The column as text; NULL reads as empty. Valid until the next step.
    std::string_view text(int column) const;
    std::int64_t integer(int column) const;

    sqlite3_stmt* handle() const { return stmt_; }

private:
    sqlite3_stmt* stmt_ = nullptr;
    sqlite3* db_ = nullptr;
};

class Database {
public:
    Database() = default;
    // Adopts an open connection; it is closed when this owner goes.
    explicit Database(sqlite3* handle) : db_(handle) {}
    Database(Database&& other) noexcept;
    Database& operator=(Database&& other) noexcept;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database();

    // Opens (creating when missing) the file at `path` for reading and writing, with URI file
    // names allowed and without SQLite's per-connection mutex.
    static Result<Database> open(const std::filesystem::path& path);

    // Runs a batch of statements (no parameters).
    Result<void> execute(const char* sql) const;
    Result<Statement> prepare(std::string_view sql) const;

    // The connection's current error, as a StoreError.
    StoreError last_error() const;
    bool in_transaction() const;

    sqlite3* handle() const { return db_; }
    explicit operator bool() const { return db_ != nullptr; }

private:
    sqlite3* db_ = nullptr;
};

// A transaction begun in SQLite's deferred mode. It rolls back when it goes out of scope
// uncommitted, so an early return on an error abandons every statement of it.
class Transaction {
public:
    static Result<Transaction> begin(const Database& db);
    Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;
    ~Transaction();

    Result<void> commit();

private:
    explicit Transaction(const Database* db) : db_(db) {}
    const Database* db_;
};

// ---------------------------------------------------------------------------------------------
// Schema

// The schema version this program writes: the number of migration steps.
inline constexpr std::int64_t schema_version = 3;

// Brings the schema of an open connection to `schema_version`, one committed transaction per
// step. A file newer than that is refused and left as it is.
Result<void> migrate(const Database& db);

// Migration step 2: projects (formerly collections) own environments. Runs inside the open
// transaction of its step.
Result<void> projects_own_environments(const Database& db);

// The stored environment `document` rewritten for one owning project: its "id" set to
// `new_id`, its "projectId" to `project_id`, written compactly with every object's keys in
// ascending byte order. `environment_id` names the stored row in the error when the document
// is not an object.
Result<std::string> owned_by(const json::Value& document, std::string_view environment_id,
                             std::string_view new_id, std::string_view project_id);

// ---------------------------------------------------------------------------------------------
// Store operations

// The scope of a set of current values.
enum class LocalScope { Environment, Project, Globals };

// "environment", "project", "globals": the text kept in local_values.scope.
std::string_view scope_name(LocalScope scope);
std::optional<LocalScope> parse_scope(std::string_view name);

struct ProjectSummary {
    model::Uuid id;
    std::string name;
    // Present for a shared project.
    std::optional<std::string> workspace_id;

    bool operator==(const ProjectSummary&) const = default;
};

// Current values of one scope and owner, by key in ascending byte order.
using LocalValues = std::map<std::string, std::string>;

// The store's reader of stored documents: what `get_project` and `get_environment` read back,
// so what a document written other than through a save (a server's copy) must pass before it
// is kept. A document this refuses would fail every later read (and, for a project, every
// listing), so it is never stored. Fails as `Document` with the reader's text.
Result<model::Project> read_project_document(std::string_view text);
Result<model::Environment> read_environment_document(std::string_view text);

// The operations are const because the store keeps nothing but the connection: they change
// the database, never the `Store`. The caller holds the store mutex for the whole call.
// Every save writes the whole document and marks its row dirty; a document nested deeper than
// the JSON reader reads back is refused as `Document` and nothing is written.
class Store {
public:
    // Opens "quorvane.db" (or any path) and does what `init` does.
    static Result<Store> open(const std::filesystem::path& path);
    // Applies the connection settings (WAL journal, NORMAL synchronous, 5,000 ms busy timeout)
    // and the migrations. On failure the connection is closed.
    static Result<Store> init(Database db);

    // The connection, for the plain SQL of the runner and of synchronisation.
    const Database& database() const { return db_; }

    Result<std::optional<model::Project>> get_project(const model::Uuid& id) const;
    Result<void> save_project(const model::Project& project) const;
    // All or none, in list order.
    Result<void> save_projects(const std::vector<model::Project>& projects) const;
    Result<void> save_project_with_environments(const model::Project& project,
                                                const std::vector<model::Environment>& environments) const;
    // By name (ASCII letters without regard to case), then id.
    Result<std::vector<ProjectSummary>> list_projects() const;
    // The project, its environments and the current values of both.
    Result<void> delete_project(const model::Uuid& id) const;

    Result<std::optional<model::Environment>> get_environment(const model::Uuid& id) const;
    Result<void> save_environment(const model::Environment& environment) const;
    // The environments whose project is `project_id`, by name, then id.
    Result<std::vector<model::Environment>> list_environments(const model::Uuid& project_id) const;
    Result<void> delete_environment(const model::Uuid& id) const;

    Result<std::vector<model::Variable>> get_globals() const;
    Result<void> save_globals(const std::vector<model::Variable>& variables) const;

    Result<LocalValues> get_local_values(LocalScope scope, std::string_view owner_id) const;
    Result<void> replace_local_values(LocalScope scope, std::string_view owner_id,
                                      const LocalValues& values) const;

private:
    explicit Store(Database db) : db_(std::move(db)) {}
    Database db_;
};

}  // namespace quorvane::store
