// What the application and its script hosts say to each other over their socket pair, and the
// scope rules both sides apply to the variables a script reads and writes.
//
// A message is one frame: four bytes of length (little-endian), then that many bytes of compact
// JSON, one object whose first key, "type", names the message. The application sends a job, then answers
// the host's sends; the host streams what the script records (console lines, tests, variable
// changes, sends) in the order the script does it, then says the job is done. Messages that
// only record are never answered, so a script waits on the application only for its sends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "variables/scopes.h"

namespace quorvane::script_protocol {

enum class ProtocolErrorKind {
    // A frame longer than its reader's limit.
    FrameTooLarge,
    // Not one of the messages below, or a field of the wrong kind.
    Malformed,
};

struct ProtocolError {
    ProtocolErrorKind kind;
    std::string message;

    static ProtocolError frame_too_large(std::size_t length);
    static ProtocolError malformed(std::string_view what);
};

// The longest frame any reader takes. A reader of a script host's frames holds them to much less,
// to what the host's script may produce (`FrameReader::limit`).
inline constexpr std::size_t max_frame_bytes = std::size_t{512} << 20;
inline constexpr std::size_t frame_header_bytes = 4;

// Collects a byte stream and cuts it into frames. A frame longer than its limit is refused as
// soon as its header arrives, before any of it is kept.
class FrameReader {
public:
    explicit FrameReader(std::size_t max_frame = max_frame_bytes) : max_frame_(max_frame) {}

    // Frames from the next one on may be at most this long.
    void limit(std::size_t max_frame) { max_frame_ = max_frame; }
    // Where the next `capacity` bytes read from the stream go; then `commit` how many came.
    char* reserve(std::size_t capacity);
    void commit(std::size_t count);
    // The next whole frame's text, valid until the next `reserve`; nothing while it is
    // incomplete.
    std::expected<std::optional<std::string_view>, ProtocolError> next();

private:
    // The length of the frame whose header has arrived, if it has.
    std::optional<std::size_t> pending_length() const;

    std::string buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::size_t max_frame_;
};

// ---------------------------------------------------------------------------------------------
// Application to host

// One script to run. The deadline is an instant of the monotonic clock, which both processes
// share, so that both judge the time limit by the same instant.
struct RunJob {
    std::string script;
    // "prerequest" or "test".
    std::string phase;
    // The request and the response in their script JSON forms.
    std::string request_json;
    std::optional<std::string> response_json;
    variables::Scopes scopes;
    std::int64_t deadline_ns = 0;
    std::uint64_t time_limit_ms = 0;
    std::uint64_t memory_limit_bytes = 0;
};

// The end of one of the host's sends.
struct SendAnswer {
    enum class Kind {
        // `text` is the response in its script JSON form.
        Response,
        // `text` is the executor's description of the failure.
        Failed,
        // `text` says why the request could not be read.
        Invalid,
    };
    std::uint64_t id = 0;
    Kind kind = Kind::Response;
    std::string text;
};

using ToHost = std::variant<RunJob, SendAnswer>;

// ---------------------------------------------------------------------------------------------
// Host to application

// The host is set up and sealed, or has prepared the context for its next job after one: a job
// sent now starts at once. The context suits jobs of this phase best ("prerequest" or "test");
// it runs a job of either.
struct Ready {
    std::string phase;
};

// The host could not set itself up, and ends.
struct StartFailed {
    std::string message;
};

struct ConsoleMessage {
    std::string level;
    std::string message;
};

struct TestMessage {
    std::string name;
    bool passed = false;
    std::optional<std::string> error;
};

// A write through a scope name (`writable_scope` decides which map, on both sides).
struct SetVariable {
    std::string scope;
    std::string key;
    std::string value;
};

struct UnsetVariable {
    std::string scope;
    std::string key;
};

// A request a script sends, in its script JSON form; answered by a SendAnswer with the same id.
struct SendRequest {
    std::uint64_t id = 0;
    std::string request_json;
};

// The engine ran out of memory. Sent at once, before anything else can fail, so that the
// application can name the cause even when the host does not survive it.
struct OutOfMemory {};

// The end of the job. The host prepares a fresh global for the next job right after and then
// says it is ready.
struct Done {
    // The failure of the script, in the script's own words; absent when it succeeded.
    std::optional<std::string> error;
    // What the export function returned after a pre-request script, when it was called and
    // returned a string; otherwise why the export failed, when it was tried.
    std::optional<std::string> exported_json;
    std::optional<std::string> export_error;
    // The run ended at or after its deadline.
    bool timed_out = false;
    // The script went past its memory limit; the host leaves after this job.
    bool out_of_memory = false;
};

using FromHost = std::variant<Ready, StartFailed, ConsoleMessage, TestMessage, SetVariable, UnsetVariable, SendRequest,
                              OutOfMemory, Done>;

// The whole frame, header included.
std::string encode(const ToHost& message);
std::string encode(const FromHost& message);

std::expected<ToHost, ProtocolError> decode_to_host(std::string_view text);
std::expected<FromHost, ProtocolError> decode_from_host(std::string_view text);

// ---------------------------------------------------------------------------------------------
// Scope rules

// The value the read rule finds for `key` in the scope named `scope` ("globals", "project",
// "environment", "iterationData", "local", or "variables" for the merged lookup).
std::optional<std::string> read_variable(const variables::Scopes& scopes, std::string_view scope, std::string_view key);

// The map a write through `scope` changes: "variables" writes the local map; "iterationData"
// and unknown names write nothing.
variables::VariableMap* writable_scope(variables::Scopes& scopes, std::string_view scope);

}  // namespace quorvane::script_protocol
