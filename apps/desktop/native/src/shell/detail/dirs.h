// Per-user directories after the XDG base-directory rules.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "shell/shell.h"

namespace quorvane::shell::detail {

// Reads an environment variable; nullptr when unset.
using EnvLookup = std::function<const char*(const char* name)>;

// `<$variable or $HOME/fallback>/<identifier>`. A relative value of the variable is ignored, as
// the XDG rules say. HOME comes from the environment, else from the password database.
std::expected<std::filesystem::path, DirError> user_dir(const EnvLookup& env, const char* variable,
                                                           std::string_view fallback,
                                                           std::string_view identifier);

}  // namespace quorvane::shell::detail
