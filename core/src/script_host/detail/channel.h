// The host's end of its socket to the application: whole messages out, whole messages in.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "script_protocol/protocol.h"

namespace quorvane::script_host {

class Channel {
public:
    // Takes ownership of the connected socket.
    explicit Channel(int fd);
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // Queues the message. What a script records goes out together: at the latest when the
    // host waits for an answer (`receive`), at the end of the job (`flush`), or once enough has
    // gathered. A failed write (the application is gone) leaves the channel broken: later
    // writes do nothing and reads answer nothing.
    void send(const script_protocol::FromHost& message);
    // Writes everything queued.
    void flush();
    // Writes what is queued, then bytes already framed (the out-of-memory notice, which must
    // not allocate).
    void send_framed(const char* data, std::size_t size);

    // The next message, waiting until `until` at most (forever when absent). Nothing when the
    // wait ended first, or when the channel broke. Flushes first.
    std::optional<script_protocol::ToHost> receive(std::optional<std::chrono::steady_clock::time_point> until);

    bool broken() const { return broken_; }

private:
    void write_all(const char* data, std::size_t size);

    int fd_;
    bool broken_ = false;
    std::string queued_;
    script_protocol::FrameReader reader_;
};

}  // namespace quorvane::script_host
