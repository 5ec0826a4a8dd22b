/*
 * Encodes and decodes the messages exchanged between the application and the script host. Each
 * message is one JSON object whose first key is "type", sent as a frame behind a four-byte
 * little-endian length. FrameReader collects received bytes: the caller reads into the space
 * reserve gives, reports the count with commit, then takes whole frames from next as views into
 * the buffer. Encoding writes the fields with json::Writer and puts the length in front. Decoding
 * reads the type first, then fills the message through a table of Field entries that point into
 * it. read_variable and writable_scope map scope names onto the maps of variables::Scopes.
 */
#include "script_protocol/protocol.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <span>
#include <variant>
#include <fmt/format.h>

#include "json/json.h"
#include "support/try.h"

namespace quorvane::script_protocol {

ProtocolError ProtocolError::frame_too_large(std::size_t length) {
    return {ProtocolErrorKind::FrameTooLarge, fmt::format("a message of {} bytes is too large", length)};
}

ProtocolError ProtocolError::malformed(std::string_view what) {
    return {ProtocolErrorKind::Malformed, fmt::format("malformed message: {}", what)};
}

// ---------------------------------------------------------------------------------------------
// Frames

namespace {

// What a reader keeps of its buffer between frames; the memory of a larger frame goes back.
constexpr std::size_t kept_buffer_bytes = 256 * 1024;

}  // namespace

// The header is little-endian, with byte 0 lowest: header bytes 16, 1, 0, 0 give 16 + 256 = 272.
// The answer is nullopt until all of the header is buffered.
std::optional<std::size_t> FrameReader::pending_length() const {
    if (end_ - begin_ < frame_header_bytes) return std::nullopt;
    const auto* header = reinterpret_cast<const unsigned char*>(buffer_.data() + begin_);
    return std::size_t{header[0]} | std::size_t{header[1]} << 8 | std::size_t{header[2]} << 16 |
           std::size_t{header[3]} << 24;
}

// Answers room for at least `capacity` bytes after the buffered data; commit then adds what was
// actually read. The pointer, and any view that next gave out, lasts only until the next reserve,
// because this may move, resize or swap the buffer.
char* FrameReader::reserve(std::size_t capacity) {
    if (begin_ == end_) {
        begin_ = end_ = 0;
        // Once every frame is consumed, the offsets start again at zero. A buffer that grew past
        // kept_buffer_bytes is given back by swapping it with an empty string.
        if (buffer_.size() > kept_buffer_bytes) std::string().swap(buffer_);
    }
    // The buffer grows with what arrives, never ahead of it on the word of a header: a frame
    // costs at most about twice what came of it.
    if (buffer_.size() - end_ < capacity) {
        // Move what is left to the front before growing.
        if (begin_ > 0) {
            // Worked case: size 256, begin 100, end 150, capacity 200. Only 106 bytes are free, so
            // the 50 unread bytes move to the front and end becomes 50. That leaves 206 free
            // bytes, so no resize follows.
            std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
        }
        // Grows only by what is still missing after the move, so the buffer tracks what arrived
        // rather than a header's claim.
        if (buffer_.size() - end_ < capacity) buffer_.resize(end_ + capacity);
    }
    return buffer_.data() + end_;
}

// count must be at most the capacity given by the last reserve; the assert checks this only in
// builds that keep asserts.
void FrameReader::commit(std::size_t count) {
    assert(end_ + count <= buffer_.size());
    end_ += count;
}

// Answers nullopt while the header or the body is incomplete. The size check runs as soon as the
// header is in, before the body arrives. On that error begin_ does not move, so every later call
// answers the same error.
std::expected<std::optional<std::string_view>, ProtocolError> FrameReader::next() {
    auto length = pending_length();
    if (!length) return std::nullopt;
    if (*length > max_frame_) return std::unexpected(ProtocolError::frame_too_large(*length));
    if (end_ - begin_ < frame_header_bytes + *length) return std::nullopt;
    // The view points into buffer_, and consuming the frame only moves begin_, so the bytes stay
    // in place until reserve is called again.
    std::string_view text(buffer_.data() + begin_ + frame_header_bytes, *length);
    begin_ += frame_header_bytes + *length;
    return text;
}

namespace {

std::string framed(json::Writer& out) {
    std::string body = out.take();
    std::size_t length = body.size();
    std::string frame(frame_header_bytes, '\0');
    // Writes the body's length least significant byte first, as pending_length reads it: a body of
    // 300 bytes gives header bytes 44, 1, 0, 0.
    for (std::size_t i = 0; i < frame_header_bytes; ++i) frame[i] = static_cast<char>((length >> (8 * i)) & 0xff);
    frame += body;
    return frame;
}

// An absent value is written as null; the reader treats null and a missing key alike as none.
void optional_string(json::Writer& out, std::string_view key, const std::optional<std::string>& value) {
    out.key(key);
    if (value) out.string(*value);
    else out.null();
}

// Every value is written as a JSON string; read_map accepts nothing else as a value.
void write_map(json::Writer& out, std::string_view key, const variables::VariableMap& map) {
    out.key(key).begin_object();
    for (const auto& [name, value] : map) out.key(name).string(value);
    out.end_object();
}

// ---------------------------------------------------------------------------------------------
// Reading a message

// A field a message keeps, and where its value goes: a string, an optional string (missing or
// null is none), a boolean, a number, a map of strings, or an object of such fields.
struct Field;
using Fields = std::span<Field>;
using Target = std::variant<std::string*, std::optional<std::string>*, bool*, std::uint64_t*, std::int64_t*,
                            variables::VariableMap*, Fields>;
struct Field {
    std::string_view key;
    Target into;
    bool seen = false;
};

// Used both for a value of the wrong kind and for a required field that never came. The message
// names the kind the target expects, and a string and an optional string both read as "a string".
ProtocolError wrong_field(const Field& field) {
    std::string_view kind = std::visit(
        [](const auto& into) -> std::string_view {
            using T = std::decay_t<decltype(into)>;
            if constexpr (std::is_same_v<T, bool*>) return "a boolean";
            else if constexpr (std::is_same_v<T, std::uint64_t*>) return "an unsigned integer";
            else if constexpr (std::is_same_v<T, std::int64_t*>) return "an integer";
            else if constexpr (std::is_same_v<T, variables::VariableMap*> || std::is_same_v<T, Fields>) return "an object";
            else return "a string";
        },
        field.into);
    return ProtocolError::malformed(fmt::format("`{}` is not {}", field.key, kind));
}

// Reads a message straight from its text, field by field. What the message does not keep is
// stepped over without being built, so that a message costs about the size of what it keeps,
// whatever else a broken peer put into it.
class MessageReader {
public:
    explicit MessageReader(std::string_view text) : cursor_(text) {}

