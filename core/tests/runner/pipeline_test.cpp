// The run of one request and of a whole project, against a real HTTP server on the loopback
// interface and the real script engine.
#include "runner/pipeline.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "../scripting/loopback_server.h"
#include "eventually.h"

namespace quorvane::runner {
namespace {

namespace asio = boost::asio;
using scripting::support::LoopbackServer;
using Clock = std::chrono::steady_clock;

const http::HttpExecutor& executor() {
    static const http::HttpExecutor instance = [] {
        auto created = http::HttpExecutor::create({});
        if (!created) throw std::runtime_error(created.error().message);
        return std::move(*created);
    }();
    return instance;
}

template <typename T>
T run(asio::awaitable<T> task) {
    asio::io_context loop;
    auto answer = asio::co_spawn(loop, std::move(task), asio::use_future);
    loop.run();
    return answer.get();
}

LoopbackServer::Reply json_reply(int status = 200) {
    return {status, status == 200 ? "OK" : "Internal Server Error", {{"Content-Type", "application/json"}},
            R"({"items":[1,2,3],"name":"list"})"};
}

// A port on which nothing listens.
std::uint16_t closed_port() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(s);
    return ntohs(address.sin_port);
}

model::RequestItem request(std::string name, std::string url, model::Scripts scripts = {}) {
    model::RequestItem r;
    r.id = model::new_id();
    r.name = std::move(name);
    r.url = std::move(url);
    r.scripts = std::move(scripts);
    return r;
}

model::Item item(model::RequestItem r) { return {std::move(r)}; }

model::Item folder(std::string name, std::vector<model::Item> items, model::Scripts scripts = {},
                   model::Auth auth = {}) {
    return {model::Folder{model::new_id(), std::move(name), "", std::move(auth), std::move(scripts), std::move(items)}};
}

model::Project project_of(std::vector<model::Item> items, model::Scripts scripts = {}) {
    model::Project p;
    p.id = model::new_id();
    p.name = "P";
    p.items = std::move(items);
    p.scripts = std::move(scripts);
    return p;
}

// Runs the first request of the project in tree order with the run's initial scopes.
struct OneRequest {
    RequestRun record;
    variables::Scopes scopes;
};

OneRequest send_first(const model::Project& project, const model::Environment* environment = nullptr,
                      const std::vector<model::Variable>& globals = {}) {
    RunSources sources{project, globals, environment};
    auto found = requests_to_run(project, std::nullopt).at(0);
    OneRequest out{{}, initial_scopes(sources)};
    out.record = run(execute_found_request(sources, *found.request, found.folders, out.scopes, executor()));
    return out;
}

std::vector<std::string> messages(const RequestRun& record) {
    std::vector<std::string> out;
    for (const auto& line : record.console) out.push_back(line.message);
    return out;
}

std::vector<std::string> test_names(const RequestRun& record) {
    std::vector<std::string> out;
    for (const auto& test : record.tests) out.push_back(test.name + (test.passed ? "" : " (failed)"));
    return out;
}

model::Scripts logs(const std::string& tag) {
    return {"console.log('pre " + tag + "')", "console.log('test " + tag + "')"};
}

// ---------------------------------------------------------------------------------------------
// One request

TEST(RequestRunPipeline, HooksRunFromProjectInwardsBeforeAndFromRequestOutwardsAfter) {
    LoopbackServer server(json_reply());
    auto project = project_of({folder("A", {folder("B", {item(request("r", server.url("/x"), logs("request")))},
                                                     logs("folder B"))},
                                       logs("folder A"))},
                              logs("project"));
    auto sent = send_first(project);
    EXPECT_EQ(messages(sent.record),
              (std::vector<std::string>{"pre project", "pre folder A", "pre folder B", "pre request", "test request",
                                        "test folder B", "test folder A", "test project"}));
    EXPECT_FALSE(sent.record.pre_script_error);
    EXPECT_FALSE(sent.record.test_script_error);
    ASSERT_TRUE(sent.record.response);
    EXPECT_EQ(sent.record.response->status, 200);
}

TEST(RequestRunPipeline, ScriptErrorsAreLabelledPerHookAndDoNotStopTheSend) {
    LoopbackServer server(json_reply());
    auto r = request("r", server.url("/x"), {"throw new Error('late')", "qrv.test('still runs', () => {})"});
    auto project = project_of({folder("Users", {item(r)}, {"", "throw new Error('in folder')"})},
                              {"throw new Error('early')", ""});
    auto sent = send_first(project);
    EXPECT_EQ(sent.record.pre_script_error, "project: Error: early\nrequest: Error: late");
    EXPECT_EQ(sent.record.test_script_error, "folder Users: Error: in folder");
    EXPECT_EQ(test_names(sent.record), std::vector<std::string>{"still runs"});
    EXPECT_EQ(server.received().size(), 1u);
    EXPECT_FALSE(sent.record.error);
}

TEST(RequestRunPipeline, RequestWithoutScriptsHasNoScriptErrorsAndIsSentAsStored) {
    LoopbackServer server(json_reply());
    auto project = project_of({item(request("plain", server.url("/plain?q=1")))});
    auto sent = send_first(project);
    EXPECT_EQ(sent.record.request_name, "plain");
    EXPECT_EQ(sent.record.prepared.method, "GET");
    EXPECT_EQ(sent.record.prepared.url, server.url("/plain?q=1"));
    EXPECT_FALSE(sent.record.pre_script_error);
    EXPECT_FALSE(sent.record.test_script_error);
    EXPECT_FALSE(sent.record.error);
    EXPECT_TRUE(sent.record.tests.empty());
    EXPECT_TRUE(sent.record.console.empty());
    ASSERT_EQ(server.received().size(), 1u);
    EXPECT_EQ(server.received()[0].target, "/plain?q=1");
}

TEST(RequestRunPipeline, ReferencesResolveWithTheVariablesTheScriptsLeft) {
    LoopbackServer server(json_reply());
    auto r = request("r", "{{base}}/{{path}}", {"qrv.variables.set('path', 'items/' + qrv.environment.get('n'))", ""});
    r.headers = {{.key = "X-Path", .value = "{{path}}"}};
    auto project = project_of({item(r)});
    model::Environment environment{.id = model::new_id(), .name = "E", .variables = {{std::nullopt, "n", "7"}}};
    project.variables = {{std::nullopt, "base", server.url("")}};
    auto sent = send_first(project, &environment);
    ASSERT_EQ(server.received().size(), 1u);
    EXPECT_EQ(server.received()[0].target, "/items/7");
    EXPECT_EQ(sent.record.prepared.url, server.url("/items/7"));
    EXPECT_EQ(*server.received()[0].header("x-path"), "items/7");
    EXPECT_EQ(sent.scopes.local.at("path"), "items/7");
}

TEST(RequestRunPipeline, EffectiveAuthComesFromTheInnermostFolderThatDoesNotInherit) {
    LoopbackServer server(json_reply());
    auto project = project_of({folder("A", {folder("B", {item(request("r", server.url("/x")))})}, {},
                                      model::Auth{model::Auth::Bearer{"folder-token"}})});
    project.auth = model::Auth{model::Auth::Basic{"u", "p"}};
    send_first(project);
    ASSERT_EQ(server.received().size(), 1u);
    EXPECT_EQ(*server.received()[0].header("authorization"), "Bearer folder-token");
}

TEST(RequestRunPipeline, AScriptCannotSendAFileTheUserDidNotChoose) {
    LoopbackServer server(json_reply());
    auto r = request("upload", server.url("/upload"),
                     {"qrv.request.body.fields.push({key: 'extra', src: '/etc/hostname', type: 'file'});"
                      "qrv.test('pre', () => {});",
                      "console.log('test hook ran')"});
    r.method = "POST";
    r.body.variant = model::Body::FormData{{{.key = "doc", .type = model::FormFieldKind::File, .src = "/tmp/chosen"}}};
    auto sent = send_first(project_of({item(r)}));

    EXPECT_EQ(sent.record.error,
              "A pre-request script cannot add the file `/etc/hostname` to the form data; choose files in the "
              "request's Body tab.");
    EXPECT_TRUE(server.received().empty());
    EXPECT_FALSE(sent.record.response);
    EXPECT_EQ(test_names(sent.record), std::vector<std::string>{"pre"});
    EXPECT_TRUE(sent.record.console.empty());
    // The request as the scripts left it, nothing resolved or prepared.
    EXPECT_EQ(sent.record.prepared.url, server.url("/upload"));
    const auto& multipart = std::get<http::PreparedBody::Multipart>(sent.record.prepared.body.kind);
    EXPECT_EQ(multipart.fields, (std::vector<http::MultipartField>{{http::MultipartField::File{"doc", "/tmp/chosen"}},
                                                                  {http::MultipartField::File{"extra", "/etc/hostname"}}}));
}

TEST(RequestRunPipeline, AFormDataBodyTheScriptsLeaveAloneIsSent) {
    LoopbackServer server(json_reply());
    const auto path = std::filesystem::temp_directory_path() / ("qrv-upload-" + model::new_id() + ".txt");
    std::ofstream(path) << "file content";
    auto r = request("upload", server.url("/upload"), {"qrv.request.headers.add({key: 'X-Seen', value: 'yes'})", ""});
    r.method = "POST";
    r.body.variant = model::Body::FormData{
        {{.key = "doc", .type = model::FormFieldKind::File, .src = path.string()}, {.key = "note", .value = "hi"}}};
    auto sent = send_first(project_of({item(r)}));
    std::filesystem::remove(path);

    EXPECT_FALSE(sent.record.error) << *sent.record.error;
    ASSERT_EQ(server.received().size(), 1u);
    EXPECT_NE(server.received()[0].body.find("file content"), std::string::npos);
    EXPECT_EQ(*server.received()[0].header("x-seen"), "yes");
}

TEST(FileAddedByScript, OnlyEnabledNamedFileRowsOfAFormDataBodyAreAllowed) {
    using File = http::MultipartField::File;
    using Text = http::MultipartField::Text;
    auto file_row = [](std::string key, std::string src, bool enabled = true) {
        return model::KeyValue{.key = std::move(key), .enabled = enabled, .type = model::FormFieldKind::File,
                               .src = std::move(src)};
    };
    struct Case {
        std::string_view what;
        model::Body stored;
        http::PreparedBody view;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"chosen file", {model::Body::FormData{{file_row("a", "/p")}}},
         {http::PreparedBody::Multipart{{{File{"b", "/p"}}}}}, std::nullopt},
        {"another path", {model::Body::FormData{{file_row("a", "/p")}}},
         {http::PreparedBody::Multipart{{{Text{"t", "/q"}}, {File{"a", "/p"}}, {File{"a", "/q"}}, {File{"a", "/r"}}}}},
         "/q"},
        {"byte for byte", {model::Body::FormData{{file_row("a", "/p")}}},
         {http::PreparedBody::Multipart{{{File{"a", "/p "}}}}}, "/p "},
        {"disabled row", {model::Body::FormData{{file_row("a", "/p", false)}}},
         {http::PreparedBody::Multipart{{{File{"a", "/p"}}}}}, "/p"},
        {"blank key", {model::Body::FormData{{file_row(" \u00a0", "/p")}}},
         {http::PreparedBody::Multipart{{{File{"a", "/p"}}}}}, "/p"},
        {"text row with that path", {model::Body::FormData{{{.key = "a", .value = "/p", .src = "/p"}}}},
         {http::PreparedBody::Multipart{{{File{"a", "/p"}}}}}, "/p"},
        {"url-encoded stored body", {model::Body::UrlEncoded{{file_row("a", "/p")}}},
         {http::PreparedBody::Multipart{{{File{"a", "/p"}}}}}, "/p"},
        {"text fields only", {model::Body::None{}}, {http::PreparedBody::Multipart{{{Text{"a", "/p"}}}}}, std::nullopt},
        {"not multipart", {model::Body::None{}}, {http::PreparedBody::Form{{{"a", "/p"}}}}, std::nullopt},
    };
    for (const auto& c : cases) {
        model::RequestItem stored;
        stored.body = c.stored;
        http::PreparedRequest view;
        view.body = c.view;
        EXPECT_EQ(file_added_by_script(stored, view), c.want) << c.what;
    }
}

