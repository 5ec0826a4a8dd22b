// The JSON forms in which scripts see the request and the response, and the way back from a
// script's request to a PreparedRequest. Pure functions: no state, no I/O, no variable resolution.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "http/records.h"
#include "json/json.h"

namespace quorvane::scripting {

// Compact JSON, keys of every object in ascending byte order: "body", "headers", "method", "url".
// Raw bodies are decoded from UTF-8 with U+FFFD for each ill-formed part.
std::string request_to_json(const http::PreparedRequest& request);

// Compact JSON: "body" (text), "code", "headers", "responseTime", "size", "status" (reason).
std::string response_to_json(const http::HttpResponse& response);

// Reads a script's request. The method is upper-cased (full Unicode mapping); nothing else is
// changed. The error is the reader's, its message ending with " at line L column C".
json::Result<http::PreparedRequest> request_from_json(std::string_view text);

// Reads the request a script hands to qrv.sendRequest: request_from_json, and then no file field
// in any form (no file is ever opened for a script's own request). The error is what follows
// "qrv.sendRequest: invalid request: ".
std::expected<http::PreparedRequest, std::string> script_send_from_json(std::string_view text);

// Writes pairs as an array of {"key", "value"} objects, in order.
void key_values_json(json::Writer& out, const http::Pairs& pairs);

}  // namespace quorvane::scripting
