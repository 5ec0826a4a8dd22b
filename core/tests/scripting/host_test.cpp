#include "scripting/detail/host.h"

#include <gtest/gtest.h>

#include "loopback_server.h"
#include "script_runs.h"
#include "scripting/detail/sandbox.h"

namespace quorvane::scripting {
namespace {

using Clock = std::chrono::steady_clock;

variables::Scopes layered_scopes() {
    variables::Scopes scopes;
    scopes.globals = {{"g", "global"}, {"shared", "from globals"}};
    scopes.project = {{"p", "project"}, {"shared", "from project"}};
    scopes.environment = {{"e", "environment"}, {"shared", "from environment"}, {"blank", "environment"}};
    scopes.iteration_data = {{"row", "1"}};
    scopes.local = {{"blank", ""}};
    return scopes;
}

TEST(Host, ReadsVariablesByScopeName) {
    struct Case {
        std::string_view scope;
        std::string_view key;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"variables", "shared", "from environment"},
        // An empty local value hides the environment's.
        {"variables", "blank", ""},
        {"variables", "row", "1"},
        {"variables", "g", "global"},
        {"variables", "nope", std::nullopt},
        {"globals", "shared", "from globals"},
        {"project", "shared", "from project"},
        {"environment", "blank", "environment"},
        {"iterationData", "row", "1"},
        {"local", "blank", ""},
        {"local", "shared", std::nullopt},
        {"Environment", "e", std::nullopt},
        {"collection", "p", std::nullopt},
    };
    const variables::Scopes scopes = layered_scopes();
    for (const auto& c : cases) EXPECT_EQ(read_variable(scopes, c.scope, c.key), c.want) << c.scope << " " << c.key;
}

TEST(Host, WritesGoToTheScopeTheNameSelects) {
    variables::Scopes scopes = layered_scopes();
    EXPECT_EQ(writable_scope(scopes, "variables"), &scopes.local);
    EXPECT_EQ(writable_scope(scopes, "local"), &scopes.local);
    EXPECT_EQ(writable_scope(scopes, "globals"), &scopes.globals);
    EXPECT_EQ(writable_scope(scopes, "project"), &scopes.project);
    EXPECT_EQ(writable_scope(scopes, "environment"), &scopes.environment);
    EXPECT_EQ(writable_scope(scopes, "iterationData"), nullptr);
    EXPECT_EQ(writable_scope(scopes, "Environment"), nullptr);
}

TEST(Host, VariablesThroughTheScriptApi) {
    support::RunResult run = support::pre_request(R"(
        qrv.variables.set('shared', 'mine');
        console.log(qrv.variables.get('shared'), qrv.local === undefined, qrv.environment.get('shared'));
        qrv.variables.unset('shared');
        console.log(qrv.variables.get('shared'));
        console.log(qrv.variables.get('blank') === '', qrv.variables.has('blank'), qrv.variables.has('nope'));
        qrv.iterationData.get('row');
        console.log(typeof qrv.iterationData.set, typeof qrv.iterationData.unset, qrv.iterationData.get('row'));
        qrv.environment.set('e', 'replaced');
        qrv.globals.unset('g');
        qrv.globals.unset('never there');
        qrv.projectVariables.set('p2', 'x');
        console.log(qrv.collectionVariables === qrv.projectVariables, qrv.collectionVariables.get('p2'));
        try { qrv.iterationData.set('row', '2'); } catch (e) { console.log(e.name); }
    )",
                                                  layered_scopes());
    EXPECT_EQ(run.outcome.error, std::nullopt);
    EXPECT_EQ(support::messages(run.outcome), (std::vector<std::string>{"mine true from environment", "from environment",
                                                                         "true true false", "undefined undefined 1",
                                                                         "true x", "TypeError"}));
    variables::Scopes want = layered_scopes();
    want.environment["e"] = "replaced";
    want.globals.erase("g");
    want.project["p2"] = "x";
    EXPECT_EQ(run.scopes, want);
}

// A context with the host functions installed, on the test's own thread.
struct HostContext {
    std::unique_ptr<engine::Context> context;
    std::shared_ptr<HostState> state = std::make_shared<HostState>();
    std::shared_ptr<SendState> sends = std::make_shared<SendState>();

    HostContext() {
        EXPECT_TRUE(engine::start());
        auto created = engine::Context::create();
        EXPECT_TRUE(created);
        context = std::move(*created);
        EXPECT_TRUE(install(*context, state, sends));
        context->arm(Clock::now() + std::chrono::seconds(30), 0);
    }

