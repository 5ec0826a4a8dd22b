/*
 * Chooses the Content-Type for a served file from the extension of its last path segment, compared
 * case-insensitively. Text types carry a UTF-8 charset. Any name without a known extension gets
 * application/octet-stream.
 */
#include "shell/detail/mime.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <utility>

namespace quorvane::shell::detail {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 23> types{{
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"webmanifest", "application/manifest+json"},
    {"txt", "text/plain; charset=utf-8"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"avif", "image/avif"},
    {"ico", "image/x-icon"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"wasm", "application/wasm"},
    {"pdf", "application/pdf"},
}};

}  // namespace

std::string_view mime_type_for(std::string_view path) {
    // Only the last segment is examined, so a dot in a directory name, as in "v1.2/readme", is
    // ignored.
    auto slash = path.find_last_of('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.find_last_of('.');
    // A leading dot alone is not an extension, so ".env" falls back to the default type.
    if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
    std::string ext(name.substr(dot + 1));
    // For example, "assets/App.JS" gives "js" and so "text/javascript; charset=utf-8".
    std::ranges::transform(ext, ext.begin(), [](unsigned char c) { return std::tolower(c); });
    for (auto [known, type] : types)
        if (known == ext) return type;
    return "application/octet-stream";
}

}  // namespace quorvane::shell::detail