TEST(RequestRunPipeline, AFailedPreparationKeepsTheScriptViewAndRunsNoTests) {
    auto r = request("r", "{{nowhere}}/x", {"qrv.request.url = qrv.request.url + '?a=1'", "qrv.test('t', () => {})"});
    auto sent = send_first(project_of({item(r)}));
    ASSERT_TRUE(sent.record.error);
    EXPECT_TRUE(sent.record.error->starts_with("invalid URL `{{nowhere}}/x?a=1`: ")) << *sent.record.error;
    EXPECT_EQ(sent.record.prepared.url, "{{nowhere}}/x?a=1");
    EXPECT_FALSE(sent.record.response);
    EXPECT_TRUE(sent.record.tests.empty());
}

TEST(RequestRunPipeline, AFailedSendKeepsOnlyThePreRequestTests) {
    const std::string url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/x";
    auto r = request("r", url, {"qrv.test('before', () => {})", "qrv.test('after', () => {}); throw new Error('x')"});
    auto sent = send_first(project_of({item(r)}));
    ASSERT_TRUE(sent.record.error);
    EXPECT_FALSE(sent.record.error->empty());
    EXPECT_EQ(sent.record.prepared.url, url);
    EXPECT_FALSE(sent.record.response);
    EXPECT_EQ(test_names(sent.record), std::vector<std::string>{"before"});
    EXPECT_FALSE(sent.record.test_script_error);
}

