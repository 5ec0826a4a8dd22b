// One saved HTTP request, the leaf of a project's tree.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "model/auth.h"
#include "model/body.h"
#include "model/example.h"
#include "model/key_value.h"
#include "model/scripts.h"
#include "model/tls_keys.h"

namespace quorvane::model {

// "GET": the method of a request stored without one.
std::string default_method();

struct RequestItem {
    std::string id;
    std::string name;
    std::string description;
    // Kept exactly as stored: neither upper-cased, trimmed nor checked.
    std::string method = default_method();
    // The whole target, query string included; "{{name}}" references stay unresolved.
    std::string url;
    std::vector<KeyValue> headers;
    Body body;
    Auth auth;
    Scripts scripts;
    // A newly saved example goes at the end.
    std::vector<Example> examples;
    // Carried in the request object under "tlsVerification" and "verifyTls", written last.
    TlsVerification tls_verification = TlsVerification::Inherit;

    // A fresh request for import: a new id, the method upper-cased by the full Unicode
    // mapping and nothing else changed, every other part empty.
    static RequestItem make(std::string name, std::string_view method, std::string url);

    bool operator==(const RequestItem&) const = default;
};

// Reads a request object; a "type" key in it is one more unknown key.
json::Result<RequestItem> read_request_item(json::Cursor& c);
// A request is always written as an item: "type": "request" first, then its keys in field
// order, the two TLS keys last. No key is ever left out.
void write_request_item(json::Writer& w, const RequestItem& request);

json::Result<RequestItem> request_item_from_text(std::string_view text);
json::Result<RequestItem> request_item_from_value(const json::Value& value);

// The unsaved draft of one request handed to a command: absent (nullptr) or null means no
// draft, an object is read as a request, anything else is "invalid type: …, expected struct
// RequestItem".
json::Result<std::optional<RequestItem>> read_draft(const json::Value* draft);

}  // namespace quorvane::model
