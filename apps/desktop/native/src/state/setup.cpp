#include "state/setup.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <system_error>

#include "server/session.h"
#include "state/state.h"
#include "store/store.h"
#include "support/private_files.h"

namespace quorvane::state {

http::HttpOptions shared_http_options() {
    return http::HttpOptions{
        .max_response_bytes = std::nullopt,
        .timeout_ms = 30'000,
        .follow_redirects = true,
        .verify_tls = true,
        .block_private_addresses = false,
        .refuse_local_files = false,
    };
}

std::expected<void, SetupError> set_up_state(shell::App& app, server::TokenStoreFactory token_stores) {
    auto failed = [](SetupErrorKind kind, std::string message) {
        return std::unexpected(SetupError{kind, std::move(message)});
    };
    auto data_dir = app.data_dir();
    if (!data_dir) return failed(SetupErrorKind::DataDirectory, std::move(data_dir.error().message));
    auto config_dir = app.config_dir();
    if (!config_dir) return failed(SetupErrorKind::ConfigDirectory, std::move(config_dir.error().message));

    // The data folder and the files with secrets in them are the user's alone, whatever the
    // umask; what an earlier version made readable to others is tightened here.
    std::error_code error;
    std::filesystem::create_directories(data_dir->parent_path(), error);
    if (error) return failed(SetupErrorKind::CreateDataDirectory, error.message());
    if (::mkdir(data_dir->c_str(), support::private_folder_mode) != 0 && errno != EEXIST) {
        return failed(SetupErrorKind::CreateDataDirectory, std::generic_category().message(errno));
    }
    if (auto restricted = support::restrict_mode(*data_dir, support::private_folder_mode); !restricted) {
        return failed(SetupErrorKind::CreateDataDirectory, std::generic_category().message(restricted.error()));
    }
    const std::filesystem::path settings_path = *config_dir / "server.json";
    if (auto restricted = support::restrict_mode(settings_path, support::private_file_mode); !restricted) {
        return failed(SetupErrorKind::ConfigDirectory, std::generic_category().message(restricted.error()));
    }

    auto store = store::Store::open(*data_dir / "quorvane.db");
    if (!store) return failed(SetupErrorKind::Store, std::move(store.error().message));

    // The executor runs its transfers on a thread of its own rather than on the shell's pool: the
    // shell stops its pool before it drops the registered state, and the executor's timers and
    // sockets must not outlive the runtime they belong to. If this fails, the store goes out of
    // scope here and its connection is closed.
    auto executor = http::HttpExecutor::create(shared_http_options());
    if (!executor) return failed(SetupErrorKind::Executor, std::move(executor.error().message));

    app.manage(std::make_shared<AppState>(std::make_shared<http::HttpExecutor>(std::move(*executor)),
                                          std::move(*store)));

    // The session's clients run on the shell's runtime, which outlives them (the shell drops the
    // registered state only after the process has finished with it); keyring calls on a thread
    // of their own.
    server::SessionContext context{.network = app.handle().executor(),
                                   .token_thread = std::make_shared<server::TokenThread>()};
    app.manage(std::make_shared<server::ServerSession>(settings_path, std::move(token_stores),
                                                       std::move(context)));
    return {};
}

}  // namespace quorvane::state
