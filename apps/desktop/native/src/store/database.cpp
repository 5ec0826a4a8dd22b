// Store errors and the owners of SQLite's connection and statement handles.
#include <fcntl.h>
#include <unistd.h>

#include <cassert>

#include <fmt/format.h>

#include "store/store.h"
#include "support/private_files.h"

namespace quorvane::store {

StoreError StoreError::sqlite(int code, std::string_view text) {
    return StoreError{.kind = StoreErrorKind::Sqlite,
                      .message = fmt::format("database error: {}", text),
                      .source = std::string(text),
                      .sqlite_code = code};
}

StoreError StoreError::document(std::string_view json_error) {
    return StoreError{.kind = StoreErrorKind::Document,
                      .message = fmt::format("a stored document is not valid: {}", json_error),
                      .source = std::string(json_error)};
}

StoreError StoreError::too_new(std::int64_t found) {
    return StoreError{
        .kind = StoreErrorKind::TooNew,
        .message = fmt::format("the database was created by a newer Quorvane (schema {}, this version supports {})",
                               found, schema_version),
        .found = found,
        .supported = schema_version};
}

StoreError StoreError::unavailable() {
    return StoreError{.kind = StoreErrorKind::Unavailable,
                      .message = "the local database is unavailable after an earlier failure"};
}

std::string debug_string(const StoreError& error) {
    switch (error.kind) {
        case StoreErrorKind::Sqlite:
            return fmt::format("Sqlite {{ code: {}, message: {:?} }}", error.sqlite_code, error.source);
        case StoreErrorKind::Document:
            return fmt::format("Document({:?})", error.source);
        case StoreErrorKind::TooNew:
            return fmt::format("TooNew {{ found: {}, supported: {} }}", error.found, error.supported);
        case StoreErrorKind::Unavailable:
            return "Unavailable";
    }
    return "?";
}

std::ostream& operator<<(std::ostream& out, const StoreError& error) { return out << debug_string(error); }

// ---------------------------------------------------------------------------------------------

Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)), db_(std::exchange(other.db_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        sqlite3_finalize(stmt_);
        stmt_ = std::exchange(other.stmt_, nullptr);
        db_ = std::exchange(other.db_, nullptr);
    }
    return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

namespace {

Result<void> check_bind(int rc, sqlite3* db) {
    if (rc == SQLITE_OK) return {};
    return std::unexpected(StoreError::sqlite(sqlite3_extended_errcode(db), sqlite3_errmsg(db)));
}

}  // namespace

Result<void> Statement::bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT: SQLite copies, so the caller's text may go before the statement runs.
    return check_bind(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8),
                      db_);
}

Result<void> Statement::bind(int index, std::int64_t number) {
    return check_bind(sqlite3_bind_int64(stmt_, index, number), db_);
}

Result<void> Statement::bind_null(int index) { return check_bind(sqlite3_bind_null(stmt_, index), db_); }

Result<void> Statement::bind_optional(int index, const std::optional<std::string>& text) {
    return text ? bind(index, std::string_view(*text)) : bind_null(index);
}

Result<bool> Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return std::unexpected(StoreError::sqlite(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_)));
}

Result<void> Statement::run() {
    for (;;) {
        auto row = step();
        if (!row) return std::unexpected(std::move(row.error()));
        if (!*row) return {};
    }
}

void Statement::reset() { sqlite3_reset(stmt_); }

// SQLite answers NULL or 0 for a column outside the current row, which would read as a value.
[[maybe_unused]] static bool in_row(sqlite3_stmt* stmt, int column) { return column >= 0 && column < sqlite3_data_count(stmt); }

bool Statement::is_null(int column) const {
    assert(in_row(stmt_, column) && "a column read outside the current row");
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::string_view Statement::text(int column) const {
    assert(in_row(stmt_, column) && "a column read outside the current row");
    auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    if (!data) return {};
    return {data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))};
}

std::int64_t Statement::integer(int column) const {
    assert(in_row(stmt_, column) && "a column read outside the current row");
    return sqlite3_column_int64(stmt_, column);
}

// ---------------------------------------------------------------------------------------------

Database::Database(Database&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Database& Database::operator=(Database&& other) noexcept {
    if (this != &other) {
        sqlite3_close_v2(db_);
        db_ = std::exchange(other.db_, nullptr);
    }
    return *this;
}

// close_v2 defers the close until any statement still alive is finalized, so the order in which
// owners go never leaks the connection.
Database::~Database() { sqlite3_close_v2(db_); }

namespace {

// What SQLite itself says when it cannot open the file: the same failure reads the same way.
StoreError cannot_make_private() { return StoreError::sqlite(SQLITE_CANTOPEN, sqlite3_errstr(SQLITE_CANTOPEN)); }

// The database holds secret variable values: it is made (or tightened to) owner-only before
// SQLite opens it. SQLite gives the WAL and shared-memory files the database's own mode when it
// creates them; those an earlier run left behind are tightened too.
Result<void> make_private(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, support::private_file_mode);
    if (fd < 0) return std::unexpected(cannot_make_private());
    const int changed = ::fchmod(fd, support::private_file_mode);
    if (::close(fd) != 0 || changed != 0) return std::unexpected(cannot_make_private());
    for (const char* suffix : {"-wal", "-shm"}) {
        std::filesystem::path companion = path;
        companion += suffix;
        if (!support::restrict_mode(companion, support::private_file_mode)) {
            return std::unexpected(cannot_make_private());
        }
    }
    return {};
}

}  // namespace

Result<Database> Database::open(const std::filesystem::path& path) {
    if (auto made = make_private(path); !made) return std::unexpected(std::move(made.error()));
    sqlite3* handle = nullptr;
    // No SQLite mutex: the store mutex already serialises every use of the connection.
    constexpr int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    int rc = sqlite3_open_v2(path.c_str(), &handle, flags, nullptr);
    Database db(handle);  // owns the handle even when opening failed
    if (rc != SQLITE_OK) {
        if (!handle) return std::unexpected(StoreError::sqlite(rc, sqlite3_errstr(rc)));
        return std::unexpected(db.last_error());
    }
    sqlite3_extended_result_codes(handle, 1);
    return db;
}

Result<void> Database::execute(const char* sql) const {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return std::unexpected(last_error());
    return {};
}

Result<Statement> Database::prepare(std::string_view sql) const {
    sqlite3_stmt* handle = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &handle, nullptr);
    Statement statement(handle, db_);
    if (rc != SQLITE_OK) return std::unexpected(last_error());
    assert(handle && "prepared an empty statement");
    return statement;
}

StoreError Database::last_error() const {
    return StoreError::sqlite(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_));
}

bool Database::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

// ---------------------------------------------------------------------------------------------

Result<Transaction> Transaction::begin(const Database& db) {
    if (auto r = db.execute("BEGIN DEFERRED"); !r) return std::unexpected(std::move(r.error()));
    return Transaction(&db);
}

Result<void> Transaction::commit() {
    assert(db_ && "transaction already finished");
    if (auto r = db_->execute("COMMIT"); !r) return r;  // still open: the destructor rolls back
    db_ = nullptr;
    return {};
}

Transaction::~Transaction() {
    // Some failures (a full disk, an interrupt) have rolled SQLite back already; a ROLLBACK then
    // would only fail with "no transaction is active".
    if (db_ && db_->in_transaction()) sqlite3_exec(db_->handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

}  // namespace quorvane::store
