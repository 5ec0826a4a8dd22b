// The synchronisation's reads of the local tables.
#include <fmt/format.h>

#include "support/try.h"
#include "sync/sync.h"

namespace quorvane::sync::cache {

namespace {

std::string_view table(server::DocKind kind) {
    return kind == server::DocKind::Project ? "projects" : "environments";
}

}  // namespace

store::Result<std::optional<CachedDoc>> get(const store::Database& db, server::DocKind kind,
                                            const model::Uuid& id) {
    // The table name comes from the kind, never from outside; the id is bound.
    auto query = TRY(db.prepare(
        fmt::format("SELECT id, doc, workspace_id, server_version, dirty FROM {} WHERE id = ?1", table(kind))));
    TRY(query.bind(1, id.to_string()));
    if (!TRY(query.step())) return std::nullopt;
    CachedDoc row{.id = id, .doc = std::string(query.text(1)), .dirty = query.integer(4) != 0};
    if (!query.is_null(2)) row.workspace_id = std::string(query.text(2));
    if (!query.is_null(3)) row.server_version = query.integer(3);
    return row;
}

}  // namespace quorvane::sync::cache