TEST(RequestRunPipeline, TestsSeeTheParsedResponseAndCannotChangeTheRequest) {
    LoopbackServer server(json_reply());
    auto r = request("r", server.url("/x"),
                     {"", "const body = qrv.response.json();"
                          "qrv.test('three items', () => qrv.expect(body.items).to.have.lengthOf(3));"
                          "qrv.test('named', () => qrv.expect(body.name).to.equal('other'));"
                          "qrv.request.url = 'http://changed.example/';"});
    auto sent = send_first(project_of({item(r)}));
    EXPECT_EQ(test_names(sent.record), (std::vector<std::string>{"three items", "named (failed)"}));
    EXPECT_EQ(sent.record.prepared.url, server.url("/x"));
}

TEST(RequestRunPipeline, AnUnknownIdGivesANotFoundRecord) {
    LoopbackServer server(json_reply());
    auto project = project_of({folder("F", {item(request("r", server.url("/x")))})});
    const std::string folder_id = project.items[0].id();
    RunSources sources{project, {}, nullptr};
    auto sent = run(run_request(sources, folder_id, executor()));
    EXPECT_EQ(sent.run.request_id, folder_id);
    EXPECT_EQ(sent.run.request_name, "");
    EXPECT_EQ(sent.run.error, "request " + folder_id + " not found");
    EXPECT_EQ(sent.run.prepared, http::PreparedRequest{});
    EXPECT_TRUE(server.received().empty());
}

