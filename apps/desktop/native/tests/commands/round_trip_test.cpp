// A collection that uses every auth kind, body mode and variable kind, nested folders, disabled
// rows and pm. calls goes through the whole road: imported, exported to the native format,
// imported again as a second project, and both projects run against a loopback server with the
// same test results and the same requests on the wire.
#include <gtest/gtest.h>

#include <fstream>

#include "../../../../../core/tests/scripting/loopback_server.h"
#include "commands/import.h"
#include "commands/run.h"
#include "state/setup.h"
#include "workspace_fixture.h"

namespace quorvane::commands::testing {
namespace {

using scripting::support::LoopbackServer;
using scripting::support::ReceivedRequest;

// Fills the collection template: @BASE@ becomes the loopback server's address and @UPLOAD@ the
// path of the file that the formdata request sends.
std::string collection(const std::string& base, const std::string& upload) {
    // The counts checked later follow from this text. There are 15 requests, 7 under Auth kinds
    // and 8 under Bodies. Each request runs the collection's 2 tests, and the nested request adds
    // 2 more, one of which fails on purpose.
    std::string text = R"({
  "info": {"name": "Round trip", "description": "Every kind.",
           "schema": "https://schema.getpostman.com/json/collection/v2.1.0/collection.json"},
  "variable": [
    {"key": "base", "value": "@BASE@"},
    {"key": "n", "value": 3},
    {"key": "token", "value": "tok-123"},
    {"key": "apiSecret", "value": "in-the-file", "type": "secret"},
    {"key": "off", "value": "x", "disabled": true}
  ],
  "auth": {"type": "bearer", "bearer": [{"key": "token", "value": "{{token}}", "type": "string"}]},
  "event": [
    {"listen": "prerequest", "script": {"exec": [
      "pm.collectionVariables.set('stamp', 'c' + pm.collectionVariables.get('n'));",
      "pm.variables.set('trace', `t-${pm.collectionVariables.get('stamp')}`);"]}},
    {"listen": "test", "script": {"exec": [
      "pm.test('status ok', () => pm.response.to.have.status(200));",
      "pm.test('literal stays', () => pm.expect('pm.x'.length).to.eql(4));"]}}
  ],
  "item": [
    {"name": "Auth kinds", "event": [{"listen": "prerequest", "script": {"exec": "pm.request.headers.add({key: 'X-Folder', value: pm.variables.get('trace')});"}}],
     "item": [
      {"name": "inherits bearer", "request": {"method": "GET", "url": "{{base}}/inherit",
        "header": [{"key": "X-Trace", "value": "{{trace}}"}, {"key": "X-Off", "value": "v", "disabled": true}]}},
      {"name": "basic", "request": {"method": "GET", "url": "{{base}}/basic",
        "auth": {"type": "basic", "basic": [{"key": "username", "value": "ann"}, {"key": "password", "value": "pw"}]}}},
      {"name": "api key header", "request": {"method": "GET", "url": "{{base}}/key",
        "auth": {"type": "apikey", "apikey": [{"key": "key", "value": "X-Api-Key"}, {"key": "value", "value": "{{apiSecret}}"}]}}},
      {"name": "api key query", "request": {"method": "GET", "url": "{{base}}/key",
        "auth": {"type": "apikey", "apikey": [{"key": "key", "value": "k"}, {"key": "value", "value": "v"}, {"key": "in", "value": "query"}]}}},
      {"name": "no auth", "request": {"method": "GET", "url": "{{base}}/none", "auth": {"type": "noauth"}}},
      {"name": "oauth2 dropped", "request": {"method": "GET", "url": "{{base}}/oauth", "auth": {"type": "oauth2"}}},
      {"name": "Nested", "auth": {"type": "basic", "basic": [{"key": "username", "value": "folder"}]}, "item": [
        {"name": "Deeper", "item": [
          {"name": "folder auth", "request": {"method": "get", "url": {"raw": "{{base}}/nested?a=1&b={{n}}",
            "query": [{"key": "a", "value": "1"}, {"key": "b", "value": "{{n}}"}, {"key": "c", "disabled": true}]}},
           "event": [{"listen": "test", "script": {"exec": ["pm.test('json ok', () => pm.expect(pm.response.json().ok).to.eql(true));",
                                                            "pm.test('fails on purpose', () => pm.expect(1).to.eql(2));"]}}]}
        ]}
      ]}
    ]},
    {"name": "Bodies", "item": [
      {"name": "raw json", "request": {"method": "POST", "url": "{{base}}/raw",
        "header": [{"key": "Content-Type", "value": "application/json"}],
        "body": {"mode": "raw", "raw": "{\"n\": {{n}}}", "options": {"raw": {"language": "json"}}}}},
      {"name": "raw text", "request": {"method": "PUT", "url": "{{base}}/text", "body": {"mode": "raw", "raw": "plain {{token}}"}}},
      {"name": "urlencoded", "request": {"method": "POST", "url": "{{base}}/form", "body": {"mode": "urlencoded",
        "urlencoded": [{"key": "a", "value": "1"}, {"key": "b", "value": "2", "disabled": true}, {"key": "c", "value": "{{n}}"}]}}},
      {"name": "formdata", "request": {"method": "POST", "url": "{{base}}/multi", "body": {"mode": "formdata", "formdata": [
        {"key": "field", "value": "v", "type": "text"},
        {"key": "skipped", "value": "s", "type": "text", "disabled": true},
        {"key": "upload", "type": "file", "src": "@UPLOAD@"}]}}},
      {"name": "graphql dropped", "request": {"method": "POST", "url": "{{base}}/gql", "body": {"mode": "graphql", "graphql": {"query": "{a}"}}}},
      {"name": "disabled body", "request": {"method": "POST", "url": "{{base}}/disabled", "body": {"mode": "raw", "raw": "x", "disabled": true}}},
      {"name": "string request", "request": "{{base}}/plain"},
      {"name": "tls off", "request": {"method": "DELETE", "url": "{{base}}/tls"}, "protocolProfileBehavior": {"strictSSL": false}}
    ]}
  ]
})";
    // 6 and 8 are the lengths of "@BASE@" and "@UPLOAD@". Each marker appears once, so one replace
    // apiece is enough.
    text.replace(text.find("@BASE@"), 6, base);
    text.replace(text.find("@UPLOAD@"), 8, upload);
    return text;
}

