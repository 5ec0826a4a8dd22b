// The parts of a form-data body: text parts, and file parts opened before the send and
// streamed from disk while it goes out (again after a 307 or 308).
#pragma once

#include <curl/curl.h>

#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "http/curl_handles.h"
#include "http/executor.h"
#include "http/records.h"

namespace quorvane::http::detail {

// One open file: closed when its owner goes.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    ~FileDescriptor();
    int get() const { return fd_; }

private:
    int fd_ = -1;
};

struct TextPart {
    std::string key;
    std::string value;
};

// Read with pread at its own offset, so that a rewind can send it again.
struct FilePart {
    std::string key;
    std::string src;
    FileDescriptor fd;
    curl_off_t size = -1;  // unknown: sent without a length
    std::optional<std::string> file_name;
    std::string media_type;
    curl_off_t offset = 0;
    std::string read_error;  // set when reading failed while sending
};

using FormPart = std::variant<TextPart, FilePart>;

// Whether building the form opens files (which may block on a slow disk).
bool opens_files(const std::vector<MultipartField>& fields, bool refuse_local_files);

// The fields in order; the first failing one ends the form: LocalFile when local files are
// refused, File for a blank path or one that cannot be opened.
std::expected<std::vector<FormPart>, HttpError> open_parts(const std::vector<MultipartField>& fields,
                                                           bool refuse_local_files);

// A mime body for `easy` with the parts, files read from their start. The parts must stay where
// they are until the transfer has ended.
std::expected<MimeHandle, CurlError> build_mime(CURL* easy, std::vector<FormPart>& parts);

// ": could not read `src`: reason" for each file that failed while it was sent.
std::string read_failures(const std::vector<FormPart>& parts);

}  // namespace quorvane::http::detail
