// The send and run commands over a real database file and a real HTTP server on the loopback
// interface: loading with current values, drafts, masking, the held events and the write-back.
#include "commands/run.h"

#include <gtest/gtest.h>

#include "../../../../../core/tests/scripting/loopback_server.h"
#include "eventually.h"
#include "http/base64_field.h"
#include "shell/headless.h"
#include "state/setup.h"
#include "workspace_fixture.h"

namespace quorvane::commands::testing {
namespace {

using scripting::support::LoopbackServer;

// The text a request record shows in place of a secret value, built from model::secret_mask so
// every expectation below follows the mask rather than spelling it out.
const std::string bullets(model::secret_mask);

// The server in RunCommands is built with this reply: status 200, a JSON content type and a small
// JSON body. Bridge tests rely on it for the recorded status.
LoopbackServer::Reply json_reply() {
    return {200, "OK", {{"Content-Type", "application/json"}}, R"({"ok":true})"};
}

// Turns a command result into one comparable string: "ok" on success, otherwise the error's word
// and message joined by " / ", for example "notFound / project <id> not found". A failed ASSERT_EQ
// then prints the error instead of a bare false.
std::string describe(const std::expected<runner::RequestRun, CommandError>& r) {
    return r ? "ok" : std::string(r.error().word()) + " / " + r.error().message;
}

// A database file, the application state over it with a real executor, and a server.
class RunCommands : public ::testing::Test {
protected:
    // Any failure while opening the store or creating the executor throws, so a broken setup fails
    // the test before its body runs. The application state owns the store and a real HTTP executor
    // built with the shared options.
    RunCommands() {
        auto opened = store::Store::open(dir_.path() / "quorvane.db");
        if (!opened) throw std::runtime_error(opened.error().message);
        auto executor = http::HttpExecutor::create(state::shared_http_options());
        if (!executor) throw std::runtime_error(executor.error().message);
        state_ = std::make_shared<state::AppState>(std::make_shared<http::HttpExecutor>(std::move(*executor)),
                                                   std::move(*opened));
        // A second, raw connection to the same database file. values(), add_value and
        // refuse_writes use it to read and change local_values without going through the store the
        // commands use.
        raw_.emplace(store::testing::raw_open(dir_.path() / "quorvane.db"));
    }

    state::AppState& state() { return *state_; }
    const store::Database& db() { return *raw_; }

