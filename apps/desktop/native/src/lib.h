// The desktop application around the window shell: its built-in configuration, its set-up and
// its run function.
#pragma once

#include <expected>
#include <string>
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

// Why the application did not run. `message` is the whole line `main` writes to standard error
// before it exits with `fatal_exit_status`.
enum class RunErrorKind {
    Config,   // "failed to run the Quorvane desktop app: could not build the configuration: …"
    Shell,    // "failed to run the Quorvane desktop app: …" with the shell's reason
    Setup,    // "Failed to setup app: …", as the shell words a window or set-up failure
};

struct RunError {
    RunErrorKind kind;
    std::string message;

    bool operator==(const RunError&) const = default;
};

inline constexpr int fatal_exit_status = 101;

// The line for a failed configuration (its reason) or a failed shell; the only place they are
// worded.
RunError config_failed(std::string_view reason);
RunError shell_failed(const shell::ShellError& error);

// Builds the configuration and the window shell, and runs it. Does not return while the
// application runs: the shell ends the process when the window closes.
std::expected<void, RunError> run(RunOptions options = {});

}  // namespace quorvane
