// Mapping collections onto projects: the schema check, folders and requests, the tables for
// bodies, auth, rows and variables, the scripts, and the import notes as worded.
#include <gtest/gtest.h>

#include <string>

#include "import/postman.h"
#include "model/uuid.h"

namespace quorvane::import::postman {
namespace {

using model::Auth;
using model::Body;
using model::KeyValue;

// This exact v2.1 schema URL is embedded by collection(), so most tests pass the schema check.
constexpr std::string_view schema = "https://schema.getpostman.com/json/collection/v2.1.0/collection.json";

// A v2.1 collection with `members` beside its "info".
std::string collection(std::string_view members) {
    std::string text = R"({"info": {"name": "C", "schema": ")" + std::string(schema) + "\"}";
    // Members are added after a comma only when given, so collection("") is an object holding just
    // the info block.
    if (!members.empty()) text += ", " + std::string(members);
    return text + "}";
}

// On failure this records the error message and the input instead of aborting the test. It then
// returns an empty project so the caller's later checks still run.
model::Project imported(std::string_view text) {
    auto project = import_postman_v21(text);
    EXPECT_TRUE(project) << (project ? "" : project.error().message) << "\n" << text;
    return project ? std::move(*project) : model::Project{};
}

// The one request of a collection with one item made of `item_members`.
model::RequestItem request_of(std::string_view item_members) {
    // The members are wrapped in one item named r. A result that is not exactly one request is
    // reported and replaced by a default request, so field checks fail rather than crash.
    model::Project p = imported(collection(R"("item": [{"name": "r", )" + std::string(item_members) + "}]"));
    if (p.items.size() != 1 || !p.items[0].request()) {
        ADD_FAILURE() << "no single request";
        return {};
    }
    return *p.items[0].request();
}

// The result collapses to one string, "imported" or the error message, so tables can compare
// successes and failures alike.
std::string failure(std::string_view text) {
    auto project = import_postman_v21(text);
    return project ? "imported" : project.error().message;
}

TEST(PostmanImport, ChecksTheSchemaAfterReading) {
    struct Case {
        std::string_view text;
        std::string_view want;
    };
    // A missing or null info block gives a schema error whose quoted value is itself a message. An
    // info block without a schema passes, as do the empty and lowercase "v2.1.0" schemas. A v2.0
    // URL and an uppercase "V2.1" fail. Once the schema passes, a missing name is reported as
    // invalid JSON with its position.
    const Case cases[] = {
        {"{}",
         "unsupported Postman schema `missing `info.schema` (not a Postman v2.1 collection)` (only v2.1 is supported)"},
        {R"({"info": null})",
         "unsupported Postman schema `missing `info.schema` (not a Postman v2.1 collection)` (only v2.1 is supported)"},
        {R"({"info": {"name": "n", "schema": "https://schema.getpostman.com/json/collection/v2.0.0/collection.json"}})",
         "unsupported Postman schema `https://schema.getpostman.com/json/collection/v2.0.0/collection.json` (only v2.1 "
         "is supported)"},
        {R"({"info": {"name": "n", "schema": "V2.1"}})", "unsupported Postman schema `V2.1` (only v2.1 is supported)"},
        {R"({"info": {"schema": "v2.1"}})", "the file is not valid JSON: missing field `name` at line 1 column 27"},
        {"not json", "the file is not valid JSON: expected ident at line 1 column 2"},
        {R"({"info": {"name": "n"}})", "imported"},
        {R"({"info": {"name": "n", "schema": ""}})", "imported"},
        {R"({"info": {"name": "n", "schema": "v2.1.0"}})", "imported"},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(failure(text), want) << text;

    auto error = import_postman_v21("{}").error();
    // Schema refusals and parse failures carry different error kinds.
    EXPECT_EQ(error.kind, ImportErrorKind::UnsupportedSchema);
    EXPECT_EQ(import_postman_v21("[").error().kind, ImportErrorKind::InvalidJson);
}

TEST(PostmanImport, EntriesWithAListOrWithoutARequestAreFolders) {
    // An entry with an item list is a folder even when it also has a request, so the request and
    // its TLS setting are dropped. An entry with neither becomes an empty folder. A request given
    // as a bare string is its URL, with GET and defaults everywhere else.
    model::Project p = imported(collection(R"("item": [
        {"name": "both", "item": [], "request": "https://dropped", "protocolProfileBehavior": {"strictSSL": false}},
        {"name": "neither"},
        {"name": "plain", "request": "https://x/y", "description": "entry text"}])"));
    ASSERT_EQ(p.items.size(), 3u);
    ASSERT_TRUE(p.items[0].folder());
    EXPECT_EQ(p.items[0].folder()->name, "both");
    EXPECT_TRUE(p.items[0].folder()->items.empty());
    EXPECT_EQ(p.items[0].folder()->description, "");
    ASSERT_TRUE(p.items[1].folder());
    EXPECT_TRUE(p.items[1].folder()->items.empty());

    const model::RequestItem& plain = *p.items[2].request();
    EXPECT_EQ(plain.method, "GET");
    EXPECT_EQ(plain.url, "https://x/y");
    EXPECT_TRUE(plain.headers.empty());
    EXPECT_EQ(plain.body, Body{});
    EXPECT_EQ(plain.auth, Auth{});
    EXPECT_EQ(plain.description, "entry text");
}

TEST(PostmanImport, RequestsTakeMethodUrlHeadersAndTls) {
    // The method is uppercased and a numeric header value becomes its text. "disabled" turns
    // enabled off, a description object gives its content, and strictSSL false maps to TLS
    // verification off.
    model::RequestItem r = request_of(R"("request": {"method": "post", "url": "{{base}}/a?x=1",
        "header": [{"key": "A", "value": "1"}, {"key": "B", "value": 2, "disabled": true, "description": {"content": "d"}}]},
        "protocolProfileBehavior": {"strictSSL": false})");
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.url, "{{base}}/a?x=1");
    EXPECT_EQ(r.headers, (std::vector<KeyValue>{{.key = "A", .value = "1"},
                                                {.key = "B", .value = "2", .enabled = false, .description = "d"}}));
    EXPECT_EQ(r.tls_verification, model::TlsVerification::Off);