    // Opens the message, whose first key names its type; answers the type.
    std::expected<std::string, ProtocolError> open() {
        // The first key must be "type" with a string value; a message that puts its type later is
        // rejected with "no type".
        auto next = cursor_.peek();
        if (!next || *next != json::Next::Object || !cursor_.enter_object()) {
            return std::unexpected(ProtocolError::malformed("not an object"));
        }
        auto key = cursor_.key_view();
        if (!key) return std::unexpected(failure(key.error()));
        std::string type;
        if (!*key || **key != "type" || !read_string(type)) return std::unexpected(ProtocolError::malformed("no type"));
        return type;
    }

    // Reads the rest of the message into `fields`; only white space may follow it.
    std::expected<void, ProtocolError> finish(Fields fields) {
        // After the fields, the cursor must reach the end of the text, so trailing content fails
        // the whole message.
        TRY(read_fields(fields));
        if (auto end = cursor_.finish(); !end) return std::unexpected(failure(end.error()));
        return {};
    }

private:
    ProtocolError failure(const json::Error& error) const { return ProtocolError::malformed(cursor_.locate(error).message); }

    // The object that is open, up to its end.
    std::expected<void, ProtocolError> read_fields(Fields fields) {
        for (;;) {
            auto key = cursor_.key_view();
            if (!key) return std::unexpected(failure(key.error()));
            if (!*key) break;
            auto field = std::ranges::find(fields, **key, &Field::key);
            if (field == fields.end()) {
                if (auto skipped = cursor_.skip(); !skipped) return std::unexpected(failure(skipped.error()));
                continue;
            }
            // `seen` is set before the value is read; on a bad value the function returns at once
            // anyway.
            field->seen = true;
            if (!read_value(field->into)) return std::unexpected(wrong_field(*field));
        }
        for (const Field& field : fields) {
            // Only optional strings may be missing, and they keep the value they had. A missing
            // nested object, such as scopes, fails the message just like a missing scalar.
            if (!field.seen && !std::holds_alternative<std::optional<std::string>*>(field.into)) {
                return std::unexpected(wrong_field(field));
            }
        }
        return {};
    }

