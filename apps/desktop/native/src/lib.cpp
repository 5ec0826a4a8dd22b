#include "lib.h"

#include <exception>
#include <utility>

#include <fmt/format.h>

#include "commands/account.h"
#include "commands/app.h"
#include "commands/examples.h"
#include "commands/import.h"
#include "commands/markdown.h"
#include "commands/docs.h"
#include "commands/run.h"
#include "commands/sharing.h"
#include "commands/snippets.h"
#include "commands/suites.h"
#include "commands/updates.h"
#include "commands/workspace.h"
#include "state/setup.h"
#include "sync/sync.h"

namespace quorvane {

namespace {

// default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: https: http:;
// connect-src ipc: and the bridge's origin in plain-http form; frame-src blob:. The page opens
// no connection of its own (the bridge is the web view's message channel), so connect-src names
// nothing the page could reach.
constexpr std::string_view content_security_policy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: https: http:; "
    "connect-src ipc: http://qrv.localhost; frame-src blob:";

std::expected<void, std::string> set_up(shell::App& app) {
    // Directories, the local store, the shared HTTP executor, AppState and the server session
    // with refresh tokens in the keyring under the application's identifier. The shell shows the
    // failing step's text.
    if (auto ready = state::set_up_state(app, server::keyring_token_stores(std::string(app_identifier))); !ready) {
        return std::unexpected(std::move(ready.error().message));
    }
    // The sync handle, then the start-up task: a session kept from the last run syncs again.
    app.manage(std::make_shared<sync::SyncHandle>());
    app.spawn(commands::resume_sync_at_start(app.handle()));
    return {};
}

shell::CommandTable command_table() {
    shell::CommandTable table;
    commands::register_app_commands(table);
    commands::register_update_commands(table);
    commands::register_workspace_commands(table);
    commands::register_run_commands(table);
    commands::register_import_commands(table);
    commands::register_example_commands(table);
    commands::register_markdown_command(table);
    commands::register_docs_commands(table);
    commands::register_snippet_commands(table);
    commands::register_sharing_commands(table);
    commands::register_suite_commands(table);
    commands::register_account_commands(table);
    return table;
}

}  // namespace

shell::Config app_config() {
    shell::Config config;
    config.product_name = "Quorvane";
    config.version = QUORVANE_VERSION;
    config.identifier = std::string(app_identifier);
    config.window = {
        .label = "main",
        .title = "Quorvane",
        .page = "index.html",
        .width = 1200,
        .height = 800,
        .min_width = 900,
        .min_height = 560,
        .dark = true,
    };
    config.content_security_policy = std::string(content_security_policy);
    config.page = shell::embedded_page();
    return config;
}

RunError config_failed(std::string_view reason) {
    return {RunErrorKind::Config,
            fmt::format("failed to run the Quorvane desktop app: could not build the configuration: {}", reason)};
}

RunError shell_failed(const shell::ShellError& error) {
    // The shell words its set-up failures whole ("Failed to setup app: …").
    if (error.kind == shell::ShellErrorKind::Setup) return {RunErrorKind::Setup, error.message};
    return {RunErrorKind::Shell, fmt::format("failed to run the Quorvane desktop app: {}", error.message)};
}

std::expected<void, RunError> run(RunOptions options) {
    shell::Builder builder;
    builder.setup(set_up).commands(command_table()).automation(options.automation);
    // Built here on the main thread: the configuration is a few strings and spans over the
    // embedded page, and building it takes under 1 KiB of stack (measured), far inside the main
    // thread's. Only running out of memory can make it fail.
    shell::Config config;
    try {
        config = app_config();
    } catch (const std::exception& e) {
        return std::unexpected(config_failed(e.what()));
    }
    auto ran = std::move(builder).run(std::move(config));
    if (!ran) return std::unexpected(shell_failed(ran.error()));
    return {};
}

}  // namespace quorvane
