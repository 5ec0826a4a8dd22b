/*
 * Reads and limits how much writable private memory the process holds. `open` keeps one descriptor
 * on the process's status file, and `size` rereads that file on every call and parses its VmData
 * line, given in KiB, into bytes. `bound` lowers the hard RLIMIT_DATA to the current size plus a
 * growth allowance. `cap` moves the soft limit relative to the current size but never above that
 * hard limit. `probe` lets the engine call `size` through a plain function pointer.
 */
#include "script_host/detail/data_segment.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fmt/format.h>
#include <string_view>

namespace quorvane::script_host {

std::expected<DataSegment, HostError> DataSegment::open() {
    int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::unexpected(
            HostError{HostErrorKind::Limits, fmt::format("could not read the host's memory: {}", std::strerror(errno))});
    }
    return DataSegment(fd);
}

DataSegment::~DataSegment() {
    // A moved-from object holds -1, so only the object that still owns the descriptor closes it.
    if (fd_ >= 0) ::close(fd_);
}

std::optional<std::size_t> DataSegment::size() const {
    // The status file is a few KiB; read it whole from the start each time. No allocation: the
    // limit may already be reached when this runs.
    std::array<char, 8192> buffer;
    // pread at offset 0 leaves the file position alone, so each call rereads the whole file
    // without seeking first.
    ssize_t got = ::pread(fd_, buffer.data(), buffer.size(), 0);
    if (got <= 0) return std::nullopt;
    std::string_view text(buffer.data(), static_cast<std::size_t>(got));
    // The leading newline makes the match start at the beginning of a line, so a longer field name
    // ending in "VmData:" cannot match.
    constexpr std::string_view key = "\nVmData:";
    auto at = text.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    auto rest = text.substr(at + key.size());
    // If only spaces and tabs follow, find_first_not_of gives npos and min clamps it to the
    // length, which leaves `rest` empty; from_chars then fails below.
    rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
    std::size_t kib = 0;
    // from_chars stops at the " kB" unit. For example, "VmData:\t  2048 kB" gives 2048, which the
    // function returns as 2097152 bytes.
    auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), kib);
    if (error != std::errc()) return std::nullopt;
    return kib * 1024;
}

std::optional<std::size_t> DataSegment::probe(void* data) { return static_cast<const DataSegment*>(data)->size(); }

std::expected<void, HostError> DataSegment::bound(std::size_t growth) const {
    rlimit limit{};
    if (::getrlimit(RLIMIT_DATA, &limit) != 0) {
        return std::unexpected(HostError{HostErrorKind::Limits, fmt::format("could not read the memory limit: {}", std::strerror(errno))});
    }
    auto now = size();
    if (!now) return std::unexpected(HostError{HostErrorKind::Limits, "could not read the host's memory"});
    // The hard limit is only ever lowered. With a size of 100 MiB and a growth of 64 MiB it
    // becomes at most 164 MiB.
    limit.rlim_max = std::min<rlim_t>(limit.rlim_max, *now + growth);
    // setrlimit refuses a soft limit above the hard one, so the soft limit is clamped as well.
    limit.rlim_cur = std::min(limit.rlim_cur, limit.rlim_max);
    if (::setrlimit(RLIMIT_DATA, &limit) != 0) {
        return std::unexpected(HostError{HostErrorKind::Limits, fmt::format("could not set the memory limit: {}", std::strerror(errno))});
    }
    return {};
}

std::expected<std::size_t, HostError> DataSegment::cap(std::size_t extra) const {
    rlimit limit{};
    if (::getrlimit(RLIMIT_DATA, &limit) != 0) {
        return std::unexpected(HostError{HostErrorKind::Limits, fmt::format("could not read the memory limit: {}", std::strerror(errno))});
    }
    auto now = size();
    if (!now) return std::unexpected(HostError{HostErrorKind::Limits, "could not read the host's memory"});
    // With a hard limit of 164 MiB, a size of 100 MiB and `extra` of 16 MiB, the soft limit
    // becomes 116 MiB. With `extra` 0 it becomes 164 MiB.
    limit.rlim_cur = extra == 0 ? limit.rlim_max : std::min<rlim_t>(*now + extra, limit.rlim_max);
    if (::setrlimit(RLIMIT_DATA, &limit) != 0) {
        return std::unexpected(HostError{HostErrorKind::Limits, fmt::format("could not set the memory limit: {}", std::strerror(errno))});
    }
    return *now;
}

}  // namespace quorvane::script_host
