#include "script_protocol/protocol.h"

#include <cassert>
#include <cstring>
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

char* FrameReader::reserve(std::size_t capacity) {
    if (begin_ == end_) begin_ = end_ = 0;
    if (buffer_.size() - end_ < capacity) {
        // Move what is left to the front before growing.
        if (begin_ > 0) {
            std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
        }
        if (buffer_.size() - end_ < capacity) buffer_.resize(end_ + capacity);
    }
    return buffer_.data() + end_;
}

void FrameReader::commit(std::size_t count) {
    assert(end_ + count <= buffer_.size());
    end_ += count;
}

std::expected<std::optional<std::string>, ProtocolError> FrameReader::next() {
    std::size_t available = end_ - begin_;
    if (available < frame_header_bytes) return std::nullopt;
    const auto* header = reinterpret_cast<const unsigned char*>(buffer_.data() + begin_);
    std::size_t length = std::size_t{header[0]} | std::size_t{header[1]} << 8 | std::size_t{header[2]} << 16 |
                         std::size_t{header[3]} << 24;
    if (length > max_frame_bytes) return std::unexpected(ProtocolError::frame_too_large(length));
    if (available < frame_header_bytes + length) return std::nullopt;
    std::string text(buffer_.data() + begin_ + frame_header_bytes, length);
    begin_ += frame_header_bytes + length;
    return text;
}

namespace {

std::string framed(json::Writer& out) {
    std::string body = out.take();
    std::size_t length = body.size();
    std::string frame(frame_header_bytes, '\0');
    for (std::size_t i = 0; i < frame_header_bytes; ++i) frame[i] = static_cast<char>((length >> (8 * i)) & 0xff);
    frame += body;
    return frame;
}

void optional_string(json::Writer& out, std::string_view key, const std::optional<std::string>& value) {
    out.key(key);
    if (value) out.string(*value);
    else out.null();
}

void write_map(json::Writer& out, std::string_view key, const variables::VariableMap& map) {
    out.key(key).begin_object();
    for (const auto& [name, value] : map) out.key(name).string(value);
    out.end_object();
}

// ---------------------------------------------------------------------------------------------
// Reading fields of a parsed message

class Fields {
public:
    explicit Fields(const json::Value& object) : object_(object) {}

    std::expected<std::string, ProtocolError> string(std::string_view key) const {
        const json::Value* v = object_.find(key);
        if (!v || !v->is_string()) return std::unexpected(ProtocolError::malformed(fmt::format("`{}` is not a string", key)));
        return v->as_string();
    }

    std::expected<std::optional<std::string>, ProtocolError> optional_string(std::string_view key) const {
        const json::Value* v = object_.find(key);
        if (!v || v->is_null()) return std::nullopt;
        if (!v->is_string()) return std::unexpected(ProtocolError::malformed(fmt::format("`{}` is not a string", key)));
        return v->as_string();
    }

    std::expected<bool, ProtocolError> boolean(std::string_view key) const {
        const json::Value* v = object_.find(key);
        if (!v || !v->is_bool()) return std::unexpected(ProtocolError::malformed(fmt::format("`{}` is not a boolean", key)));
        return v->as_bool();
    }

    std::expected<std::uint64_t, ProtocolError> unsigned_number(std::string_view key) const {
        const json::Value* v = object_.find(key);
        if (!v || v->kind() != json::Kind::UInt) {
            return std::unexpected(ProtocolError::malformed(fmt::format("`{}` is not an unsigned integer", key)));
        }
        return v->as_uint();
    }

    std::expected<std::int64_t, ProtocolError> signed_number(std::string_view key) const {
        const json::Value* v = object_.find(key);
        if (v && v->kind() == json::Kind::Int) return v->as_int();
        if (v && v->kind() == json::Kind::UInt && v->as_uint() <= static_cast<std::uint64_t>(INT64_MAX)) {
            return static_cast<std::int64_t>(v->as_uint());
        }
        return std::unexpected(ProtocolError::malformed(fmt::format("`{}` is not an integer", key)));
    }

