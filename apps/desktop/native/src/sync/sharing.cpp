/*
 * Carries out the three ways of changing where a project lives, plus the version rule a move uses.
 * Each operation reads cached rows through `CacheAccess::with_conn`, awaits the server through
 * `Client` between those reads, and writes what the server answered back in a single
 * `cache::in_tx` transaction. Dirty rows are uploaded with `push_item`, which fills a local
 * `SyncReport`. Store failures are turned into `SyncError::cache` by `cached`, and API failures
 * into `SyncError::from_api`, so every path answers one `SyncResult` type.
 */
#include "sync/sharing.h"

#include <limits>
#include <map>

namespace quorvane::sync {

namespace {

using server::ApiClientError;
using server::ApiClientErrorKind;

// Converts a store result into a sync result. A store error becomes `SyncError::cache`, and a
// value is moved across. `if constexpr` lets the same template serve `store::Result<void>`, which
// has no value to move.
template <typename T>
SyncResult<T> cached(store::Result<T> result) {
    if (!result) return std::unexpected(SyncError::cache(result.error()));
    if constexpr (std::is_void_v<T>) return {};
    else return std::move(*result);
}

// A create answered "alreadyExists": an earlier attempt may have created this very document
// (its answer lost). The server's copy is adopted only when it is the same document in the same
// workspace.
boost::asio::awaitable<SyncResult<RemoteDoc>> adopt_existing(Client client, const Uuid& project_id,
                                                             const Uuid& workspace_id, const json::Value& local) {
    auto remote = co_await client->get_doc(DocKind::Project, project_id);
    if (!remote) co_return std::unexpected(SyncError::from_api(std::move(remote.error())));
    // Both checks are needed. The same content placed in another workspace is not this share's
    // result, and neither is a different document in this workspace.
    if (same_json(remote->doc, local) && remote->workspace_id == workspace_id) co_return std::move(*remote);
    // Anything else is reported as the same 409 "alreadyExists" the create gave, so the caller
    // sees one failure whichever way the check failed.
    co_return std::unexpected(SyncError::from_api(ApiClientError::server(
        "alreadyExists", "a different version of this project already exists on the server", 409)));
}

}  // namespace

boost::asio::awaitable<SyncResult<RemoteDoc>> share(CacheAccess& cache, Client client, Uuid project_id,
                                                    Uuid workspace_id) {
    // `cache::get` answers an optional row. An error here is a store failure; an empty optional
    // means no such project is cached.
    auto row = cached(cache.with_conn([&](const store::Database& db) { return cache::get(db, DocKind::Project, project_id); }));
    if (!row) co_return std::unexpected(std::move(row.error()));
    if (!*row) co_return std::unexpected(SyncError::not_found());
    // A row that already has a workspace is shared already, so nothing is sent to the server.
    if ((*row)->workspace_id) co_return std::unexpected(SyncError::already_shared());
    const CachedDoc project = std::move(**row);
    // The cached text is parsed before any request, so a row that is not valid JSON fails without
    // touching the server.
    auto local = json::parse(project.doc);
    if (!local) co_return std::unexpected(SyncError::document(local.error().message));

    auto created = co_await client->create_doc(workspace_id, DocKind::Project, *local);
    if (!created) {
        const ApiClientError& error = created.error();
        // Only a server 409 with the code "alreadyExists" leads to adoption. Every other failure,
        // including other 409s, is passed on as it came.
        if (error.kind != ApiClientErrorKind::Server || error.status != 409 || error.server_code != "alreadyExists") {
            co_return std::unexpected(SyncError::from_api(std::move(created.error())));
        }
        auto adopted = co_await adopt_existing(client, project_id, workspace_id, *local);
        if (!adopted) co_return std::unexpected(std::move(adopted.error()));
        // After adoption `created` holds the server's copy, so the rest of the function treats
        // both paths alike.
        created = std::move(*adopted);
    }
    const RemoteDoc copy = std::move(*created);

    // The project's version and workspace, and its local environments into the same workspace,
    // all or nothing.
    auto environments = cached(cache.with_conn([&](const store::Database& db) {
        return cache::in_tx(db, [&](const store::Database& tx) -> store::Result<std::vector<CachedDoc>> {
            // Records the workspace and version from the server's answer, not the requested
            // `workspace_id`, together with the text that was sent as the pushed content.
            if (auto r = cache::mark_pushed(tx, DocKind::Project, project_id, copy.workspace_id, copy.version,
                                            project.doc);
                !r) {
                return std::unexpected(std::move(r.error()));
            }
            if (auto r = cache::stamp_project_environments(tx, project_id, copy.workspace_id); !r) {
                return std::unexpected(std::move(r.error()));
            }
            // The environments are read inside the same transaction, after the stamp, so the loop
            // below sees them with the new workspace.
            return cache::list_project_environments(tx, project_id);
        });
    }));
    if (!environments) co_return std::unexpected(std::move(environments.error()));

    // The project is shared from here on; environments that cannot be uploaded now stay dirty
    // and go with the next pass.
    SyncReport report;
    for (CachedDoc& environment : *environments) {
        if (!environment.dirty) continue;
        auto pushed = co_await push_item(cache, client, std::move(environment), DocKind::Environment, report);
        // A `ServerCopy` outcome counts as handled and the loop goes on. An `Api` failure ends the
        // uploads, but `share` still succeeds. Any other failure fails `share`, even though the
        // project is already recorded as shared.
        if (pushed || pushed.error().kind == SyncErrorKind::ServerCopy) continue;
        if (pushed.error().kind == SyncErrorKind::Api) break;
        co_return std::unexpected(std::move(pushed.error()));
    }
    co_return copy;
}

// Example: with cached 4, moved 5 gives 5, while moved 6 gives 4. The `max` check keeps
// `cached_version + 1` from overflowing; at the maximum the cached value is kept.
std::int64_t version_after_move(std::int64_t cached_version, std::int64_t moved) {
    const bool next = cached_version != std::numeric_limits<std::int64_t>::max() && cached_version + 1 == moved;
    return next ? moved : cached_version;
}

boost::asio::awaitable<SyncResult<void>> move_project(CacheAccess& cache, Client client, Uuid project_id,
                                                      Uuid workspace_id) {
    auto before = shared_project_rows(cache, project_id);
    if (!before) co_return std::unexpected(std::move(before.error()));

    // Everything pending goes first, so that the server moves what is here.
    SyncReport report;
    if (before->project.dirty) {
        // A failed upload of the project stops the move before anything else is sent.
        auto pushed = co_await push_item(cache, client, before->project, DocKind::Project, report);
        if (!pushed) co_return std::unexpected(std::move(pushed.error()));
    }
    for (CachedDoc& environment : before->environments) {
        if (!environment.dirty) continue;
        auto pushed = co_await push_item(cache, client, std::move(environment), DocKind::Environment, report);
        if (!pushed) co_return std::unexpected(std::move(pushed.error()));
    }
    // `push_item` lists conflicts in the report instead of failing. Any conflict means the server
    // may not hold what is here, so the move is refused.
    if (!report.conflicts.empty()) co_return std::unexpected(SyncError::unsynced());

    // The rows are read again, because the uploads changed versions and dirty flags. The rows read
    // before were also moved out in the loop above.
    auto rows = shared_project_rows(cache, project_id);
    if (!rows) co_return std::unexpected(std::move(rows.error()));
    std::map<Uuid, CachedDoc> kept;
    for (CachedDoc& environment : rows->environments) {
        // Only environments that have a workspace are kept. These are the ones whose versions the
        // server's answer can update.
        if (environment.workspace_id) kept.emplace(environment.id, std::move(environment));
    }
    const CachedDoc& project = rows->project;
    // A row left dirty, for example one edited while the uploads ran, or one with no server
    // version, blocks the move.
    if (!project.server_version || project.dirty) co_return std::unexpected(SyncError::unsynced());
    for (const auto& [id, environment] : kept) {
        if (environment.dirty || !environment.server_version) co_return std::unexpected(SyncError::unsynced());
    }

    // The project's server version goes with the request. The server refuses the move when its own
    // version differs.
    auto moved = co_await client->move_project(project_id, *project.server_version, workspace_id);
    if (!moved) co_return std::unexpected(SyncError::from_api(std::move(moved.error())));

    co_return cached(cache.with_conn([&](const store::Database& db) {
        return cache::in_tx(db, [&](const store::Database& tx) -> store::Result<void> {
            if (auto r = cache::mark_pushed(tx, DocKind::Project, project_id, moved->workspace_id, moved->version,
                                            project.doc);
                !r) {
                return r;
            }
            // Only environments found in `kept` are updated. Entries the server moved that are not
            // cached here, or not shared here, are skipped.
            for (const server::MovedDoc& entry : moved->environments) {
                auto environment = kept.find(entry.id);
                if (environment == kept.end()) continue;
                const CachedDoc& row = environment->second;
                // When the server's version is not exactly one past the cached one, the cached
                // version stays, so the row does not claim a version whose content it has not
                // seen.
                if (auto r = cache::mark_pushed(tx, DocKind::Environment, row.id, moved->workspace_id,
                                                version_after_move(*row.server_version, entry.version), row.doc);
                    !r) {
                    return r;
                }
            }
            return {};
        });
    }));
}

boost::asio::awaitable<SyncResult<void>> make_local(CacheAccess& cache, Client client, Uuid project_id) {
    // Only the checks: nothing is uploaded first, and dirty rows do not hold it back.
    if (auto rows = shared_project_rows(cache, project_id); !rows) co_return std::unexpected(std::move(rows.error()));

    auto deleted = co_await client->delete_doc(DocKind::Project, project_id);
    // A NotFound answer counts as deleted, so running this again after a lost answer still reaches
    // the local step.
    if (!deleted && deleted.error().kind != ApiClientErrorKind::NotFound) {
        co_return std::unexpected(SyncError::from_api(std::move(deleted.error())));
    }
    co_return cached(cache.with_conn([&](const store::Database& db) {
        return cache::in_tx(db, [&](const store::Database& tx) { return cache::detach_project(tx, project_id); });
    }));
}

}  // namespace quorvane::sync
