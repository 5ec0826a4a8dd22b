// Reading a collection text into its records.
#include <array>

#include <fmt/format.h>

#include "import/postman.h"
#include "support/try.h"

namespace quorvane::import::postman {

using json::Cursor;
using json::Result;

// A rich description answers with its "content"; the string form answers with the string itself.
const std::string& PmDescription::text() const {
    if (const auto* rich = std::get_if<Rich>(&value)) return rich->content;
    return std::get<std::string>(value);
}

namespace {

// The name given is the record's own name, so nested failures all report the outermost two-shape
// record that was being tried.
json::Error untagged(std::string_view name) {
    return {fmt::format("data did not match any variant of untagged enum {}", name)};
}

// Null (and, at the caller, absence) means not given; anything else must read as the kind.
template <typename F>
auto read_optional(Cursor& c, F&& read) -> Result<std::optional<typename std::invoke_result_t<F&, Cursor&>::value_type>> {
    using T = typename std::invoke_result_t<F&, Cursor&>::value_type;
    // A null is consumed and gives an empty optional. Any other value must read as the kind, and
    // its fault is passed up unchanged.
    if (TRY(json::take_null(c))) return std::optional<T>();
    return std::optional<T>(TRY(read(c)));
}

Result<std::string> read_text(Cursor& c) { return json::read_string(c); }
Result<bool> read_flag(Cursor& c) { return json::read_bool(c); }

// Any JSON value, with its objects in the held form: keys ascending, the last of a repeated key.
Result<json::Value> read_any(Cursor& c) { return json::sorted(TRY(c.capture())); }

// Wraps a list read as a single cursor-taking reader, so that read_optional can treat an optional
// list like any other kind.
template <typename T, typename F>
auto list_of(F read_one) {
    return [read_one](Cursor& c) { return json::read_list<T>(c, read_one); };
}

// ---------------------------------------------------------------------------------------------
// The second shapes, read from a buffered value.

Result<PmDescription::Rich> read_rich_description(Cursor& c) {
    // Every field reads "content" because it is the only key. A rich description without it keeps
    // an empty content.
    static constexpr std::array<std::string_view, 1> keys{"content"};
    PmDescription::Rich rich;
    TRY(json::read_fields(c, "struct Rich", keys, [&](std::size_t) -> Result<void> {
        rich.content = TRY(read_text(c));
        return {};
    }));
    return rich;
}

Result<PmDescription> read_description(Cursor& c) {
    // The whole value is captured first, so a failed string check consumes nothing. The object
    // shape is then tried on a cursor over the buffered copy.
    json::Value value = TRY(c.capture());
    if (value.is_string()) return PmDescription{std::move(value.as_string())};
    json::ValueCursor shape(value);
    // Any fault of the object shape is discarded. Example: {"content": 5} fails with the untagged
    // PmDescription message, not a string error.
    if (auto rich = read_rich_description(shape)) return PmDescription{std::move(*rich)};
    return std::unexpected(untagged("PmDescription"));
}

// Field 0 is "key" and field 1 is "disabled", by their positions in the key array.
Result<PmQuery> read_query(Cursor& c) {
    static constexpr std::array<std::string_view, 2> keys{"key", "disabled"};
    PmQuery query;
    TRY(json::read_fields(c, "struct PmQuery", keys, [&](std::size_t field) -> Result<void> {
        if (field == 0) query.key = TRY(read_text(c));
        else query.disabled = TRY(read_flag(c));
        return {};
    }));
    return query;
}

Result<PmUrl::Object> read_url_object(Cursor& c) {
    static constexpr std::array<std::string_view, 2> keys{"raw", "query"};
    PmUrl::Object url;
    TRY(json::read_fields(c, "struct Object", keys, [&](std::size_t field) -> Result<void> {
        // A url object without "raw" keeps an empty raw text, which then becomes an empty URL.
        if (field == 0) url.raw = TRY(read_text(c));
        else url.query = TRY(json::read_list<PmQuery>(c, read_query));
        return {};
    }));
    return url;
}

// As with descriptions, a url object with a bad query entry fails only with the untagged PmUrl
// message.
Result<PmUrl> read_url(Cursor& c) {
    json::Value value = TRY(c.capture());
    if (value.is_string()) return PmUrl{std::move(value.as_string())};
    json::ValueCursor shape(value);
    if (auto object = read_url_object(shape)) return PmUrl{std::move(*object)};
    return std::unexpected(untagged("PmUrl"));
}

// The switch cases follow the positions in the key array. A key absent from the row keeps its
// default: empty key, not disabled, no value.
Result<PmKeyValue> read_key_value(Cursor& c) {
    static constexpr std::array<std::string_view, 6> keys{"key", "value", "disabled", "type", "src", "description"};
    PmKeyValue row;
    TRY(json::read_fields(c, "struct PmKeyValue", keys, [&](std::size_t field) -> Result<void> {
        switch (field) {
            case 0: row.key = TRY(read_text(c)); break;
            // A null value reads as absent. Any other value, such as a number or an object, is
            // buffered with its objects sorted.
            case 1: row.value = TRY(read_optional(c, read_any)); break;
            case 2: row.disabled = TRY(read_flag(c)); break;
            case 3: row.type = TRY(read_optional(c, read_text)); break;
            // The src is buffered whole whatever its kind, and the import decides which shapes it
            // uses.
            case 4: row.src = TRY(read_optional(c, read_any)); break;
            case 5: row.description = TRY(read_optional(c, read_description)); break;
        }
        return {};
    }));
    return row;
}

Result<PmRawOptions> read_raw_options(Cursor& c) {
    static constexpr std::array<std::string_view, 1> keys{"language"};
    PmRawOptions options;
    TRY(json::read_fields(c, "struct PmRawOptions", keys, [&](std::size_t) -> Result<void> {
        // A null language is the same as none, and the import then passes no language name on.
        options.language = TRY(read_optional(c, read_text));
        return {};
    }));
    return options;
}

Result<PmBodyOptions> read_body_options(Cursor& c) {
    static constexpr std::array<std::string_view, 1> keys{"raw"};
    PmBodyOptions options;
    TRY(json::read_fields(c, "struct PmBodyOptions", keys, [&](std::size_t) -> Result<void> {
        // Null raw options read as absent.
        options.raw = TRY(read_optional(c, read_raw_options));
        return {};
    }));
    return options;
}

Result<PmBody> read_body(Cursor& c) {
    static constexpr std::array<std::string_view, 6> keys{"mode", "raw", "urlencoded", "formdata", "options", "disabled"};
    PmBody body;
    TRY(json::read_fields(c, "struct PmBody", keys, [&](std::size_t field) -> Result<void> {
        switch (field) {
            // A null mode reads as absent, which maps the body to none.
            case 0: body.mode = TRY(read_optional(c, read_text)); break;
            case 1: body.raw = TRY(read_optional(c, read_text)); break;
            case 2: body.urlencoded = TRY(json::read_list<PmKeyValue>(c, read_key_value)); break;
            case 3: body.formdata = TRY(json::read_list<PmKeyValue>(c, read_key_value)); break;
            case 4: body.options = TRY(read_optional(c, read_body_options)); break;
            case 5: body.disabled = TRY(read_flag(c)); break;
        }
        return {};
    }));
    return body;
}

// Walked key by key instead of through read_fields because every key other than "type" is kept,
// not skipped. Example: {"type": "basic", "basic": [...]} gives type basic and one param keyed
// "basic".
Result<PmAuth> read_auth(Cursor& c) {
    PmAuth auth;
    bool seen_type = false;
    TRY(json::enter_object(c, "struct PmAuth"));
    while (auto key = TRY(c.key())) {
        if (*key != "type") {
            // insert_or_assign lets a repeated parameter key keep its last value. Unlike "type",
            // repeats are not an error.
            auth.params.insert_or_assign(std::move(*key), TRY(read_any(c)));
            continue;
        }
        // A second "type" fails the read even when both values are equal.
        if (seen_type) return std::unexpected(json::duplicate_field("type"));
        seen_type = true;
        auth.type = TRY(read_text(c));
    }
    // An auth object without "type" fails; an empty one is not enough.
    if (!seen_type) return std::unexpected(json::missing_field("type"));
    return auth;
}

Result<PmRequestFull> read_request_full(Cursor& c) {
    static constexpr std::array<std::string_view, 6> keys{"method", "header", "url", "body", "auth", "description"};
    PmRequestFull request;
    TRY(json::read_fields(c, "struct PmRequestFull", keys, [&](std::size_t field) -> Result<void> {
        switch (field) {
            // The order of this key array sets the case numbers in the switch below.
            case 0: request.method = TRY(read_optional(c, read_text)); break;
            case 1: request.header = TRY(json::read_list<PmKeyValue>(c, read_key_value)); break;
            case 2: request.url = TRY(read_optional(c, read_url)); break;
            case 3: request.body = TRY(read_optional(c, read_body)); break;
            case 4: request.auth = TRY(read_optional(c, read_auth)); break;
            // A request-level description is read the same way as an item's, and the import
            // prefers it over the item's own.
            case 5: request.description = TRY(read_optional(c, read_description)); break;
        }
        return {};
    }));
    return request;
}

// The whole request is the second shape, so any fault inside it reads as this one message.
Result<PmRequest> read_request(Cursor& c) {
    // Example: {"method": 5} fails with the untagged PmRequest message, not with a reason about
    // the method.
    json::Value value = TRY(c.capture());
    if (value.is_string()) return PmRequest{std::move(value.as_string())};
    json::ValueCursor shape(value);
    if (auto full = read_request_full(shape)) return PmRequest{std::move(*full)};
    return std::unexpected(untagged("PmRequest"));
}

Result<PmExec> read_exec(Cursor& c) {
    json::Value value = TRY(c.capture());
    // The list shape is tried first. A single non-string element, such as null, rejects the whole
    // exec.
    if (value.is_array()) {
        std::vector<std::string> lines;
        lines.reserve(value.as_array().size());
        for (json::Value& line : value.as_array()) {
            if (!line.is_string()) return std::unexpected(untagged("PmExec"));
            lines.push_back(std::move(line.as_string()));
        }
        return PmExec{std::move(lines)};
    }
    // A string is taken as the whole script; any other kind, such as a number or an object, fails.
    if (value.is_string()) return PmExec{std::move(value.as_string())};
    return std::unexpected(untagged("PmExec"));
}

// ---------------------------------------------------------------------------------------------
// Records read in place

Result<PmScript> read_script(Cursor& c) {
    // A null exec reads as absent, and the import then skips the event.
    static constexpr std::array<std::string_view, 1> keys{"exec"};
    PmScript script;
    TRY(json::read_fields(c, "struct PmScript", keys, [&](std::size_t) -> Result<void> {
        script.exec = TRY(read_optional(c, read_exec));
        return {};
    }));
    return script;
}

Result<PmEvent> read_event(Cursor& c) {
    static constexpr std::array<std::string_view, 2> keys{"listen", "script"};
    PmEvent event;
    TRY(json::read_fields(c, "struct PmEvent", keys, [&](std::size_t field) -> Result<void> {
        // An event without "listen" keeps an empty listen, so it matches no phase in the import.
        if (field == 0) event.listen = TRY(read_text(c));
        else event.script = TRY(read_optional(c, read_script));
        return {};
    }));
    return event;
}

Result<PmProtocolBehavior> read_protocol_behavior(Cursor& c) {
    // The key must be exactly "strictSSL"; other spellings are skipped like any unknown key.
    static constexpr std::array<std::string_view, 1> keys{"strictSSL"};
    PmProtocolBehavior behavior;
    TRY(json::read_fields(c, "struct PmProtocolBehavior", keys, [&](std::size_t) -> Result<void> {
        // A null value reads as not given and leaves verification alone.
        behavior.strict_ssl = TRY(read_optional(c, read_flag));
        return {};
    }));
    return behavior;
}

// Folders recurse; the reader's nesting limit bounds the depth (two levels per folder).
Result<PmItem> read_item(Cursor& c) {
    // The item name defaults to empty when absent. No key here is required.
    static constexpr std::array<std::string_view, 7> keys{"name", "description", "item",
                                                          "request", "event", "auth", "protocolProfileBehavior"};
    PmItem item;
    TRY(json::read_fields(c, "struct PmItem", keys, [&](std::size_t field) -> Result<void> {
        switch (field) {
            case 0: item.name = TRY(read_text(c)); break;
            case 1: item.description = TRY(read_optional(c, read_description)); break;
            // A null "item" reads as absent. An empty list is kept as given, which makes the entry
            // a folder.
            case 2: item.item = TRY(read_optional(c, list_of<PmItem>(read_item))); break;
            // A null request reads as absent, which also makes the entry a folder.
            case 3: item.request = TRY(read_optional(c, read_request)); break;
            // The event list is read in place, so a fault in it gives its own message.
            case 4: item.event = TRY(json::read_list<PmEvent>(c, read_event)); break;
            case 5: item.auth = TRY(read_optional(c, read_auth)); break;
            case 6: item.protocol_profile_behavior = TRY(read_optional(c, read_protocol_behavior)); break;
        }
        return {};
    }));
    return item;
}

Result<PmVariable> read_variable(Cursor& c) {
    static constexpr std::array<std::string_view, 4> keys{"key", "value", "disabled", "type"};
    PmVariable variable;
    TRY(json::read_fields(c, "struct PmVariable", keys, [&](std::size_t field) -> Result<void> {
        switch (field) {
            case 0: variable.key = TRY(read_text(c)); break;
            // The value is buffered as any JSON value; the import turns it into text.
            case 1: variable.value = TRY(read_optional(c, read_any)); break;
            case 2: variable.disabled = TRY(read_flag(c)); break;
            case 3: variable.type = TRY(read_optional(c, read_text)); break;
        }
        return {};
    }));
    return variable;
}

Result<PmInfo> read_info(Cursor& c) {
    static constexpr std::array<std::string_view, 3> keys{"name", "description", "schema"};
    PmInfo info;
    // read_fields also returns which keys were seen, and only this record checks them.
    auto seen = TRY(json::read_fields(c, "struct PmInfo", keys, [&](std::size_t field) -> Result<void> {
        switch (field) {
            case 0: info.name = TRY(read_text(c)); break;
            case 1: info.description = TRY(read_optional(c, read_description)); break;
            case 2: info.schema = TRY(read_text(c)); break;
        }
        return {};
    }));
    // Only "name" (index 0) is required. Description and schema may be absent, and an empty schema
    // passes the check.
    TRY(json::require(keys, seen, {0}));
    return info;
}

Result<PmCollection> read_collection_object(Cursor& c) {
    static constexpr std::array<std::string_view, 5> keys{"info", "item", "auth", "event", "variable"};
    PmCollection collection;
    TRY(json::read_fields(c, "struct PmCollection", keys, [&](std::size_t field) -> Result<void> {
        switch (field) {
            // A null info reads as absent, and the import later rejects it as an unsupported
            // schema.
            case 0: collection.info = TRY(read_optional(c, read_info)); break;
            // The top-level item list is read directly. Missing lists stay empty, giving a project
            // with no items.
            case 1: collection.item = TRY(json::read_list<PmItem>(c, read_item)); break;
            case 2: collection.auth = TRY(read_optional(c, read_auth)); break;
            case 3: collection.event = TRY(json::read_list<PmEvent>(c, read_event)); break;
            case 4: collection.variable = TRY(json::read_list<PmVariable>(c, read_variable)); break;
        }
        return {};
    }));
    return collection;
}

}  // namespace

// from_text applies the whole-text rules: one object, whitespace around it, the nesting limit and
// the position in messages.
json::Result<PmCollection> read_collection(std::string_view text) {
    return json::from_text<PmCollection>(text, read_collection_object);
}

}  // namespace quorvane::import::postman
