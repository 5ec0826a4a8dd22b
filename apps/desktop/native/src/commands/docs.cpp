/*
 * Builds and opens browser links for three main-thread commands, turning every failure into a
 * CommandError with a fixed code and message. open_external takes a parsed http, https or mailto
 * URL and opens the parser's rewritten href. open_docs and open_suite_run join a signed-in
 * session's base URL with UUIDs. open_docs first checks the project and request in the store, then
 * reads the project's sync cache row for its workspace. register_docs_commands wraps the
 * application's open_url in an OpenLink for each call.
 */
#include "commands/docs.h"

#include <fmt/format.h>

#include "commands/dispatch.h"
#include "commands/store_step.h"
#include "support/try.h"
#include "sync/sync.h"
#include "url/url.h"

namespace quorvane::commands {

namespace {

template <typename T>
using Result = std::expected<T, CommandError>;

// The two noServer errors share a code but word the message for the page that needed the server.
const CommandError invalid_url{"invalidUrl", "Only http, https and mailto links can be opened."};
const CommandError no_server_for_docs{"noServer", "Sign in to a Quorvane server to open the docs."};
const CommandError no_server_for_run{"noServer", "Sign in to a Quorvane server to open the run."};
const CommandError not_shared{"notShared", "Share the project to publish its docs."};

// The base URL of a signed-in session, or none. The keyring is read on the token thread while
// this (main) thread waits.
std::optional<std::string> signed_in_base(const server::ServerSession* session) {
    // A null session and one not signed in both give no base; open_docs still checks the project
    // before reporting that.
    if (!session || !session->signed_in_blocking()) return std::nullopt;
    return session->base_url();
}

// Pages hang below the base URL: never a doubled "/" before "docs".
std::string_view without_trailing_slashes(std::string_view base) {
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    return base;
}

Result<void> opened(const OpenLink& open, const std::string& url, std::string_view failure) {
    // The opener's result is tested only as a boolean.
    if (!open(url)) return std::unexpected(CommandError::make("openFailed", failure));
    return {};
}

}  // namespace

Result<void> open_external(const OpenLink& open, std::string_view text) {
    auto url = url::parse(text);
    if (!url) return std::unexpected(invalid_url);
    // Any other scheme is refused with the same invalidUrl as text that does not parse.
    if (url->scheme() != "http" && url->scheme() != "https" && url->scheme() != "mailto") {
        return std::unexpected(invalid_url);
    }
    return opened(open, url->href(), "Could not open the link.");
}

Result<void> open_docs(state::AppState& state, const server::ServerSession* session, const OpenLink& open,
                       const model::Uuid& project_id, const std::optional<model::Uuid>& request_id) {
    // Read outside with_store, so the keyring wait happens without the store held.
    const std::optional<std::string> base = signed_in_base(session);
    auto page = with_store(state, [&](const store::Store& store) -> Result<std::string> {
        auto project = store.get_project(project_id);
        if (!project) return std::unexpected(from(project.error()));
        if (!*project) return std::unexpected(CommandError::not_found("project", project_id.to_string()));
        if (request_id && !model::find_request(**project, request_id->to_string())) {
            return std::unexpected(CommandError::not_found("request", request_id->to_string()));
        }
        auto row = sync::cache::get(store.database(), server::DocKind::Project, project_id);
        if (!row) return std::unexpected(from(row.error()));
        if (!base) return std::unexpected(no_server_for_docs);
        // A project with no cache row, or a row without a workspace, counts as not shared.
        if (!*row || !(*row)->workspace_id) return std::unexpected(not_shared);

        // With workspace W and project P this is "{base}/docs/W/P", and "/R" is appended when
        // request R is named.
        std::string url = fmt::format("{}/docs/{}/{}", without_trailing_slashes(*base), (*row)->workspace_id->to_string(),
                                      project_id.to_string());
        if (request_id) url += "/" + request_id->to_string();
        return url;
    });
    if (!page) return std::unexpected(std::move(page.error()));
    // The store is free again before the browser is started.
    return opened(open, *page, "Could not open the docs.");
}

Result<void> open_suite_run(const server::ServerSession* session, const OpenLink& open,
                            const model::Uuid& workspace_id, const model::Uuid& project_id, const model::Uuid& run_id) {
    const std::optional<std::string> base = signed_in_base(session);
    if (!base) return std::unexpected(no_server_for_run);
    return opened(open,
                  fmt::format("{}/docs/{}/{}/runs/{}", without_trailing_slashes(*base), workspace_id.to_string(),
                              project_id.to_string(), run_id.to_string()),
                  "Could not open the run.");
}

void register_docs_commands(shell::CommandTable& table) {
    // The OpenLink captures app by reference, so it must not outlive the handler call that made
    // it.
    auto opener = [](const shell::AppHandle& app) -> OpenLink {
        return [&app](const std::string& url) { return app.open_url(url); };
    };
    add_sync(
        table, "open_external",
        [=](const shell::AppHandle& app, std::string url) { return open_external(opener(app), url); }, text("url"));
    // requestId may be absent or null; either way the docs page of the whole project opens.
    add_sync(
        table, "open_docs",
        [=](const shell::AppHandle& app, std::string project_id, std::optional<std::string> request_id) {
            return open_docs(app.state<state::AppState>(), app.try_state<server::ServerSession>(), opener(app),
                             id_of(project_id), id_of(request_id));
        },
        uuid("projectId"), optional(uuid("requestId")));
    add_sync(
        table, "open_suite_run",
        [=](const shell::AppHandle& app, std::string workspace_id, std::string project_id, std::string run_id) {
            return open_suite_run(app.try_state<server::ServerSession>(), opener(app), id_of(workspace_id),
                                  id_of(project_id), id_of(run_id));
        },
        uuid("workspaceId"), uuid("projectId"), uuid("runId"));
}

}  // namespace quorvane::commands
