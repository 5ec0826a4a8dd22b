// The sync cache: the only road by which synchronisation reads and writes the local store's
// "projects" and "environments" rows. Every operation takes the store's connection (as a step of
// `CacheAccess::with_conn` receives it), runs one statement or one short transaction, and answers
// its value or the database error unchanged. The cache keeps no state of its own.
//
// Rows pass through these combinations:
//   workspace_id  server_version  dirty
//   null          null            1      local: never shared, made local again, or a conflicted copy
//   set           null            1      shared, not yet created on the server
//   set           set             0      shared and equal to the recorded server version
//   set           set             1      shared, with a local change still to upload
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "json/json.h"
#include "model/example.h"
#include "model/uuid.h"
#include "server/types.h"
#include "store/store.h"

namespace quorvane::state {
class AppState;
}

namespace quorvane::sync {

using server::DocKind;
using server::RemoteDoc;
using model::Timestamp;
using model::Uuid;

// One row of "projects" or "environments" as synchronisation sees it.
struct CachedDoc {
    Uuid id;
    std::string doc;                      // the stored JSON text, exactly as stored
    std::optional<Uuid> workspace_id;     // present when the document is shared
    std::optional<std::int64_t> server_version;
    bool dirty = false;

    // The document's "name" when it is a JSON object with a string "name"; else empty.
    std::string name() const;

    bool operator==(const CachedDoc&) const = default;
};

// Why a local change was not uploaded.
enum class ConflictReason { VersionConflict, DeletedOnServer, Forbidden };
// "versionConflict", "deletedOnServer", "forbidden".
std::string_view reason_word(ConflictReason reason);

// One recorded conflict. Only written, never read back.
struct SyncConflict {
    Uuid id;
    DocKind kind;
    Uuid item_id;
    std::string name;               // the document's local name before the conflict
    std::optional<Uuid> copy_id;    // the conflicted copy, when one was made
    ConflictReason reason;
    Timestamp at;

    bool operator==(const SyncConflict&) const = default;
};

// {"id","kind","itemId","name","copyId","reason","at"}, every member written.
void write_json(json::Writer& w, const SyncConflict& conflict);

// ---------------------------------------------------------------------------------------------
// Store access

// The one way to the store's connection. `with_conn` runs one synchronous step under the store
// mutex and answers the step's value; a step never waits, never calls `with_conn` again and never
// holds on to the connection.
class CacheAccess {
public:
    virtual ~CacheAccess() = default;

