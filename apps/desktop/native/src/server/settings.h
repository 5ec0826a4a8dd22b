// The server settings and their file, "server.json": the server's base URL and the last
// signed-in user. No token ever goes into it.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "server/types.h"

namespace quorvane::server {

struct ServerSettings {
    std::optional<std::string> base_url;   // as `normalize_base_url` accepted it
    std::optional<UserInfo> last_user;

    bool operator==(const ServerSettings&) const = default;
};

enum class SettingsErrorKind { InvalidUrl, Save };

struct SettingsError {
    SettingsErrorKind kind;
    std::string message;

    static SettingsError invalid_url();
    static SettingsError save(std::string_view reason);

    bool operator==(const SettingsError&) const = default;
};

// The server the settings name when they name none: the maker's own.
inline constexpr std::string_view default_server_url = "https://quorvane.app";

// Trims white space (every Unicode white-space character) at both ends and every trailing "/",
// and accepts the rest when it parses as an absolute http or https URL with a non-empty host,
// no query, no fragment and no user information. The result is that trimmed text as typed, not
// the parser's rewriting of it. A URL with a user name or password is refused so that no
// password reaches the settings file, the keyring's account name or a browser.
std::expected<std::string, SettingsError> normalize_base_url(std::string_view text);

namespace settings {

// Never fails: a missing, unreadable or invalid file gives the default server and no user. A
// stored base URL is taken as it is.
ServerSettings load(const std::filesystem::path& path);

// The file's text: pretty-printed, two spaces per level, both keys always, no final newline.
std::string to_text(const ServerSettings& settings);

// Creates the parent directories, writes "<name>.json.tmp" beside the file and renames it over
// the file, so a reader never sees half a file. Answers the system's reason on failure (the
// temporary file is then left behind when the rename failed).
std::expected<void, std::string> save(const std::filesystem::path& path, const ServerSettings& settings);

}  // namespace settings

}  // namespace quorvane::server
