// The update check: "check_for_update" reads the small update information file on the maker's
// download site, compares the version it names with this program's and tells the page whether a
// newer one exists and where to get it. Nothing is ever downloaded or installed.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "commands/error.h"
#include "shell/shell.h"

// The maker's download host, a build setting: both addresses below are on it.
#ifndef QUORVANE_DOWNLOAD_HOST
#define QUORVANE_DOWNLOAD_HOST "quorvane.app"
#endif

namespace quorvane::commands {

inline constexpr std::string_view download_host = QUORVANE_DOWNLOAD_HOST;
// The update information file, "latest.json" below "/downloads/".
inline constexpr std::string_view default_manifest_url = "https://" QUORVANE_DOWNLOAD_HOST "/downloads/latest.json";
// The download page the page offers to open.
inline constexpr std::string_view default_download_url = "https://" QUORVANE_DOWNLOAD_HOST "/#download";

// Where and how the check looks. The defaults are the program's; tests point it elsewhere.
struct UpdateSource {
    // Fetched with GET; its host name is the one the failure messages name.
    std::string manifest_url = std::string(default_manifest_url);
    // "downloadUrl" of every answer.
    std::string download_url = std::string(default_download_url);
    std::chrono::milliseconds connect_limit{5'000};
    // For the whole request, body included.
    std::chrono::milliseconds time_limit{10'000};
};

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    auto operator<=>(const Version&) const = default;
};

// Three dot-separated runs of ASCII digits, each within 64 bits unsigned; leading zeros allowed.
// Nothing is trimmed and no prefix or suffix is allowed.
std::optional<Version> parse_version(std::string_view text);

struct UpdateCheck {
    std::string current_version;
    std::string latest_version;   // exactly as the file wrote it
    bool update_available = false;
    std::string download_url;

    bool operator==(const UpdateCheck&) const = default;
};

// {"currentVersion", "latestVersion", "updateAvailable", "downloadUrl"}
std::string to_json(const UpdateCheck& check);

// Reads a fetched update information file (one JSON object with a string "version"; other
// members ignored; nothing but white space after it) and compares with `current_version`.
// Failure: code "updateCheckFailed" with the could-not-read message for `source`.
std::expected<UpdateCheck, CommandError> read_update_information(std::string_view body, std::string_view current_version,
                                                                  const UpdateSource& source);

// Fetches the file with a client of its own (no headers of its own, certificates verified) and
// reads it. Failure: code "updateCheckFailed", "Couldn't reach {host} to check for updates." when
// no response head arrived or its status is 400 or above, else "The update information on {host}
// couldn't be read.".
boost::asio::awaitable<std::expected<UpdateCheck, CommandError>> check_for_update(UpdateSource source = {});

// "check_for_update" (a task).
void register_update_commands(shell::CommandTable& table, UpdateSource source = {});

}  // namespace quorvane::commands
