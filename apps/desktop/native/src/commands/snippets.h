// "request_snippet": a request of a project, saved or being edited, as a curl or PHP snippet.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "commands/error.h"
#include "model/model.h"
#include "snippets/snippets.h"
#include "state/state.h"

namespace quorvane::shell {
class CommandTable;
}

namespace quorvane::commands {

// Loads the project (current values laid over its variables), the environment when one is named
// and the globals under the store mutex, then renders without it. A draft takes the place of
// the tree item `request_id` in memory only (nothing is saved); an item that is missing or a
// folder, and a draft whose own id is another, leave no request to render: "notFound".
std::expected<std::string, CommandError> snippet(state::AppState& state, const model::Uuid& project_id,
                                                 const model::Uuid& request_id,
                                                 const std::optional<model::Uuid>& environment_id,
                                                 std::optional<model::RequestItem> draft,
                                                 snippets::SnippetLanguage language);

void register_snippet_commands(shell::CommandTable& table);

}  // namespace quorvane::commands
