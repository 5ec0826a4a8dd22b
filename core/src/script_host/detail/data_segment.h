// The host's data segment (its writable private memory, what RLIMIT_DATA counts): how large it
// is now, and a cap the kernel enforces on every allocation, one large allocation included.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>

#include "script_host/script_host.h"

namespace quorvane::script_host {

class DataSegment {
public:
    // Opens the process's status file; done before the host seals itself, which refuses opening.
    static std::expected<DataSegment, HostError> open();
    DataSegment(DataSegment&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    DataSegment& operator=(DataSegment&&) = delete;
    ~DataSegment();

    // VmData in bytes.
    std::optional<std::size_t> size() const;
    // Bounds the segment for good at its size now plus `growth` bytes: later caps stay below
    // that bound, and nothing in the process can lift it again.
    std::expected<void, HostError> bound(std::size_t growth) const;
    // Caps the segment at its size now plus `extra` bytes, and answers that size; 0 lifts the
    // cap up to the bound.
    std::expected<std::size_t, HostError> cap(std::size_t extra) const;
    // `size` for the engine's memory probe (`data` is the DataSegment).
    static std::optional<std::size_t> probe(void* data);

private:
    explicit DataSegment(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace quorvane::script_host
