// The sync engine: upload with conflict settling, the pull of all workspaces or one document,
// and the pass a trigger asks for.
#include "sync/engine.h"

#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <tuple>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

namespace quorvane::sync {

namespace {

using server::ApiClientError;
using server::ApiClientErrorKind;

template <typename T>
SyncResult<T> cached(store::Result<T> result) {
    if (!result) return std::unexpected(SyncError::cache(result.error()));
    if constexpr (std::is_void_v<T>) return {};
    else return std::move(*result);
}

// A failure of the server that concerns this one document only: it is skipped, the pass goes on.
bool refused_document(const ApiClientError& error) {
    // Only these three statuses of a Server error count as about one document; any other status
    // ends the pass.
    return error.kind == ApiClientErrorKind::Server &&
           (error.status == 400 || error.status == 413 || error.status == 422);
}

// Example: "server copy not kept: … (id <uuid>)".
std::string skipped(std::string_view message, const Uuid& id) { return fmt::format("{} (id {})", message, id.to_string()); }

// A failure that skips one document: a line in `errors`, and the pass goes on.
bool skip_document(const SyncError& error, const Uuid& id, SyncReport& report) {
    // Only ServerCopy errors are skipped here; push_dirty also skips Document errors and refused
    // statuses on its own.
    if (error.kind != SyncErrorKind::ServerCopy) return false;
    report.errors.push_back(skipped(error.message, id));
    return true;
}

// Whether the server copy may be written here: false for what is this computer's alone, which
// is left as it is; a ServerCopy error for a copy the store must not keep.
SyncResult<bool> may_keep(CacheAccess& cache, DocKind kind, const RemoteDoc& remote) {
    // One store step for the check; a store failure comes back as a Cache error.
    auto check = cached(cache.with_conn([&](const store::Database& db) { return cache::check_remote(db, kind, remote); }));
    if (!check) return std::unexpected(std::move(check.error()));
    switch (check->verdict) {
        case cache::RemoteCheck::Verdict::Fits: return true;
        case cache::RemoteCheck::Verdict::Local: return false;
        case cache::RemoteCheck::Verdict::Refused: return std::unexpected(SyncError::server_copy(check->reason));
    }
    // Reached only for a value outside the three verdicts.
    return false;
}

// Writes a server copy over a clean shared row, or as a new row; `pulled` + 1 when written.
SyncResult<void> write_pulled(CacheAccess& cache, DocKind kind, const RemoteDoc& remote, SyncReport& report) {
    // A Local verdict leaves the row alone, and a Refused one returns its ServerCopy error. After
    // a Fits verdict a dirty or local row still makes apply_remote_if_clean answer false, and
    // nothing is counted.
    auto keep = may_keep(cache, kind, remote);
    if (!keep) return std::unexpected(std::move(keep.error()));
    if (!*keep) return {};
    auto written =
        cached(cache.with_conn([&](const store::Database& db) { return cache::apply_remote_if_clean(db, kind, remote); }));
    if (!written) return std::unexpected(std::move(written.error()));
    if (*written) ++report.pulled;
    return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Report and errors

void SyncReport::merge(SyncReport other) {
    // Counts are added, and the other report's conflicts and errors are appended after this one's,
    // in their order.
    pulled += other.pulled;
    pushed += other.pushed;
    removed += other.removed;
    for (auto& conflict : other.conflicts) conflicts.push_back(std::move(conflict));
    for (auto& error : other.errors) errors.push_back(std::move(error));
}

SyncError SyncError::from_api(server::ApiClientError error) {
    // The message is copied before `error` moves into the result; the full API error is kept, so
    // signed_out and refused_document can read its kind and status later.
    std::string message = error.message;
    return {SyncErrorKind::Api, std::move(message), std::move(error)};
}
SyncError SyncError::cache(const store::StoreError& error) {
    return {SyncErrorKind::Cache, fmt::format("local cache error: {}", error.message), std::nullopt};
}
SyncError SyncError::document(std::string_view reader_text) {
    return {SyncErrorKind::Document, fmt::format("invalid cached document: {}", reader_text), std::nullopt};
}
SyncError SyncError::server_copy(std::string_view reason) {
    return {SyncErrorKind::ServerCopy, fmt::format("server copy not kept: {}", reason), std::nullopt};
}
SyncError SyncError::not_found() {
    return {SyncErrorKind::NotFound, "the item was not found in the local cache", std::nullopt};
}
SyncError SyncError::already_shared() { return {SyncErrorKind::AlreadyShared, "this item is already shared", std::nullopt}; }
SyncError SyncError::not_shared() { return {SyncErrorKind::NotShared, "this project is not shared", std::nullopt}; }
SyncError SyncError::unsynced() {
    return {SyncErrorKind::Unsynced, "this project has changes that are not uploaded yet", std::nullopt};
}

bool SyncError::signed_out() const {
    // False for any error that did not come from the API.
    return api && (api->kind == ApiClientErrorKind::NotSignedIn || api->kind == ApiClientErrorKind::SessionExpired);
}

// ---------------------------------------------------------------------------------------------
// Upload

boost::asio::awaitable<SyncResult<std::optional<RemoteDoc>>> fetch_if_exists(Client client, DocKind kind, Uuid id) {
    auto remote = co_await client->get_doc(kind, id);
    if (remote) co_return std::optional<RemoteDoc>(std::move(*remote));
    // NotFound becomes an empty optional, meaning the server has no such document; every other
    // failure is an Api error.
    if (remote.error().kind == ApiClientErrorKind::NotFound) co_return std::optional<RemoteDoc>();
    co_return std::unexpected(SyncError::from_api(std::move(remote.error())));
}

SyncResult<void> remove_or_preserve(CacheAccess& cache, DocKind kind, const Uuid& id, SyncReport& report) {
    if (kind == DocKind::Project) {
        // Projects always go through remove_project, clean or not, and `removed` counts only when
        // nothing had to be kept. Example: a project with one dirty environment gives one conflict
        // and no removal.
        auto conflicts = cached(cache.with_conn(
            [&](const store::Database& db) { return cache::remove_project(db, id, Timestamp::now()); }));
        if (!conflicts) return std::unexpected(std::move(conflicts.error()));
        if (conflicts->empty()) ++report.removed;
        for (auto& conflict : *conflicts) report.conflicts.push_back(std::move(conflict));
        return {};
    }
    auto deleted = cached(cache.with_conn([&](const store::Database& db) { return cache::delete_if_clean(db, kind, id); }));
    if (!deleted) return std::unexpected(std::move(deleted.error()));
    // The clean delete failed, so the row was dirty or missing: preserve_local_copy without a
    // server copy keeps a copy and deletes the row, or does nothing for a missing row.
    if (*deleted) {
        ++report.removed;
        return {};
    }
    auto conflict = cached(cache.with_conn([&](const store::Database& db) {
        return cache::preserve_local_copy(db, kind, id, std::nullopt, ConflictReason::DeletedOnServer, Timestamp::now());
    }));
    if (!conflict) return std::unexpected(std::move(conflict.error()));
    if (*conflict) report.conflicts.push_back(std::move(**conflict));
    return {};
}

SyncResult<void> keep_local_copy(CacheAccess& cache, DocKind kind, const Uuid& id, std::optional<RemoteDoc> remote,
                                 ConflictReason reason, SyncReport& report) {
    // Without a server copy the document counts as gone: remove_or_preserve records
    // DeletedOnServer and does not use `reason`.
    if (!remote) return remove_or_preserve(cache, kind, id, report);
    auto keep = may_keep(cache, kind, *remote);
    if (!keep) return std::unexpected(std::move(keep.error()));
    // A document that is this computer's alone is left as it is, and no conflict is recorded.
    if (!*keep) return {};
    auto conflict = cached(cache.with_conn([&](const store::Database& db) {
        return cache::preserve_local_copy(db, kind, id, remote, reason, Timestamp::now());
    }));
    if (!conflict) return std::unexpected(std::move(conflict.error()));
    if (*conflict) report.conflicts.push_back(std::move(**conflict));
    return {};
}

boost::asio::awaitable<SyncResult<void>> resolve(CacheAccess& cache, Client client, DocKind kind, Uuid id,
                                                 ConflictReason reason, SyncReport& report) {
    // One fresh fetch decides it: absent means removal or a kept copy, present means the copy
    // settles the row.
    auto remote = co_await fetch_if_exists(client, kind, id);
    if (!remote) co_return std::unexpected(std::move(remote.error()));
    co_return keep_local_copy(cache, kind, id, std::move(*remote), reason, report);
}

namespace {

SyncResult<void> record_push(CacheAccess& cache, DocKind kind, const CachedDoc& row, const RemoteDoc& remote,
                             SyncReport& report) {
    auto marked = cached(cache.with_conn([&](const store::Database& db) {
        // `row.doc` is the text that was sent, so an edit made while the upload ran leaves the row
        // dirty for the next pass.
        return cache::mark_pushed(db, kind, row.id, remote.workspace_id, remote.version, row.doc);
    }));
    if (!marked) return marked;
    ++report.pushed;
    return {};
}

// An upload refused for its version (or, for a create, because the id exists): when the
// server's copy is what was sent (an earlier upload of it succeeded but its answer was lost),
// the upload is done at the server's version; otherwise the local text is kept as a copy.
boost::asio::awaitable<SyncResult<void>> settle_version_conflict(CacheAccess& cache, Client client, DocKind kind,
                                                                 const CachedDoc& row, const json::Value& local,
                                                                 SyncReport& report) {
    auto remote = co_await fetch_if_exists(client, kind, row.id);
    if (!remote) co_return std::unexpected(std::move(remote.error()));
    // The server no longer has the document at all, which is handled as a deletion.
    if (!*remote) co_return keep_local_copy(cache, kind, row.id, std::nullopt, ConflictReason::VersionConflict, report);
    // Compares the parsed text that was sent with the server's copy; equal means the upload
    // already landed, so it is recorded at the server's version.
    if (same_json(local, (*remote)->doc)) co_return record_push(cache, kind, row, **remote, report);
    co_return keep_local_copy(cache, kind, row.id, std::move(*remote), ConflictReason::VersionConflict, report);
}

}  // namespace

boost::asio::awaitable<SyncResult<void>> push_item(CacheAccess& cache, Client client, CachedDoc row, DocKind kind,
                                                   SyncReport& report) {
    // Local rows have nothing to upload.
    if (!row.workspace_id) co_return SyncResult<void>{};
    auto parsed = json::parse(row.doc);
    if (!parsed) co_return std::unexpected(SyncError::document(parsed.error().message));

    server::ApiResult<RemoteDoc> uploaded = std::unexpected(ApiClientError::not_signed_in());
    // With a server version it is an update at that version; without one it is a create in the
    // row's workspace.
    if (row.server_version) uploaded = co_await client->update_doc(kind, row.id, *row.server_version, *parsed);
    else uploaded = co_await client->create_doc(*row.workspace_id, kind, *parsed);
    if (uploaded) co_return record_push(cache, kind, row, *uploaded, report);

    ApiClientError& error = uploaded.error();
    switch (error.kind) {
        case ApiClientErrorKind::Conflict:
            co_return co_await settle_version_conflict(cache, client, kind, row, *parsed, report);
        case ApiClientErrorKind::NotFound:
            // The server has no such document: the same resolution as a deletion found by a pull.
            co_return co_await resolve(cache, client, kind, row.id, ConflictReason::DeletedOnServer, report);
        case ApiClientErrorKind::Forbidden: {
            // A row the server already has is resolved by fetching it again; an uncreated row can
            // only be made local again.
            if (row.server_version) {
                co_return co_await resolve(cache, client, kind, row.id, ConflictReason::Forbidden, report);
            }
            auto changed = cached(
                cache.with_conn([&](const store::Database& db) { return cache::unshare_uncreated(db, kind, row.id); }));
            if (!changed) co_return std::unexpected(std::move(changed.error()));
            // False when the row was created meanwhile; then it is left shared and no conflict is
            // recorded.
            if (*changed) {
                report.conflicts.push_back(SyncConflict{model::new_uuid(), kind, row.id, row.name(), std::nullopt,
                                                        ConflictReason::Forbidden, Timestamp::now()});
            }
            co_return SyncResult<void>{};
        }
        case ApiClientErrorKind::Server:
            // A plain 409 is settled like a Conflict error; other statuses fall through to the Api
            // error below.
            if (error.status == 409) co_return co_await settle_version_conflict(cache, client, kind, row, *parsed, report);
            break;
        default:
            break;
    }
    co_return std::unexpected(SyncError::from_api(std::move(error)));
}

boost::asio::awaitable<SyncResult<void>> push_dirty(CacheAccess& cache, Client client, SyncReport& report) {
    // All projects are pushed before any environment; the dirty rows of each kind are listed once,
    // before any of them is pushed.
    for (DocKind kind : {DocKind::Project, DocKind::Environment}) {
        auto rows = cached(cache.with_conn([&](const store::Database& db) { return cache::list_dirty_shared(db, kind); }));
        if (!rows) co_return std::unexpected(std::move(rows.error()));
        for (CachedDoc& row : *rows) {
            // The id is kept because `row` moves into push_item.
            Uuid id = row.id;
            auto pushed = co_await push_item(cache, client, std::move(row), kind, report);
            if (pushed) continue;
            const SyncError& error = pushed.error();
            // Skipped into `errors`: cached text that does not parse, a server refusal of this
            // document, and a ServerCopy error. Anything else, such as a cache failure or a
            // sign-out, ends the pass, and the later rows are not pushed.
            if (error.kind == SyncErrorKind::Document || (error.api && refused_document(*error.api))) {
                report.errors.push_back(skipped(error.message, id));
                continue;
            }
            if (skip_document(error, id, report)) continue;
            co_return std::unexpected(std::move(pushed.error()));
        }
    }
    co_return SyncResult<void>{};
}

SyncResult<SharedProjectRows> shared_project_rows(CacheAccess& cache, const Uuid& project_id) {
    // The project and its environments are read in one step, under one hold of the store lock.
    auto rows = cache.with_conn([&](const store::Database& db) -> store::Result<std::pair<std::optional<CachedDoc>, std::vector<CachedDoc>>> {
        auto project = cache::get(db, DocKind::Project, project_id);
        if (!project) return std::unexpected(std::move(project.error()));
        auto environments = cache::list_project_environments(db, project_id);
        if (!environments) return std::unexpected(std::move(environments.error()));
        return std::pair(std::move(*project), std::move(*environments));
    });
    // Errors come in this order: the cache, then a missing project, then a project that is not
    // shared.
    if (!rows) return std::unexpected(SyncError::cache(rows.error()));
    if (!rows->first) return std::unexpected(SyncError::not_found());
    if (!rows->first->workspace_id) return std::unexpected(SyncError::not_shared());
    return SharedProjectRows{std::move(*rows->first), std::move(rows->second)};
}

// ---------------------------------------------------------------------------------------------
// Pull

namespace {

using DocList = server::ApiResult<std::vector<server::DocSummary>>;

// Every workspace's list of one kind, requested all at once; the answers in the workspaces' order.
// Each request runs as a task of its own and leaves its answer in its slot; the last one to
// answer wakes the pass. A pass cancelled meanwhile still waits for every answer, so that no
// request of a stopped pass goes out after it; the cancellation ends it at its next step. (Not
// Boost 1.81's ranged parallel group: it reads its list of operations after starting the last
// one, and on a pool an answer on another thread could end the wait and free that list first.)
boost::asio::awaitable<std::vector<DocList>> list_all(Client client, const std::vector<server::Workspace>& workspaces,
                                                     DocKind kind) {
    using Wake = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;
    // Shared by every spawned task through a shared_ptr; `left` counts the answers still due, and
    // the channel holds one message, so the single try_send always has room.
    struct Answers {
        Answers(const boost::asio::any_io_executor& executor, std::size_t count)
            : lists(count), failures(count), left(count), all_in(executor, 1) {}
        std::mutex mutex;
        std::vector<DocList> lists;
        std::vector<std::exception_ptr> failures;
        std::size_t left;
        Wake all_in;
    };
    // With no workspaces no task would ever send, so the wait is skipped.
    if (workspaces.empty()) co_return std::vector<DocList>{};
    auto executor = co_await boost::asio::this_coro::executor;
    auto answers = std::make_shared<Answers>(executor, workspaces.size());
    for (std::size_t i = 0; i < workspaces.size(); ++i) {
        boost::asio::co_spawn(executor, client->list_docs(workspaces[i].id, kind),
                              [answers, i, client](std::exception_ptr failure, DocList list) {
                                  std::lock_guard lock(answers->mutex);
                                  answers->failures[i] = std::move(failure);
                                  answers->lists[i] = std::move(list);
                                  if (--answers->left == 0) (void)answers->all_in.try_send(boost::system::error_code{});
                              });
    }
    // Binding an empty cancellation_slot detaches this receive from the coroutine's cancellation,
    // so the wait ends only when every answer is in.
    co_await answers->all_in.async_receive(
        boost::asio::bind_cancellation_slot(boost::asio::cancellation_slot(), boost::asio::use_awaitable));
    std::lock_guard lock(answers->mutex);
    for (const auto& failure : answers->failures) {
        // The exception of the first failed task, in workspace order, is rethrown; ordinary API
        // failures arrive as error values in `lists`.
        if (failure) std::rethrow_exception(failure);
    }
    co_return std::move(answers->lists);
}

}  // namespace

boost::asio::awaitable<SyncResult<void>> pull_all(CacheAccess& cache, Client client, SyncReport& report) {
    // One list of workspaces serves both kinds.
    auto workspaces = co_await client->list_workspaces();
    if (!workspaces) co_return std::unexpected(SyncError::from_api(std::move(workspaces.error())));
    std::set<Uuid> server_workspaces;
    for (const auto& workspace : *workspaces) server_workspaces.insert(workspace.id);

    for (DocKind kind : {DocKind::Project, DocKind::Environment}) {
        auto lists = co_await list_all(client, *workspaces, kind);
        std::vector<std::pair<Uuid, std::vector<server::DocSummary>>> taken;
        std::set<Uuid> listed;
        for (std::size_t i = 0; i < lists.size(); ++i) {
            auto& list = lists[i];
            if (!list) {
                auto k = list.error().kind;
                // A workspace whose list is NotFound or Forbidden is skipped: its documents join
                // neither `taken` nor `listed`.
                if (k == ApiClientErrorKind::NotFound || k == ApiClientErrorKind::Forbidden) continue;
                co_return std::unexpected(SyncError::from_api(std::move(list.error())));
            }
            // `listed` gathers ids from every workspace, so a document that moved to another
            // workspace is not taken for deleted.
            for (const auto& summary : *list) listed.insert(summary.id);
            taken.emplace_back((*workspaces)[i].id, std::move(*list));
        }

        // Workspaces the server no longer has.
        auto cached_workspaces =
            cached(cache.with_conn([&](const store::Database& db) { return cache::shared_workspace_ids(db, kind); }));
        if (!cached_workspaces) co_return std::unexpected(std::move(cached_workspaces.error()));
        // Rows of a workspace the server no longer lists are removed or kept as copies, unless
        // their id appears in some other workspace's list.
        for (const Uuid& workspace_id : *cached_workspaces) {
            if (server_workspaces.contains(workspace_id)) continue;
            auto rows = cached(cache.with_conn(
                [&](const store::Database& db) { return cache::list_in_workspace(db, kind, workspace_id); }));
            if (!rows) co_return std::unexpected(std::move(rows.error()));
            for (const CachedDoc& row : *rows) {
                if (listed.contains(row.id)) continue;
                if (auto gone = remove_or_preserve(cache, kind, row.id, report); !gone) co_return gone;
            }
        }

        for (const auto& list : taken) {
            const Uuid workspace_id = list.first;
            const auto& summaries = list.second;
            auto rows = cached(cache.with_conn(
                [&](const store::Database& db) { return cache::list_in_workspace(db, kind, workspace_id); }));
            if (!rows) co_return std::unexpected(std::move(rows.error()));
            std::map<Uuid, CachedDoc> by_id;
            for (CachedDoc& row : *rows) by_id.emplace(row.id, std::move(row));

            for (const auto& summary : summaries) {
                auto found = by_id.find(summary.id);
                const CachedDoc* row = found == by_id.end() ? nullptr : &found->second;
                // An uncreated row (no server_version) never equals a listed version, so it is not
                // skipped here.
                if (row && row->server_version == summary.version) continue;
                SyncResult<void> done;
                // A dirty row is settled against a fresh copy; a clean or missing row takes the
                // server copy, written as a new row when missing.
                if (row && row->dirty) {
                    done = co_await resolve(cache, client, kind, summary.id, ConflictReason::VersionConflict, report);
                } else {
                    auto remote = co_await client->get_doc(kind, summary.id);
                    if (!remote) co_return std::unexpected(SyncError::from_api(std::move(remote.error())));
                    done = write_pulled(cache, kind, *remote, report);
                }
                // Only ServerCopy errors are skipped; any other failure ends the pass.
                if (!done && !skip_document(done.error(), summary.id, report)) co_return done;
            }

            for (const auto& [id, row] : by_id) {
                // Rows with a server version that no workspace lists are gone from the server;
                // uncreated rows still wait for their create and are kept.
                if (!row.server_version || listed.contains(id)) continue;
                if (auto gone = remove_or_preserve(cache, kind, id, report); !gone) co_return gone;
            }
        }
    }
    co_return SyncResult<void>{};
}

namespace {

boost::asio::awaitable<SyncResult<void>> pull_shared(CacheAccess& cache, Client client, DocKind kind, Uuid id,
                                                     SyncReport& report) {
    auto row = cached(cache.with_conn([&](const store::Database& db) { return cache::get(db, kind, id); }));
    if (!row) co_return std::unexpected(std::move(row.error()));
    // A local document is this computer's alone: no notice about its id touches it.
    if (*row && !(*row)->workspace_id) co_return SyncResult<void>{};
    auto remote = co_await client->get_doc(kind, id);
    if (!remote) {
        auto k = remote.error().kind;
        if (k != ApiClientErrorKind::NotFound && k != ApiClientErrorKind::Forbidden) {
            co_return std::unexpected(SyncError::from_api(std::move(remote.error())));
        }
        // NotFound or Forbidden removes the row here, or keeps it as a copy; with no row, nothing
        // happens.
        if (*row) co_return remove_or_preserve(cache, kind, id, report);
        co_return SyncResult<void>{};
    }
    // Same version: the row is already in step with the server.
    if (*row && (*row)->server_version == remote->version) co_return SyncResult<void>{};
    if (*row && (*row)->dirty) {
        // No second request: the copy just fetched settles the conflict.
        co_return keep_local_copy(cache, kind, id, std::move(*remote), ConflictReason::VersionConflict, report);
    }
    // No row, or a clean one: the copy is checked and written.
    co_return write_pulled(cache, kind, *remote, report);
}

}  // namespace

boost::asio::awaitable<SyncResult<void>> pull_one(CacheAccess& cache, Client client, DocKind kind, Uuid id,
                                                  SyncReport& report) {
    auto done = co_await pull_shared(cache, client, kind, id, report);
    // A ServerCopy error becomes a line in `errors`, and the pass counts as succeeded.
    if (!done && skip_document(done.error(), id, report)) co_return SyncResult<void>{};
    co_return done;
}

boost::asio::awaitable<PassOutcome> run_trigger(CacheAccess& cache, Client client, SyncTrigger trigger) {
    PassOutcome outcome;
    SyncResult<void> done;
    // A document trigger only pulls that document; any other trigger pushes first, and only a
    // workspaces trigger then pulls everything, and only when the push succeeded.
    if (auto* document = std::get_if<DocumentTrigger>(&trigger)) {
        done = co_await pull_one(cache, client, document->kind, document->id, outcome.report);
    } else {
        done = co_await push_dirty(cache, client, outcome.report);
        if (done && std::holds_alternative<WorkspacesTrigger>(trigger)) {
            done = co_await pull_all(cache, client, outcome.report);
        }
    }
    // The report keeps whatever was done before a failure; the error is stored beside it.
    if (!done) outcome.error = std::move(done.error());
    co_return outcome;
}

}  // namespace quorvane::sync