    // Answers false on a kind mismatch or a cursor error; read_fields turns that into wrong_field,
    // which reports the expected kind rather than where parsing stopped.
    bool read_value(const Target& target) {
        auto next = cursor_.peek();
        if (!next) return false;
        return std::visit(
            [&](const auto& into) -> bool {
                using T = std::decay_t<decltype(into)>;
                if constexpr (std::is_same_v<T, std::string*>) {
                    return read_string(*into);
                } else if constexpr (std::is_same_v<T, std::optional<std::string>*>) {
                    // A null is still read through scalar, so that the cursor moves past it to the
                    // next key.
                    if (*next != json::Next::Null) return read_string(into->emplace());
                    into->reset();
                    return cursor_.scalar().has_value();
                } else if constexpr (std::is_same_v<T, bool*>) {
                    if (*next != json::Next::Bool) return false;
                    auto value = cursor_.scalar();
                    if (value) *into = value->as_bool();
                    return value.has_value();
                } else if constexpr (std::is_same_v<T, std::uint64_t*> || std::is_same_v<T, std::int64_t*>) {
                    if (*next != json::Next::Number) return false;
                    auto value = cursor_.scalar();
                    return value && read_number(*value, *into);
                } else if constexpr (std::is_same_v<T, variables::VariableMap*>) {
                    return *next == json::Next::Object && read_map(*into);
                } else {
                    static_assert(std::is_same_v<T, Fields>);
                    // Enters the nested object and checks its own fields recursively, so every one
                    // of the five scope maps must be present.
                    return *next == json::Next::Object && cursor_.enter_object() && read_fields(into);
                }
            },
            target);
    }

    // Only a UInt value is accepted, so a negative or signed number fails the field.
    static bool read_number(const json::Value& value, std::uint64_t& into) {
        if (value.kind() != json::Kind::UInt) return false;
        into = value.as_uint();
        return true;
    }

    static bool read_number(const json::Value& value, std::int64_t& into) {
        if (value.kind() == json::Kind::Int) {
            into = value.as_int();
            return true;
        }
        // A UInt above INT64_MAX, such as 9223372036854775808, is rejected rather than wrapped to
        // a negative value.
        if (value.kind() != json::Kind::UInt || value.as_uint() > static_cast<std::uint64_t>(INT64_MAX)) return false;
        into = static_cast<std::int64_t>(value.as_uint());
        return true;
    }

    bool read_string(std::string& into) {
        // The kind is checked before anything is read; on failure `into` keeps its earlier value.
        if (auto next = cursor_.peek(); !next || *next != json::Next::String) return false;
        auto text = cursor_.string();
        if (!text) return false;
        into = std::move(*text);
        return true;
    }

    // The cursor stands on an object.
    bool read_map(variables::VariableMap& into) {
        // The map is cleared first, so it holds only this object's entries. A repeated key keeps
        // its last value, and a non-string value fails with the map partly filled.
        if (!cursor_.enter_object()) return false;
        into.clear();
        for (;;) {
            auto key = cursor_.key();
            if (!key) return false;
            if (!*key) return true;
            std::string value;
            if (!read_string(value)) return false;
            into.insert_or_assign(std::move(**key), std::move(value));
        }
    }

