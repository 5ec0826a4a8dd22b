// Synchronisation as the local commands meet it: the cached rows of shared documents and the
// sync lock.
//
// Lock order: the sync lock first, the store mutex inside it, and the store mutex never across a
// server call or while waiting for the sync lock.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "model/uuid.h"
#include "server/types.h"
#include "store/store.h"

namespace quorvane::sync {

// One row of "projects" or "environments" as synchronisation sees it.
struct CachedDoc {
    model::Uuid id;
    std::string doc;
    // Present when the document is shared.
    std::optional<std::string> workspace_id;
    std::optional<std::int64_t> server_version;
    bool dirty = false;

    bool operator==(const CachedDoc&) const = default;
};

namespace cache {

// The row of `id` in the table of `kind`, or none. Read only; the caller holds the store mutex.
store::Result<std::optional<CachedDoc>> get(const store::Database& db, server::DocKind kind,
                                            const model::Uuid& id);

}  // namespace cache

// The sync lock: one asynchronous lock, held by every sync pass, every share and every move of a
// project, and by the deletion of a shared document.
class SyncLock {
public:
    virtual ~SyncLock() = default;
    // Waits for the lock, runs `work`, and releases the lock when `work` ends, also when it fails.
    virtual boost::asio::awaitable<void> exclusive(std::function<boost::asio::awaitable<void>()> work) = 0;
};

}  // namespace quorvane::sync