    EXPECT_EQ(request_of(R"("request": {})").method, "GET");
    EXPECT_EQ(request_of(R"("request": {})").url, "");
    // A URL object without a raw string gives an empty URL; the host parts are not assembled.
    EXPECT_EQ(request_of(R"("request": {"url": {"host": ["h"]}})").url, "");
    // Only an explicit false turns verification off; true, null or a missing key leave it
    // inherited.
    for (std::string_view strict : {R"({"strictSSL": true})", R"({"strictSSL": null})", "{}"}) {
        EXPECT_EQ(request_of(R"("request": {}, "protocolProfileBehavior": )" + std::string(strict)).tls_verification,
                  model::TlsVerification::Inherit)
            << strict;
    }
}

TEST(PostmanImport, BodiesFollowTheirMode) {
    struct Case {
        std::string_view body;
        Body want;
        std::string_view description;
    };
    // Raw language matches json or xml case-sensitively; anything else, or no options, gives text.
    // Urlencoded reads only its own list, ignoring formdata. A missing mode gives no body and a
    // disabled body is dropped silently. An unknown or differently cased mode gives no body plus a
    // note in the request description.
    const std::vector<Case> cases = {
        {R"({"mode": "raw", "raw": "{}", "options": {"raw": {"language": "json"}}})", {Body::Raw{"{}", model::RawLanguage::Json}}, ""},
        {R"({"mode": "raw", "raw": "<a/>", "options": {"raw": {"language": "xml"}}})", {Body::Raw{"<a/>", model::RawLanguage::Xml}}, ""},
        {R"({"mode": "raw", "raw": "x", "options": {"raw": {"language": "JSON"}}})", {Body::Raw{"x", model::RawLanguage::Text}}, ""},
        {R"({"mode": "raw", "raw": "x"})", {Body::Raw{"x", model::RawLanguage::Text}}, ""},
        {R"({"mode": "raw", "options": {"raw": {}}})", {Body::Raw{"", model::RawLanguage::Text}}, ""},
        {R"({"mode": "urlencoded", "urlencoded": [{"key": "a", "value": "1"}, {"key": "b", "disabled": true}],
             "formdata": [{"key": "ignored"}]})",
         {Body::UrlEncoded{{{.key = "a", .value = "1"}, {.key = "b", .enabled = false}}}}, ""},
        {R"({"urlencoded": [{"key": "a"}]})", {Body::None{}}, ""},
        {R"({"mode": "graphql", "disabled": true})", {Body::None{}}, ""},
        {R"({"mode": "graphql"})", {Body::None{}}, "> Quorvane import: body mode `graphql` is not supported yet and was dropped"},
        {R"({"mode": "file", "file": {"src": "/x"}})", {Body::None{}}, "> Quorvane import: body mode `file` is not supported yet and was dropped"},
        {R"({"mode": "Raw", "raw": "x"})", {Body::None{}}, "> Quorvane import: body mode `Raw` is not supported yet and was dropped"},
    };
    for (const auto& c : cases) {
        model::RequestItem r = request_of(R"("request": {"body": )" + std::string(c.body) + "}");
        EXPECT_EQ(r.body, c.want) << c.body;
        EXPECT_EQ(r.description, c.description) << c.body;
    }
}