    json::TextCursor cursor_;
};

// The final return covers a value outside the three named kinds, which is sent as "failed".
std::string_view answer_kind_text(SendAnswer::Kind kind) {
    switch (kind) {
        case SendAnswer::Kind::Response: return "response";
        case SendAnswer::Kind::Failed: return "failed";
        case SendAnswer::Kind::Invalid: return "invalid";
    }
    return "failed";
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Encoding

std::string encode(const ToHost& message) {
    // The keys and value kinds written here must match the Field tables in decode_to_host; a name
    // changed on one side only makes the other side reject the message.
    json::Writer out;
    out.begin_object();
    if (const auto* job = std::get_if<RunJob>(&message)) {
        out.key("type").string("run");
        out.key("script").string(job->script);
        out.key("phase").string(job->phase);
        out.key("request").string(job->request_json);
        optional_string(out, "response", job->response_json);
        out.key("scopes").begin_object();
        write_map(out, "globals", job->scopes.globals);
        write_map(out, "project", job->scopes.project);
        write_map(out, "environment", job->scopes.environment);
        write_map(out, "iterationData", job->scopes.iteration_data);
        write_map(out, "local", job->scopes.local);
        out.end_object();
        out.key("deadlineNs").number(job->deadline_ns);
        out.key("timeLimitMs").number(job->time_limit_ms);
        out.key("memoryLimitBytes").number(job->memory_limit_bytes);
    } else {
        // Any message that is not a RunJob is taken to be a SendAnswer.
        const auto& answer = std::get<SendAnswer>(message);
        out.key("type").string("sent");
        out.key("id").number(answer.id);
        out.key("kind").string(answer_kind_text(answer.kind));
        out.key("text").string(answer.text);
    }
    out.end_object();
    return framed(out);
}

std::string encode(const FromHost& message) {
    json::Writer out;
    out.begin_object();
    std::visit(
        [&](const auto& m) {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, Ready>) {
                out.key("type").string("ready");
                out.key("phase").string(m.phase);
            } else if constexpr (std::is_same_v<M, StartFailed>) {
                out.key("type").string("startFailed");
                out.key("message").string(m.message);
            } else if constexpr (std::is_same_v<M, ConsoleMessage>) {
                out.key("type").string("console");
                out.key("level").string(m.level);
                out.key("message").string(m.message);
            } else if constexpr (std::is_same_v<M, TestMessage>) {
                out.key("type").string("test");
                out.key("name").string(m.name);
                out.key("passed").boolean(m.passed);
                optional_string(out, "error", m.error);
            } else if constexpr (std::is_same_v<M, SetVariable>) {
                out.key("type").string("set");
                out.key("scope").string(m.scope);
                out.key("key").string(m.key);
                out.key("value").string(m.value);
            } else if constexpr (std::is_same_v<M, UnsetVariable>) {
                out.key("type").string("unset");
                out.key("scope").string(m.scope);
                out.key("key").string(m.key);
            } else if constexpr (std::is_same_v<M, SendRequest>) {
                out.key("type").string("send");
                out.key("id").number(m.id);
                out.key("request").string(m.request_json);
            } else if constexpr (std::is_same_v<M, OutOfMemory>) {
                out.key("type").string("oom");
            } else {
                // Fails to compile for any alternative that is not handled above, so adding a
                // message type forces an encoding for it here.
                static_assert(std::is_same_v<M, Done>);
                out.key("type").string("done");
                optional_string(out, "error", m.error);
                optional_string(out, "exported", m.exported_json);
                optional_string(out, "exportError", m.export_error);
                out.key("timedOut").boolean(m.timed_out);
                out.key("outOfMemory").boolean(m.out_of_memory);
            }
        },
        message);
    out.end_object();
    return framed(out);
}

// ---------------------------------------------------------------------------------------------
// Decoding

std::expected<ToHost, ProtocolError> decode_to_host(std::string_view text) {
    MessageReader in(text);
    // The type alone chooses which Field table the rest of the message is read into.
    const std::string type = TRY(in.open());
    if (type == "run") {
        RunJob job;
        // Each Field points into `job` on this stack frame, so the parsed values land in the
        // message directly, without a tree built in between.
        Field scopes[] = {{"globals", &job.scopes.globals},
                          {"project", &job.scopes.project},
                          {"environment", &job.scopes.environment},
                          {"iterationData", &job.scopes.iteration_data},
                          {"local", &job.scopes.local}};
        Field fields[] = {{"script", &job.script},
                          {"phase", &job.phase},
                          {"request", &job.request_json},
                          {"response", &job.response_json},
                          {"scopes", Fields(scopes)},
                          {"deadlineNs", &job.deadline_ns},
                          {"timeLimitMs", &job.time_limit_ms},
                          {"memoryLimitBytes", &job.memory_limit_bytes}};
        TRY(in.finish(fields));
        return job;
    }
    if (type == "sent") {
        SendAnswer answer;
        std::string kind;
        // kind is read as plain text and mapped only after the whole message has parsed, so an
        // unknown kind is reported on its own.
        Field fields[] = {{"id", &answer.id}, {"kind", &kind}, {"text", &answer.text}};
        TRY(in.finish(fields));
        if (kind == "response") answer.kind = SendAnswer::Kind::Response;
        else if (kind == "failed") answer.kind = SendAnswer::Kind::Failed;
        else if (kind == "invalid") answer.kind = SendAnswer::Kind::Invalid;
        else return std::unexpected(ProtocolError::malformed(fmt::format("unknown answer `{}`", kind)));
        return answer;
    }
    return std::unexpected(ProtocolError::malformed(fmt::format("unknown type `{}`", type)));
}

std::expected<FromHost, ProtocolError> decode_from_host(std::string_view text) {
    MessageReader in(text);
    const std::string type = TRY(in.open());
    if (type == "console") {
        ConsoleMessage m;
        Field fields[] = {{"level", &m.level}, {"message", &m.message}};
        TRY(in.finish(fields));
        return m;
    }
    if (type == "test") {
        TestMessage m;
        Field fields[] = {{"name", &m.name}, {"passed", &m.passed}, {"error", &m.error}};
        TRY(in.finish(fields));
        return m;
    }
    if (type == "set") {
        SetVariable m;
        Field fields[] = {{"scope", &m.scope}, {"key", &m.key}, {"value", &m.value}};
        TRY(in.finish(fields));
        return m;
    }
    if (type == "unset") {
        UnsetVariable m;
        Field fields[] = {{"scope", &m.scope}, {"key", &m.key}};
        TRY(in.finish(fields));
        return m;
    }
    if (type == "send") {
        SendRequest m;
        Field fields[] = {{"id", &m.id}, {"request", &m.request_json}};
        TRY(in.finish(fields));
        return m;
    }
    if (type == "done") {
        Done m;
        Field fields[] = {{"error", &m.error},
                          {"exported", &m.exported_json},
                          {"exportError", &m.export_error},
                          {"timedOut", &m.timed_out},
                          {"outOfMemory", &m.out_of_memory}};
        TRY(in.finish(fields));
        return m;
    }
    if (type == "ready") {
        Ready m;
        Field fields[] = {{"phase", &m.phase}};
        TRY(in.finish(fields));
        return m;
    }
    if (type == "startFailed") {
        StartFailed m;
        Field fields[] = {{"message", &m.message}};
        TRY(in.finish(fields));
        return m;
    }
    if (type == "oom") {
        // An empty table: an oom message carries nothing else, and any extra keys are skipped.
        TRY(in.finish({}));
        return OutOfMemory{};
    }
    return std::unexpected(ProtocolError::malformed(fmt::format("unknown type `{}`", type)));
}

// ---------------------------------------------------------------------------------------------
// Scope rules

std::optional<std::string> read_variable(const variables::Scopes& scopes, std::string_view scope,
                                         std::string_view key) {
    auto in = [&](const variables::VariableMap& map) -> std::optional<std::string> {
        // find is called with a std::string built from the key, one copy per lookup.
        auto found = map.find(std::string(key));
        if (found == map.end()) return std::nullopt;
        return found->second;
    };
    // "variables" resolves through Scopes::get rather than a single map. An unknown scope answers
    // nullopt, the same as a missing key, so the two cases cannot be told apart here.
    if (scope == "variables") {
        auto found = scopes.get(key);
        if (!found) return std::nullopt;
        return std::string(*found);
    }
    if (scope == "globals") return in(scopes.globals);
    if (scope == "project") return in(scopes.project);
    if (scope == "environment") return in(scopes.environment);
    if (scope == "iterationData") return in(scopes.iteration_data);
    if (scope == "local") return in(scopes.local);
    return std::nullopt;
}

// Answers the map a write should go to, or nullptr when the scope cannot be written. iterationData
// is readable but not writable, and writes to "variables" go to the local scope.
variables::VariableMap* writable_scope(variables::Scopes& scopes, std::string_view scope) {
    if (scope == "globals") return &scopes.globals;
    if (scope == "project") return &scopes.project;
    if (scope == "environment") return &scopes.environment;
    if (scope == "local" || scope == "variables") return &scopes.local;
    return nullptr;
}

}  // namespace quorvane::script_protocol