    engine::Value value(std::string_view source) {
        auto result = context->evaluate(source, "test.js");
        EXPECT_TRUE(result) << source;
        return result ? *result : engine::Value();
    }

    // The completion value as text, or "threw " and the error's name.
    std::string run(std::string_view source) {
        auto result = context->evaluate(source, "test.js");
        if (!result) {
            if (!result.error().thrown) return "failed: " + result.error().description;
            return "threw " + context->string_property(*result.error().thrown, "name").value_or("?");
        }
        return context->to_string(*result).value_or("?");
    }

    // Runs jobs and send results until the promise settles; answers "fulfilled: …" or
    // "rejected: name: message".
    std::string settle(engine::Value promise, Clock::duration patience = std::chrono::seconds(10)) {
        auto until = Clock::now() + patience;
        while (context->promise_state(promise) == engine::PromiseState::Pending && Clock::now() < until) {
            if (context->run_job() || sends->loop->run_ready()) continue;
            sends->loop->wait_until(std::min(until, Clock::now() + std::chrono::milliseconds(20)));
        }
        switch (context->promise_state(promise)) {
            case engine::PromiseState::Pending: return "pending";
            case engine::PromiseState::Fulfilled:
                return "fulfilled: " + context->to_string(context->promise_result(promise)).value_or("?");
            case engine::PromiseState::Rejected: {
                engine::Value reason = context->promise_result(promise);
                return "rejected: " + describe_error(*context, {reason, {}});
            }
        }
        return "?";
    }
};

TEST(Host, TakesArgumentsOnlyAsTheyCome) {
    struct Case {
        std::string_view call;
        std::string_view want;
    };
    const Case cases[] = {
        {"__qrv_console('log')", "threw TypeError"},
        {"__qrv_console('log', 1)", "threw TypeError"},
        {"__qrv_console(null, 'x')", "threw TypeError"},
        {"__qrv_console('any level at all', 'x')", "undefined"},
        {"__qrv_test('t', true)", "threw TypeError"},
        {"__qrv_test('t', 'true', null)", "threw TypeError"},
        {"__qrv_test('t', true, 5)", "threw TypeError"},
        {"__qrv_test(1, true, null)", "threw TypeError"},
        {"__qrv_test('null error', true, null)", "undefined"},
        {"__qrv_test('undefined error', false, undefined)", "undefined"},
        {"__qrv_test('text error', false, 'why')", "undefined"},
        {"__qrv_var_get('local')", "threw TypeError"},
        {"__qrv_var_get('local', 1)", "threw TypeError"},
        {"__qrv_var_set('local', 'k')", "threw TypeError"},
        {"__qrv_var_set('local', 'k', 1)", "threw TypeError"},
        {"__qrv_var_unset('local')", "threw TypeError"},
        {"__qrv_var_has('local', {})", "threw TypeError"},
        {"__qrv_var_set('local', 'k', 'v')", "undefined"},
        {"__qrv_var_get('local', 'k')", "v"},
        {"__qrv_var_has('variables', 'k')", "true"},
        {"__qrv_var_get('local', 'missing')", "undefined"},
        {"__qrv_var_set('iterationData', 'k', 'x')", "undefined"},
        {"__qrv_var_set('Environment', 'k', 'x')", "undefined"},
        {"__qrv_var_unset('iterationData', 'k')", "undefined"},
        {"__qrv_var_get('local', 'k')", "v"},
        {"__qrv_send()", "threw TypeError"},
        {"__qrv_send({ url: 'http://x/' })", "threw TypeError"},
    };
    HostContext host;
    for (const auto& c : cases) EXPECT_EQ(host.run(c.call), c.want) << c.call;
    EXPECT_EQ(host.state->console, (std::vector<ConsoleLine>{{"any level at all", "x"}}));
    EXPECT_EQ(host.state->tests, (std::vector<TestResult>{{"null error", true, std::nullopt},
                                                           {"undefined error", false, std::nullopt},
                                                           {"text error", false, "why"}}));
    EXPECT_EQ(host.state->scopes.local, (variables::VariableMap{{"k", "v"}}));
    EXPECT_TRUE(host.state->scopes.iteration_data.empty());
    EXPECT_TRUE(host.state->scopes.environment.empty());
}

