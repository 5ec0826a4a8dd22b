// What the program tells the page about itself: "app_info".
#pragma once

#include <string>
#include <string_view>

#include "shell/shell.h"

namespace quorvane::commands {

// The program's version, compiled in; the built-in configuration reports the same text.
inline constexpr std::string_view app_version = QUORVANE_VERSION;
// The operating system this build is for.
inline constexpr std::string_view app_platform = "linux";

// {"version": …, "platform": …}
std::string app_info();

// "app_info" (main thread, never fails).
void register_app_commands(shell::CommandTable& table);

}  // namespace quorvane::commands
