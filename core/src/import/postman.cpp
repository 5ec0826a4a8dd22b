// Mapping collection records onto a new project. Once the text is read and its schema accepted,
// nothing here fails: what the model cannot hold is dropped, with a note where a user would miss it.
#include "import/postman.h"

#include <fmt/format.h>

#include "import/rewrite.h"
#include "model/uuid.h"

namespace quorvane::import::postman {

namespace {

// The lines appended to the description of the node being built, in the order they arose.
using Notes = std::vector<std::string>;

// Passed as the carried text when the collection has no "info", so the error reads "unsupported
// Postman schema `missing …`".
constexpr std::string_view missing_schema = "missing `info.schema` (not a Postman v2.1 collection)";

// An absent description and a rich description without "content" both give the empty string.
std::string description_text(const std::optional<PmDescription>& description) {
    return description ? description->text() : std::string();
}

// Example: description "Hi" with notes "a" and "b" gives "Hi", a blank line, "> Quorvane import:
// a" and "> Quorvane import: b" on separate lines. An empty description gives only the note lines.
// No notes returns the description untouched.
std::string with_notes(std::string description, const Notes& notes) {
    if (notes.empty()) return description;
    std::string lines;
    for (std::size_t i = 0; i < notes.size(); ++i) {
        if (i) lines += '\n';
        lines += "> Quorvane import: ";
        lines += notes[i];
    }
    if (description.empty()) return lines;
    return description + "\n\n" + lines;
}

// The text of a parameter of the auth's own type: the "value" of the first object in the list
// under that type whose "key" is the string `name`.
std::string auth_param(const PmAuth& auth, std::string_view name) {
    // Only the list stored under the key equal to the auth's type is searched. If that key is
    // absent or holds no array, every parameter reads as empty.
    auto member = auth.params.find(auth.type);
    if (member == auth.params.end() || !member->second.is_array()) return {};
    for (const json::Value& entry : member->second.as_array()) {
        const json::Value* key = entry.find("key");
        if (!key || !key->is_string() || key->as_string() != name) continue;
        const json::Value* value = entry.find("value");
        // A matching entry without "value" gives empty. A non-string value such as 42 gives its
        // compact JSON text, "42".
        return value ? json_text(*value) : std::string();
    }
    return {};
}

model::Auth map_auth(const PmAuth* auth, Notes& notes) {
    using model::Auth;
    // An absent auth and "inherit" both inherit, and neither adds a note.
    if (!auth || auth->type == "inherit") return {Auth::Inherit{}};
    if (auth->type == "noauth") return {Auth::NoAuth{}};
    if (auth->type == "basic") return {Auth::Basic{auth_param(*auth, "username"), auth_param(*auth, "password")}};
    if (auth->type == "bearer") return {Auth::Bearer{auth_param(*auth, "token")}};
    if (auth->type == "apikey") {
        // Any "in" other than exactly "query", an absent one included, places the key in a header.
        auto location = auth_param(*auth, "in") == "query" ? model::ApiKeyLocation::Query : model::ApiKeyLocation::Header;
        return {Auth::ApiKey{auth_param(*auth, "key"), auth_param(*auth, "value"), location}};
    }
    // Every other type, including an empty one, becomes No Auth, and the note keeps the type text
    // as it was.
    notes.push_back(fmt::format("auth type `{}` is not supported yet and was set to No Auth", auth->type));
    return {Auth::NoAuth{}};
}

// The row's "disabled" flag is inverted into "enabled". Its type and src are not carried, so the
// caller sets them for file rows.
model::KeyValue map_key_value(PmKeyValue row) {
    return {
        .key = std::move(row.key),
        .value = row.value ? json_text(*row.value) : std::string(),
        .enabled = !row.disabled,
        .description = description_text(row.description),
    };
}

// A file row: one row per path in "src" (a string, or the strings of a list), or the row alone
// with no path. Its "value" is dropped.
void map_file_fields(PmKeyValue row, std::vector<model::KeyValue>& out) {
    // Example: src ["a.txt", 7, "b.txt"] gives two rows with the paths a.txt and b.txt; the 7 is
    // skipped. A src of another kind, or none, leaves the list empty.
    std::vector<std::string> paths;
    if (row.src && row.src->is_string()) {
        paths.push_back(std::move(row.src->as_string()));
    } else if (row.src && row.src->is_array()) {
        for (json::Value& element : row.src->as_array())
            if (element.is_string()) paths.push_back(std::move(element.as_string()));
    }
    // The value is discarded before mapping, so every file row has an empty value whatever the
    // collection held.
    row.value.reset();
    model::KeyValue file = map_key_value(std::move(row));
    file.type = model::FormFieldKind::File;
    // With no usable path, the field is still kept as one file row without a src.
    if (paths.empty()) {
        out.push_back(std::move(file));
        return;
    }
    for (std::string& path : paths) {
        // Each copy repeats the key, enabled flag and description, and differs only in its path.
        model::KeyValue one = file;
        one.src = std::move(path);
        out.push_back(std::move(one));
    }
}

std::vector<model::KeyValue> map_key_values(std::vector<PmKeyValue> rows) {
    std::vector<model::KeyValue> out;
    out.reserve(rows.size());
    for (PmKeyValue& row : rows) out.push_back(map_key_value(std::move(row)));
    return out;
}

model::Body map_body(std::optional<PmBody> body, Notes& notes) {
    using model::Body;
    // A disabled body, or one without a mode, is dropped silently, with no note.
    if (!body || body->disabled || !body->mode) return {Body::None{}};
    const std::string& mode = *body->mode;
    if (mode == "raw") {
        std::optional<std::string_view> language;
        // The language is given only when "options", "raw" and "language" are all present.
        // Otherwise the mapping function receives no name.
        if (body->options && body->options->raw && body->options->raw->language) language = *body->options->raw->language;
        // A raw mode without raw text gives an empty body.
        return {Body::Raw{body->raw.value_or(""), model::raw_language::from_postman_name(language)}};
    }
    if (mode == "urlencoded") return {Body::UrlEncoded{map_key_values(std::move(body->urlencoded))}};
    if (mode == "formdata") {
        std::vector<model::KeyValue> fields;
        fields.reserve(body->formdata.size());
        for (PmKeyValue& row : body->formdata) {
            // Only a type of exactly "file" makes a file field. Any other type, or none, makes a
            // text row, and its src is ignored.
            if (row.type == "file") map_file_fields(std::move(row), fields);
            else fields.push_back(map_key_value(std::move(row)));
        }
        return {Body::FormData{std::move(fields)}};
    }
    // Any other mode drops the whole body and leaves a note naming the mode.
    notes.push_back(fmt::format("body mode `{}` is not supported yet and was dropped", mode));
    return {Body::None{}};
}

// Only a type of exactly "secret" marks the variable secret. A non-string value is kept as compact
// JSON text.
model::Variable map_variable(PmVariable variable) {
    return {
        .key = std::move(variable.key),
        .value = variable.value ? json_text(*variable.value) : std::string(),
        .enabled = !variable.disabled,
        .secret = variable.type == "secret",
    };
}

// The exec texts of the events of one phase joined by line feeds, rewritten to the qrv API.
std::string script_for(const std::vector<PmEvent>& events, std::string_view phase) {
    // Events whose listen differs from the phase, or that lack a script or an exec, add nothing,
    // not even a line feed. Example: two matching events with exec ["a", "b"] and "c" give
    // "a\nb\nc". The rewrite runs once, on the joined text.
    std::string joined;
    bool any = false;
    for (const PmEvent& event : events) {
        if (event.listen != phase || !event.script || !event.script->exec) continue;
        if (any) joined += '\n';
        any = true;
        if (const auto* lines = std::get_if<std::vector<std::string>>(&event.script->exec->value)) {
            for (std::size_t i = 0; i < lines->size(); ++i) {
                if (i) joined += '\n';
                joined += (*lines)[i];
            }
        } else {
            joined += std::get<std::string>(event.script->exec->value);
        }
    }
    return rewrite_pm_to_qrv(joined);
}

// The pre-request script comes first and the test script second; an absent phase gives the rewrite
// of an empty text.
model::Scripts scripts_for(const std::vector<PmEvent>& events) {
    return {script_for(events, "prerequest"), script_for(events, "test")};
}

// Declared ahead because folders map their children through it and it maps folders in turn.
model::Item map_item(PmItem entry);

// The folder's id is drawn before any child is mapped, which keeps the fresh ids in tree order.
model::Item map_folder(PmItem entry) {
    Notes notes;
    model::Folder folder;
    folder.id = model::new_id();
    // Only the folder's own auth can add notes here; notes of its children go into their own
    // descriptions.
    folder.auth = map_auth(entry.auth ? &*entry.auth : nullptr, notes);
    folder.scripts = scripts_for(entry.event);
    if (entry.item) {
        folder.items.reserve(entry.item->size());
        for (PmItem& child : *entry.item) folder.items.push_back(map_item(std::move(child)));
    }
    // The description is built after the children, but it holds only this folder's notes.
    folder.description = with_notes(description_text(entry.description), notes);
    folder.name = std::move(entry.name);
    return {std::move(folder)};
}

model::Item map_request(PmItem entry) {
    Notes notes;
    PmRequest& pm = *entry.request;
    auto* full = std::get_if<PmRequestFull>(&pm.value);

    std::string url;
    if (!full) {
        // A request given as a plain string is taken as its URL. It gets no headers, body or auth
        // from the collection.
        url = std::move(std::get<std::string>(pm.value));
    } else if (full->url) {
        if (auto* text = std::get_if<std::string>(&full->url->value)) {
            url = std::move(*text);
        } else {
            auto& object = std::get<PmUrl::Object>(full->url->value);
            // The object's "raw" text becomes the URL. The parsed query list is used only to note
            // the parameters that are marked disabled.
            url = std::move(object.raw);
            for (const PmQuery& query : object.query) {
                if (!query.disabled) continue;
                notes.push_back(fmt::format(
                    "disabled query parameter `{}` was dropped (disabled parameters are not supported yet)", query.key));
            }
        }
    }
    // The method defaults to GET for the string form and for a full request without "method".
    std::string_view method = full && full->method ? std::string_view(*full->method) : std::string_view("GET");
    model::RequestItem request = model::RequestItem::make(std::move(entry.name), method, std::move(url));

    // Headers, body and auth exist only in the full form; each may add its own notes.
    if (full) {
        request.headers = map_key_values(std::move(full->header));
        request.body = map_body(std::move(full->body), notes);
        request.auth = map_auth(full->auth ? &*full->auth : nullptr, notes);
    }
    request.scripts = scripts_for(entry.event);
    const auto& behavior = entry.protocol_profile_behavior;
    // Only strictSSL given exactly as false turns verification off. True or absent leaves the
    // request as made.
    if (behavior && behavior->strict_ssl == false) request.tls_verification = model::TlsVerification::Off;

    std::string description;
    // A description on the request object wins over the item's own, even when its text is empty.
    if (full && full->description) description = full->description->text();
    else description = description_text(entry.description);
    request.description = with_notes(std::move(description), notes);
    return {std::move(request)};
}

// An entry with an "item" list (empty included), or without a request, is a folder.
model::Item map_item(PmItem entry) {
    // Example: {"item": []} is a folder. An entry with both "item" and "request" is also a folder,
    // and its request is not mapped.
    if (entry.item || !entry.request) return map_folder(std::move(entry));
    return map_request(std::move(entry));
}

}  // namespace

// Examples: 3 gives "3", true gives "true", and {"a":1} gives its compact JSON text.
std::string json_text(const json::Value& value) {
    if (value.is_null()) return {};
    if (value.is_string()) return value.as_string();
    return json::write(value);
}

std::expected<model::Project, ImportError> import_postman_v21(std::string_view text) {
    auto read = read_collection(text);
    // A read fault keeps the reader's message, including the line and column it carries.
    if (!read) return std::unexpected(ImportError::invalid_json(read.error().message));
    PmCollection collection = std::move(*read);
    // A null "info" reads the same as an absent one and ends here.
    if (!collection.info) return std::unexpected(ImportError::unsupported_schema(missing_schema));
    PmInfo& info = *collection.info;
    // An empty schema is accepted, and so is any schema that contains "v2.1" anywhere. Example: a
    // URL ending in "/v2.1.0/collection.json" passes, while one naming "v2.0.0" fails with that
    // text.
    if (!info.schema.empty() && info.schema.find("v2.1") == std::string::npos) {
        return std::unexpected(ImportError::unsupported_schema(info.schema));
    }

    Notes notes;
    model::Project project;
    // The project's id is drawn before any item is mapped, so it comes first in tree order.
    project.id = model::new_id();
    project.auth = map_auth(collection.auth ? &*collection.auth : nullptr, notes);
    // Only the collection-level auth can add notes to the project's description.
    project.description = with_notes(description_text(info.description), notes);
    project.variables.reserve(collection.variable.size());
    for (PmVariable& variable : collection.variable) project.variables.push_back(map_variable(std::move(variable)));
    project.scripts = scripts_for(collection.event);
    project.items.reserve(collection.item.size());
    for (PmItem& entry : collection.item) project.items.push_back(map_item(std::move(entry)));
    // The name is moved last. An "info" without a name fails at reading, so this is always the
    // given name.
    project.name = std::move(info.name);
    return project;
}

}  // namespace quorvane::import::postman
