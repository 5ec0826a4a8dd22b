/*
 * Creates, reads and writes single requests. make gives a request built for import a fresh id and
 * an upper-cased method. read_request_item walks the object's keys itself rather than through
 * read_fields, so that unknown keys can first be offered to a tls_keys::Collector. The TLS choice
 * is resolved only after "id" and "name" were checked. write_request_item writes the item form
 * with its "type" tag and the two TLS keys; read_draft wraps the value reader for an optional
 * draft.
 */
#include "model/request.h"

#include <algorithm>
#include <array>

#include "model/uuid.h"
#include "support/try.h"
#include "text/unicode.h"

namespace quorvane::model {

std::string default_method() { return "GET"; }

RequestItem RequestItem::make(std::string name, std::string_view method, std::string url) {
    RequestItem request;
    request.id = new_id();
    request.name = std::move(name);
    // The method is upper-cased only here; the reader keeps a stored method as it is.
    request.method = text::to_upper(method);
    request.url = std::move(url);
    return request;
}

json::Result<RequestItem> read_request_item(json::Cursor& c) {
    static constexpr std::array<std::string_view, 10> keys{
        "id", "name", "description", "method", "url", "headers", "body", "auth", "scripts", "examples"};
    RequestItem request;
    // One flag per entry of `keys`, used both to reject a repeated key and for the required-key
    // check.
    std::array<bool, keys.size()> seen{};
    // The TLS keys may stand anywhere; their faults count only once "id" and "name" are known
    // to be there, so they are held back rather than read in place.
    tls_keys::Collector tls;
    TRY(json::enter_object(c, "struct RequestItem"));
    while (auto key = TRY(c.key())) {
        // key_index answers keys.size() for a name that is not in `keys`.
        const std::size_t field = json::key_index(keys, *key);
        if (field == keys.size()) {
            // hold answers true after capturing a TLS key's value. Any other unknown key, "type"
            // included, is skipped so that reading resumes at the next key.
            if (!TRY(tls.hold(*key, c))) TRY(c.skip());
            continue;
        }
        // A repeated known key stops reading at once, whereas a repeated TLS key waits in the
        // collector.
        if (seen[field]) return std::unexpected(json::duplicate_field(keys[field]));
        seen[field] = true;
        switch (field) {
            case 0: request.id = TRY(read_id(c)); break;
            case 1: request.name = TRY(json::read_string(c)); break;
            case 2: request.description = TRY(json::read_string(c)); break;
            case 3: request.method = TRY(json::read_string(c)); break;
            case 4: request.url = TRY(json::read_string(c)); break;
            case 5: request.headers = TRY(read_key_values(c)); break;
            case 6: request.body = TRY(read_body(c)); break;
            case 7: request.auth = TRY(read_auth(c)); break;
            case 8: request.scripts = TRY(read_scripts(c)); break;
            case 9:
                request.examples = TRY(json::read_list<Example>(c, [](json::Cursor& c) { return read_example(c); }));
                break;
        }
    }
    // The collector's faults surface only in the next step, so a missing "id" or "name" is
    // reported before any TLS fault.
    TRY(json::require(keys, seen, {0, 1}));
    request.tls_verification = TRY(tls.finish());
    return request;
}

void write_request_item(json::Writer& w, const RequestItem& request) {
    w.begin_object();
    w.key("type").string("request");
    w.key("id").string(request.id);
    w.key("name").string(request.name);
    w.key("description").string(request.description);
    w.key("method").string(request.method);
    w.key("url").string(request.url);
    w.key("headers");
    write_key_values(w, request.headers);
    w.key("body");
    write_body(w, request.body);
    w.key("auth");
    write_auth(w, request.auth);
    w.key("scripts");
    write_scripts(w, request.scripts);
    w.key("examples");
    w.begin_array();
    for (const Example& example : request.examples) write_example(w, example);
    w.end_array();
    // The two TLS keys come last, after "examples".
    tls_keys::serialize(w, request.tls_verification);
    w.end_object();
}

json::Result<RequestItem> request_item_from_text(std::string_view text) {
    return json::from_text<RequestItem>(text, read_request_item);
}

json::Result<RequestItem> request_item_from_value(const json::Value& value) {
    return json::from_value<RequestItem>(value, read_request_item);
}

json::Result<std::optional<RequestItem>> read_draft(const json::Value* draft) {
    // A null pointer and a JSON null both mean no draft, which is not an error.
    if (!draft || draft->is_null()) return std::nullopt;
    RequestItem request = TRY(request_item_from_value(*draft));
    return request;
}

}  // namespace quorvane::model