TEST(RequestRunPipeline, RunRequestReportsTheVariablesTheScriptsLeft) {
    LoopbackServer server(json_reply());
    auto r = request("r", server.url("/x"),
                     {"qrv.environment.set('token', 'new'); qrv.globals.unset('old'); qrv.variables.set('local', '1')",
                      "qrv.projectVariables.set('seen', String(qrv.response.code))"});
    auto project = project_of({item(r)});
    project.variables = {{std::nullopt, "p", "1"}};
    std::vector<model::Variable> globals{{std::nullopt, "old", "x"}, {std::nullopt, "kept", "y"}};
    model::Environment environment{.id = model::new_id(), .name = "E", .variables = {{std::nullopt, "token", "t"}}};
    RunSources sources{project, globals, &environment};
    auto sent = run(run_request(sources, r.id, executor()));
    EXPECT_EQ(sent.changes, (VariableChanges{{{"token", "new"}}, {{"p", "1"}, {"seen", "200"}}, {{"kept", "y"}}}));
}

// ---------------------------------------------------------------------------------------------
// The rules

TEST(ScriptView, ShowsTheSentRowsAndBodyWithNothingResolved) {
    model::RequestItem r;
    r.method = "post";
    r.url = "{{base}}/x";
    r.headers = {{.key = "A", .value = "{{a}}"}, {.key = "B", .value = "b", .enabled = false}, {.key = " ", .value = "c"}};
    r.auth = model::Auth{model::Auth::Bearer{"not in the view"}};

    struct Case {
        model::Body body;
        http::PreparedBody want;
    };
    const Case cases[] = {
        {{model::Body::None{}}, {http::PreparedBody::None{}}},
        {{model::Body::Raw{"<a/>", model::RawLanguage::Xml}}, {http::PreparedBody::Bytes{"<a/>", "application/xml"}}},
        {{model::Body::Raw{"{}", model::RawLanguage::Json}}, {http::PreparedBody::Bytes{"{}", "application/json"}}},
        {{model::Body::UrlEncoded{{{.key = "k", .value = "{{v}}"}, {.key = "off", .enabled = false}}}},
         {http::PreparedBody::Form{{{"k", "{{v}}"}}}}},
        {{model::Body::FormData{{{.key = "t", .value = "v"}, {.key = "f", .type = model::FormFieldKind::File, .src = "/p"}}}},
         {http::PreparedBody::Multipart{{{http::MultipartField::Text{"t", "v"}}, {http::MultipartField::File{"f", "/p"}}}}}},
    };
    for (const auto& c : cases) {
        r.body = c.body;
        http::PreparedRequest view = script_view(r);
        EXPECT_EQ(view.method, "post");
        EXPECT_EQ(view.url, "{{base}}/x");
        EXPECT_EQ(view.headers, (http::Pairs{{"A", "{{a}}"}}));
        EXPECT_EQ(view.body, c.want) << model::body_mode_name(c.body);
    }
}

