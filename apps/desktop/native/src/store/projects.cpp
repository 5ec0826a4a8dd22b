// Project documents.
#include <fmt/format.h>

#include "store/detail.h"
#include "support/try.h"

namespace quorvane::store {

using detail::storable;
using detail::stored;

// Wraps the reader's error as a `Document` store error. `get_project` reads every row through
// this.
Result<model::Project> read_project_document(std::string_view text) { return stored(model::project_from_text(text)); }

Result<std::optional<model::Project>> Store::get_project(const model::Uuid& id) const {
    auto query = TRY(db_.prepare("SELECT doc FROM projects WHERE id = ?1"));
    TRY(query.bind(1, id.to_string()));
    if (!TRY(query.step())) return std::nullopt;
    return TRY(read_project_document(query.text(0)));
}

Result<void> Store::save_project(const model::Project& project) const {
    // A refused document returns before the upsert is prepared, so nothing is written.
    auto doc = TRY(storable(model::project_to_json(project)));
    // An existing row keeps workspace_id and server_version: only synchronisation moves them.
    auto upsert = TRY(db_.prepare(
        "INSERT INTO projects (id, doc, dirty) VALUES (?1, ?2, 1) "
        "ON CONFLICT(id) DO UPDATE SET doc = excluded.doc, dirty = 1"));
    TRY(upsert.bind(1, project.id));
    TRY(upsert.bind(2, doc));
    return upsert.run();
}

Result<void> Store::save_projects(const std::vector<model::Project>& projects) const {
    // `save_project` opens no transaction of its own, so every save runs inside this one. The
    // first failure returns, and the rollback undoes the projects saved before it.
    auto transaction = TRY(Transaction::begin(db_));
    for (const auto& project : projects) TRY(save_project(project));
    return transaction.commit();
}

Result<void> Store::save_project_with_environments(const model::Project& project,
                                                   const std::vector<model::Environment>& environments) const {
    // `save_environment` takes workspace_id from the project row that exists when it runs. A newly
    // inserted project has NULL there, so its environments get NULL too, while an existing project
    // passes on the workspace id it kept.
    auto transaction = TRY(Transaction::begin(db_));
    // The project first, so each environment finds its row for the workspace id.
    TRY(save_project(project));
    for (const auto& environment : environments) TRY(save_environment(environment));
    return transaction.commit();
}

Result<std::vector<ProjectSummary>> Store::list_projects() const {
    // Reading the name with json_extract avoids parsing whole documents. A missing or non-string
    // name comes back as NULL or a non-text value, which `text_column` rejects as a conversion
    // error.
    auto query = TRY(db_.prepare(
        "SELECT id, json_extract(doc, '$.name'), workspace_id FROM projects "
        "ORDER BY json_extract(doc, '$.name') COLLATE NOCASE, id"));
    std::vector<ProjectSummary> summaries;
    while (TRY(query.step())) {
        auto id_text = TRY(detail::text_column(query, 0));
        // An id that is not a UUID fails the whole listing as SQLITE_MISMATCH, in the same wording
        // `text_column` uses.
        auto id = model::parse_uuid(id_text);
        if (!id) {
            return std::unexpected(StoreError::sqlite(
                SQLITE_MISMATCH, fmt::format("conversion error in column 0: {}", id.error().message)));
        }
        ProjectSummary summary{.id = *id, .name = TRY(detail::text_column(query, 1))};
        // A NULL workspace_id leaves the summary unshared. A non-NULL value that is not text fails
        // the listing.
        if (!query.is_null(2)) summary.workspace_id = TRY(detail::text_column(query, 2));
        summaries.push_back(std::move(summary));
    }
    return summaries;
}

Result<void> Store::delete_project(const model::Uuid& id) const {
    const std::string id_text = id.to_string();
    auto transaction = TRY(Transaction::begin(db_));

    // This must run before the environments are deleted, because the subselect finds the owners
    // through environments.project_id. Afterwards it would match nothing and leave their values
    // behind.
    auto environment_values = TRY(db_.prepare(
        "DELETE FROM local_values WHERE scope = ?1 "
        "AND owner_id IN (SELECT id FROM environments WHERE project_id = ?2)"));
    TRY(environment_values.bind(1, scope_name(LocalScope::Environment)));
    TRY(environment_values.bind(2, id_text));
    TRY(environment_values.run());

    auto environments = TRY(db_.prepare("DELETE FROM environments WHERE project_id = ?1"));
    TRY(environments.bind(1, id_text));
    TRY(environments.run());

    auto project = TRY(db_.prepare("DELETE FROM projects WHERE id = ?1"));
    TRY(project.bind(1, id_text));
    TRY(project.run());

    // The project's own values are keyed by the project id under the "project" scope, and they go
    // in the same transaction as everything else.
    auto project_values = TRY(db_.prepare("DELETE FROM local_values WHERE scope = ?1 AND owner_id = ?2"));
    TRY(project_values.bind(1, scope_name(LocalScope::Project)));
    TRY(project_values.bind(2, id_text));
    TRY(project_values.run());

    return transaction.commit();
}

}  // namespace quorvane::store