// Ids aside, the two projects are the same documents: nothing but the secret's value is lost.
void clear_ids(std::vector<model::Item>& items) {
    // Folders recurse and every other item is taken as a request; only the ids are cleared, so
    // everything else in each document is still compared.
    for (model::Item& item : items) {
        if (model::Folder* folder = item.folder()) {
            folder->id.clear();
            clear_ids(folder->items);
        } else {
            item.request()->id.clear();
        }
    }
}

// The project is taken by value, so the caller's copy keeps its ids.
model::Project without_ids(model::Project project) {
    project.id.clear();
    clear_ids(project.items);
    return project;
}

// What the server saw, with the multipart boundary (random per send) made one word.
std::vector<std::string> wire(const std::vector<ReceivedRequest>& requests) {
    std::vector<std::string> out;
    for (ReceivedRequest request : requests) {
        std::string boundary;
        if (const std::string* type = request.header("content-type")) {
            // 9 is the length of "boundary=", so substr starts at the boundary value itself.
            if (auto at = type->find("boundary="); at != std::string::npos) boundary = type->substr(at + 9);
        }
        std::string text = request.method + " " + request.target + "\n";
        for (const auto& [name, value] : request.headers) text += name + ": " + value + "\n";
        text += "\n" + request.body;
        // Every occurrence of the boundary, in the content-type header and in the body, becomes
        // BOUNDARY, so two sends compare equal. The loop is skipped when there is no boundary.
        for (std::size_t at; !boundary.empty() && (at = text.find(boundary)) != std::string::npos;)
            text.replace(at, boundary.size(), "BOUNDARY");
        out.push_back(std::move(text));
    }
    return out;
}

class RoundTrip : public ::testing::Test {
protected:
    // Creates a real HTTP executor and a store file in the temporary directory, then opens the
    // same file a second time without the store for direct SQL. It also writes the upload file
    // that the formdata request reads.
    RoundTrip() {
        auto executor = http::HttpExecutor::create(state::shared_http_options());
        if (!executor) throw std::runtime_error(executor.error().message);
        auto opened = store::Store::open(dir_.path() / "run.db");
        if (!opened) throw std::runtime_error(opened.error().message);
        state_ = std::make_shared<state::AppState>(std::make_shared<http::HttpExecutor>(std::move(*executor)),
                                                   std::move(*opened));
        raw_.emplace(store::testing::raw_open(dir_.path() / "run.db"));
        std::ofstream(upload()) << "file body";
    }

    std::filesystem::path upload() const { return dir_.path() / "upload.txt"; }

    // Test results of every request, by request name, and the summary's totals.
    struct Outcome {
        std::vector<std::pair<std::string, std::vector<scripting::TestResult>>> tests;
        runner::RunSummary summary;
    };

    Outcome run_all(const std::string& project_id) {
        Outcome outcome;
        // Runs every request of the project with default options. Each RequestFinished event
        // records the request name and its test results in arrival order, and a request error
        // fails the test.
        auto summary = run_task(run(*state_, uuid(project_id), std::nullopt, runner::RunOptions{}, [&](const runner::RunEvent& e) {
            if (auto* finished = std::get_if<runner::RunEvent::RequestFinished>(&e.kind)) {
                EXPECT_FALSE(finished->run.error) << finished->run.request_name << ": " << *finished->run.error;
                outcome.tests.emplace_back(finished->run.request_name, finished->run.tests);
            }
        }));
        EXPECT_TRUE(summary) << describe(summary);
        if (summary) outcome.summary = *summary;
        // Duration differs from run to run, so it is zeroed before summaries are compared.
        outcome.summary.duration_ms = 0;
        return outcome;
    }

