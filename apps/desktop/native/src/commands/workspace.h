// The workspace commands: list, read, create, save and delete projects and environments, and
// read and replace the global variables and the current values of variables.
//
// Every command works on whole documents under the store mutex, held for one store step. A save
// replaces the stored document, marks it dirty for synchronisation and answers the document as
// it was read from the argument; nothing here starts or wakes synchronisation or emits an event.
// The two deletes also delete a shared document on the server, under the sync lock.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "commands/error.h"
#include "json/json.h"
#include "model/model.h"
#include "server/client.h"
#include "server/session.h"
#include "state/state.h"
#include "store/store.h"
#include "sync/sync.h"

namespace quorvane::shell {
class CommandTable;
}

namespace quorvane::commands {

// ---------------------------------------------------------------------------------------------
// The work of four commands over the already locked store.

// A new project named `name` without its surrounding Unicode white space: a fresh id, nothing
// else in it. A blank name is "invalid" and stores nothing.
CommandResult<model::Project> create(const store::Store& store, std::string_view name);
// All or none, in list order.
CommandResult<void> save_all(const store::Store& store, const std::vector<model::Project>& projects);
// Into the project its "projectId" names, which must be stored.
CommandResult<void> save(const store::Store& store, const model::Environment& environment);
CommandResult<void> save_globals_to(const store::Store& store, const std::vector<model::Variable>& variables);

// The local deletes: the row and what hangs on it (a project's environments and the current
// values of both). An id that is not stored is no error.
using LocalDelete = store::Result<void> (*)(const store::Store& store, const model::Uuid& id);
store::Result<void> delete_project_locally(const store::Store& store, const model::Uuid& id);
store::Result<void> delete_environment_locally(const store::Store& store, const model::Uuid& id);

// ---------------------------------------------------------------------------------------------
// The commands, on the main thread.

CommandResult<std::vector<store::ProjectSummary>> list_projects(state::AppState& state);
CommandResult<model::Project> get_project(state::AppState& state, const model::Uuid& id);
CommandResult<model::Project> save_project(state::AppState& state, model::Project project);
CommandResult<std::vector<model::Project>> save_projects(state::AppState& state, std::vector<model::Project> projects);
CommandResult<model::Project> create_project(state::AppState& state, std::string_view name);

CommandResult<std::vector<model::Environment>> list_environments(state::AppState& state,
                                                                 const model::Uuid& project_id);
CommandResult<model::Environment> save_environment(state::AppState& state, model::Environment environment);

CommandResult<std::vector<model::Variable>> get_globals(state::AppState& state);
CommandResult<std::vector<model::Variable>> save_globals(state::AppState& state,
                                                        std::vector<model::Variable> variables);

CommandResult<store::LocalValues> get_local_values(state::AppState& state, store::LocalScope scope,
                                                   std::string_view owner_id);
// Replaces every value of that scope and owner with `values`; empty clears them.
CommandResult<store::LocalValues> save_local_values(state::AppState& state, store::LocalScope scope,
                                                    std::string_view owner_id, store::LocalValues values);

// ---------------------------------------------------------------------------------------------
// Deleting, as tasks.

// Deletes a document here and, when it is shared, first on the server:
//  - not shared (no row, or a row without workspace id): the local delete alone, with no sign-in
//    check, no sync lock and no network;
//  - shared: "offline" unless `client` is given and its token store holds a refresh token (read on
//    the token thread); then,
//    under the sync lock, the server delete, and the local delete when the server deleted it or
//    did not have it. Unreachable is "offline", forbidden is "forbidden", each in this command's
//    words; any other server error converts as usual, and nothing is deleted here.
// The store mutex is taken for the look-up and again for the local delete, never across the
// server call or the wait for the sync lock. `sync_lock` is needed only with a client.
boost::asio::awaitable<CommandResult<void>> delete_doc_everywhere(state::AppState& state, sync::SyncLock* sync_lock,
                                                                  std::shared_ptr<server::ApiClient> client,
                                                                  server::DocKind kind, model::Uuid id,
                                                                  LocalDelete local_delete);

// "delete_project" and "delete_environment": the session's current client (none without a
// session), then `delete_doc_everywhere`.
boost::asio::awaitable<CommandResult<void>> delete_project(state::AppState& state,
                                                           const server::ServerSession* session,
                                                           sync::SyncLock* sync_lock, model::Uuid id);
boost::asio::awaitable<CommandResult<void>> delete_environment(state::AppState& state,
                                                               const server::ServerSession* session,
                                                               sync::SyncLock* sync_lock, model::Uuid id);

// "Connect to the server to delete a shared project." (or environment).
std::string offline_delete_message(server::DocKind kind);
inline constexpr std::string_view forbidden_delete_message = "Only editors and owners can delete shared items.";

namespace detail {

// The two store steps of a delete, each under its own hold of the store mutex.
// Whether the row is shared now.
CommandResult<bool> is_shared(state::AppState& state, server::DocKind kind, const model::Uuid& id);
// Deletes locally unless the row has become shared since it was looked up (a share may start in
// between); answers whether it deleted. Not deleted means: take the shared path.
CommandResult<bool> delete_if_still_local(state::AppState& state, server::DocKind kind, const model::Uuid& id,
                                          LocalDelete local_delete);

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// JSON

// The scope argument: "environment", "project" or "globals", or an object whose only key is one
// of them with null as its value.
json::Result<store::LocalScope> read_local_scope(json::Cursor& c);

// [{"id", "name", "workspaceId" (null for a local project)}, …], keys in that order.
std::string project_summaries_to_json(const std::vector<store::ProjectSummary>& summaries);
std::string projects_to_json(const std::vector<model::Project>& projects);
// An object of texts, keys in ascending byte order.
std::string local_values_to_json(const store::LocalValues& values);

// ---------------------------------------------------------------------------------------------
// Registration

// The thirteen commands. They find `state::AppState` in the registered state, and for the
// deletes `server::ServerSession` and `sync::SyncLock` when those are registered (without a
// session nobody is signed in).
void register_workspace_commands(shell::CommandTable& table);

}  // namespace quorvane::commands
