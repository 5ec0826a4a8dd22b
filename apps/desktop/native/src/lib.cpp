#include "lib.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "commands/account.h"
#include "commands/app.h"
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
    // with refresh tokens in the keyring under the application's identifier.
    if (auto ready = state::set_up_state(app, server::keyring_token_stores(std::string(app_identifier))); !ready) {
        return ready;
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
    commands::register_docs_commands(table);
    commands::register_snippet_commands(table);
    commands::register_sharing_commands(table);
    commands::register_suite_commands(table);
    commands::register_account_commands(table);
    return table;
}

// Builds the configuration on a thread of its own with an 8 MiB stack and waits for it. Any
// failure here is fatal.
shell::Config build_config_on_thread() {
    struct Job {
        std::optional<shell::Config> config;
        bool panicked = false;
    } job;

    auto body = +[](void* data) -> void* {
        auto* job = static_cast<Job*>(data);
        pthread_setname_np(pthread_self(), "qrv-config");
        try {
            job->config = app_config();
        } catch (...) {
            job->panicked = true;
        }
        return nullptr;
    };

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 8 * 1024 * 1024);
    pthread_t thread;
    int failed = pthread_create(&thread, &attributes, body, &job);
    pthread_attr_destroy(&attributes);
    if (failed) {
        fmt::print(stderr, "unable to create thread with 8MiB stack: {}\n", std::strerror(failed));
        std::exit(101);
    }
    pthread_join(thread, nullptr);
    if (job.panicked || !job.config) {
        fmt::print(stderr, "the generated configuration panicked during its creation\n");
        std::exit(101);
    }
    return std::move(*job.config);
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

std::expected<void, shell::ShellError> run(RunOptions options) {
    shell::Builder builder;
    builder.setup(set_up).commands(command_table()).automation(options.automation);
    shell::Config config = build_config_on_thread();
    return std::move(builder).run(std::move(config));
}

}  // namespace quorvane
