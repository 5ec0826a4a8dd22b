/*
 * Checks a typed server address and keeps the settings file that holds it. normalize_base_url
 * trims the text and checks the parsed URL's parts, but answers the trimmed text itself rather
 * than the parser's form. load reads the whole file into a string and parses it with
 * read_settings. When no base URL results, it fills in the normalized default. to_text writes both
 * keys through json::Writer, and save writes that text to a temporary file beside the target and
 * renames it over the target, in a fixed order: unlink, exclusive create, fchmod, write, fsync,
 * close, rename.
 */
#include "server/settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

#include "support/private_files.h"
#include "support/try.h"
#include "text/unicode.h"
#include "url/url.h"

namespace quorvane::server {

SettingsError SettingsError::invalid_url() {
    return {SettingsErrorKind::InvalidUrl,
            "The server URL must start with http:// or https:// and contain a host name."};
}

SettingsError SettingsError::save(std::string_view reason) {
    return {SettingsErrorKind::Save, fmt::format("Could not save settings: {}", reason)};
}

std::expected<std::string, SettingsError> normalize_base_url(std::string_view text) {
    std::string_view trimmed = text::trim_white_space(text);
    while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
    auto url = url::parse(trimmed);
    // Text the parser refuses gets the same error as every later check, so a caller can't tell
    // which rule failed.
    if (!url) return std::unexpected(SettingsError::invalid_url());
    const bool web = url->scheme() == "http" || url->scheme() == "https";
    // Both a host record and a non-empty host name are needed; either one alone is refused.
    const bool has_host = url->host_record() && !url->hostname().empty();
    const bool user_info = !url->username().empty() || !url->password().empty();
    if (!web || !has_host || url->query() || url->fragment() || user_info) {
        return std::unexpected(SettingsError::invalid_url());
    }
    // trimmed points into the caller's text, so it is copied into an owned string.
    return std::string(trimmed);
}

namespace settings {

namespace {

// Field indices follow the order of keys: 0 is baseUrl, 1 is lastUser. No json::require follows,
// so either key may be absent and keep its default. A JSON null baseUrl leaves base_url empty,
// which load then replaces with the default.
json::Result<ServerSettings> read_settings(json::Cursor& c) {
    static constexpr std::array<std::string_view, 2> keys{"baseUrl", "lastUser"};
    ServerSettings out;
    TRY(json::read_fields(c, "struct ServerSettings", keys, [&](std::size_t field) -> json::Result<void> {
        if (field == 0) {
            if (!TRY(json::take_null(c))) out.base_url = TRY(json::read_string(c));
        } else {
            out.last_user = TRY(read_optional_user(c));
        }
        return {};
    }));
    return out;
}

// Turns an errno value into the standard library's text for it; this is the reason save hands
// back.
std::string system_reason(int error) { return std::generic_category().message(error); }

}  // namespace

ServerSettings load(const std::filesystem::path& path) {
    ServerSettings settings;
    std::ifstream file(path, std::ios::binary);
    if (file) {
        std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // Reading to the end sets eof and fail, which are expected; only bad, a failed read,
        // throws the text away.
        if (!file.bad()) {
            // Any parse error discards the whole file, last user included, and leaves settings at
            // its defaults.
            if (auto read = json::from_text<ServerSettings>(text, read_settings)) settings = std::move(*read);
        }
    }
    if (settings.base_url) return settings;
    // If the default itself failed normalization, base_url would stay empty and the settings are
    // returned that way.
    if (auto fallback = normalize_base_url(default_server_url)) settings.base_url = std::move(*fallback);
    return settings;
}

std::string to_text(const ServerSettings& settings) {
    json::Writer w(json::Layout::Pretty);
    w.begin_object();
    w.key("baseUrl");
    // A missing base URL is written as null, which read_settings reads back as empty and load
    // turns into the default.
    if (settings.base_url) w.string(*settings.base_url);
    else w.null();
    w.key("lastUser");
    write_json(w, settings.last_user);
    w.end_object();
    return w.take();
}

std::expected<void, std::string> save(const std::filesystem::path& path, const ServerSettings& settings) {
    if (path.has_parent_path()) {
        std::error_code error;
        // The error_code overload reports a failure instead of throwing; directories that already
        // exist are no error.
        std::filesystem::create_directories(path.parent_path(), error);
        if (error) return std::unexpected(error.message());
    }
    const std::string text = to_text(settings);
    std::filesystem::path temporary = path;
    // "server.json" becomes "server.json.tmp" in the same directory, so the later rename stays
    // within one file system.
    temporary.replace_extension("json.tmp");

    // The file names the signed-in user: it is never readable by anyone else, not for a moment.
    // A temporary file left by an earlier save goes first, so the one written is new, made
    // owner-only whatever the umask, before a byte is in it.
    if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) return std::unexpected(system_reason(errno));
    // O_EXCL makes open fail if the name reappeared after the unlink, rather than writing into a
    // file created meanwhile; O_CLOEXEC keeps the descriptor out of child processes.
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, support::private_file_mode);
    if (fd < 0) return std::unexpected(system_reason(errno));
    if (::fchmod(fd, support::private_file_mode) != 0) {
        // errno is saved before close, which may overwrite it.
        int error = errno;
        ::close(fd);
        return std::unexpected(system_reason(error));
    }
    std::size_t written = 0;
    while (written < text.size()) {
        ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        // An interrupted write is retried. Partial writes advance written, so the loop resumes
        // where it stopped.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int error = errno;
            ::close(fd);
            return std::unexpected(system_reason(error));
        }
        written += static_cast<std::size_t>(n);
    }
    // On disk before it takes the file's name: a crash leaves the old file or the new, whole.
    if (::fsync(fd) != 0) {
        int error = errno;
        ::close(fd);
        return std::unexpected(system_reason(error));
    }
    // close can report a write error held back until then, so its failure is returned too.
    if (::close(fd) != 0) return std::unexpected(system_reason(errno));
    // rename replaces the old file in one step. If it fails, the temporary file stays until the
    // next save unlinks it.
    if (::rename(temporary.c_str(), path.c_str()) != 0) return std::unexpected(system_reason(errno));
    return {};
}

}  // namespace settings

}  // namespace quorvane::server
