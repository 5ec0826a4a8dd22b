// Files and folders only their owner may use: the local database (secret variable values) and
// the server settings. The modes are set with chmod/fchmod, which the umask does not touch, so
// they hold whatever umask the application was started with.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <expected>
#include <filesystem>

namespace quorvane::support {

inline constexpr mode_t private_file_mode = 0600;
inline constexpr mode_t private_folder_mode = 0700;

// Gives `path` the `mode` when it exists (a missing one is no failure); errno otherwise.
inline std::expected<void, int> restrict_mode(const std::filesystem::path& path, mode_t mode) {
    if (::chmod(path.c_str(), mode) == 0 || errno == ENOENT) return {};
    return std::unexpected(errno);
}

}  // namespace quorvane::support
