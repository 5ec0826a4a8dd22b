// Environment documents.
#include "store/detail.h"
#include "support/try.h"

namespace quorvane::store {

using detail::storable;
using detail::stored;

// Wraps the reader's error as a `Document` store error; `get_environment` and `list_environments`
// read every row through this, so one unreadable row fails the whole call.
Result<model::Environment> read_environment_document(std::string_view text) {
    return stored(model::environment_from_text(text));
}

Result<std::optional<model::Environment>> Store::get_environment(const model::Uuid& id) const {
    auto query = TRY(db_.prepare("SELECT doc FROM environments WHERE id = ?1"));
    TRY(query.bind(1, id.to_string()));
    // No matching row means no such environment, which is an empty optional rather than an error.
    if (!TRY(query.step())) return std::nullopt;
    return TRY(read_environment_document(query.text(0)));
}

Result<void> Store::save_environment(const model::Environment& environment) const {
    // The document is written and checked before any statement is prepared, so a refused document
    // touches no row.
    auto doc = TRY(storable(model::environment_to_json(environment)));
    // The row follows its project's sharing at every save: the project's workspace id, or NULL
    // when the project is local, not stored, or not named. server_version stays as it was.
    auto upsert = TRY(db_.prepare(
        "INSERT INTO environments (id, doc, project_id, dirty, workspace_id) "
        "VALUES (?1, ?2, ?3, 1, (SELECT workspace_id FROM projects WHERE id = ?3)) "
        "ON CONFLICT(id) DO UPDATE SET doc = excluded.doc, project_id = excluded.project_id, dirty = 1, "
        "workspace_id = excluded.workspace_id"));
    TRY(upsert.bind(1, environment.id));
    TRY(upsert.bind(2, doc));
    // An absent project id binds NULL, so the subselect on ?3 matches no project and workspace_id
    // is NULL as well.
    TRY(upsert.bind_optional(3, environment.project_id));
    return upsert.run();
}

Result<std::vector<model::Environment>> Store::list_environments(const model::Uuid& project_id) const {
    auto query = TRY(db_.prepare(
        "SELECT doc FROM environments WHERE project_id = ?1 "
        "ORDER BY json_extract(doc, '$.name') COLLATE NOCASE, id"));
    TRY(query.bind(1, project_id.to_string()));
    std::vector<model::Environment> environments;
    while (TRY(query.step())) environments.push_back(TRY(read_environment_document(query.text(0))));
    return environments;
}

Result<void> Store::delete_environment(const model::Uuid& id) const {
    const std::string id_text = id.to_string();
    // Both deletes share this transaction: if the second fails, the early return rolls back and
    // the environment row survives.
    auto transaction = TRY(Transaction::begin(db_));

    auto environment = TRY(db_.prepare("DELETE FROM environments WHERE id = ?1"));
    TRY(environment.bind(1, id_text));
    TRY(environment.run());

    // Current values are keyed by the "environment" scope and the same id text the first delete
    // used.
    auto values = TRY(db_.prepare("DELETE FROM local_values WHERE scope = ?1 AND owner_id = ?2"));
    TRY(values.bind(1, scope_name(LocalScope::Environment)));
    TRY(values.bind(2, id_text));
    TRY(values.run());

    return transaction.commit();
}

}  // namespace quorvane::store
