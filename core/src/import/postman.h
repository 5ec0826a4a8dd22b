// Postman v2.1 collections: the records a collection file is read into, and their import as a
// new project.
//
// Only the keys the import uses are read; every other key of every object is skipped, whatever
// its value, so collections from newer or older exporters read as long as these keys have the
// expected kinds. Keys are matched exactly. A key read twice in one object is "duplicate field";
// skipped keys may repeat. Values that come in two shapes are buffered whole and tried shape by
// shape; when neither fits, the read fails with "data did not match any variant of untagged enum
// {name}" and the reason the second shape failed is not told.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "import/error.h"
#include "json/json.h"
#include "model/project.h"

namespace quorvane::import::postman {

// A description: the string itself, or an object's "content" (empty when it has none).
struct PmDescription {
    struct Rich {
        std::string content;
        bool operator==(const Rich&) const = default;
    };
    std::variant<std::string, Rich> value;

    const std::string& text() const;
    bool operator==(const PmDescription&) const = default;
};

// An "auth" object: its "type" and every other member, by key in ascending byte order (a key
// given twice keeps its last value). The parameters of a type stand under the key named like it.
struct PmAuth {
    std::string type;
    std::map<std::string, json::Value> params;
    bool operator==(const PmAuth&) const = default;
};

struct PmQuery {
    std::string key;
    bool disabled = false;
    bool operator==(const PmQuery&) const = default;
};

// A request's "url": the string itself, or an object of which only "raw" and "query" are read.
struct PmUrl {
    struct Object {
        std::string raw;
        std::vector<PmQuery> query;
        bool operator==(const Object&) const = default;
    };
    std::variant<std::string, Object> value;
    bool operator==(const PmUrl&) const = default;
};

// A header row, or a row of a URL-encoded or form-data body.
struct PmKeyValue {
    std::string key;
    std::optional<json::Value> value;
    bool disabled = false;
    std::optional<std::string> type;
    // The file reference of a file field: a path, a list of paths, or anything else.
    std::optional<json::Value> src;
    std::optional<PmDescription> description;
    bool operator==(const PmKeyValue&) const = default;
};

struct PmRawOptions {
    std::optional<std::string> language;
    bool operator==(const PmRawOptions&) const = default;
};

struct PmBodyOptions {
    std::optional<PmRawOptions> raw;
    bool operator==(const PmBodyOptions&) const = default;
};

struct PmBody {
    std::optional<std::string> mode;
    std::optional<std::string> raw;
    std::vector<PmKeyValue> urlencoded;
    std::vector<PmKeyValue> formdata;
    std::optional<PmBodyOptions> options;
    bool disabled = false;
    bool operator==(const PmBody&) const = default;
};

struct PmRequestFull {
    std::optional<std::string> method;
    std::vector<PmKeyValue> header;
    std::optional<PmUrl> url;
    std::optional<PmBody> body;
    std::optional<PmAuth> auth;
    std::optional<PmDescription> description;
    bool operator==(const PmRequestFull&) const = default;
};

// An item's "request": a plain string (the URL), or the object form.
struct PmRequest {
    std::variant<std::string, PmRequestFull> value;
    bool operator==(const PmRequest&) const = default;
};

// A script's "exec": its lines, or the whole script as one string.
struct PmExec {
    std::variant<std::vector<std::string>, std::string> value;
    bool operator==(const PmExec&) const = default;
};

struct PmScript {
    std::optional<PmExec> exec;
    bool operator==(const PmScript&) const = default;
};

struct PmEvent {
    std::string listen;
    std::optional<PmScript> script;
    bool operator==(const PmEvent&) const = default;
};

struct PmProtocolBehavior {
    std::optional<bool> strict_ssl;
    bool operator==(const PmProtocolBehavior&) const = default;
};

// One entry of an "item" list: a folder or a request, which the import decides.
struct PmItem {
    std::string name;
    std::optional<PmDescription> description;
    // The folder's children: given (perhaps empty) or not.
    std::optional<std::vector<PmItem>> item;
    std::optional<PmRequest> request;
    std::vector<PmEvent> event;
    std::optional<PmAuth> auth;
    std::optional<PmProtocolBehavior> protocol_profile_behavior;
    bool operator==(const PmItem&) const = default;
};

struct PmVariable {
    std::string key;
    std::optional<json::Value> value;
    bool disabled = false;
    std::optional<std::string> type;
    bool operator==(const PmVariable&) const = default;
};

struct PmInfo {
    std::string name;
    std::optional<PmDescription> description;
    std::string schema;
    bool operator==(const PmInfo&) const = default;
};

struct PmCollection {
    std::optional<PmInfo> info;
    std::vector<PmItem> item;
    std::optional<PmAuth> auth;
    std::vector<PmEvent> event;
    std::vector<PmVariable> variable;
    bool operator==(const PmCollection&) const = default;
};

// Reads a whole collection text: one JSON object with only whitespace around it, nested at most
// 127 levels. The first fault ends the read; its message carries " at line L column C".
json::Result<PmCollection> read_collection(std::string_view text);

// Checks the schema and maps the collection into a new project with fresh ids in tree order
// (the project's first, each folder's before its children's). Scripts are rewritten to the qrv
// API. What the model cannot hold is dropped, and each drop that a user would miss leaves a line
// "> Quorvane import: …" at the end of the description of the node it happened in.
std::expected<model::Project, ImportError> import_postman_v21(std::string_view text);

// The text of any JSON value as a field holds it: empty for null, a string as it is, anything
// else as compact JSON.
std::string json_text(const json::Value& value);

}  // namespace quorvane::import::postman