TEST(PostmanImport, FormDataFileRowsBecomeOneRowPerPath) {
    // A file row's src may be a string or a list. Each string path becomes its own row with the
    // row's key and enabled flag; other list entries are skipped and the row's value is dropped.
    // An empty, missing or numeric src gives one file row without a path. Type matching is
    // case-sensitive, so "File" stays a text row.
    model::RequestItem r = request_of(R"("request": {"body": {"mode": "formdata", "formdata": [
        {"key": "text", "value": "v", "type": "text"},
        {"key": "files", "value": "dropped", "type": "file", "src": ["/a.txt", 3, "/b.txt"], "disabled": true},
        {"key": "one", "type": "file", "src": "/c.txt"},
        {"key": "empty", "type": "file", "src": ""},
        {"key": "none", "type": "file"},
        {"key": "number", "type": "file", "src": 5},
        {"key": "File", "type": "File", "value": "text row"}]}})");
    using model::FormFieldKind;
    const std::vector<KeyValue> want = {
        {.key = "text", .value = "v"},
        {.key = "files", .enabled = false, .type = FormFieldKind::File, .src = "/a.txt"},
        {.key = "files", .enabled = false, .type = FormFieldKind::File, .src = "/b.txt"},
        {.key = "one", .type = FormFieldKind::File, .src = "/c.txt"},
        {.key = "empty", .type = FormFieldKind::File},
        {.key = "none", .type = FormFieldKind::File},
        {.key = "number", .type = FormFieldKind::File},
        {.key = "File", .value = "text row"},
    };
    EXPECT_EQ(r.body, (Body{Body::FormData{want}}));
}