TEST(ApplyScriptView, RawLanguageFollowsTheContentTypeOrTheStoredBody) {
    struct Case {
        model::Body stored;
        std::optional<std::string> content_type;
        std::string content;
        model::Body::Raw want;
    };
    const Case cases[] = {
        {{model::Body::Raw{"", model::RawLanguage::Xml}}, std::nullopt, "x", {"x", model::RawLanguage::Xml}},
        {{model::Body::Raw{"", model::RawLanguage::Xml}}, "Application/Problem+JSON; x", "x", {"x", model::RawLanguage::Json}},
        {{model::Body::Raw{"", model::RawLanguage::Json}}, "text/plain", "x", {"x", model::RawLanguage::Text}},
        {{model::Body::UrlEncoded{}}, std::nullopt, "x", {"x", model::RawLanguage::Text}},
        {{model::Body::None{}}, "text/html", "a\xff" "b", {"a\uFFFD" "b", model::RawLanguage::Html}},
    };
    for (const auto& c : cases) {
        model::RequestItem stored;
        stored.body = c.stored;
        http::PreparedRequest view;
        view.body.kind = http::PreparedBody::Bytes{c.content, c.content_type};
        EXPECT_EQ(apply_script_view(stored, view).body, model::Body{c.want}) << c.content_type.value_or("none");
    }
}

