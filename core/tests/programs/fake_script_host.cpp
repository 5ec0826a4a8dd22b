// A stand-in for the script host that runs no scripts, for the tests of the application's side:
// it answers each job at once with one console line naming its process, except the job whose
// script is "send an oversized message", which it answers with the header of a message twice
// the job's memory limit long, as a broken host might.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <variant>

#include "script_protocol/protocol.h"

namespace protocol = quorvane::script_protocol;

namespace {

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (written <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

bool say(int fd, const protocol::FromHost& message) { return write_all(fd, protocol::encode(message)); }

bool answer(int fd, const protocol::RunJob& job) {
    std::string me = "fake host " + std::to_string(::getpid());
    if (!say(fd, protocol::ConsoleMessage{"log", me})) return false;
    if (job.script == "send an oversized message") {
        const std::uint64_t length = job.memory_limit_bytes * 2;
        std::string header(protocol::frame_header_bytes, '\0');
        for (std::size_t i = 0; i < header.size(); ++i) header[i] = static_cast<char>((length >> (8 * i)) & 0xff);
        return write_all(fd, header + std::string(1024, 'x'));
    }
    return say(fd, protocol::Done{}) && say(fd, protocol::Ready{job.phase});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const int fd = std::atoi(argv[2]);
    if (!say(fd, protocol::Ready{"prerequest"})) return 1;
    protocol::FrameReader reader;
    for (;;) {
        constexpr std::size_t chunk = 64 * 1024;
        char* into = reader.reserve(chunk);
        ssize_t got = ::recv(fd, into, chunk, 0);
        if (got <= 0) return 0;
        reader.commit(static_cast<std::size_t>(got));
        for (;;) {
            auto frame = reader.next();
            if (!frame) return 1;
            if (!*frame) break;
            auto message = protocol::decode_to_host(**frame);
            if (!message) return 1;
            if (const auto* job = std::get_if<protocol::RunJob>(&*message); job && !answer(fd, *job)) return 1;
        }
    }
}
