// The sync engine: uploads local changes of shared documents, brings the server's copies in,
// and settles what the server refuses so that no local change is ever lost (a conflicted copy
// keeps it). Everything runs over a `CacheAccess`: each cache step holds the store mutex for
// that step only, and no store lock is held while a server request is awaited. Callers hold the
// sync lock around every operation here that changes the cache.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "server/client.h"
#include "sync/cache.h"

namespace quorvane::sync {

// What one pass, or one part of it, did.
struct SyncReport {
    std::vector<SyncConflict> conflicts;   // in the order they arose
    std::vector<std::string> errors;       // one per document skipped
    std::uint32_t pulled = 0;
    std::uint32_t pushed = 0;
    std::uint32_t removed = 0;

    // Adds the counters, then appends the other's conflicts and errors.
    void merge(SyncReport other);
    bool empty() const { return conflicts.empty() && errors.empty() && pulled == 0 && pushed == 0 && removed == 0; }
    // Documents the user sees changed: conflicts, or anything pulled or removed.
    bool changed_documents() const { return !conflicts.empty() || pulled + removed != 0; }

    bool operator==(const SyncReport&) const = default;
};

enum class SyncErrorKind { Api, Cache, Document, ServerCopy, NotFound, AlreadyShared, NotShared, Unsynced };

struct SyncError {
    SyncErrorKind kind;
    std::string message;
    std::optional<server::ApiClientError> api;   // Api only

    static SyncError from_api(server::ApiClientError error);
    static SyncError cache(const store::StoreError& error);     // "local cache error: …"
    static SyncError document(std::string_view reader_text);   // "invalid cached document: …"
    static SyncError server_copy(std::string_view reason);     // "server copy not kept: …"
    static SyncError not_found();
    static SyncError already_shared();
    static SyncError not_shared();
    static SyncError unsynced();

    // The server's answer that the user is not signed in or the session has ended.
    bool signed_out() const;

    bool operator==(const SyncError&) const = default;
};

template <typename T>
using SyncResult = std::expected<T, SyncError>;

// What one pass is asked to do.
struct DocumentTrigger {
    DocKind kind;
    Uuid id;
    bool operator==(const DocumentTrigger&) const = default;
};
struct WorkspacesTrigger {
    bool operator==(const WorkspacesTrigger&) const = default;
};
struct TickTrigger {
    bool operator==(const TickTrigger&) const = default;
};
using SyncTrigger = std::variant<DocumentTrigger, WorkspacesTrigger, TickTrigger>;

using Client = std::shared_ptr<server::ApiClient>;

// The outcome of one pass: what it did, and the error that ended it early, if any. A pass that
// fails keeps what it did before failing, so its conflicts are recorded and its changes
// announced.
struct PassOutcome {
    SyncReport report;
    std::optional<SyncError> error;
};

// ---- Upload ----

// Uploads every dirty shared document, projects first, into `report`. A document the server
// refuses on its own (400, 413, 422) or that is not valid JSON is skipped with a line in
// `errors`; an unreachable server, an ended session, any other server error and a store failure
// end the upload.
boost::asio::awaitable<SyncResult<void>> push_dirty(CacheAccess& cache, Client client, SyncReport& report);
boost::asio::awaitable<SyncResult<void>> push_item(CacheAccess& cache, Client client, CachedDoc row, DocKind kind,
                                                   SyncReport& report);
boost::asio::awaitable<SyncResult<void>> resolve(CacheAccess& cache, Client client, DocKind kind, Uuid id,
                                                 ConflictReason reason, SyncReport& report);
boost::asio::awaitable<SyncResult<std::optional<RemoteDoc>>> fetch_if_exists(Client client, DocKind kind, Uuid id);
// Saves the local document as a conflicted copy and writes the server copy into its row, or
// (without one) removes the row. A row whose document is the server copy (its upload was stored,
// the answer lost) is only brought in step, with no copy. A server copy this computer may not
// keep fails as ServerCopy, and nothing changes.
SyncResult<void> keep_local_copy(CacheAccess& cache, DocKind kind, const Uuid& id, std::optional<RemoteDoc> remote,
                                 ConflictReason reason, SyncReport& report);
SyncResult<void> remove_or_preserve(CacheAccess& cache, DocKind kind, const Uuid& id, SyncReport& report);

struct SharedProjectRows {
    CachedDoc project;
    std::vector<CachedDoc> environments;
};
// The project's row and its environments' rows; NotFound without a row, NotShared when local.
SyncResult<SharedProjectRows> shared_project_rows(CacheAccess& cache, const Uuid& project_id);

// ---- Pull ----

// Pulls leave alone what is this computer's alone (a local row, a local project's environments)
// and skip, with a line in `errors`, a server copy that the store could not read back or that
// names another document.

boost::asio::awaitable<SyncResult<void>> pull_all(CacheAccess& cache, Client client, SyncReport& report);
boost::asio::awaitable<SyncResult<void>> pull_one(CacheAccess& cache, Client client, DocKind kind, Uuid id,
                                                  SyncReport& report);

// Tick: upload; Workspaces: upload, then (when that succeeded) pull everything; Document: pull
// that one. The caller holds the sync lock.
boost::asio::awaitable<PassOutcome> run_trigger(CacheAccess& cache, Client client, SyncTrigger trigger);

}  // namespace quorvane::sync
