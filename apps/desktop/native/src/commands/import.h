// The commands that move projects in and out: "export_native" (a stored project and its
// environments to the export text), "import_native" (an export text to stored documents) and
// "import_postman" (a Postman v2.1 collection to a stored project).
//
// Each command holds the store mutex from before it reads its text or loads its project until its
// answer is ready, so an import's look-ups and its save see no other writer in between. An import
// never replaces a stored document: a project id that is taken renews every id of the bundle, an
// environment id that is taken renews that environment's id. A refused text or a failed save
// leaves the store as it was.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "commands/error.h"
#include "model/project.h"
#include "model/uuid.h"
#include "state/state.h"
#include "store/store.h"

namespace quorvane::shell {
class CommandTable;
}

namespace quorvane::commands {

// ---------------------------------------------------------------------------------------------
// The bodies, over the already locked store.

// The export text of a stored project with its environments (by name, then id). "notFound" for
// an id that is not stored.
std::expected<std::string, CommandError> export_stored(const store::Store& store, const model::Uuid& id);
// Reads an export text and saves the project and its environments in one transaction; answers
// the project as saved.
std::expected<model::Project, CommandError> import_native_into(const store::Store& store, std::string_view text);
// Reads a collection and saves the new project.
std::expected<model::Project, CommandError> import_postman_into(const store::Store& store, std::string_view text);

// ---------------------------------------------------------------------------------------------
// The commands.

std::expected<std::string, CommandError> export_native(state::AppState& state, const model::Uuid& id);
std::expected<model::Project, CommandError> import_native(state::AppState& state, std::string_view text);
std::expected<model::Project, CommandError> import_postman(state::AppState& state, std::string_view text);

// "export_native" on the main thread, the two imports as tasks. They find `state::AppState` in
// the registered state.
void register_import_commands(shell::CommandTable& table);

}  // namespace quorvane::commands
