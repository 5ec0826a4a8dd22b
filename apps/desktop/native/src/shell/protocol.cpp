/*
 * Builds the refusal texts for bad commands, parses a bridge call from the page, and writes the
 * script that carries answers back. A call is one line of JSON header (id, kind, name) followed by
 * a line feed and an uninterpreted payload. Outbound messages are turned into one call of
 * window.__qrv.__deliver per message, with their text passed as JavaScript string literals.
 */
#include "shell/detail/protocol.h"

#include <fmt/format.h>

#include "json/json.h"
#include "shell/shell.h"

namespace quorvane::shell {

Refuse unknown_command(std::string_view name) {
    return {fmt::format("unknown command \"{}\"", name)};
}

Refuse missing_argument(std::string_view command, std::string_view key) {
    return {fmt::format("command \"{}\": missing required argument \"{}\"", command, key)};
}

Refuse invalid_argument(std::string_view command, std::string_view key, std::string_view reason) {
    return {fmt::format("command \"{}\": invalid argument \"{}\": {}", command, key, reason)};
}

}  // namespace quorvane::shell

namespace quorvane::shell::detail {

namespace {

// Call ids stay below 2^53 so the page's numbers hold them exactly.
constexpr std::uint64_t max_call_id = (std::uint64_t{1} << 53) - 1;

}  // namespace

// The header ends at the first line feed; the rest of the message is the payload. A fault found
// before a valid id carries no id, and later faults carry the id.
std::expected<Call, BadCall> parse_call(std::string_view message) {
    auto newline = message.find('\n');
    if (newline == std::string_view::npos) return std::unexpected(BadCall{{}, "no line feed after the header"});
    auto header = json::parse(message.substr(0, newline));
    if (!header) return std::unexpected(BadCall{{}, "header: " + header.error().message});
    if (!header->is_object()) return std::unexpected(BadCall{{}, "header: not an object"});

    const json::Value* id = header->find("id");
    // Id 0 is refused here; events are queued with id 0.
    if (!id || id->kind() != json::Kind::UInt || id->as_uint() == 0 || id->as_uint() > max_call_id)
        return std::unexpected(BadCall{{}, "header: no call id"});
    Call call;
    call.id = id->as_uint();

    const json::Value* kind = header->find("kind");
    if (kind && kind->is_string() && kind->as_string() == "invoke") {
        call.kind = CallKind::Invoke;
    } else if (kind && kind->is_string() && kind->as_string() == "shell") {
        call.kind = CallKind::Shell;
    } else {
        return std::unexpected(BadCall{call.id, "unknown kind of bridge call"});
    }

    const json::Value* name = header->find("name");
    if (!name || !name->is_string()) return std::unexpected(BadCall{call.id, "the call names no command"});
    call.name = name->as_string();
    // The payload may be empty, and it may itself contain further line feeds.
    call.payload = std::string(message.substr(newline + 1));
    return call;
}

// Produces {"code":…,"message":…} with both values escaped by the writer.
std::string error_json(std::string_view code, std::string_view message) {
    json::Writer w;
    w.begin_object().key("code").string(code).key("message").string(message).end_object();
    return w.take();
}

std::string js_string(std::string_view text) {
    // A JSON string is a JavaScript string literal since ES2019 (U+2028 and U+2029 included), and
    // the writer already replaces invalid UTF-8, which the script text must not carry.
    json::Writer w;
    w.string(text);
    return w.take();
}

std::string delivery_script(std::span<const Outbound> batch) {
    // Indexed by the Outbound::Kind value, so this order must match the enumerators' order.
    static constexpr std::string_view kinds[] = {"resolve", "reject", "refuse", "event", "menu"};
    std::string script;
    for (const Outbound& m : batch) {
        std::string_view kind = kinds[static_cast<int>(m.kind)];
        switch (m.kind) {
            case Outbound::Kind::Event:
                // Events pass the name and the payload text, both as string literals.
                script += fmt::format("window.__qrv.__deliver(\"{}\",{},{});\n", kind, js_string(m.name), js_string(m.text));
                break;
            case Outbound::Kind::Menu:
                // A menu delivery carries the action number in the id slot and an empty string as
                // its text.
                script += fmt::format("window.__qrv.__deliver(\"{}\",{},\"\");\n", kind, m.id);
                break;
            default:
                // For example, Resolve{"null"} for call 7 becomes
                // window.__qrv.__deliver("resolve",7,"null"); and the page receives the JSON as a
                // string.
                script += fmt::format("window.__qrv.__deliver(\"{}\",{},{});\n", kind, m.id, js_string(m.text));
                break;
        }
    }
    return script;
}

}  // namespace quorvane::shell::detail