    // The user's own value of the secret on this computer, which no export carries.
    void set_secret(const std::string& project_id) {
        // Writes the secret's local value straight into local_values for the given project, since
        // import leaves the secret's value empty.
        exec(*raw_, "INSERT INTO local_values (scope, owner_id, key, value) VALUES ('project', '" + project_id +
                        "', 'apiSecret', 'local-secret')");
    }

    // Every request gets the same 200 reply with a JSON body in which ok is true, which the 'json
    // ok' test checks.
    LoopbackServer server_{{200, "OK", {{"Content-Type", "application/json"}}, R"({"ok":true,"id":7})"}};
    store::testing::TempDir dir_;
    std::shared_ptr<state::AppState> state_;
    std::optional<store::Database> raw_;
};

TEST_F(RoundTrip, SameTestsAndSameRequestsAfterExportAndImport) {
    auto first = import_postman(*state_, collection(server_.url(""), upload().string()));
    ASSERT_TRUE(first) << describe(first);
    set_secret(first->id);

    auto text = export_native(*state_, uuid(first->id));
    ASSERT_TRUE(text) << describe(text);
    auto second = import_native(*state_, *text);
    ASSERT_TRUE(second) << describe(second);
    // The first project is still stored, so the second import gets a new id.
    ASSERT_NE(second->id, first->id);
    set_secret(second->id);

    model::Project expected = without_ids(*first);
    // Besides the ids, the only expected difference is that secret variables come back with empty
    // values.
    for (auto& variable : expected.variables)
        if (variable.secret) variable.value.clear();
    EXPECT_EQ(without_ids(*second), expected);

    const Outcome before = run_all(first->id);
    // received() holds every request seen so far, so the second run's requests are those after the
    // first run's count.
    const std::vector<std::string> wire_before = wire(server_.received());
    const Outcome after = run_all(second->id);
    const std::vector<std::string> all = wire(server_.received());
    const std::vector<std::string> wire_after(all.begin() + static_cast<std::ptrdiff_t>(wire_before.size()), all.end());

    EXPECT_EQ(after.tests, before.tests);
    EXPECT_EQ(after.summary, before.summary);
    // Both runs must send byte-for-byte the same requests once boundaries are normalized.
    EXPECT_EQ(wire_after, wire_before);

    // The run did what the collection says, so the comparison compares something.
    EXPECT_EQ(before.summary.total_requests, 15u);
    EXPECT_EQ(before.summary.failed_tests, 1u);
    // 15 requests times the collection's 2 tests, plus the nested request's 2, makes 32 tests, of
    // which 1 fails on purpose.
    EXPECT_EQ(before.summary.total_tests, 15u * 2 + 2);
    ASSERT_EQ(wire_before.size(), 15u);
    // Returns the first sent request that contains target, or an empty string, so a missing
    // request makes the find-not-npos checks fail.
    auto sent = [&](std::string_view target) {
        for (const std::string& request : wire_before)
            if (request.find(target) != std::string::npos) return request;
        return std::string();
    };
    // Header names arrive lower-cased, and the request inherits the collection's bearer auth with
    // {{token}} resolved.
    EXPECT_NE(sent("GET /inherit\n").find("authorization: Bearer tok-123\n"), std::string::npos) << sent("GET /inherit\n");
    // The collection prerequest sets stamp to 'c' plus n (3) and trace to t-c3, and the folder
    // script adds trace as X-Folder.
    EXPECT_NE(sent("GET /inherit\n").find("x-folder: t-c3\n"), std::string::npos);
    // The disabled header is not sent.
    EXPECT_EQ(sent("GET /inherit\n").find("x-off"), std::string::npos);
    // The api key value comes from the local value set by set_secret, not from the file's value.
    EXPECT_NE(sent("GET /key\n").find("x-api-key: local-secret\n"), std::string::npos);
    // An api key placed in the query puts k=v on the target.
    EXPECT_NE(sent("GET /key?k=v\n"), "");
    // The Nested folder's basic auth replaces the collection's bearer. The query resolves b to 3,
    // and the disabled c is left out.
    EXPECT_NE(sent("GET /nested?a=1&b=3\n").find("authorization: Basic Zm9sZGVyOg==\n"), std::string::npos);
    // The dropped oauth2 auth sends no authorization header, not even the collection's bearer.
    EXPECT_EQ(sent("GET /oauth\n").find("authorization"), std::string::npos);
    // The disabled field b is left out and c resolves to 3.
    EXPECT_TRUE(sent("POST /form\n").ends_with("\na=1&c=3")) << sent("POST /form\n");
    EXPECT_NE(sent("POST /multi\n").find("file body"), std::string::npos);
    // The file's contents are sent, and the disabled text field is not.
    EXPECT_EQ(sent("POST /multi\n").find("skipped"), std::string::npos);
    // The graphql body is dropped, so the request ends with the blank line after the headers and
    // an empty body.
    EXPECT_TRUE(sent("POST /gql\n").ends_with("\n\n"));
}

}  // namespace
}  // namespace quorvane::commands::testing
