// The messages between the application and its script hosts, read as the application reads a
// host's: as input from a process that may be broken.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "script_protocol/protocol.h"

namespace quorvane::script_protocol {
namespace {

// Builds a bare frame header by writing the length least significant byte first across
// frame_header_bytes bytes. For 101 the first byte is 0x65 and the rest are zero.
std::string header(std::size_t length) {
    std::string out(frame_header_bytes, '\0');
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>((length >> (8 * i)) & 0xff);
    return out;
}

// reserve hands out room for the bytes and commit then makes them readable. The copy goes in
// between, the way a socket read would fill the buffer.
void feed(FrameReader& reader, std::string_view bytes) {
    std::copy(bytes.begin(), bytes.end(), reader.reserve(bytes.size()));
    reader.commit(bytes.size());
}

TEST(Frames, AFrameOverTheLimitIsRefusedOnItsHeaderAlone) {
    FrameReader reader(1000);
    const std::string frame = encode(FromHost{ConsoleMessage{"log", std::string(500, 'a')}});
    // Seven bytes are not yet a whole frame, so next answers nullopt, meaning wait, rather than an
    // error.
    feed(reader, frame.substr(0, 7));
    EXPECT_EQ(reader.next(), std::nullopt);
    feed(reader, frame.substr(7));
    auto whole = reader.next();
    // next answers an optional holding an expected: the optional is set once a frame is complete,
    // and the expected once the frame is valid. The payload comes without its header.
    ASSERT_TRUE(whole && *whole);
    EXPECT_EQ(**whole, frame.substr(frame_header_bytes));

    // Only its header has come: refused at once, without waiting for (or keeping) the rest.
    reader.limit(100);
    // The first frame has already been taken, so this header is the only thing buffered. 101 is
    // one byte over the new limit of 100.
    feed(reader, header(101));
    auto refused = reader.next();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ProtocolErrorKind::FrameTooLarge);
    EXPECT_EQ(refused.error().message, "a message of 101 bytes is too large");
}

TEST(Frames, FramesSplitAnywhereComeOutWhole) {
    // 300,000 bytes of text make the last frame span many pieces at every piece size tried, and
    // pieces of 1 and 3 bytes split the headers as well.
    const std::string last = encode(FromHost{ConsoleMessage{"log", std::string(300'000, 'x')}});
    const std::string stream = encode(FromHost{Ready{"test"}}) + encode(FromHost{OutOfMemory{}}) + last;
    // Taken as they come, or only once everything has come (whole frames wait in the buffer
    // while more arrives).
    for (bool at_once : {false, true}) {
        for (std::size_t piece : {1u, 3u, 4096u, 70'000u}) {
            FrameReader reader;
            std::vector<std::string> frames;
            auto take = [&] {
                // An error ends the taking, and the frame count below then fails rather than the
                // loop spinning on a broken frame.
                while (auto frame = reader.next()) {
                    if (!*frame) break;
                    frames.emplace_back(**frame);
                }
            };
            for (std::size_t at = 0; at < stream.size(); at += piece) {
                feed(reader, std::string_view(stream).substr(at, piece));
                if (!at_once) take();
            }
            take();
            // Every piece size and both ways of taking must yield the same three frames, with the
            // long one intact.
            ASSERT_EQ(frames.size(), 3u) << piece;
            EXPECT_EQ(frames[2], last.substr(frame_header_bytes)) << piece;
        }
    }
}

TEST(Messages, FromAHostEachMessageReadsBack) {
    Done done;
    done.error = "Error: no";
    done.exported_json = R"({"url":"http://h/"})";
    done.timed_out = true;
    const FromHost messages[] = {
        Ready{"prerequest"},        StartFailed{"why"},           ConsoleMessage{"warn", "a \"quoted\"\nline"},
        TestMessage{"t", false, "e"}, TestMessage{"t", true, std::nullopt}, SetVariable{"globals", "k", "v"},
        UnsetVariable{"local", "k"}, SendRequest{7, "{}"},         OutOfMemory{},
        done,
    };
    // Each message is encoded, stripped of its header, decoded and encoded again. Equal frames
    // show that every field, including optional and empty ones, read back.
    for (const auto& message : messages) {
        const std::string frame = encode(message);
        auto read = decode_from_host(std::string_view(frame).substr(frame_header_bytes));
        ASSERT_TRUE(read) << frame << ": " << read.error().message;
        EXPECT_EQ(encode(*read), frame);
    }
}

TEST(Messages, WhatAMessageDoesNotKeepIsSteppedOver) {
    struct Case {
        std::string text;
        std::optional<FromHost> want;
        std::string_view error;
    };
    const std::string deep = std::string(100, '[') + std::string(100, ']');
    const std::string too_deep = std::string(200, '[') + std::string(200, ']');
    // type has to be the first key: the same console message with level ahead of type reads as
    // having no type. Unknown fields of any shape are skipped. Nesting 100 levels deep passes and
    // 200 is refused. A bare prefix as the expected error accepts any reason that follows it.
    const Case cases[] = {
        {R"({"type":"console","extra":[1,{"a":[true,null]},"x"],"level":"log","message":"m"})",
         ConsoleMessage{"log", "m"}, ""},
        {R"({"type":"oom","extra":)" + deep + "}", OutOfMemory{}, ""},
        {R"({"type":"oom","extra":)" + too_deep + "}", std::nullopt, "malformed message: "},
        {R"({"level":"log","type":"console","message":"m"})", std::nullopt, "malformed message: no type"},
        {R"({"type":"console","level":"log"})", std::nullopt, "malformed message: `message` is not a string"},
        {R"({"type":"test","name":"t","passed":1})", std::nullopt, "malformed message: `passed` is not a boolean"},
        {R"({"type":"send","id":-1,"request":"{}"})", std::nullopt, "malformed message: `id` is not an unsigned integer"},
        {R"({"type":"ready","phase":"test"} x)", std::nullopt, "malformed message: "},
        {R"({"type":"nope"})", std::nullopt, "malformed message: unknown type `nope`"},
        {R"([1])", std::nullopt, "malformed message: not an object"},
    };
    for (const auto& c : cases) {
        auto read = decode_from_host(c.text);
        if (c.want) {
            ASSERT_TRUE(read) << c.text << ": " << read.error().message;
            EXPECT_EQ(encode(*read), encode(*c.want)) << c.text;
        } else {
            ASSERT_FALSE(read) << c.text;
            EXPECT_TRUE(read.error().message.starts_with(c.error)) << c.text << ": " << read.error().message;
        }
    }
}

TEST(Messages, AJobReadsBackWithItsScopes) {
    RunJob job;
    job.script = "console.log(1)";
    job.phase = "test";
    job.request_json = "{}";
    job.response_json = R"({"code":200})";
    job.scopes.globals = {{"g", "1"}};
    job.scopes.local = {{"l", "2"}, {"m", ""}};
    // A negative deadline and an empty local value must both read back unchanged; 64 << 20 is 64
    // MiB.
    job.deadline_ns = -5;
    job.time_limit_ms = 5000;
    job.memory_limit_bytes = 64 << 20;
    const std::string frame = encode(ToHost{job});
    auto read = decode_to_host(std::string_view(frame).substr(frame_header_bytes));
    ASSERT_TRUE(read) << read.error().message;
    const auto& back = std::get<RunJob>(*read);
    EXPECT_EQ(back.script, job.script);
    EXPECT_EQ(back.response_json, job.response_json);
    EXPECT_EQ(back.scopes, job.scopes);
    EXPECT_EQ(back.deadline_ns, -5);
    EXPECT_EQ(back.memory_limit_bytes, job.memory_limit_bytes);
}

}  // namespace
}  // namespace quorvane::script_protocol