TEST(ApplyScriptView, TakesRowsFromTheViewAndIdentityFromTheStoredRequest) {
    model::RequestItem stored;
    stored.id = model::new_id();
    stored.name = "n";
    stored.description = "d";
    stored.auth = model::Auth{model::Auth::Bearer{"t"}};
    stored.tls_verification = model::TlsVerification::Off;
    stored.scripts = {"pre", "test"};
    http::PreparedRequest view{"PUT", "http://h/", {{"A", "1"}}, {http::PreparedBody::Multipart{
        {{http::MultipartField::Text{"t", "v"}}, {http::MultipartField::File{"f", "/p"}}}}}};

    model::RequestItem want;
    want.id = stored.id;
    want.name = "n";
    want.method = "PUT";
    want.url = "http://h/";
    want.headers = {{.key = "A", .value = "1"}};
    want.body.variant = model::Body::FormData{
        {{.key = "t", .value = "v"}, {.key = "f", .type = model::FormFieldKind::File, .src = "/p"}}};
    want.auth = stored.auth;
    want.tls_verification = model::TlsVerification::Off;
    EXPECT_EQ(apply_script_view(stored, view), want);

    view.body.kind = http::PreparedBody::Form{{{"k", "v"}}};
    const model::Body form{model::Body::UrlEncoded{{{.key = "k", .value = "v"}}}};
    EXPECT_EQ(apply_script_view(stored, view).body, form);
}

TEST(Tally, CountsFailedRequestsByErrorsAndFailedTestsOnly) {
    auto record = [](std::vector<bool> tests, bool error = false, bool pre = false, bool test = false,
                     std::uint16_t status = 200) {
        RequestRun r;
        for (bool passed : tests) r.tests.push_back({"t", passed, std::nullopt});
        if (error) r.error = "e";
        if (pre) r.pre_script_error = "p";
        if (test) r.test_script_error = "t";
        r.response = http::HttpResponse{.status = status};
        return r;
    };
    struct Case {
        std::string_view what;
        RequestRun record;
        RunSummary want;
    };
    const Case cases[] = {
        {"passing", record({true, true}), {1, 0, 2, 0, 0}},
        {"one failed test", record({false}), {1, 1, 1, 1, 0}},
        {"500 with passing tests", record({true}, false, false, false, 500), {1, 0, 1, 0, 0}},
        {"error", record({}, true), {1, 1, 0, 0, 0}},
        {"pre-request script error", record({}, false, true), {1, 1, 0, 0, 0}},
        {"test script error", record({true}, false, false, true), {1, 1, 1, 0, 0}},
    };
    for (const auto& c : cases) {
        RunSummary summary;
        tally(summary, c.record);
        EXPECT_EQ(summary, c.want) << c.what;
    }
    RunSummary full{4294967295u, 4294967295u, 4294967295u, 4294967295u, 0};
    tally(full, record({false}, true));
    EXPECT_EQ(full, (RunSummary{4294967295u, 4294967295u, 4294967295u, 4294967295u, 0}));
}

TEST(Iterations, CountAndRowsFollowTheOptions) {
    const std::vector<variables::VariableMap> rows{{{"n", "0"}}, {{"n", "1"}}};
    struct Case {
        std::uint32_t iterations;
        std::size_t row_count;
        std::vector<std::string> want;  // "n" of each iteration's row, "-" for none
    };
    const Case cases[] = {
        {0, 0, {"-"}},
        {0, 2, {"0", "1"}},
        {1, 2, {"0"}},
        {5, 2, {"0", "1", "1", "1", "1"}},
        {3, 0, {"-", "-", "-"}},
    };
    for (const auto& c : cases) {
        RunOptions options{.iterations = c.iterations,
                           .data = std::vector(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(c.row_count))};
        std::vector<std::string> got;
        for (std::uint32_t i = 0; i < iteration_count(options); ++i) {
            auto row = data_row(options.data, i);
            got.push_back(row.empty() ? "-" : row.at("n"));
        }
        EXPECT_EQ(got, c.want) << c.iterations << " iterations, " << c.row_count << " rows";
    }
}

