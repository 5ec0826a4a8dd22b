// What a script host and the application say to each other. The host runs scripts from strangers
// in an old engine, so the application reads what a host sends as outside input: every input goes
// to both decoders as one frame's text and, as a stream, through the frame reader.
#include <algorithm>

#include "fuzz.h"
#include "script_protocol/protocol.h"

namespace quorvane::fuzz {

namespace {

namespace protocol = script_protocol;

// A frame's text: the frame without its 4-byte length.
std::string text_of(const std::string& frame) { return frame.substr(4); }

// A message that decodes writes back to text that decodes to the same message.
template <typename Message, typename Decode>
void check_round_trip(std::string_view input, Decode decode) {
    auto message = decode(input);
    if (!message) return;
    const std::string text = text_of(protocol::encode(Message(*message)));
    auto again = decode(text);
    if (!again) fail("a written message does not read back", text);
    expect(text_of(protocol::encode(Message(*again))) == text, "a message reads back different", text);
}

}  // namespace

std::vector<std::string> seeds() {
    protocol::RunJob job;
    job.script = "qrv.test('t', () => {});";
    job.phase = "test";
    job.request_json = R"({"method":"GET","url":"http://h/","headers":[]})";
    job.response_json = R"({"code":200})";
    job.scopes.local = {{"k", "v"}};
    job.deadline_ns = 1;
    job.time_limit_ms = 1000;
    job.memory_limit_bytes = 64;
    protocol::Done done;
    done.error = "Error: no";
    done.exported_json = "{}";
    return {
        text_of(protocol::encode(protocol::ToHost{job})),
        text_of(protocol::encode(protocol::ToHost{protocol::SendAnswer{7, protocol::SendAnswer::Kind::Failed, "refused"}})),
        text_of(protocol::encode(protocol::FromHost{protocol::Ready{"prerequest"}})),
        text_of(protocol::encode(protocol::FromHost{protocol::TestMessage{"t", false, "why"}})),
        text_of(protocol::encode(protocol::FromHost{protocol::SendRequest{3, "{}"}})),
        text_of(protocol::encode(protocol::FromHost{done})),
        protocol::encode(protocol::FromHost{protocol::ConsoleMessage{"log", "a"}}) +
            protocol::encode(protocol::FromHost{protocol::OutOfMemory{}}),
    };
}

void test_one(std::string_view input) {
    check_round_trip<protocol::FromHost>(input, protocol::decode_from_host);
    check_round_trip<protocol::ToHost>(input, protocol::decode_to_host);

    // As a stream, in pieces of varying size: every whole frame comes out, and a refused frame
    // ends the stream. The reader is held to a small limit, as the application holds a host's
    // frames to what its script may make.
    protocol::FrameReader reader(64 * 1024);
    std::size_t at = 0;
    for (std::size_t piece = 1; at < input.size(); piece = piece % 7 + 1) {
        const std::size_t count = std::min(piece, input.size() - at);
        std::copy_n(input.data() + at, count, reader.reserve(count));
        reader.commit(count);
        at += count;
        for (;;) {
            auto frame = reader.next();
            if (!frame) return;
            if (!*frame) break;
            (void)protocol::decode_from_host(**frame);
        }
    }
}

}  // namespace quorvane::fuzz
