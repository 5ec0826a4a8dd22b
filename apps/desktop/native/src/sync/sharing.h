// Changing where a project lives: sharing a local project into a workspace, moving a shared one
// into another workspace, and making a shared one local again. Each runs over a `CacheAccess`
// with the caller holding the sync lock for the whole operation; the store mutex is taken for
// one cache step at a time and never across a server request.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "sync/engine.h"

namespace quorvane::sync {

// Creates the local project in `workspace_id` on the server (adopting the server's copy when an
// earlier attempt already created exactly this document there), records the server's version,
// gives the project's local environments the same workspace and uploads the dirty ones. An
// upload that fails on the server's side stops the uploads quietly: the rest stay dirty for the
// next pass. Answers the server's copy of the project.
boost::asio::awaitable<SyncResult<RemoteDoc>> share(CacheAccess& cache, Client client, Uuid project_id,
                                                    Uuid workspace_id);

// Uploads what is pending of the shared project, then moves it (and, on the server, its
// environments) into `workspace_id`. Unsynced when an upload was settled as a conflict or
// anything stays unsent.
boost::asio::awaitable<SyncResult<void>> move_project(CacheAccess& cache, Client client, Uuid project_id,
                                                      Uuid workspace_id);

// Deletes the shared project on the server, for every member of its workspace (a project the
// server no longer has counts as deleted), and keeps it here as a local project with its
// environments, all dirty and without a workspace.
boost::asio::awaitable<SyncResult<void>> make_local(CacheAccess& cache, Client client, Uuid project_id);

// The version an environment keeps after a move: the server's when it is exactly the next one
// after `cached` (nobody else changed it meanwhile), else `cached`.
std::int64_t version_after_move(std::int64_t cached, std::int64_t moved);

}  // namespace quorvane::sync