    // Saves go through with_store on the fixture's state, so the commands read the same data. wrap
    // maps a store error to a command error, and check turns any failure into an exception.
    void store(const model::Project& project) { check(with_store(state(), [&](const store::Store& s) { return wrap(s.save_project(project)); })); }
    void store(const model::Environment& environment) {
        check(with_store(state(), [&](const store::Store& s) { return wrap(s.save_environment(environment)); }));
    }
    void store_globals(const std::vector<model::Variable>& globals) {
        check(with_store(state(), [&](const store::Store& s) { return wrap(s.save_globals(globals)); }));
    }
    // Writes one current value straight into local_values, as a previous run's write-back would.
    // The tests use the scopes "project", "environment" and "globals", and an owner id.
    void add_value(std::string_view scope, const std::string& owner, const std::string& key, const std::string& value) {
        exec(db(), "INSERT INTO local_values (scope, owner_id, key, value) VALUES ('" + std::string(scope) + "', '" +
                       owner + "', '" + key + "', '" + value + "')");
    }
    // scope:owner:key=value of every current value.
    Rows values() {
        // The rows are ordered by the whole joined string, so comparisons do not depend on insert
        // order. A row reads like "project:<project id>:c=new-c".
        return rows(db(), "SELECT scope || ':' || owner_id || ':' || key || '=' || value FROM local_values ORDER BY 1");
    }
    // Makes the write-back fail at the first insert that meets `condition`.
    void refuse_writes(const std::string& condition = "") {
        // The trigger aborts the insert with the message 'refused', which the commands report as
        // "database error: refused". With no condition every insert fails; "WHEN NEW.scope =
        // 'globals'" refuses only rows of that scope.
        exec(db(), "CREATE TRIGGER refuse BEFORE INSERT ON local_values " + condition +
                       " BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    }

    // Converts the string ids to uuids and runs the send_request task to completion on the calling
    // thread. The environment and the draft are left out unless given.
    std::expected<runner::RequestRun, CommandError> send(const std::string& project_id, const std::string& request_id,
                                                         std::optional<std::string> environment_id = std::nullopt,
                                                         std::optional<model::RequestItem> draft = std::nullopt) {
        std::optional<model::Uuid> environment;
        if (environment_id) environment = uuid(*environment_id);
        return run_task(send_request(state(), uuid(project_id), uuid(request_id), environment, std::move(draft)));
    }

    // Public so tests can build target URLs with server_.url and read back what it received.
    LoopbackServer server_{json_reply()};

private:
    // Adapts a store result to the CommandResult that with_store's callback returns, mapping the
    // error through from().
    static CommandResult<void> wrap(store::Result<void> r) {
        if (!r) return std::unexpected(from(r.error()));
        return {};
    }
    static void check(const CommandResult<void>& r) {
        if (!r) throw std::runtime_error(r.error().message);
    }

    store::testing::TempDir dir_;
    std::shared_ptr<state::AppState> state_;
    std::optional<store::Database> raw_;
};

// Each call draws a fresh id, so two requests built here never share one. An unnamed scripts
// argument means no scripts.
model::RequestItem request(std::string name, std::string url, model::Scripts scripts = {}) {
    model::RequestItem r;
    r.id = model::new_id();
    r.name = std::move(name);
    r.url = std::move(url);
    r.scripts = std::move(scripts);
    return r;
}

// The project's name is always "P" and its id is fresh. Items and project variables are taken as
// given.
model::Project project_of(std::vector<model::Item> items, std::vector<model::Variable> variables = {}) {
    model::Project p;
    p.id = model::new_id();
    p.name = "P";
    p.items = std::move(items);
    p.variables = std::move(variables);
    return p;
}

// The fields are positional: the optional id, the key, the value, a fourth member that is always
// true here, and the secret flag.
model::Variable variable(std::string key, std::string value, bool secret = false, std::optional<std::string> id = {}) {
    return {std::move(id), std::move(key), std::move(value), true, secret};
}

// Finds the first prepared header whose name matches exactly, case included, or returns nullptr.
const http::Pair* header(const runner::RequestRun& run, std::string_view name) {
    for (const auto& pair : run.prepared.headers)
        if (pair.first == name) return &pair;
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// send_request

TEST_F(RunCommands, SendMasksLoadedSecretsWhereverTheRecordShowsThem) {
    // The pre-request script overwrites the secret "rotating" with a new value. The record shows
    // that new value in clear, because only the secrets loaded before the run are masked.
    auto r = request("r", "{{base}}/items?key={{token}}&r={{rotating}}",
                     {"qrv.projectVariables.set('rotating', 'visible-new-value')", ""});
    r.method = "POST";
    r.headers = {{.key = "X-Token", .value = "t={{token}}"}};
    r.auth = model::Auth{model::Auth::Basic{"user", "{{token}}"}};
    r.body.variant = model::Body::Raw{R"({"token":"{{token}}"})", model::RawLanguage::Json};
    auto project = project_of({{r}}, {variable("base", server_.url("")), variable("token", "s3cr3t-token", true),
                                      variable("rotating", "old-rotating-secret", true)});
    store(project);

    auto sent = send(project.id, r.id);
    ASSERT_EQ(describe(sent), "ok");
    // Every place a loaded secret reaches the record is masked: the URL query, a header, the Basic
    // authorization and the raw JSON body.
    EXPECT_EQ(sent->prepared.url, server_.url("/items?key=" + bullets + "&r=visible-new-value"));
    EXPECT_EQ(header(*sent, "X-Token")->second, "t=" + bullets);
    // The whole encoded credential is replaced by the mask, not just the password inside it.
    EXPECT_EQ(header(*sent, "Authorization")->second, "Basic " + bullets);
    EXPECT_EQ(std::get<http::PreparedBody::Bytes>(sent->prepared.body.kind).content, R"({"token":")" + bullets + "\"}");

    // Only the record is masked: the server got the values.
    const auto all = server_.received();
    // One request reached the server, and it carried the real values. Masking touches only the
    // returned record.
    ASSERT_EQ(all.size(), 1u);
    const auto& received = all[0];
    EXPECT_EQ(received.target, "/items?key=s3cr3t-token&r=visible-new-value");
    EXPECT_EQ(*received.header("authorization"), "Basic " + http::base64_field::encode("user:s3cr3t-token"));
    EXPECT_EQ(received.body, R"({"token":"s3cr3t-token"})");
}

TEST_F(RunCommands, SendMasksASecretThatAPreparationErrorQuotes) {
    // The space inside the host is meant to make preparation fail. The command still answers ok,
    // and the run carries an error text that must quote the mask rather than the secret.
    auto r = request("r", "http://{{token}} x/");
    auto project = project_of({{r}}, {variable("token", "s3cr3t-host", true)});
    store(project);
    auto sent = send(project.id, r.id);
    ASSERT_EQ(describe(sent), "ok");
    ASSERT_TRUE(sent->error);
    EXPECT_EQ(sent->error->find("s3cr3t-host"), std::string::npos) << *sent->error;
    EXPECT_NE(sent->error->find(bullets), std::string::npos) << *sent->error;
}

// A draft is sent under the stored request's id but with its own name and URL. The stored project
// must come back unchanged.
TEST_F(RunCommands, ADraftIsSentUnderTheRequestIdWithoutBeingSaved) {
    auto stored = request("stored", server_.url("/stored"));
    auto project = project_of({{stored}});
    store(project);
    auto draft = request("Draft name", server_.url("/draft"));  // a fresh id of its own

    auto sent = send(project.id, stored.id, std::nullopt, draft);
    ASSERT_EQ(describe(sent), "ok");
    EXPECT_EQ(sent->request_id, stored.id);
    EXPECT_EQ(sent->request_name, "Draft name");
    ASSERT_EQ(server_.received().size(), 1u);
    EXPECT_EQ(server_.received()[0].target, "/draft");
    // get_project's result is unwrapped twice, for the call and for the lookup. Both are assumed
    // present here.
    auto reloaded = with_store(state(), [&](const store::Store& s) -> CommandResult<model::Project> {
        return s.get_project(uuid(project.id)).value().value();
    });
    EXPECT_EQ(*reloaded, project);
}

// A folder id never resolves to a request. With a draft the command itself fails as notFound.
// Without one the command succeeds with the lookup error on the record, an empty name, and nothing
// sent.
TEST_F(RunCommands, AFolderIdIsNotARequest) {
    model::Folder folder{.id = model::new_id(), .name = "F"};
    auto project = project_of({{folder}});
    store(project);

    EXPECT_EQ(describe(send(project.id, folder.id, std::nullopt, request("d", server_.url("/")))),
              "notFound / request " + folder.id + " not found");
    auto sent = send(project.id, folder.id);
    ASSERT_EQ(describe(sent), "ok");
    EXPECT_EQ(sent->error, "request " + folder.id + " not found");
    EXPECT_EQ(sent->request_name, "");
    EXPECT_TRUE(server_.received().empty());
}

TEST_F(RunCommands, MissingDocumentsAndAPoisonedStoreFailTheCommand) {
    auto r = request("r", server_.url("/"));
    auto project = project_of({{r}});
    store(project);
    const std::string nowhere = model::new_id();

    // Lookups fail the command rather than the run. A project id is checked first, then the
    // environment id.
    EXPECT_EQ(describe(send(nowhere, r.id)), "notFound / project " + nowhere + " not found");
    EXPECT_EQ(describe(send(project.id, r.id, nowhere)), "notFound / environment " + nowhere + " not found");
    // The project is looked up before the draft's request.
    EXPECT_EQ(describe(send(nowhere, nowhere, std::nullopt, request("d", "x"))), "notFound / project " + nowhere + " not found");

    // A with_store callback that throws leaves the store unusable. Every later command then fails
    // as "internal" without contacting the server.
    auto poisoned = with_store(state(), [](const store::Store&) -> CommandResult<void> { throw std::runtime_error("x"); });
    ASSERT_FALSE(poisoned);
    EXPECT_EQ(describe(send(project.id, r.id)), "internal / the local database is unavailable after an earlier failure");
    EXPECT_TRUE(server_.received().empty());
}

// Current values override the document's values. "a" is matched by its variable id and "b" by its
// key, so the script logs "cur-a cur-b". On write-back, "a" is saved under its id, the unset "b"
// row is removed and the new "c" is added. "g" is set to the value the globals already hold, so no
// row is written. "e" is saved under the active environment's id.
TEST_F(RunCommands, CurrentValuesAreLoadedAndWhatScriptsChangedIsWrittenBack) {
    const std::string a_id = model::new_id();
    auto r = request("r", server_.url("/"),
                     {"console.log(qrv.projectVariables.get('a') + ' ' + qrv.projectVariables.get('b'));"
                      "qrv.projectVariables.set('a', 'new-a'); qrv.projectVariables.unset('b');"
                      "qrv.projectVariables.set('c', 'new-c'); qrv.globals.set('g', 'same');"
                      "qrv.environment.set('e', 'y');",
                      ""});
    auto project = project_of({{r}}, {variable("a", "doc-a", false, a_id), variable("b", "doc-b")});
    model::Environment environment{.id = model::new_id(), .name = "E", .project_id = project.id,
                                   .variables = {variable("e", "x")}};
    store(project);
    store(environment);
    store_globals({variable("g", "same")});
    add_value("project", project.id, a_id, "cur-a");
    add_value("project", project.id, "b", "cur-b");

    auto sent = send(project.id, r.id, environment.id);
    ASSERT_EQ(describe(sent), "ok");
    // The values as loaded, and no complaint about saving them.
    EXPECT_EQ(sent->console, (std::vector<scripting::ConsoleLine>{{"log", "cur-a cur-b"}}));
    // The expected rows are in string order: environment before project.
    EXPECT_EQ(values(), (Rows{"environment:" + environment.id + ":e=y", "project:" + project.id + ":" + a_id + "=new-a",
                              "project:" + project.id + ":c=new-c"}));

    // Without an active environment nothing is written for that scope.
    exec(db(), "DELETE FROM local_values");
    // After every value is deleted, the same script runs with no environment selected. The
    // environment's "e" is then not written at all, while the project rows come back.
    ASSERT_EQ(describe(send(project.id, r.id)), "ok");
    EXPECT_EQ(values(), (Rows{"project:" + project.id + ":" + a_id + "=new-a", "project:" + project.id + ":c=new-c"}));
}

// Each value is written in turn, and the project's row precedes the refused globals row. The whole
// write-back is undone, so no row remains.
TEST_F(RunCommands, AFailedWriteBackIsAConsoleLineAndChangesNothing) {
    auto r = request("r", server_.url("/"), {"qrv.projectVariables.set('a', '1'); qrv.globals.set('b', '2')", ""});
    auto project = project_of({{r}});
    store(project);
    // The project's value is written before the globals fail; it must not stay.
    refuse_writes("WHEN NEW.scope = 'globals'");

    auto sent = send(project.id, r.id);
    ASSERT_EQ(describe(sent), "ok");
    ASSERT_EQ(sent->console.size(), 1u);
    // The send still answers ok. The failure arrives as one error line on the record's console.
    EXPECT_EQ(sent->console[0], (scripting::ConsoleLine{"error", "Could not save current values: database error: refused"}));
    EXPECT_TRUE(values().empty());
}

// ---------------------------------------------------------------------------------------------
// run_project

// What the page had seen when each event went out.
struct Emitted {
    // The event as produced by describe(const runner::RunEvent&).
    std::string event;
    // How many requests the server had received when the event was passed to the callback.
    std::size_t requests_served;
    // The current values stored at that moment, as produced by values().
    Rows values;
};

// "start N" for an iteration, "<iteration> <request name>" followed by each console message in
// brackets for a finished request, and "finished <total requests>" otherwise.
std::string describe(const runner::RunEvent& event) {
    if (auto* started = std::get_if<runner::RunEvent::IterationStarted>(&event.kind))
        return "start " + std::to_string(started->iteration);
    if (auto* finished = std::get_if<runner::RunEvent::RequestFinished>(&event.kind)) {
        std::string text = std::to_string(finished->iteration) + " " + finished->run.request_name;
        for (const auto& line : finished->run.console) text += " [" + line.message + "]";
        return text;
    }
    return "finished " + std::to_string(std::get<runner::RunEvent::Finished>(event.kind).summary.total_requests);
}

class RunProject : public RunCommands {
protected:
    // Each event is snapshotted inside the callback, so the snapshot records what had happened
    // before the event went out rather than after the run.
    std::expected<runner::RunSummary, CommandError> run_project(const std::string& project_id,
                                                                runner::RunOptions options,
                                                                std::optional<std::string> environment_id = {}) {
        std::optional<model::Uuid> environment;
        if (environment_id) environment = uuid(*environment_id);
        return run_task(run(state(), uuid(project_id), environment, std::move(options), [&](const runner::RunEvent& e) {
            emitted.push_back({describe(e), server_.received().size(), values()});
            events.push_back(e);
        }));
    }

    std::vector<std::string> seen() const {
        std::vector<std::string> out;
        for (const auto& e : emitted) out.push_back(e.event);
        return out;
    }

    std::vector<Emitted> emitted;
    std::vector<runner::RunEvent> events;
};

// The script adds one to "n" on every request. Two iterations of A and B give 4 requests, so the
// final value is "n=4".
TEST_F(RunProject, EachRequestIsHeldUntilTheNextEventAndTheLastUntilAfterTheWriteBack) {
    const model::Scripts counting{"qrv.projectVariables.set('n', String(Number(qrv.projectVariables.get('n')) + 1))", ""};
    auto project = project_of({{request("A", server_.url("/a"), counting)}, {request("B", server_.url("/b"), counting)}},
                              {variable("n", "0")});
    store(project);

    auto summary = run_project(project.id, runner::RunOptions{.iterations = 2});
    ASSERT_TRUE(summary);
    EXPECT_EQ(seen(), (std::vector<std::string>{"start 0", "0 A", "0 B", "start 1", "1 A", "1 B", "finished 4"}));
    const std::string written = "project:" + project.id + ":n=4";
    // Served requests and written values when each event went out.
    std::vector<std::pair<std::size_t, Rows>> when;
    for (const auto& e : emitted) when.emplace_back(e.requests_served, e.values);
    // "0 A" leaves only after B has been served (2), so a request's event is held until the next
    // request completes. "0 B" waits for "start 1". "1 B" leaves only after 4 requests and the
    // written value, and its event is held until the write-back ends. Nothing is written before
    // then.
    EXPECT_EQ(when, (std::vector<std::pair<std::size_t, Rows>>{
                        {0, {}}, {2, {}}, {2, {}}, {2, {}}, {4, {}}, {4, {written}}, {4, {written}}}));
    // The finished event carries the same summary that the command returns.
    EXPECT_EQ(std::get<runner::RunEvent::Finished>(events.back().kind).summary, *summary);
    EXPECT_EQ(summary->total_requests, 4u);
}

TEST_F(RunProject, AFailedWriteBackIsReportedOnTheLastRequestBeforeTheFinishedEvent) {
    const model::Scripts setting{"qrv.projectVariables.set('x', '1')", ""};
    auto project = project_of({{request("A", server_.url("/a"), setting)}, {request("B", server_.url("/b"), setting)}});
    store(project);
    // With no condition, every insert into local_values fails.
    refuse_writes();

    ASSERT_TRUE(run_project(project.id, runner::RunOptions{}));
    // The write-back error is attached to the last request's console, B, just before "finished".
    // A's event went out clean.
    EXPECT_EQ(seen(), (std::vector<std::string>{"start 0", "0 A",
                                                "0 B [Could not save current values: database error: refused]",
                                                "finished 2"}));
}

TEST_F(RunProject, RequestRecordsInEventsAreMasked) {
    auto project = project_of({{request("A", server_.url("/a?k={{token}}"))}}, {variable("token", "s3cr3t-token", true)});
    store(project);
    ASSERT_TRUE(run_project(project.id, runner::RunOptions{}));
    // Index 0 is "start 0", so index 1 is A's finished event.
    const auto& finished = std::get<runner::RunEvent::RequestFinished>(events.at(1).kind);
    EXPECT_EQ(finished.run.prepared.url, server_.url("/a?k=" + bullets));
    EXPECT_EQ(server_.received().at(0).target, "/a?k=s3cr3t-token");
}

TEST_F(RunProject, AnUnknownEnvironmentFailsBeforeAnyEvent) {
    auto project = project_of({{request("A", server_.url("/a"))}});
    store(project);
    const std::string nowhere = model::new_id();
    // The environment is resolved before the run starts, so the error is the command's own result.
    auto summary = run_project(project.id, runner::RunOptions{}, nowhere);
    ASSERT_FALSE(summary);
    EXPECT_EQ(std::string(summary.error().word()) + " / " + summary.error().message, "notFound / environment " + nowhere + " not found");
    // Neither an event nor a request happens when the environment lookup fails.
    EXPECT_TRUE(emitted.empty());
    EXPECT_TRUE(server_.received().empty());
}

// ---------------------------------------------------------------------------------------------
// Through the bridge

class RunBridge : public RunCommands {
protected:
    // The table holds only the run commands. The headless shell takes the table, a default config
    // and the number 2, and is given the fixture's state to manage.
    RunBridge() {
        shell::CommandTable table;
        register_run_commands(table);
        shell_.emplace(std::move(table), shell::Config{}, 2);
        shell_->app().manage(shared_state());
    }

    // The aliasing constructor with an empty owner gives a pointer that keeps nothing alive, so
    // state_ alone owns the state. shell_ is a member of the derived class and is therefore
    // destroyed before the base's state_.
    std::shared_ptr<state::AppState> shared_state() {
        // The fixture's state, shared with the runtime's registry without owning it twice.
        return std::shared_ptr<state::AppState>(std::shared_ptr<void>(), &state());
    }

    // Calls a command the way the page does and collects what leaves the queue until its answer.
    std::vector<shell::Outbound> call(std::string name, std::string args) {
        shell_->dispatch(7, std::move(name), std::move(args));
        std::vector<shell::Outbound> out;
        // Polls until the last collected message is not an event, which means the call has been
        // answered. Events taken before the answer stay in order in `out`.
        const bool answered = quorvane::eventually([&] {
            for (auto& message : shell_->take_outbound()) out.push_back(std::move(message));
            return !out.empty() && out.back().kind != shell::Outbound::Kind::Event;
        });
        // A timeout records a failure but still returns what was collected, so callers check sizes
        // or get "none".
        if (!answered) ADD_FAILURE() << "no answer";
        return out;
    }

    std::string answer(std::string name, std::string args) {
        auto out = call(std::move(name), std::move(args));
        if (out.empty()) return "none";
        const auto& last = out.back();
        // Only the final message is read. Resolve returns its payload unchanged, a rejection is
        // prefixed "rejected " and a refusal "refused ".
        switch (last.kind) {
            case shell::Outbound::Kind::Resolve: return last.text;
            case shell::Outbound::Kind::Reject: return "rejected " + last.text;
            case shell::Outbound::Kind::Refuse: return "refused " + last.text;
            default: return "other";
        }
    }

    std::optional<shell::Headless> shell_;
};

TEST_F(RunBridge, EveryEventOfARunReachesThePageBeforeTheAnswer) {
    auto a = request("A", server_.url("/a"));
    auto project = project_of({{a}, {request("B", server_.url("/b"))}});
    store(project);

    // The shape is two iterations over A and B. Expected: start 0, A, B, start 1, A, B and
    // finished, which makes 7 events, then the answer, for 8 messages in total.
    auto out = call("run_project", R"({"runId": "run-1", "projectId": ")" + project.id +
                                       R"(", "environmentId": null, "options": {"iterations": 2}})");
    ASSERT_EQ(out.size(), 8u);
    for (std::size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(out[i].kind, shell::Outbound::Kind::Event) << i;
        EXPECT_EQ(out[i].name, "run://event");
        EXPECT_TRUE(out[i].text.starts_with(R"({"runId":"run-1","event":{"type":")")) << out[i].text;
    }
    // Every event is wrapped with the run id given in the arguments, and its type names the event
    // kind.
    EXPECT_EQ(out[0].text, R"({"runId":"run-1","event":{"type":"iterationStarted","data":0}})");
    EXPECT_TRUE(out[1].text.starts_with(R"({"runId":"run-1","event":{"type":"requestFinished","data":{"iteration":0,"run":{"requestId":")" +
                                        a.id + R"(","requestName":"A",)"))
        << out[1].text;
    EXPECT_EQ(out[7].kind, shell::Outbound::Kind::Resolve);
    auto summary = runner::run_summary_from_json(out[7].text);
    ASSERT_TRUE(summary) << out[7].text;
    EXPECT_EQ(summary->total_requests, 4u);
    // The finished event's data is the exact text of the resolved summary.
    EXPECT_EQ(out[6].text, R"({"runId":"run-1","event":{"type":"finished","data":)" + out[7].text + "}}");
}

TEST_F(RunBridge, SendAnswersTheRecordAndRefusesUnreadableArguments) {
    auto r = request("R", server_.url("/r"));
    auto project = project_of({{r}});
    store(project);

    // The resolved text parses back into a request record, including the response status from the
    // loopback server.
    auto sent = runner::request_run_from_json(answer("send_request", R"({"projectId": ")" + project.id +
                                                                         R"(", "requestId": ")" + r.id + R"("})"));
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->request_name, "R");
    EXPECT_EQ(sent->response->status, 200);