TEST(Host, InputsAreStringsAndAMissingResponseIsUndefined) {
    HostContext host;
    ASSERT_TRUE(install_inputs(*host.context, "prerequest", "{\"x\":1}", std::nullopt));
    EXPECT_EQ(host.run("[__qrv_phase, __qrv_request_json, typeof __qrv_response_json].join(' ')"),
              "prerequest {\"x\":1} undefined");
    ASSERT_TRUE(install_inputs(*host.context, "test", "{}", std::string_view("{\"code\":200}")));
    EXPECT_EQ(host.run("[__qrv_phase, __qrv_response_json].join(' ')"), "test {\"code\":200}");
}

TEST(Host, SendsSettleTheirPromises) {
    support::LoopbackServer server({201, "Created", {{"X-Id", "7"}}, "made"});
    HostContext host;
    host.sends->executor = support::executor();
    host.sends->deadline = Clock::now() + std::chrono::seconds(30);

    std::string request = R"({"method":"post","url":")" + server.url("/things") +
                          R"(","headers":[{"key":"A","value":"1"}],"body":{"mode":"raw","raw":"payload"}})";
    engine::Value parsed = host.value("__qrv_send('" + request + "').then((text) => { const r = JSON.parse(text); "
                                      "return [r.code, r.status, r.body, r.size, r.headers[0].key].join(' '); })");
    EXPECT_EQ(host.settle(parsed), "fulfilled: 201 Created made 4 x-id");
    auto received = server.received();
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received[0].method, "POST");
    EXPECT_EQ(received[0].body, "payload");
    ASSERT_NE(received[0].header("a"), nullptr);
    EXPECT_EQ(*received[0].header("a"), "1");

    engine::Value unreadable = host.value("__qrv_send('not a request')");
    std::string rejection = host.settle(unreadable);
    EXPECT_TRUE(rejection.starts_with("rejected: TypeError: qrv.sendRequest: invalid request: ")) << rejection;

    engine::Value unreachable = host.value(R"(__qrv_send('{"method":"GET","url":"http://127.0.0.1:1/"}'))");
    rejection = host.settle(unreachable);
    EXPECT_TRUE(rejection.starts_with("rejected: Error: qrv.sendRequest failed: could not connect: ")) << rejection;

    engine::Value relative = host.value(R"(__qrv_send('{"method":"GET","url":"/relative"}'))");
    EXPECT_EQ(host.settle(relative), "rejected: Error: qrv.sendRequest failed: invalid URL: /relative: relative URL without a base");
}

TEST(Host, SendsInFlightAtTheDeadlineAreAborted) {
    support::LoopbackServer slow({200, "OK", {}, "late", std::chrono::milliseconds(800)});
    HostContext host;
    host.sends->executor = support::executor();
    host.sends->deadline = Clock::now() + std::chrono::seconds(30);
    std::string request = R"({"method":"GET","url":")" + slow.url("/slow") + R"("})";
    engine::Value first = host.value("__qrv_send('" + request + "')");
    engine::Value second = host.value("__qrv_send('" + request + "')");
    ASSERT_EQ(host.sends->pending.size(), 2u);
    abort_sends(*host.context, *host.sends);
    EXPECT_EQ(host.settle(first), "rejected: Error: qrv.sendRequest aborted: script time limit reached");
    EXPECT_EQ(host.settle(second), "rejected: Error: qrv.sendRequest aborted: script time limit reached");

    // Past the deadline a send does not start at all.
    host.sends->deadline = Clock::now();
    engine::Value late = host.value("__qrv_send('" + request + "')");
    EXPECT_EQ(host.settle(late), "rejected: Error: qrv.sendRequest aborted: script time limit reached");
}

TEST(Host, AScriptAwaitingASlowSendTimesOut) {
    support::LoopbackServer slow({200, "OK", {}, "late", std::chrono::milliseconds(800)});
    support::RunResult run = support::pre_request(
        "const [a, b] = await Promise.allSettled([qrv.sendRequest('" + slow.url("/a") + "'), qrv.sendRequest('" +
            slow.url("/b") + "')]); console.log(a.status, b.status);",
        {}, support::plain_request(), {300, script_memory_limit_bytes});
    EXPECT_EQ(run.outcome.error, "Script timed out after 300 ms");
    EXPECT_TRUE(run.outcome.timed_out);
}

}  // namespace
}  // namespace quorvane::scripting
