// The desktop application around the window shell: its built-in configuration, its set-up and
// its run function.
#pragma once

#include <expected>
#include <string_view>

#include "shell/shell.h"

namespace quorvane {

// Names the per-user data and configuration directories and the keyring service.
inline constexpr std::string_view app_identifier = "app.quorvane.desktop";

// The built-in configuration: identity, the one window, the page's security policy and the
// embedded page.
shell::Config app_config();

struct RunOptions {
    // "--automation": WebDriver may drive the window (the end-to-end tests).
    bool automation = false;
};

// Builds and runs the window shell. Does not return while the application runs: the shell ends
// the process when the window closes. An error means the shell could not be built or started.
std::expected<void, shell::ShellError> run(RunOptions options = {});

}  // namespace quorvane
