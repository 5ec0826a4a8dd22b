/*
 * Carries messages over a socket descriptor it owns and closes on destruction. `send` encodes each
 * `FromHost` message into a queue that goes out once it reaches 64 KiB. `receive` first flushes
 * that queue, then decodes `ToHost` frames from a buffered reader, and polls and reads the socket
 * for more bytes until a frame is complete or the optional deadline passes. A send, poll, recv or
 * decode failure, or the peer closing, sets `broken_`; after that, sends are dropped and `receive`
 * returns nothing.
 */
#include "script_host/detail/channel.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>

namespace quorvane::script_host {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t read_chunk = 64 * 1024;
// Queued messages go out once they reach this size.
constexpr std::size_t flush_at = 64 * 1024;

}  // namespace

Channel::Channel(int fd) : fd_(fd) {}

Channel::~Channel() {
    if (fd_ >= 0) ::close(fd_);
}

void Channel::write_all(const char* data, std::size_t size) {
    while (!broken_ && size > 0) {
        // The loop resends the rest after a partial send and retries on `EINTR`. `MSG_NOSIGNAL`
        // makes a closed peer an error here instead of a `SIGPIPE`.
        ssize_t written = ::send(fd_, data, size, MSG_NOSIGNAL);
        if (written < 0) {
            if (errno == EINTR) continue;
            broken_ = true;
            return;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

void Channel::flush() {
    if (queued_.empty()) return;
    write_all(queued_.data(), queued_.size());
    // The queue is cleared even when the write broke, so its bytes are dropped.
    queued_.clear();
}

void Channel::send_framed(const char* data, std::size_t size) {
    // Flushing first keeps queued messages ahead of these already framed bytes.
    flush();
    write_all(data, size);
}

void Channel::send(const script_protocol::FromHost& message) {
    if (broken_) return;
    queued_ += script_protocol::encode(message);
    if (queued_.size() >= flush_at) flush();
}

std::optional<script_protocol::ToHost> Channel::receive(std::optional<Clock::time_point> until) {
    // The queue is flushed before waiting, so the peer has every queued message before a reply is
    // expected.
    flush();
    for (;;) {
        if (broken_) return std::nullopt;
        auto frame = reader_.next();
        // An empty result from `next` means the bytes cannot be framed. An engaged but empty frame
        // means more bytes are needed.
        if (!frame) {
            broken_ = true;
            return std::nullopt;
        }
        if (*frame) {
            auto message = script_protocol::decode_to_host(**frame);
            if (!message) {
                broken_ = true;
                return std::nullopt;
            }
            return std::move(*message);
        }
        // A timeout of -1 lets `poll` wait with no limit.
        int timeout = -1;
        if (until) {
            // Past `until`, what has already arrived is still taken.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now()).count();
            // The time left is rounded up: 1.2 ms left polls for 2 ms. A deadline already passed
            // polls with 0, returning at once.
            timeout = static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
        }
        pollfd poll_fd{fd_, POLLIN, 0};
        int ready = ::poll(&poll_fd, 1, timeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            broken_ = true;
            return std::nullopt;
        }
        // A timeout returns nothing but leaves the channel unbroken and usable.
        if (ready == 0) return std::nullopt;
        char* into = reader_.reserve(read_chunk);
        ssize_t got = ::recv(fd_, into, read_chunk, 0);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            broken_ = true;
            return std::nullopt;
        }
        // A zero-byte read means the peer closed the connection.
        if (got == 0) {
            broken_ = true;
            return std::nullopt;
        }
        reader_.commit(static_cast<std::size_t>(got));
    }
}

}  // namespace quorvane::script_host
