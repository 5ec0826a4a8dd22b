// The host's end of its socket to the application: whole messages out, whole messages in.
#pragma once

#include <chrono>
#include <optional>

#include "script_protocol/protocol.h"

namespace quorvane::script_host {

class Channel {
public:
    // Takes ownership of the connected socket.
    explicit Channel(int fd);
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // Writes the whole message. A failed write (the application is gone) leaves the channel
    // broken: later writes do nothing and reads answer nothing.
    void send(const script_protocol::FromHost& message);
    // Writes bytes already framed (for the out-of-memory notice, which must not allocate).
    void send_framed(const char* data, std::size_t size);

    // The next message, waiting until `until` at most (forever when absent). Nothing when the
    // wait ended first, or when the channel broke.
    std::optional<script_protocol::ToHost> receive(std::optional<std::chrono::steady_clock::time_point> until);

    bool broken() const { return broken_; }
    int fd() const { return fd_; }

private:
    int fd_;
    bool broken_ = false;
    script_protocol::FrameReader reader_;
};

}  // namespace quorvane::script_host
