// The bridge's wire forms.
//
// Page to native: one string per call, a JSON header line {"id", "kind", "name"}, a line feed,
// then the payload: the argument object's JSON text exactly as the page wrote it. The header is
// JSON.stringify output, which never holds a raw line feed, so the first one ends it. Keeping the
// arguments out of the header hands commands the page's own text (numbers keep their spelling,
// a bad argument is the command's refusal rather than a broken message).
//
// Native to page: one script per batch of outbound messages, each a call of the bootstrap's
// deliver function with string arguments; the bootstrap parses the JSON texts itself.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/detail/outbound_queue.h"

namespace quorvane::shell::detail {

enum class CallKind { Invoke, Shell };

struct Call {
    std::uint64_t id = 0;
    CallKind kind = CallKind::Invoke;
    std::string name;
    std::string payload;
    bool operator==(const Call&) const = default;
};

struct BadCall {
    std::optional<std::uint64_t> id;   // known when the header got that far: the call is refused
    std::string reason;
    bool operator==(const BadCall&) const = default;
};

std::expected<Call, BadCall> parse_call(std::string_view message);

// {"code":…,"message":…} in that order.
std::string error_json(std::string_view code, std::string_view message);

// A JavaScript string literal holding `text` (invalid UTF-8 becomes U+FFFD).
std::string js_string(std::string_view text);

// The script that hands `batch` to the page, in order.
std::string delivery_script(std::span<const Outbound> batch);

}  // namespace quorvane::shell::detail