    std::expected<variables::VariableMap, ProtocolError> map(std::string_view key) const {
        const json::Value* v = object_.find(key);
        if (!v || !v->is_object()) return std::unexpected(ProtocolError::malformed(fmt::format("`{}` is not an object", key)));
        variables::VariableMap out;
        for (const auto& [name, value] : v->as_object()) {
            if (!value.is_string()) return std::unexpected(ProtocolError::malformed(fmt::format("a value of `{}`", key)));
            out.insert_or_assign(name, value.as_string());
        }
        return out;
    }

private:
    const json::Value& object_;
};

std::expected<json::Value, ProtocolError> parse_object(std::string_view text, std::string& type) {
    auto parsed = json::parse(text);
    if (!parsed) return std::unexpected(ProtocolError::malformed(parsed.error().message));
    if (!parsed->is_object()) return std::unexpected(ProtocolError::malformed("not an object"));
    const json::Value* t = parsed->find("type");
    if (!t || !t->is_string()) return std::unexpected(ProtocolError::malformed("no type"));
    type = t->as_string();
    return std::move(*parsed);
}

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
    std::string type;
    json::Value object = TRY(parse_object(text, type));
    Fields f(object);
    if (type == "run") {
        RunJob job;
        job.script = TRY(f.string("script"));
        job.phase = TRY(f.string("phase"));
        job.request_json = TRY(f.string("request"));
        job.response_json = TRY(f.optional_string("response"));
        const json::Value* scopes = object.find("scopes");
        if (!scopes || !scopes->is_object()) return std::unexpected(ProtocolError::malformed("`scopes` is not an object"));
        Fields s(*scopes);
        job.scopes.globals = TRY(s.map("globals"));
        job.scopes.project = TRY(s.map("project"));
        job.scopes.environment = TRY(s.map("environment"));
        job.scopes.iteration_data = TRY(s.map("iterationData"));
        job.scopes.local = TRY(s.map("local"));
        job.deadline_ns = TRY(f.signed_number("deadlineNs"));
        job.time_limit_ms = TRY(f.unsigned_number("timeLimitMs"));
        job.memory_limit_bytes = TRY(f.unsigned_number("memoryLimitBytes"));
        return job;
    }
    if (type == "sent") {
        SendAnswer answer;
        answer.id = TRY(f.unsigned_number("id"));
        std::string kind = TRY(f.string("kind"));
        if (kind == "response") answer.kind = SendAnswer::Kind::Response;
        else if (kind == "failed") answer.kind = SendAnswer::Kind::Failed;
        else if (kind == "invalid") answer.kind = SendAnswer::Kind::Invalid;
        else return std::unexpected(ProtocolError::malformed(fmt::format("unknown answer `{}`", kind)));
        answer.text = TRY(f.string("text"));
        return answer;
    }
    return std::unexpected(ProtocolError::malformed(fmt::format("unknown type `{}`", type)));
}

std::expected<FromHost, ProtocolError> decode_from_host(std::string_view text) {
    std::string type;
    json::Value object = TRY(parse_object(text, type));
    Fields f(object);
    if (type == "console") return ConsoleMessage{TRY(f.string("level")), TRY(f.string("message"))};
    if (type == "test") return TestMessage{TRY(f.string("name")), TRY(f.boolean("passed")), TRY(f.optional_string("error"))};
    if (type == "set") return SetVariable{TRY(f.string("scope")), TRY(f.string("key")), TRY(f.string("value"))};
    if (type == "unset") return UnsetVariable{TRY(f.string("scope")), TRY(f.string("key"))};
    if (type == "send") return SendRequest{TRY(f.unsigned_number("id")), TRY(f.string("request"))};
    if (type == "done") {
        Done done;
        done.error = TRY(f.optional_string("error"));
        done.exported_json = TRY(f.optional_string("exported"));
        done.export_error = TRY(f.optional_string("exportError"));
        done.timed_out = TRY(f.boolean("timedOut"));
        done.out_of_memory = TRY(f.boolean("outOfMemory"));
        return done;
    }
    if (type == "ready") return Ready{TRY(f.string("phase"))};
    if (type == "startFailed") return StartFailed{TRY(f.string("message"))};
    if (type == "oom") return OutOfMemory{};
    return std::unexpected(ProtocolError::malformed(fmt::format("unknown type `{}`", type)));
}

// ---------------------------------------------------------------------------------------------
// Scope rules

std::optional<std::string> read_variable(const variables::Scopes& scopes, std::string_view scope,
                                         std::string_view key) {
    auto in = [&](const variables::VariableMap& map) -> std::optional<std::string> {
        auto found = map.find(std::string(key));
        if (found == map.end()) return std::nullopt;
        return found->second;
    };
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

variables::VariableMap* writable_scope(variables::Scopes& scopes, std::string_view scope) {
    if (scope == "globals") return &scopes.globals;
    if (scope == "project") return &scopes.project;
    if (scope == "environment") return &scopes.environment;
    if (scope == "local" || scope == "variables") return &scopes.local;
    return nullptr;
}

}  // namespace quorvane::script_protocol
