// The commands that leave the application for the browser: "open_external" opens a web or mail
// link, "open_docs" the documentation page the server publishes for a shared project (or one of
// its requests), "open_suite_run" the server's page of one suite run.
//
// They run on the main thread and answer null. The link opener (the desktop's default handler,
// or the program in BROWSER) returns without waiting for the browser; its own error text is
// dropped for the fixed messages below. The store mutex is never held while it runs.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "commands/error.h"
#include "model/uuid.h"
#include "server/session.h"
#include "shell/shell.h"
#include "state/state.h"

namespace quorvane::commands {

// Opens a URL; the application's is `AppHandle::open_url`.
using OpenLink = std::function<shell::LinkResult(const std::string& url)>;

// http, https and mailto only, opened as the URL parser writes them back ("invalidUrl",
// "openFailed").
std::expected<void, CommandError> open_external(const OpenLink& open, std::string_view url);

// In this order, so that a missing project or request is reported before a missing sign-in or
// share: the session's base URL when signed in; the project ("notFound"); the request when one
// is named ("notFound"); the project's sharing row; then "noServer", "notShared"; then the page
// "{base}/docs/{workspace}/{project}[/{request}]" ("openFailed").
std::expected<void, CommandError> open_docs(state::AppState& state, const server::ServerSession* session,
                                            const OpenLink& open, const model::Uuid& project_id,
                                            const std::optional<model::Uuid>& request_id);

// "{base}/docs/{workspace}/{project}/runs/{run}" when signed in ("noServer", "openFailed").
std::expected<void, CommandError> open_suite_run(const server::ServerSession* session, const OpenLink& open,
                                                 const model::Uuid& workspace_id, const model::Uuid& project_id,
                                                 const model::Uuid& run_id);

void register_docs_commands(shell::CommandTable& table);

}  // namespace quorvane::commands