TEST(PostmanImport, AuthTypesMapAndTheRestBecomeNoAuthWithANote) {
    // Builds an auth object whose parameter list sits under the key named by its type.
    auto params = [](std::string_view type, std::string_view list) {
        return R"({"type": ")" + std::string(type) + R"(", ")" + std::string(type) + R"(": )" + std::string(list) + "}";
    };
    struct Case {
        std::string auth;
        Auth want;
        std::string_view note;
    };
    // Basic reads username and password by key in any order. Bearer reads only the list under its
    // own type key, so a list under another key, or a non-list, gives an empty token. Apikey
    // places the key in the header unless "in" is exactly "query". Unknown or differently cased
    // types become No Auth with a note.
    const std::vector<Case> cases = {
        {R"({"type": "inherit"})", {Auth::Inherit{}}, ""},
        {R"({"type": "noauth"})", {Auth::NoAuth{}}, ""},
        {params("basic", R"([{"key": "password", "value": "p"}, {"key": "username", "value": "u"}])"), {Auth::Basic{"u", "p"}}, ""},
        {params("bearer", R"([{"key": "token", "value": "t", "type": "string"}])"), {Auth::Bearer{"t"}}, ""},
        // The first matching element counts; a value of another kind gives its JSON text.
        {params("bearer", R"(["x", {"key": "token"}, {"key": "token", "value": "late"}])"), {Auth::Bearer{""}}, ""},
        {params("bearer", R"([{"key": "token", "value": 42}])"), {Auth::Bearer{"42"}}, ""},
        {params("bearer", R"({"token": "t"})"), {Auth::Bearer{""}}, ""},
        {R"({"type": "bearer", "basic": [{"key": "token", "value": "t"}]})", {Auth::Bearer{""}}, ""},
        {params("apikey", R"([{"key": "key", "value": "X-Key"}, {"key": "value", "value": "v"}, {"key": "in", "value": "query"}])"),
         {Auth::ApiKey{"X-Key", "v", model::ApiKeyLocation::Query}}, ""},
        {params("apikey", R"([{"key": "key", "value": "X-Key"}, {"key": "value", "value": "v"}])"),
         {Auth::ApiKey{"X-Key", "v", model::ApiKeyLocation::Header}}, ""},
        {params("apikey", R"([{"key": "in", "value": "Query"}])"), {Auth::ApiKey{"", "", model::ApiKeyLocation::Header}}, ""},
        {R"({"type": "oauth2"})", {Auth::NoAuth{}}, "> Quorvane import: auth type `oauth2` is not supported yet and was set to No Auth"},
        {R"({"type": "Bearer", "Bearer": [{"key": "token", "value": "t"}]})", {Auth::NoAuth{}},
         "> Quorvane import: auth type `Bearer` is not supported yet and was set to No Auth"},
    };
    for (const auto& c : cases) {
        model::RequestItem r = request_of(R"("request": {"auth": )" + c.auth + "}");
        EXPECT_EQ(r.auth, c.want) << c.auth;
        EXPECT_EQ(r.description, c.note) << c.auth;
    }
    // The entry's own auth beside a request is not the request's.
    EXPECT_EQ(request_of(R"("auth": {"type": "noauth"}, "request": {})").auth, Auth{});
}

TEST(PostmanImport, NotesGoToTheirOwnNodeInOrder) {
    // Each note lands on the node where its feature was found: project, folder or request. A node
    // that already has a description gets a blank line, then its notes one per line. On a request
    // the order is dropped query parameters, then body, then auth. Enabled query parameters stay
    // in the raw URL without a note.
    model::Project p = imported(R"({"info": {"name": "C", "description": {"content": "About"}},
        "auth": {"type": "digest"},
        "item": [{"name": "F", "auth": {"type": "hawk"}, "item": [
            {"name": "R", "request": {
                "description": "Gets things.",
                "url": {"raw": "https://h/p?q=1", "query": [{"key": "q", "value": "1"}, {"key": "r", "disabled": true},
                                                            {"key": "s", "disabled": true}]},
                "body": {"mode": "graphql"},
                "auth": {"type": "ntlm"}}}]}]})");
    EXPECT_EQ(p.description, "About\n\n> Quorvane import: auth type `digest` is not supported yet and was set to No Auth");
    const model::Folder& folder = *p.items.at(0).folder();
    EXPECT_EQ(folder.description, "> Quorvane import: auth type `hawk` is not supported yet and was set to No Auth");
    const model::RequestItem& r = *folder.items.at(0).request();
    EXPECT_EQ(r.url, "https://h/p?q=1");
    EXPECT_EQ(r.description,
              "Gets things.\n\n"
              "> Quorvane import: disabled query parameter `r` was dropped (disabled parameters are not supported yet)\n"
              "> Quorvane import: disabled query parameter `s` was dropped (disabled parameters are not supported yet)\n"
              "> Quorvane import: body mode `graphql` is not supported yet and was dropped\n"
              "> Quorvane import: auth type `ntlm` is not supported yet and was set to No Auth");

    // The request object's description wins over the entry's.
    EXPECT_EQ(request_of(R"("description": "entry", "request": {"description": "request"})").description, "request");
    // Without a request description, the entry's description is used.
    EXPECT_EQ(request_of(R"("description": "entry", "request": {})").description, "entry");
}

