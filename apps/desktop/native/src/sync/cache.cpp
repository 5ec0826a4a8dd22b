// The sync cache's statements over "projects", "environments" and "local_values".
#include "sync/cache.h"

#include <cassert>
#include <ctime>

#include <fmt/format.h>

#include "state/state.h"
#include "support/try.h"

namespace quorvane::sync {

namespace {

// Table names come from the kind, never from outside; every id is bound.
std::string_view table(DocKind kind) { return kind == DocKind::Project ? "projects" : "environments"; }

store::LocalScope scope_of(DocKind kind) {
    return kind == DocKind::Project ? store::LocalScope::Project : store::LocalScope::Environment;
}

// The select list every read uses; from_row reads positions 0 to 4 in exactly this order, so a
// column added or moved here needs the same change there.
constexpr std::string_view columns = "id, doc, workspace_id, server_version, dirty";

// Reported as SQLITE_MISMATCH, so stored text that fails to parse comes back through the same
// StoreError path as a database error; `column` is the zero-based result index, and local_copy
// passes 1, the doc column.
store::StoreError conversion(int column, std::string_view reason) {
    return store::StoreError::sqlite(SQLITE_MISMATCH, fmt::format("conversion error in column {}: {}", column, reason));
}

store::StoreError wrong_type(int column, std::string_view expected) {
    return store::StoreError::sqlite(SQLITE_MISMATCH, fmt::format("invalid column type in column {}: expected {}",
                                                                  column, expected));
}

// Checks the storage class SQLite reports for the current row, so that, for example, an integer
// stored where text is expected is caught before it is read as text.
bool has_type(const store::Statement& row, int column, int type) {
    return sqlite3_column_type(row.handle(), column) == type;
}

// Two checks in turn: the storage class must be TEXT, then the text must parse as a UUID; either
// failure names the column.
store::Result<Uuid> uuid_column(const store::Statement& row, int column) {
    if (!has_type(row, column, SQLITE_TEXT)) return std::unexpected(wrong_type(column, "text"));
    auto id = model::parse_uuid(row.text(column));
    if (!id) return std::unexpected(conversion(column, id.error().message));
    return *id;
}

// Columns in the order of `columns`.
store::Result<CachedDoc> from_row(const store::Statement& row) {
    // Columns 2 (workspace_id) and 3 (server_version) may be NULL and then stay empty optionals;
    // columns 0, 1 and 4 must be present with the right type, or the whole row fails.
    CachedDoc doc;
    doc.id = TRY(uuid_column(row, 0));
    if (!has_type(row, 1, SQLITE_TEXT)) return std::unexpected(wrong_type(1, "text"));
    doc.doc = std::string(row.text(1));
    if (!row.is_null(2)) doc.workspace_id = TRY(uuid_column(row, 2));
    if (!row.is_null(3)) {
        if (!has_type(row, 3, SQLITE_INTEGER)) return std::unexpected(wrong_type(3, "an integer"));
        doc.server_version = row.integer(3);
    }
    if (!has_type(row, 4, SQLITE_INTEGER)) return std::unexpected(wrong_type(4, "an integer"));
    // Any nonzero integer counts as dirty, not only 1.
    doc.dirty = row.integer(4) != 0;
    return doc;
}

// Steps until step() answers false; the first row that fails to convert ends the call with that
// error, and the rows already read are dropped.
store::Result<std::vector<CachedDoc>> all_rows(store::Statement& query) {
    std::vector<CachedDoc> rows;
    while (TRY(query.step())) rows.push_back(TRY(from_row(query)));
    return rows;
}

// sqlite3_changes counts the rows changed by the most recent INSERT, UPDATE or DELETE on this
// connection, so callers read it straight after the statement it concerns, with no other write
// between.
int changes(const store::Database& db) { return sqlite3_changes(db.handle()); }

// The statement's text with the table and, for environments, the project_id fragments.
struct Fragments {
    // `column` is appended to the column list, `value` to the VALUES list and `update` to the ON
    // CONFLICT SET list; each starts with a comma, so an empty fragment simply vanishes from the
    // text.
    std::string_view column, value, update;
};
Fragments project_id_fragments(DocKind kind) {
    // Projects have no project_id column, so all three fragments stay empty; environments take
    // project_id from the bound document text (?2) through json_extract of $.projectId, both on
    // insert and on update.
    if (kind == DocKind::Project) return {};
    return {", project_id", ", json_extract(?2, '$.projectId')", ", project_id = excluded.project_id"};
}

// Members are written sorted, so the stored text of a document does not depend on the member order
// it arrived in.
std::string compact(const json::Value& value) { return json::write(json::sorted(value)); }

// A missing row is inserted clean (dirty 0). An existing one is overwritten, but with `if_clean`
// the ON CONFLICT update carries a WHERE that skips rows that are dirty or local (workspace_id
// NULL); changes() is then 0 and the answer false. A newly inserted row always answers true.
store::Result<bool> upsert_remote(const store::Database& db, DocKind kind, const RemoteDoc& remote, bool if_clean) {
    Fragments f = project_id_fragments(kind);
    std::string sql = fmt::format(
        "INSERT INTO {0} (id, doc, workspace_id, server_version, dirty{1}) VALUES (?1, ?2, ?3, ?4, 0{2}) "
        "ON CONFLICT(id) DO UPDATE SET doc = excluded.doc, workspace_id = excluded.workspace_id, "
        "server_version = excluded.server_version, dirty = 0{3}{4}",
        table(kind), f.column, f.value, f.update,
        if_clean ? fmt::format(" WHERE {0}.dirty = 0 AND {0}.workspace_id IS NOT NULL", table(kind)) : "");
    // Only table names and fixed fragments are formatted into the text; every value is bound.
    auto query = TRY(db.prepare(sql));
    TRY(query.bind(1, remote.id.to_string()));
    TRY(query.bind(2, compact(remote.doc)));
    TRY(query.bind(3, remote.workspace_id.to_string()));
    TRY(query.bind(4, remote.version));
    TRY(query.run());
    return changes(db) > 0;
}

// The copy starts in the header's local state: workspace_id and server_version NULL, dirty 1. It
// is a plain INSERT, so an id already present fails instead of overwriting that row.
store::Result<void> insert_local_copy(const store::Database& db, DocKind kind, const Uuid& copy_id,
                                      const json::Value& doc) {
    Fragments f = project_id_fragments(kind);
    auto query = TRY(db.prepare(fmt::format(
        "INSERT INTO {} (id, doc, workspace_id, server_version, dirty{}) VALUES (?1, ?2, NULL, NULL, 1{})",
        table(kind), f.column, f.value)));
    TRY(query.bind(1, copy_id.to_string()));
    TRY(query.bind(2, compact(doc)));
    return query.run();
}

// Moves every local_values row of this scope from one owner id to the other; when no rows match,
// nothing changes and no error results.
store::Result<void> move_local_values(const store::Database& db, store::LocalScope scope, const Uuid& from,
                                      const Uuid& to) {
    auto query = TRY(db.prepare("UPDATE local_values SET owner_id = ?3 WHERE scope = ?1 AND owner_id = ?2"));
    TRY(query.bind(1, store::scope_name(scope)));
    TRY(query.bind(2, from.to_string()));
    TRY(query.bind(3, to.to_string()));
    return query.run();
}

store::Result<void> run_with_id(const store::Database& db, std::string_view sql, const Uuid& id) {
    auto query = TRY(db.prepare(sql));
    TRY(query.bind(1, id.to_string()));
    return query.run();
}

// The conflict takes a fresh id of its own, and its name is read from `row`, the document as it
// was before any copy was made, so it carries no "(conflicted copy …)" suffix.
SyncConflict make_conflict(DocKind kind, const CachedDoc& row, std::optional<Uuid> copy_id, ConflictReason reason,
                           Timestamp at) {
    return {model::new_uuid(), kind, row.id, row.name(), copy_id, reason, at};
}

}  // namespace

// Parses the stored text on every call. Malformed JSON, a value that is not an object, or a
// missing or non-string "name" all give an empty string rather than an error.
std::string CachedDoc::name() const {
    auto parsed = json::parse(doc);
    if (!parsed || !parsed->is_object()) return {};
    const json::Value* name = parsed->find("name");
    return name && name->is_string() ? name->as_string() : std::string();
}

std::string_view reason_word(ConflictReason reason) {
    switch (reason) {
        case ConflictReason::VersionConflict: return "versionConflict";
        case ConflictReason::DeletedOnServer: return "deletedOnServer";
        case ConflictReason::Forbidden: return "forbidden";
    }
    // Reached only for a value outside the three enumerators.
    return "";
}

void write_json(json::Writer& w, const SyncConflict& conflict) {
    w.begin_object();
    w.key("id").string(conflict.id.to_string());
    w.key("kind").string(server::kind_word(conflict.kind));
    w.key("itemId").string(conflict.item_id.to_string());
    w.key("name").string(conflict.name);
    w.key("copyId");
    // The key is always written and its value is null when no copy was made, so readers always
    // find "copyId".
    if (conflict.copy_id) w.string(conflict.copy_id->to_string());
    else w.null();
    w.key("reason").string(reason_word(conflict.reason));
    w.key("at").string(model::format_rfc3339(conflict.at));
    w.end_object();
}

// Both sides are sorted before the comparison, so member order never decides the result.
bool same_json(const json::Value& a, const json::Value& b) { return json::sorted(a) == json::sorted(b); }

void StoreCache::run(const std::function<void(const store::Database&)>& step) {
    // Takes the store lock even when the state has given the store up, and holds it for the whole
    // step; the guard releases it when run returns or when step throws.
    auto guard = state_.lock_store_even_if_given_up();
    step(guard->database());
}

namespace cache {

store::Result<std::optional<CachedDoc>> get(const store::Database& db, DocKind kind, const Uuid& id) {
    auto query = TRY(db.prepare(fmt::format("SELECT {} FROM {} WHERE id = ?1", columns, table(kind))));
    TRY(query.bind(1, id.to_string()));
    // No row with this id gives nullopt; a row that fails conversion fails the whole call.
    if (!TRY(query.step())) return std::nullopt;
    return TRY(from_row(query));
}

store::Result<std::vector<CachedDoc>> list_dirty_shared(const store::Database& db, DocKind kind) {
    // Covers both shared states with dirty = 1: not yet created (server_version NULL) and changed
    // since the last upload. Local rows never appear.
    auto query = TRY(db.prepare(
        fmt::format("SELECT {} FROM {} WHERE workspace_id IS NOT NULL AND dirty = 1", columns, table(kind))));
    return all_rows(query);
}

store::Result<std::vector<CachedDoc>> list_in_workspace(const store::Database& db, DocKind kind,
                                                        const Uuid& workspace_id) {
    // Every row recorded in the workspace, clean or dirty, created or not.
    auto query = TRY(db.prepare(fmt::format("SELECT {} FROM {} WHERE workspace_id = ?1", columns, table(kind))));
    TRY(query.bind(1, workspace_id.to_string()));
    return all_rows(query);
}

store::Result<std::vector<CachedDoc>> list_project_environments(const store::Database& db, const Uuid& project_id) {
    // Matched through the project_id column derived from each environment's "projectId", whatever
    // the environment's own workspace.
    auto query = TRY(db.prepare(fmt::format("SELECT {} FROM environments WHERE project_id = ?1", columns)));
    TRY(query.bind(1, project_id.to_string()));
    return all_rows(query);
}

store::Result<std::vector<Uuid>> shared_workspace_ids(const store::Database& db, DocKind kind) {
    // DISTINCT gives each workspace once; the order is whatever SQLite returns.
    auto query = TRY(db.prepare(
        fmt::format("SELECT DISTINCT workspace_id FROM {} WHERE workspace_id IS NOT NULL", table(kind))));
    std::vector<Uuid> ids;
    while (TRY(query.step())) ids.push_back(TRY(uuid_column(query, 0)));
    return ids;
}

store::Result<void> mark_pushed(const store::Database& db, DocKind kind, const Uuid& id, const Uuid& workspace_id,
                                std::int64_t server_version, std::string_view uploaded) {
    // Whether the row is dirty is decided in SQL against the text stored at the moment of the
    // update. Example: text A was uploaded and the row was edited to B meanwhile; the row takes
    // the server's version, but B ≠ A keeps dirty = 1, so the next pass uploads B.
    auto query = TRY(db.prepare(fmt::format(
        "UPDATE {} SET workspace_id = ?2, server_version = ?3, dirty = CASE WHEN doc = ?4 THEN 0 ELSE 1 END "
        "WHERE id = ?1",
        table(kind))));
    TRY(query.bind(1, id.to_string()));
    TRY(query.bind(2, workspace_id.to_string()));
    TRY(query.bind(3, server_version));
    TRY(query.bind(4, uploaded));
    return query.run();
}

store::Result<bool> unshare_uncreated(const store::Database& db, DocKind kind, const Uuid& id) {
    // The server_version IS NULL guard leaves a row that has meanwhile been created on the server
    // untouched; changes() is then 0 and the answer false.
    TRY(run_with_id(db,
                    fmt::format("UPDATE {} SET workspace_id = NULL WHERE id = ?1 AND server_version IS NULL",
                                table(kind)),
                    id));
    return changes(db) > 0;
}

store::Result<void> stamp_project_environments(const store::Database& db, const Uuid& project_id,
                                               const Uuid& workspace_id) {
    // Only environments with no workspace change. They enter the "shared, not yet created" state,
    // so the next push creates them; environments already in a workspace keep theirs.
    auto query = TRY(db.prepare(
        "UPDATE environments SET workspace_id = ?2, server_version = NULL, dirty = 1 "
        "WHERE project_id = ?1 AND workspace_id IS NULL"));
    TRY(query.bind(1, project_id.to_string()));
    TRY(query.bind(2, workspace_id.to_string()));
    return query.run();
}

store::Result<void> detach_project(const store::Database& db, const Uuid& project_id) {
    // The project first, then every environment whose project_id matches, whatever workspace that
    // environment had.
    TRY(run_with_id(db, "UPDATE projects SET workspace_id = NULL, server_version = NULL, dirty = 1 WHERE id = ?1",
                    project_id));
    return run_with_id(
        db, "UPDATE environments SET workspace_id = NULL, server_version = NULL, dirty = 1 WHERE project_id = ?1",
        project_id);
}

store::Result<void> apply_remote_force(const store::Database& db, DocKind kind, const RemoteDoc& remote) {
    // The bool from upsert_remote is dropped: without the WHERE, the row is always written.
    TRY(upsert_remote(db, kind, remote, false));
    return {};
}

store::Result<bool> apply_remote_if_clean(const store::Database& db, DocKind kind, const RemoteDoc& remote) {
    return upsert_remote(db, kind, remote, true);
}

store::Result<RemoteCheck> check_remote(const store::Database& db, DocKind kind, const RemoteDoc& remote) {
    using enum RemoteCheck::Verdict;
    // The check reads the same compact text that upsert_remote would store, so it judges exactly
    // what would be written.
    const std::string text = compact(remote.doc);
    std::string doc_id;
    std::optional<std::string> project_id;
    if (kind == DocKind::Project) {
        // A document the reader cannot take is refused with the reader's own message.
        auto project = store::read_project_document(text);
        if (!project) return RemoteCheck{Refused, project.error().source};
        doc_id = std::move(project->id);
    } else {
        auto environment = store::read_environment_document(text);
        if (!environment) return RemoteCheck{Refused, environment.error().source};
        doc_id = std::move(environment->id);
        project_id = std::move(environment->project_id);
    }
    // The reader gives ids in their canonical form.
    if (doc_id != remote.id.to_string()) {
        return RemoteCheck{Refused, fmt::format("its \"id\" names another document ({})", doc_id)};
    }
    // A missing row does not block the copy; only a row that exists and has no workspace does.
    auto own = TRY(get(db, kind, remote.id));
    if (own && !own->workspace_id) return RemoteCheck{Local, {}};
    if (project_id) {
        auto project = model::parse_uuid(*project_id);
        assert(project && "the reader gives a project id as a UUID");
        // The environment's project is looked up by the id its own document names; a missing
        // project row does not block either.
        auto owner = TRY(get(db, DocKind::Project, *project));
        if (owner && !owner->workspace_id) return RemoteCheck{Local, {}};
    }
    // A default RemoteCheck is Fits with an empty reason.
    return RemoteCheck{};
}

std::string conflicted_name(const CachedDoc& row, Timestamp at) {
    std::time_t seconds = static_cast<std::time_t>(at.seconds);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    // tm_year counts from 1900 and tm_mon from 0, hence the +1900 and +1. Seconds are dropped, so
    // two copies made in the same minute get the same name.
    return fmt::format("{} (conflicted copy {:04}-{:02}-{:02} {:02}:{:02})", row.name(), utc.tm_year + 1900,
                       utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min);
}

store::Result<json::Value> local_copy(std::string_view doc, const Uuid& copy_id, std::optional<std::string> name,
                                      std::optional<Uuid> project_id) {
    auto parsed = json::parse(doc);
    // Fails as a conversion error on column 1, the doc column.
    if (!parsed) return std::unexpected(conversion(1, parsed.error().message));
    json::Value copy = std::move(*parsed);
    if (!copy.is_object()) return copy;
    // Example: {"id":X,"name":"Plan"} with a conflicted name becomes {"id":copy_id,"name":"Plan
    // (conflicted copy …)"}; members not named here are kept as they were.
    copy.set("id", copy_id.to_string());
    if (name) copy.set("name", std::move(*name));
    if (project_id) copy.set("projectId", project_id->to_string());
    return copy;
}

namespace {

bool is_document(std::string_view text, const json::Value& doc) {
    // Stored text that does not parse never equals a document; preserve_local_copy then moves on
    // to local_copy, which fails, and the transaction rolls back.
    auto parsed = json::parse(text);
    return parsed && same_json(*parsed, doc);
}

}  // namespace

store::Result<std::optional<SyncConflict>> preserve_local_copy(const store::Database& db, DocKind kind,
                                                               const Uuid& id,
                                                               const std::optional<RemoteDoc>& remote,
                                                               ConflictReason reason, Timestamp now) {
    // Everything below runs in one transaction: the copy, the overwrite or deletion of the row,
    // and the moved values commit together or not at all.
    return in_tx(db, [&](const store::Database& db) -> store::Result<std::optional<SyncConflict>> {
        auto row = TRY(get(db, kind, id));
        if (!row) {
            // No row means nothing local to keep; any server copy is written unconditionally.
            if (remote) TRY(apply_remote_force(db, kind, *remote));
            return std::nullopt;
        }
        if (remote && is_document(row->doc, remote->doc)) {
            // `row->doc` is passed as the uploaded text, so mark_pushed's comparison matches
            // itself and clears dirty.
            TRY(mark_pushed(db, kind, id, remote->workspace_id, remote->version, row->doc));
            return std::nullopt;
        }
        Uuid copy_id = model::new_uuid();
        // The copy is made before the row is overwritten or deleted, so the local text survives
        // either way. Its projectId is left as it was, so an environment copy stays with the same
        // project.
        json::Value copy = TRY(local_copy(row->doc, copy_id, conflicted_name(*row, now), std::nullopt));
        TRY(insert_local_copy(db, kind, copy_id, copy));
        // With a server copy, the row keeps its id and its local_values stay with it; without one,
        // the values follow the copy before the row is deleted.
        if (remote) {
            TRY(apply_remote_force(db, kind, *remote));
        } else {
            TRY(move_local_values(db, scope_of(kind), id, copy_id));
            TRY(run_with_id(db, fmt::format("DELETE FROM {} WHERE id = ?1", table(kind)), id));
        }
        return make_conflict(kind, *row, copy_id, reason, now);
    });
}

store::Result<std::vector<SyncConflict>> remove_project(const store::Database& db, const Uuid& project_id,
                                                        Timestamp now) {
    return in_tx(db, [&](const store::Database& db) -> store::Result<std::vector<SyncConflict>> {
        std::vector<SyncConflict> conflicts;
        auto project = TRY(get(db, DocKind::Project, project_id));
        if (!project) return conflicts;
        auto environments = TRY(list_project_environments(db, project_id));

        std::vector<const CachedDoc*> chosen;
        for (const CachedDoc& environment : environments) {
            // Every environment is chosen when the project itself is dirty; otherwise only those
            // that are dirty or local, which a plain delete would lose.
            if (project->dirty || environment.dirty || !environment.workspace_id) chosen.push_back(&environment);
        }
        // A project copy is made whenever anything must be kept, because environment copies need a
        // project to point to. Example: a clean project with one dirty environment gives a project
        // copy, an environment copy and one conflict, for the environment.
        if (project->dirty || !chosen.empty()) {
            Uuid project_copy = model::new_uuid();
            json::Value copy = TRY(local_copy(project->doc, project_copy, conflicted_name(*project, now), std::nullopt));
            TRY(insert_local_copy(db, DocKind::Project, project_copy, copy));
            TRY(move_local_values(db, store::LocalScope::Project, project_id, project_copy));
            // Conflicts are reported once: a single one for the project when it is dirty, else one
            // for each chosen environment.
            if (project->dirty) {
                conflicts.push_back(
                    make_conflict(DocKind::Project, *project, project_copy, ConflictReason::DeletedOnServer, now));
            }
            for (const CachedDoc* environment : chosen) {
                Uuid environment_copy = model::new_uuid();
                // Environment copies keep their own names but point their "projectId" at the
                // project copy.
                json::Value env_doc = TRY(local_copy(environment->doc, environment_copy, std::nullopt, project_copy));
                TRY(insert_local_copy(db, DocKind::Environment, environment_copy, env_doc));
                TRY(move_local_values(db, store::LocalScope::Environment, environment->id, environment_copy));
                if (!project->dirty) {
                    conflicts.push_back(make_conflict(DocKind::Environment, *environment, environment_copy,
                                                      ConflictReason::DeletedOnServer, now));
                }
            }
        }

        // Runs before the environments are deleted, because its subquery finds the environments
        // through that table.
        auto values = TRY(db.prepare(
            "DELETE FROM local_values WHERE scope = ?1 AND owner_id IN "
            "(SELECT id FROM environments WHERE project_id = ?2)"));
        TRY(values.bind(1, store::scope_name(store::LocalScope::Environment)));
        TRY(values.bind(2, project_id.to_string()));
        TRY(values.run());
        TRY(run_with_id(db, "DELETE FROM environments WHERE project_id = ?1", project_id));
        TRY(run_with_id(db, "DELETE FROM projects WHERE id = ?1", project_id));
        // When a project copy was made, its values have already moved away and this deletes
        // nothing.
        auto own_values = TRY(db.prepare("DELETE FROM local_values WHERE scope = ?1 AND owner_id = ?2"));
        TRY(own_values.bind(1, store::scope_name(store::LocalScope::Project)));
        TRY(own_values.bind(2, project_id.to_string()));
        TRY(own_values.run());
        return conflicts;
    });
}

store::Result<bool> delete_if_clean(const store::Database& db, DocKind kind, const Uuid& id) {
    return in_tx(db, [&](const store::Database& db) -> store::Result<bool> {
        // The dirty = 0 guard lives in the DELETE itself; a missing or dirty row changes nothing,
        // the answer is false, and its local_values stay.
        TRY(run_with_id(db, fmt::format("DELETE FROM {} WHERE id = ?1 AND dirty = 0", table(kind)), id));
        if (changes(db) == 0) return false;
        auto values = TRY(db.prepare("DELETE FROM local_values WHERE scope = ?1 AND owner_id = ?2"));
        TRY(values.bind(1, store::scope_name(scope_of(kind))));
        TRY(values.bind(2, id.to_string()));
        TRY(values.run());
        return true;
    });
}

}  // namespace cache

}  // namespace quorvane::sync