TEST(RequestsToRun, KeepTreeOrderAndIgnoreFoldersAndUnknownIds) {
    auto a = request("a", "http://h/a");
    auto b = request("b", "http://h/b");
    auto c = request("c", "http://h/c");
    auto project = project_of({item(a), folder("F", {item(b)}), item(c)});
    const std::string folder_id = project.items[1].id();
    auto names = [&](std::optional<std::vector<std::string>> ids) {
        std::vector<std::string> out;
        for (const auto& entry : requests_to_run(project, ids))
            out.push_back(entry.request->name + "/" + std::to_string(entry.folders.size()));
        return out;
    };
    EXPECT_EQ(names(std::nullopt), (std::vector<std::string>{"a/0", "b/1", "c/0"}));
    EXPECT_EQ(names(std::vector<std::string>{}), std::vector<std::string>{});
    const std::vector<std::string> picked{c.id, a.id, c.id, model::new_id()};
    EXPECT_EQ(names(picked), (std::vector<std::string>{"a/0", "c/0"}));
    EXPECT_EQ(names(std::vector<std::string>(1, folder_id)), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------------------------
// A project run

struct Recorded {
    std::vector<RunEvent> events;
    std::vector<Clock::time_point> at;
    ProjectRun result;
};

Recorded run_recorded(const RunSources& sources, const RunOptions& options) {
    Recorded out;
    out.result = run(run_project(sources, options, executor(), [&](RunEvent event) {
        out.events.push_back(std::move(event));
        out.at.push_back(Clock::now());
    }));
    return out;
}

std::string describe(const RunEvent& event) {
    if (auto* started = std::get_if<RunEvent::IterationStarted>(&event.kind))
        return "start " + std::to_string(started->iteration);
    if (auto* finished = std::get_if<RunEvent::RequestFinished>(&event.kind)) {
        std::string text = std::to_string(finished->iteration) + " " + finished->run.request_name;
        for (const auto& line : finished->run.console) text += " [" + line.message + "]";
        return text;
    }
    return "finished";
}

std::vector<std::string> describe(const std::vector<RunEvent>& events) {
    std::vector<std::string> out;
    for (const auto& event : events) out.push_back(describe(event));
    return out;
}

TEST(ProjectRun, OneSetOfScopesRunsThroughFoldersIterationsAndDataRows) {
    LoopbackServer server(json_reply());
    // Every request counts itself in a local variable; the first iteration's row is remembered.
    const model::Scripts counting{
        "qrv.variables.set('count', String(Number(qrv.variables.get('count') || '0') + 1));"
        "if (!qrv.variables.has('first')) qrv.variables.set('first', qrv.iterationData.get('n'));"
        "qrv.environment.set('lastN', qrv.iterationData.get('n'));",
        "qrv.test('ok', () => qrv.response.to.be.ok);"
        "console.log([qrv.iterationData.get('n'), qrv.variables.get('first'), qrv.variables.get('count')].join(' '))"};
    auto project = project_of({folder("Users", {item(request("a", server.url("/a"))), item(request("b", server.url("/b")))}),
                               item(request("c", server.url("/c")))},
                              counting);
    model::Environment environment{.id = model::new_id(), .name = "E"};
    RunSources sources{project, {}, &environment};
    RunOptions options{.iterations = 3, .data = {{{"n", "r0"}}, {{"n", "r1"}}}};

    auto recorded = run_recorded(sources, options);
    EXPECT_EQ(describe(recorded.events),
              (std::vector<std::string>{"start 0", "0 a [r0 r0 1]", "0 b [r0 r0 2]", "0 c [r0 r0 3]",
                                        "start 1", "1 a [r1 r0 4]", "1 b [r1 r0 5]", "1 c [r1 r0 6]",
                                        "start 2", "2 a [r1 r0 7]", "2 b [r1 r0 8]", "2 c [r1 r0 9]", "finished"}));
    std::vector<std::string> targets;
    for (const auto& received : server.received()) targets.push_back(received.target);
    EXPECT_EQ(targets, (std::vector<std::string>{"/a", "/b", "/c", "/a", "/b", "/c", "/a", "/b", "/c"}));

    const RunSummary& summary = recorded.result.summary;
    EXPECT_EQ(summary.total_requests, 9u);
    EXPECT_EQ(summary.total_tests, 9u);
    EXPECT_EQ(summary.failed_requests, 0u);
    EXPECT_EQ(summary.failed_tests, 0u);
    EXPECT_EQ(std::get<RunEvent::Finished>(recorded.events.back().kind).summary, summary);
    // Local and iteration-data values are not written back.
    EXPECT_EQ(recorded.result.changes, (VariableChanges{{{"lastN", "r1"}}, {}, {}}));
}

TEST(ProjectRun, FailuresAreCountedAndTheRunGoesOn) {
    LoopbackServer server(json_reply());
    const std::string closed = "http://127.0.0.1:" + std::to_string(closed_port()) + "/";
    auto project = project_of({item(request("fails test", server.url("/a"), {"", "qrv.test('no', () => { throw new Error('x') })"})),
                               item(request("unreachable", closed)),
                               item(request("bad url", "{{missing}}")),
                               item(request("fine", server.url("/b"), {"", "qrv.test('yes', () => {})"}))});
    RunSources sources{project, {}, nullptr};
    auto recorded = run_recorded(sources, RunOptions{});
    EXPECT_EQ(recorded.result.summary.total_requests, 4u);
    EXPECT_EQ(recorded.result.summary.failed_requests, 3u);
    EXPECT_EQ(recorded.result.summary.total_tests, 2u);
    EXPECT_EQ(recorded.result.summary.failed_tests, 1u);
    EXPECT_EQ(server.received().size(), 2u);
}

TEST(ProjectRun, PausesBeforeEveryRequestButTheFirst) {
    LoopbackServer server(json_reply());
    auto project = project_of({item(request("a", server.url("/a"))), item(request("b", server.url("/b"))),
                               item(request("c", server.url("/c")))});
    RunSources sources{project, {}, nullptr};
    constexpr auto delay = std::chrono::milliseconds(600);
    auto recorded = run_recorded(sources, RunOptions{.iterations = 2, .delay_ms = 600});

    ASSERT_EQ(recorded.events.size(), 9u);
    // start 0, a, b, c, start 1, a, b, c, finished: the gap before each request's event.
    for (std::size_t i : {2u, 3u, 6u, 7u}) EXPECT_GE(recorded.at[i] - recorded.at[i - 1], delay) << i;
    EXPECT_GE(recorded.at[5] - recorded.at[4], delay);
    EXPECT_GE(recorded.result.summary.duration_ms, 5 * 600u);

    // None before the first: with a pause that no test waits out, the first request is still
    // answered. The run, then waiting before the second, is cancelled there.
    const RunOptions endless_pause{.delay_ms = 3'600'000};
    std::vector<std::string> seen;
    asio::io_context loop;
    asio::cancellation_signal cancel;
    asio::co_spawn(loop,
                   run_project(sources, endless_pause, executor(), [&](RunEvent event) { seen.push_back(describe(event)); }),
                   asio::bind_cancellation_slot(cancel.slot(), asio::detached));
    EXPECT_TRUE(run_until(loop, [&] { return seen.size() == 2; }));
    cancel.emit(asio::cancellation_type::terminal);
    // Until the run has ended and the executor has let go of the run time.
    loop.run();
    EXPECT_EQ(seen, (std::vector<std::string>{"start 0", "0 a"}));
}

TEST(ProjectRun, AnEmptySelectionStillReportsEveryIteration) {
    LoopbackServer server(json_reply());
    auto project = project_of({item(request("a", server.url("/a")))});
    RunSources sources{project, {}, nullptr};
    auto recorded = run_recorded(sources, RunOptions{.request_ids = std::vector<std::string>{}, .iterations = 2});
    EXPECT_EQ(describe(recorded.events), (std::vector<std::string>{"start 0", "start 1", "finished"}));
    EXPECT_EQ(recorded.result.summary.total_requests, 0u);
    EXPECT_TRUE(server.received().empty());
}

}  // namespace
}  // namespace quorvane::runner