    template <typename F>
    auto with_conn(F&& step) -> std::invoke_result_t<F, const store::Database&> {
        using R = std::invoke_result_t<F, const store::Database&>;
        static_assert(!std::is_void_v<R>, "a cache step answers a value");
        std::optional<R> result;
        run([&](const store::Database& db) { result.emplace(step(db)); });
        return std::move(*result);
    }

protected:
    // Runs `step` with the connection under the store mutex.
    virtual void run(const std::function<void(const store::Database&)>& step) = 0;
};

// The store mutex of an application state. A store given up after an earlier failure (which the
// commands refuse) is used as usual: synchronisation works through the rows' own conditions.
class StoreCache final : public CacheAccess {
public:
    explicit StoreCache(state::AppState& state) : state_(state) {}

protected:
    void run(const std::function<void(const store::Database&)>& step) override;

private:
    state::AppState& state_;
};

// JSON equality of two documents: members in any order, numbers by value and kind (1 is not
// 1.0). What an upload sent and the server's copy are compared by it.
bool same_json(const json::Value& a, const json::Value& b);

namespace cache {

// ---- Reads ----

store::Result<std::optional<CachedDoc>> get(const store::Database& db, DocKind kind, const Uuid& id);
// Shared rows (workspace set) with dirty = 1.
store::Result<std::vector<CachedDoc>> list_dirty_shared(const store::Database& db, DocKind kind);
store::Result<std::vector<CachedDoc>> list_in_workspace(const store::Database& db, DocKind kind,
                                                        const Uuid& workspace_id);
store::Result<std::vector<CachedDoc>> list_project_environments(const store::Database& db, const Uuid& project_id);
store::Result<std::vector<Uuid>> shared_workspace_ids(const store::Database& db, DocKind kind);

// ---- Single-statement writes ----

// Records an accepted upload: the workspace and version always, dirty cleared only when the
// stored text is still exactly `uploaded`.
store::Result<void> mark_pushed(const store::Database& db, DocKind kind, const Uuid& id, const Uuid& workspace_id,
                                std::int64_t server_version, std::string_view uploaded);
// Makes a never-created row local again; true when a row changed.
store::Result<bool> unshare_uncreated(const store::Database& db, DocKind kind, const Uuid& id);
// The project's local environments join its workspace as not yet created.
store::Result<void> stamp_project_environments(const store::Database& db, const Uuid& project_id,
                                               const Uuid& workspace_id);
// The project and all its environments become local and dirty.
store::Result<void> detach_project(const store::Database& db, const Uuid& project_id);
// Writes a server copy as a clean row, over any local change.
store::Result<void> apply_remote_force(const store::Database& db, DocKind kind, const RemoteDoc& remote);
// Writes a server copy unless the existing row is dirty or local (a row with no workspace is
// this computer's alone); true when written.
store::Result<bool> apply_remote_if_clean(const store::Database& db, DocKind kind, const RemoteDoc& remote);

// What may become of a server copy here. A server writes only what it owns: the copy must read
// back by the store's own reader as a document of its kind (what every later read and listing
// needs) and carry the record's id as its "id" (the store saves a document under its own "id",
// so any other would later overwrite that document). What is this computer's alone is left
// alone: the document's own row when it is local, and a local project an environment would join.
struct RemoteCheck {
    enum class Verdict { Fits, Local, Refused };
    Verdict verdict = Verdict::Fits;
    std::string reason;   // why it was refused
};
store::Result<RemoteCheck> check_remote(const store::Database& db, DocKind kind, const RemoteDoc& remote);

// Runs `step(db)` (answering store::Result<T>) in one deferred transaction: committed when it
// succeeds, rolled back when it or the commit fails.
template <typename F>
auto in_tx(const store::Database& db, F&& step) -> std::invoke_result_t<F, const store::Database&> {
    auto tx = store::Transaction::begin(db);
    if (!tx) return std::unexpected(std::move(tx.error()));
    auto result = step(db);
    if (!result) return result;
    if (auto committed = tx->commit(); !committed) return std::unexpected(std::move(committed.error()));
    return result;
}

// ---- Conflicted copies and removal (each one transaction of its own; never inside in_tx) ----

// "{name} (conflicted copy YYYY-MM-DD HH:MM)", the time in UTC.
std::string conflicted_name(const CachedDoc& row, Timestamp at);
// The copy's document: "id" set to `copy_id`, "name" and "projectId" where given; a value that
// is not an object stays as it is. Text that is not JSON fails as a conversion error.
store::Result<json::Value> local_copy(std::string_view doc, const Uuid& copy_id, std::optional<std::string> name,
                                      std::optional<Uuid> project_id);

// Saves the row's content as a conflicted copy; with a server copy the row then takes it, else
// the row is deleted and its current values move to the copy. None when there was no row (the
// server copy, if any, is written then), and none when the row's document is the server copy:
// that is a change the server already has (an upload stored whose answer was lost), so the row,
// its text as it is, only takes the server's workspace and version and is in step again.
store::Result<std::optional<SyncConflict>> preserve_local_copy(const store::Database& db, DocKind kind,
                                                               const Uuid& id,
                                                               const std::optional<RemoteDoc>& remote,
                                                               ConflictReason reason, Timestamp now);
// Removes a project the server no longer has, with its environments, keeping unsent edits and
// local environments as conflicted copies.
store::Result<std::vector<SyncConflict>> remove_project(const store::Database& db, const Uuid& project_id,
                                                        Timestamp now);
// Deletes a clean row and its current values; false when dirty or missing.
store::Result<bool> delete_if_clean(const store::Database& db, DocKind kind, const Uuid& id);

}  // namespace cache

}  // namespace quorvane::sync
