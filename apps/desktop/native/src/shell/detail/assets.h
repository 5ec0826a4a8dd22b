// Serving the embedded page: finding a file, unpacking it, and the security policy it goes out
// with.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "shell/shell.h"

namespace quorvane::shell::detail {

// The file served for a request path; "/" is the page. nullptr when there is none.
const EmbeddedFile* find_file(const EmbeddedPage& page, std::string_view path);

// A file of the page that cannot be unpacked: "the embedded file {path} is damaged".
enum class AssetErrorKind { Damaged };

struct AssetError {
    AssetErrorKind kind;
    std::string message;

    static AssetError damaged(std::string_view path);
    bool operator==(const AssetError&) const = default;
};

std::expected<std::string, AssetError> file_contents(const EmbeddedFile& file);

// The policy as configured, plus, for the page itself, its module scripts' hashes as script
// sources next to 'self'.
std::string policy_for(std::string_view path, std::string_view policy,
                       std::span<const std::string_view> script_hashes);

}  // namespace quorvane::shell::detail
