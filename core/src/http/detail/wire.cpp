/*
 * Text helpers for what goes on the wire and into responses. They check header names and values,
 * fold ASCII case, map a status code to its reason phrase, take a file name and media type from a
 * path, and turn an OS error number into text. In this document, transfer.cpp uses is_token and
 * is_valid_header_value to refuse headers before anything is sent, iequals to match header names,
 * to_lower_ascii for response header names, and reason_phrase for a response's status text. The
 * functions keep no state and touch only their arguments.
 */
#include "http/detail/wire.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace quorvane::http::detail {

// A name passes only if it is non-empty and every byte is an ASCII letter, a digit or one of the
// listed symbols. So "X-Id" passes, while "X Id", "X:Id" and any byte of 0x80 or above fail.
bool is_token(std::string_view text) {
    if (text.empty()) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
        return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    });
}

// Refuses control bytes below 0x20 except tab, and DEL; CR and LF are among them, so a value
// cannot start a new header line. Bytes of 0x80 and above pass, and so does an empty value.
bool is_valid_header_value(std::string_view value) {
    return std::none_of(value.begin(), value.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && byte != '\t') || byte == 0x7f;
    });
}

// Folds only ASCII 'A' to 'Z', by adding 32; every other byte, including non-ASCII letters, stays
// as it is.
static char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// The size check comes first, so std::equal never reads past the end of b. For example,
// "content-type" equals "Content-Type".
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

std::string to_lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lower(c);
    return out;
}

// A code with no case here, such as 418 or 299, gets an empty phrase, and end_hop stores that as
// the status text.
std::string_view reason_phrase(unsigned status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 103: return "Early Hints";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non-Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Content Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Content";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 425: return "Too Early";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return "";
    }
}

// Walks the segments between slashes. The loop runs while start <= size, so the segment after the
// last slash is seen even when it is empty. For example, "a/b/./" yields "b", while "/" and ""
// have no segment left and yield nullopt.
std::optional<std::string> file_name_of(std::string_view path) {
    // The last component, with empty and "." components ignored, as path libraries see it.
    std::optional<std::string_view> last;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(start, end - start);
        if (!part.empty() && part != ".") last = part;
        start = end + 1;
    }
    // A final ".." gives no name rather than naming a parent directory, so "x/.." yields nullopt.
    if (!last || *last == "..") return std::nullopt;
    return std::string(*last);
}

std::string_view media_type_for(std::string_view path) {
    // lower_bound needs the entries sorted by extension in byte order, digits before letters. An
    // entry out of order could be missed and fall back to the default.
    static constexpr std::pair<std::string_view, std::string_view> table[] = {
        {"7z", "application/x-7z-compressed"},
        {"aac", "audio/aac"},
        {"avi", "video/x-msvideo"},
        {"avif", "image/avif"},
        {"bmp", "image/bmp"},
        {"bz2", "application/x-bzip2"},
        {"css", "text/css"},
        {"csv", "text/csv"},
        {"doc", "application/msword"},
        {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"epub", "application/epub+zip"},
        {"flac", "audio/flac"},
        {"gif", "image/gif"},
        {"gz", "application/gzip"},
        {"htm", "text/html"},
        {"html", "text/html"},
        {"ico", "image/x-icon"},
        {"ics", "text/calendar"},
        {"jpeg", "image/jpeg"},
        {"jpg", "image/jpeg"},
        {"js", "text/javascript"},
        {"json", "application/json"},
        {"jsonld", "application/ld+json"},
        {"md", "text/markdown"},
        {"mjs", "text/javascript"},
        {"mov", "video/quicktime"},
        {"mp3", "audio/mpeg"},
        {"mp4", "video/mp4"},
        {"mpeg", "video/mpeg"},
        {"odp", "application/vnd.oasis.opendocument.presentation"},
        {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
        {"odt", "application/vnd.oasis.opendocument.text"},
        {"oga", "audio/ogg"},
        {"ogg", "audio/ogg"},
        {"ogv", "video/ogg"},
        {"otf", "font/otf"},
        {"pdf", "application/pdf"},
        {"png", "image/png"},
        {"ppt", "application/vnd.ms-powerpoint"},
        {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
        {"rar", "application/vnd.rar"},
        {"rtf", "application/rtf"},
        {"sh", "application/x-sh"},
        {"svg", "image/svg+xml"},
        {"tar", "application/x-tar"},
        {"tif", "image/tiff"},
        {"tiff", "image/tiff"},
        {"toml", "application/toml"},
        {"ttf", "font/ttf"},
        {"txt", "text/plain"},
        {"wasm", "application/wasm"},
        {"wav", "audio/wav"},
        {"weba", "audio/webm"},
        {"webm", "video/webm"},
        {"webp", "image/webp"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
        {"xhtml", "application/xhtml+xml"},
        {"xls", "application/vnd.ms-excel"},
        {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"xml", "application/xml"},
        {"yaml", "application/yaml"},
        {"yml", "application/yaml"},
        {"zip", "application/zip"},
    };
    constexpr std::string_view fallback = "application/octet-stream";
    auto name = file_name_of(path);
    if (!name) return fallback;
    // A leading dot names a hidden file, not an extension.
    std::size_t dot = name->rfind('.');
    // rfind takes the last dot, so "archive.tar.gz" looks up "gz". "README" has no dot and gets
    // the fallback.
    if (dot == std::string::npos || dot == 0) return fallback;
    // Lower-casing makes the lookup case-blind, so "PHOTO.JPG" gives image/jpeg.
    std::string extension = to_lower_ascii(std::string_view(*name).substr(dot + 1));
    auto it = std::lower_bound(std::begin(table), std::end(table), extension,
                               [](const auto& entry, const std::string& key) { return entry.first < key; });
    if (it == std::end(table) || it->first != extension) return fallback;
    return it->second;
}

// Gives the system's text followed by " (os error N)", with N the number passed in, so the number
// survives even when the text is unhelpful.
std::string os_error_text(int error_number) {
    char buffer[256];
    // GNU strerror_r: answers a pointer that may or may not be the buffer.
    const char* text = strerror_r(error_number, buffer, sizeof buffer);
    return fmt::format("{} (os error {})", text, error_number);
}

}  // namespace quorvane::http::detail
