/*
 * Opens the local files of a multipart form and streams them into a libcurl mime body. open_parts
 * turns each field into a FormPart: text is copied, and a file is opened and given its size, file
 * name and media type. build_mime then adds one mime part per FormPart. File parts read through
 * callbacks that point at the FilePart inside the caller's vector, so that vector must not move or
 * shrink until the transfer has ended. After the transfer, read_failures gathers the read errors
 * those callbacks recorded.
 */
#include "http/detail/form_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "http/detail/wire.h"
#include "text/unicode.h"

namespace quorvane::http::detail {

// The descriptor already held is closed before the other one is taken over; moving an object into
// itself changes nothing.
FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
}

// False for an empty field list, and always false when local files are refused, because the
// refusal fails the form before any file is opened.
bool opens_files(const std::vector<MultipartField>& fields, bool refuse_local_files) {
    return !refuse_local_files && std::any_of(fields.begin(), fields.end(), [](const MultipartField& f) {
        return std::holds_alternative<MultipartField::File>(f.field);
    });
}

std::expected<std::vector<FormPart>, HttpError> open_parts(const std::vector<MultipartField>& fields,
                                                           bool refuse_local_files) {
    std::vector<FormPart> parts;
    parts.reserve(fields.size());
    for (const auto& field : fields) {
        if (const auto* text = std::get_if<MultipartField::Text>(&field.field)) {
            parts.emplace_back(TextPart{text->key, text->value});
            continue;
        }
        const auto& file = std::get<MultipartField::File>(field.field);
        // Any file field fails the whole form, even when text fields before it are already
        // collected.
        if (refuse_local_files) return std::unexpected(HttpError::local_file(file.key));
        // A path of only white space counts as no file chosen, not as a file name.
        if (text::trim_white_space(file.src).empty()) {
            return std::unexpected(HttpError::file(file.key, file.src, "no file chosen"));
        }
        // c_str() would end the path at the NUL and open a different file, so such a path is
        // refused first.
        if (file.src.find('\0') != std::string::npos) {
            return std::unexpected(HttpError::file(file.key, file.src, "the path contains a NUL byte"));
        }
        int fd = ::open(file.src.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return std::unexpected(HttpError::file(file.key, file.src, os_error_text(errno)));
        FilePart part{.key = file.key, .src = file.src, .fd = FileDescriptor(fd)};
        struct stat info {};
        // Only a regular file has a size here; for a pipe, device or failed fstat, the size stays
        // at FilePart's default.
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) part.size = info.st_size;
        if (auto name = file_name_of(file.src)) part.file_name = lossy_utf8(*name);
        part.media_type = std::string(media_type_for(file.src));
        parts.emplace_back(std::move(part));
    }
    return parts;
}

namespace {

size_t read_file_part(char* buffer, size_t size, size_t count, void* arg) noexcept {
    auto& part = *static_cast<FilePart*>(arg);
    for (;;) {
        // Positioned reads keep the offset in the part, not in the descriptor, so seeking only has
        // to set part.offset. A return of 0 at end of file ends the part.
        ssize_t got = ::pread(part.fd.get(), buffer, size * count, part.offset);
        if (got >= 0) {
            part.offset += got;
            return static_cast<size_t>(got);
        }
        if (errno == EINTR) continue;
        // os_error_text may allocate and throw. The catch keeps this noexcept callback from
        // terminating; read_error then stays empty, and read_failures skips that part.
        try {
            part.read_error = os_error_text(errno);
        } catch (...) {
        }
        return CURL_READFUNC_ABORT;
    }
}

int seek_file_part(void* arg, curl_off_t offset, int origin) noexcept {
    auto& part = *static_cast<FilePart*>(arg);
    // Only an absolute seek to a non-negative offset is served; any other request is answered as
    // impossible.
    if (origin != SEEK_SET || offset < 0) return CURL_SEEKFUNC_CANTSEEK;
    part.offset = offset;
    return CURL_SEEKFUNC_OK;
}

// libcurl's mime calls answer a CURLcode each; the name says which one refused.
std::expected<void, CurlError> check(CURLcode code, std::string_view call) {
    if (code == CURLE_OK) return {};
    return std::unexpected(CurlError::option(call, curl_easy_strerror(code)));
}

std::expected<void, CurlError> add_part(curl_mime* mime, FormPart& part) {
    curl_mimepart* p = curl_mime_addpart(mime);
    if (!p) return std::unexpected(CurlError::setup("a form-data part"));
    if (auto* text = std::get_if<TextPart>(&part)) {
        if (auto r = check(curl_mime_name(p, text->key.c_str()), "mime name"); !r) return r;
        return check(curl_mime_data(p, text->value.data(), text->value.size()), "mime data");
    }
    auto& file = std::get<FilePart>(part);
    // Reading restarts at byte 0 each time a body is built from these parts.
    file.offset = 0;
    if (auto r = check(curl_mime_name(p, file.key.c_str()), "mime name"); !r) return r;
    // &file is the callback argument, so the FilePart must keep this address while libcurl reads.
    // The null free function means libcurl never frees it.
    if (auto r = check(curl_mime_data_cb(p, file.size, read_file_part, seek_file_part, nullptr, &file), "mime data");
        !r) {
        return r;
    }
    if (file.file_name) {
        if (auto r = check(curl_mime_filename(p, file.file_name->c_str()), "mime file name"); !r) return r;
    }
    return check(curl_mime_type(p, file.media_type.c_str()), "mime type");
}

}  // namespace

std::expected<MimeHandle, CurlError> build_mime(CURL* easy, std::vector<FormPart>& parts) {
    MimeHandle mime(curl_mime_init(easy));
    if (!mime) return std::unexpected(CurlError::setup("a form-data body"));
    for (auto& part : parts) {
        // On failure, MimeHandle frees the body together with the parts already added.
        if (auto added = add_part(mime.get(), part); !added) return std::unexpected(std::move(added.error()));
    }
    return mime;
}

std::string read_failures(const std::vector<FormPart>& parts) {
    std::string text;
    for (const auto& part : parts) {
        if (const auto* file = std::get_if<FilePart>(&part); file && !file->read_error.empty()) {
            // Each failed file adds ": could not read `path`: reason". With no failures the text
            // is empty, so a caller can append it to a message unconditionally.
            text += fmt::format(": could not read `{}`: {}", file->src, file->read_error);
        }
    }
    return text;
}

}  // namespace quorvane::http::detail