TEST(PostmanImport, VariablesKeepTheirRowsAsText) {
    // Non-string values become compact JSON text, with object keys sorted (b, a comes out as a,
    // b). The largest unsigned 64-bit value keeps all its digits. Only type "secret" marks a
    // variable secret, and "disabled" clears enabled. A missing value gives empty text, and the
    // row's id is not carried over.
    model::Project p = imported(collection(R"("variable": [
        {"key": "n", "value": 3}, {"key": "s", "value": "x", "type": "secret"}, {"key": "d", "value": true, "disabled": true},
        {"key": "o", "value": {"b": [1, 2.5], "a": null}}, {"key": "none"}, {"key": "t", "value": "v", "type": "string"},
        {"id": "ignored", "key": "big", "value": 18446744073709551615}])"));
    const std::vector<model::Variable> want = {
        {.key = "n", .value = "3"},
        {.key = "s", .value = "x", .secret = true},
        {.key = "d", .value = "true", .enabled = false},
        {.key = "o", .value = R"({"a":null,"b":[1,2.5]})"},
        {.key = "none"},
        {.key = "t", .value = "v"},
        {.key = "big", .value = "18446744073709551615"},
    };
    EXPECT_EQ(p.variables, want);
}

TEST(PostmanImport, ScriptsJoinTheirPhaseAndAreRewritten) {
    auto events = [](std::string_view list) { return collection(R"("event": )" + std::string(list)); };
    // Each phase joins its scripts with newlines in event order. "listen" is matched
    // case-sensitively, so "preRequest" is skipped, and events without a script or exec add
    // nothing. A string exec counts as one line. pm. becomes qrv. at the start of a statement,
    // while a comment line and npm. are left as they are.
    model::Project p = imported(events(R"([
        {"listen": "prerequest", "script": {"exec": ["pm.environment.set('a', 1);", "// pm.x"]}},
        {"listen": "test", "script": {"exec": "pm.test('t', () => {});"}},
        {"listen": "preRequest", "script": {"exec": ["ignored"]}},
        {"listen": "prerequest", "script": {"exec": ["npm.run();"]}},
        {"listen": "prerequest"},
        {"listen": "prerequest", "script": {}}])"));
    EXPECT_EQ(p.scripts.pre_request, "qrv.environment.set('a', 1);\n// pm.x\nnpm.run();");
    EXPECT_EQ(p.scripts.test, "qrv.test('t', () => {});");

    model::Project empty_first = imported(events(R"([
        {"listen": "test", "script": {"exec": []}}, {"listen": "test", "script": {"exec": ["a"]}}])"));
    // An empty exec list still adds an empty line, hence the leading newline before "a".
    EXPECT_EQ(empty_first.scripts.test, "\na");
    EXPECT_EQ(empty_first.scripts.pre_request, "");
}

TEST(PostmanImport, IdsAreFreshAndFollowTreeOrder) {
    const std::string text = collection(R"("item": [
        {"name": "F", "id": "8f2b0a9e-0000-4000-8000-000000000000", "item": [{"name": "A", "request": "a"}, {"name": "G", "item": [
            {"name": "B", "request": "b"}]}]},
        {"name": "C", "request": "c"}])");
    model::Project first = imported(text);
    model::Project second = imported(text);
    const model::Folder& f = *first.items[0].folder();
    const std::vector<std::string> ids = {first.id,
                                          f.id,
                                          f.items[0].id(),
                                          f.items[1].id(),
                                          f.items[1].folder()->items[0].id(),
                                          first.items[1].id()};
    for (std::size_t i = 0; i < ids.size(); ++i) {
        auto parsed = model::parse_uuid(ids[i]);
        ASSERT_TRUE(parsed) << ids[i];
        // The high nibble of byte 6 is the UUID version field.
        EXPECT_EQ(parsed->bytes[6] >> 4, 7) << "version 7: " << ids[i];
        if (i > 0) {
            // Each id sorts after the previous one, so ids are issued depth first: project,
            // folder, A, nested folder G, its request B, then C.
            EXPECT_LT(ids[i - 1], ids[i]) << "tree order at " << i;
        }
    }
    // Importing the same text again gives later, different ids, so no id is derived from the
    // input.
    EXPECT_LT(ids.back(), second.id);
    EXPECT_NE(first.items[0].id(), second.items[0].id());
}

}  // namespace
}  // namespace quorvane::import::postman
