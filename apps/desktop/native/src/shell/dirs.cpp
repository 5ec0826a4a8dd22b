/*
 * Resolves per-user directories in the XDG base-directory manner: an absolute value of the named
 * variable wins, then HOME joined with the fallback, then the home directory from the password
 * database. Only when all three fail does the caller get a NoHome error, whose text DirError::make
 * supplies.
 */
#include "shell/detail/dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cassert>
#include <vector>

namespace quorvane::shell {

DirError DirError::make(DirErrorKind kind) {
    switch (kind) {
        case DirErrorKind::NoHome: return {kind, "could not determine the home directory"};
    }
    assert(false && "every kind has its text");
    return {kind, ""};
}

}  // namespace quorvane::shell

namespace quorvane::shell::detail {

std::expected<std::filesystem::path, DirError> user_dir(const EnvLookup& env, const char* variable,
                                                           std::string_view fallback,
                                                           std::string_view identifier) {
    // A relative value is ignored; example: XDG_DATA_HOME=/d with identifier "app" gives /d/app.
    if (const char* value = env(variable); value && value[0] == '/')
        return std::filesystem::path(value) / identifier;

    std::filesystem::path home;
    if (const char* value = env("HOME"); value && value[0] == '/') {
        home = value;
    } else {
        // getpwuid_r, as the reentrant form, so any thread may resolve the directories.
        long size = sysconf(_SC_GETPW_R_SIZE_MAX);
        // sysconf returns -1 when it knows no limit; 16384 bytes are used then.
        std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
        passwd entry{};
        passwd* found = nullptr;
        if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
            found->pw_dir && found->pw_dir[0] == '/')
            home = found->pw_dir;
    }
    if (home.empty()) return std::unexpected(DirError::make(DirErrorKind::NoHome));
    // Example: HOME=/home/u, fallback ".local/share", identifier "app" give
    // /home/u/.local/share/app.
    return home / fallback / identifier;
}

}  // namespace quorvane::shell::detail