    // A missing required argument is refused before the command runs.
    EXPECT_EQ(answer("send_request", R"({"projectId": ")" + project.id + R"("})"),
              R"(refused command "send_request": missing required argument "requestId")");
    EXPECT_EQ(answer("send_request", R"({"projectId": ")" + project.id + R"(", "requestId": ")" + r.id +
                                         R"(", "draft": 3})")
                  .substr(0, 58),
              R"(refused command "send_request": invalid argument "draft": )");
    // The substr cuts each refusal after the argument name, so only the fixed part of the parser's
    // detail is compared. A null delayMs makes the whole "options" argument invalid.
    EXPECT_EQ(answer("run_project", R"({"runId": "x", "projectId": ")" + project.id + R"(", "options": {"delayMs": null}})")
                  .substr(0, 57),
              R"(refused command "run_project": invalid argument "options")");
    // Only the first, valid send reached the server.
    EXPECT_EQ(server_.received().size(), 1u);
}

TEST_F(RunBridge, ParseRunDataAnswersRowsOrTheDataError) {
    struct Case {
        std::string args;
        std::string want;
    };
    // CSV: a leading BOM is dropped, CRLF and LF both end rows and blank lines add nothing, giving
    // one row whose members come out in key order. JSON: null becomes "" and 1.50 becomes "1.5".
    // The format is accepted as "json" or as {"json": null}. Content that parses but is not an
    // array of objects is a rejection with code "data". A bad argument is a refusal.
    const Case cases[] = {
        {R"({"content": "\ufeffname,age\r\nAnn,42\n\n", "format": "csv"})", R"([{"age":"42","name":"Ann"}])"},
        {R"({"content": "[{\"b\": 1.50, \"a\": null}]", "format": {"json": null}})", R"([{"a":"","b":"1.5"}])"},
        {R"({"content": "{}", "format": "json"})", R"(rejected {"code":"data","message":"a JSON data file must be an array of objects"})"},
        {R"({"content": "a", "format": "CSV"})",
         "refused command \"parse_run_data\": invalid argument \"format\": unknown variant `CSV`, expected one of `csv`, `json`"},
        {R"({"content": "a", "format": {"csv": 1}})",
         "refused command \"parse_run_data\": invalid argument \"format\": invalid type: integer `1`, expected null"},
        {R"({"format": "csv"})", "refused command \"parse_run_data\": missing required argument \"content\""},
    };
    for (const auto& c : cases) EXPECT_EQ(answer("parse_run_data", c.args), c.want) << c.args;
    // A row with more fields than the header is rejected as a data error. Only the fixed prefix is
    // compared.
    EXPECT_TRUE(answer("parse_run_data", R"({"content": "a,b\n1,2,3", "format": "csv"})")
                    .starts_with(R"(rejected {"code":"data","message":"invalid CSV: )"));
}

}  // namespace
}  // namespace quorvane::commands::testing
