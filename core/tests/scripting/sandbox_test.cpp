/*
 * Checks the script sandbox end to end through the support helpers. pre_request and test_phase put
 * a request and scopes into a RunResult, run one script against them, and hand back the outcome
 * together with whatever the script changed. The cases fix the error text for thrown values and
 * what survives a failure, a timeout or a bad export. They also cover how the time and memory
 * limits stop runaway scripts, the order in which asynchronous tests settle, concurrent and
 * coroutine-driven runs, and the JSON forms of records. Many checks compare against plain_request
 * or a fresh some_scopes to prove that nothing changed.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <thread>

#include "loopback_server.h"
#include "script_runs.h"

namespace quorvane::scripting {
namespace {

using support::messages;
using support::pre_request;
using support::RunResult;

// A 500 ms time limit with the usual memory limit; the timeout test expects this exact number back
// in "Script timed out after 500 ms".
constexpr ScriptLimits short_limits{500, script_memory_limit_bytes};

// Built anew on each call, so comparing a run's scopes with a second call's result shows that the
// run left both maps as they were.
variables::Scopes some_scopes() {
    variables::Scopes scopes;
    scopes.environment = {{"host", "example.com"}};
    scopes.local = {{"seen", "1"}};
    return scopes;
}

// A script that is empty or only white space must give a default outcome and must touch neither
// the request nor the scopes passed in.
TEST(Sandbox, BlankScriptRunsNothing) {
    // U+3000 and U+00A0 are white space too.
    for (std::string_view script : {"", "  \n\t\r\n", "\xE3\x80\x80\xC2\xA0"}) {
        RunResult run = pre_request(script, some_scopes());
        EXPECT_EQ(run.outcome, ScriptOutcome{});
        EXPECT_EQ(run.request, support::plain_request());
        EXPECT_EQ(run.scopes, some_scopes());
    }
}

// Comments alone, a bare return, top-level await followed by a return, and a variable write all
// finish without error and leave the request alone.
TEST(Sandbox, ScriptsThatDoNothingSucceed) {
    for (std::string_view script : {"// only a comment", "/* block */", "return 5", "await null; return 'x'",
                                    "qrv.variables.set('done', 'yes') // last line comment, no line break"}) {
        RunResult run = pre_request(script);
        EXPECT_EQ(run.outcome.error, std::nullopt) << script;
        EXPECT_FALSE(run.outcome.timed_out);
        EXPECT_EQ(run.request, support::plain_request()) << script;
    }
    // The write before a trailing line comment with no line break still lands, so ending the
    // script inside a comment must not cut off the code before it.
    EXPECT_EQ(pre_request("qrv.variables.set('done', 'yes') // no line break").scopes.local.at("done"), "yes");
}

// The expected texts fix how a thrown value becomes the error. An Error gives its name, a colon
// and its message, even when the message is empty. A plain object is read the same way when its
// message is a string, own or inherited, and loses the name prefix when the name is empty. Any
// other value uses its string form. null and undefined get a longer text, since they can also mean
// the script ran out of memory. A value whose conversion throws, or a Symbol, falls back to a
// fixed text. Rejected awaited promises read like throws.
TEST(Sandbox, ThrownValuesBecomeTheirText) {
    struct Case {
        std::string_view script;
        std::string_view error;
    };
    const Case cases[] = {
        {"throw new Error('boom')", "Error: boom"},
        {"throw new TypeError('x')", "TypeError: x"},
        {"throw new Error()", "Error: "},
        {"throw 'plain text'", "plain text"},
        {"throw 42", "42"},
        {"throw {}", "[object Object]"},
        {"throw { message: 'm' }", "m"},
        {"throw { name: '', message: 'm' }", "m"},
        {"throw { name: 'N', message: 'm' }", "N: m"},
        {"throw { message: 5 }", "[object Object]"},
        {"throw Object.create({ message: 'inherited' })", "inherited"},
        {"throw null", "Script threw null (this can also mean the script ran out of memory)"},
        {"throw undefined", "Script threw undefined (this can also mean the script ran out of memory)"},
        {"throw { toString() { throw 1; } }", "unknown script error"},
        {"throw Symbol('s')", "unknown script error"},
        {"await Promise.reject(new RangeError('r'))", "RangeError: r"},
        {"await new Promise((_, reject) => reject('later'))", "later"},
        {"class MyError extends Error { constructor() { super('mine'); this.name = 'MyError'; } } throw new MyError()",
         "MyError: mine"},
    };
    for (const auto& c : cases) EXPECT_EQ(pre_request(c.script).outcome.error, c.error) << c.script;
    // Only the SyntaxError prefix is fixed here; the rest of the message is not pinned.
    auto syntax = pre_request("let = ;").outcome.error;
    ASSERT_TRUE(syntax);
    EXPECT_TRUE(syntax->starts_with("SyntaxError: ")) << *syntax;
}

// Everything the script did before it threw is kept: the console line, the recorded test, the
// environment value and the request edits.
TEST(Sandbox, WorkDoneBeforeAFailureIsKept) {
    RunResult run = pre_request(R"(
        console.log('before');
        qrv.test('recorded', () => {});
        qrv.environment.set('token', 'abc');
        qrv.request.headers.add({ key: 'X-Trace', value: 1 });
        qrv.request.url = 'http://changed.example/';
        throw new Error('late');
    )");
    EXPECT_EQ(run.outcome.error, "Error: late");
    EXPECT_EQ(messages(run.outcome), std::vector<std::string>{"before"});
    ASSERT_EQ(run.outcome.tests.size(), 1u);
    EXPECT_TRUE(run.outcome.tests[0].passed);
    EXPECT_EQ(run.scopes.environment.at("token"), "abc");
    EXPECT_EQ(run.request.url, "http://changed.example/");
    // The numeric header value 1 arrives as the text "1", appended after the existing Content-Type
    // header.
    EXPECT_EQ(run.request.headers, (http::Pairs{{"Content-Type", "application/json"}, {"X-Trace", "1"}}));
}

// Pre-request edits flow back into the request. The method is upper-cased, so 'patch' becomes
// PATCH. An upsert with a lower-case 'content-type' replaces the existing header instead of adding
// a second one, and the name keeps its earlier spelling.
TEST(Sandbox, PreRequestChangesAreTakenBack) {
    RunResult run = pre_request(R"(
        qrv.request.method = 'patch';
        qrv.request.url = qrv.request.url + '?page=2';
        qrv.request.headers.upsert({ key: 'content-type', value: 'text/plain' });
        qrv.request.body = { mode: 'raw', raw: 'hello', contentType: 'text/plain' };
    )");
    EXPECT_EQ(run.outcome.error, std::nullopt);
    EXPECT_EQ(run.request.method, "PATCH");
    EXPECT_EQ(run.request.url, "http://example.com/items?page=2");
    EXPECT_EQ(run.request.headers, (http::Pairs{{"Content-Type", "text/plain"}}));
    EXPECT_EQ(run.request.body, (http::PreparedBody{http::PreparedBody::Bytes{"hello", "text/plain"}}));
}

// In the test phase, assignments to qrv.request are ignored and the header helpers add and remove
// are absent, so the request stays equal to plain_request.
TEST(Sandbox, TestScriptsNeverChangeTheRequest) {
    auto response = support::response(200, "OK", {}, "");
    RunResult run = support::test_phase(R"(
        qrv.request.url = 'http://elsewhere/';
        qrv.request.body = null;
        console.log(typeof qrv.request.headers.add, typeof qrv.request.headers.remove);
    )",
                                  response);
    EXPECT_EQ(run.outcome.error, std::nullopt);
    EXPECT_EQ(messages(run.outcome), std::vector<std::string>{"undefined undefined"});
    EXPECT_EQ(run.request, support::plain_request());
}

// A body set to null cannot be turned back into a request. The error names the export that failed,
// and the request stays as it was. The environment write made in the same script still survives.
TEST(Sandbox, AnUnreadableExportIsReported) {
    RunResult run = pre_request("qrv.request.body = null; qrv.environment.set('kept', '1')");
    EXPECT_EQ(run.outcome.error,
              "qrv.request could not be applied: invalid type: null, expected internally tagged enum JsBody at line 1 "
              "column 122");
    EXPECT_EQ(run.request, support::plain_request());
    EXPECT_EQ(run.scopes.environment.at("kept"), "1");

    http::PreparedRequest with_body = support::plain_request();
    with_body.body.kind = http::PreparedBody::Bytes{"x", std::nullopt};
    // Assigning undefined instead removes the body without error, unlike null above, and leaves a
    // default PreparedBody.
    RunResult removed = pre_request("qrv.request.body = undefined", {}, with_body);
    EXPECT_EQ(removed.outcome.error, std::nullopt);
    EXPECT_EQ(removed.request.body, http::PreparedBody{});
}

// Only the API is visible. No global starting with __qrv_ remains, and qrv, console and chai are
// objects. qrv.expect is a function, qrv.response is undefined in the pre-request phase, and
// WebAssembly is absent.
TEST(Sandbox, TheScriptSeesOnlyTheApi) {
    RunResult run = pre_request(R"(
        console.log(Object.getOwnPropertyNames(globalThis).filter((name) => name.startsWith('__qrv_')).length);
        console.log(typeof qrv, typeof console, typeof chai, typeof qrv.expect, typeof qrv.response);
        console.log(typeof WebAssembly);
    )");
    EXPECT_EQ(run.outcome.error, std::nullopt);
    EXPECT_EQ(messages(run.outcome), (std::vector<std::string>{"0", "object object object function undefined", "undefined"}));
}

// Each script runs forever in its own way. The cases are a plain loop, a loop whose finally keeps
// continuing past its catch, and a promise chain that always queues more. The rest await in a loop
// at top level or in a detached async function, or await a promise that never settles. Every one
// must end with the timeout error.
TEST(Sandbox, EndlessLoopsEndAtTheTimeLimit) {
    const std::string_view scripts[] = {
        "for (;;) {}",
        "while (true) { try { for (;;) {} } catch (e) {} finally { continue; } }",
        "function again() { Promise.resolve().then(again); } again();",
        "for (;;) { await null; }",
        "(async () => { for (;;) await null; })();",
        "await new Promise(() => {});",
    };
    // The first run of a process also compiles chai; the short limit is for the loops alone.
    ASSERT_EQ(pre_request("// warm up").outcome.error, std::nullopt);
    for (auto script : scripts) {
        std::string full = "console.log('start'); qrv.test('early', () => {}); qrv.globals.set('g', '1');"
                           "qrv.request.headers.add({ key: 'Late', value: 'x' });\n" +
                           std::string(script);
        RunResult run = pre_request(full, {}, support::plain_request(), short_limits);
        EXPECT_EQ(run.outcome.error, "Script timed out after 500 ms") << script;
        EXPECT_TRUE(run.outcome.timed_out) << script;
        EXPECT_EQ(messages(run.outcome), std::vector<std::string>{"start"}) << script;
        EXPECT_EQ(run.outcome.tests.size(), 1u) << script;
        // After a timeout, the console line, the test and the globals write are kept, but the
        // header added to the request is not applied.
        EXPECT_EQ(run.scopes.globals.at("g"), "1") << script;
        EXPECT_EQ(run.request, support::plain_request()) << script;
    }
}

// With default limits the timeout text names 5000 ms, and a loop that swallows every exception
// inside it is still stopped.
TEST(Sandbox, TheRunnersLimitStopsALoopThatCatchesEverything) {
    RunResult run = pre_request("for (;;) { try { for (;;) {} } catch (e) {} }");
    EXPECT_EQ(run.outcome.error, "Script timed out after 5000 ms");
    EXPECT_TRUE(run.outcome.timed_out);
}

// Each script grows memory a different way: strings, arrays, array buffers, objects, maps, console
// lines or stored variables. Every one must end with the out-of-memory text rather than a timeout,
// so all of these count toward the 64 MiB limit.
TEST(Sandbox, UnboundedAllocationEndsNearTheMemoryLimit) {
    const std::string_view scripts[] = {
        "const a = []; for (let i = 0; ; i++) a.push('item ' + i);",
        "let s = 'x'; for (;;) { s = s + s; s.indexOf('y'); }",
        "const a = []; for (;;) a.push(new ArrayBuffer(1 << 20));",
        "const b = new ArrayBuffer(1 << 30); console.log(b.byteLength); for (;;) {}",
        "const a = []; for (;;) a.push({ a: 1, b: [1, 2, 3] });",
        "for (;;) console.log('x'.repeat(100000));",
        "for (let i = 0; ; i++) qrv.variables.set('k' + i, 'x'.repeat(100000));",
        "const m = new Map(); for (let i = 0; ; i++) m.set(i, 'v' + i);",
        // Numbers allocate nothing of their own: only the array's elements grow.
        "const a = []; for (let i = 0; ; i++) a[i] = i;",
        "new Array(1e9).fill(0);",
        "new Int32Array(1e9).fill(1);",
    };
    // Time enough to reach the memory limit even on a busy machine.
    constexpr ScriptLimits patient{30'000, script_memory_limit_bytes};
    for (auto script : scripts) {
        RunResult run = pre_request(script, {}, support::plain_request(), patient);
        EXPECT_EQ(run.outcome.error, "Script ran out of memory (limit 64 MiB)") << script;
        EXPECT_FALSE(run.outcome.timed_out) << script;
    }
    // The process is healthy and the next script runs normally.
    RunResult after = pre_request("const a = new Array(1000).fill('x').join(''); qrv.test('fine', () => qrv.expect(a).to.have.lengthOf(1000));");
    EXPECT_EQ(after.outcome.error, std::nullopt);
    ASSERT_EQ(after.outcome.tests.size(), 1u);
    EXPECT_TRUE(after.outcome.tests[0].passed);
}

// Running out of stack throws an Error that the script can catch and log; left uncaught, it ends
// the run with an error that is not a timeout.
TEST(Sandbox, DeepRecursionIsACatchableError) {
    RunResult caught = pre_request("function down(n) { return down(n + 1) + 1; } try { down(0); } catch (e) { console.log(e instanceof Error); }");
    EXPECT_EQ(caught.outcome.error, std::nullopt);
    EXPECT_EQ(messages(caught.outcome), std::vector<std::string>{"true"});

    RunResult uncaught = pre_request("const deep = (n) => [deep(n + 1)]; deep(0);");
    ASSERT_TRUE(uncaught.outcome.error);
    EXPECT_FALSE(uncaught.outcome.timed_out);
}

// The run waits for every test's returned promise to settle before it ends, so all three tests are
// recorded with no run error.
TEST(Sandbox, PendingWorkCompletesBeforeTheRunEnds) {
    RunResult run = pre_request(R"(
        qrv.test('settles later', async () => { await null; await null; qrv.expect(1).to.equal(1); });
        qrv.test('fails later', () => Promise.reject(new Error('nope')));
        qrv.test('sync', () => {});
    )");
    EXPECT_EQ(run.outcome.error, std::nullopt);
    ASSERT_EQ(run.outcome.tests.size(), 3u);
    // Asynchronous results stand in the order in which they settle.
    EXPECT_EQ(run.outcome.tests[0], (TestResult{"sync", true, std::nullopt}));
    EXPECT_EQ(run.outcome.tests[1], (TestResult{"fails later", false, "Error: nope"}));
    EXPECT_EQ(run.outcome.tests[2], (TestResult{"settles later", true, std::nullopt}));
}

// The sendRequest callback runs after the script body has finished, yet its header edit still
// reaches the request; response.code 200 is stored as the text "200".
TEST(Sandbox, ACallbackThatRunsAfterTheScriptStillChangesTheRequest) {
    support::LoopbackServer server({200, "OK", {{"Content-Type", "text/plain"}}, "hi"});
    RunResult run = pre_request("qrv.sendRequest('" + server.url("/token") +
                          "', (error, response) => { qrv.request.headers.add({ key: 'X-Status', value: response.code }); });");
    EXPECT_EQ(run.outcome.error, std::nullopt);
    EXPECT_EQ(run.request.headers, (http::Pairs{{"Content-Type", "application/json"}, {"X-Status", "200"}}));
}

// Six runs start at once on their own threads. runs is sized up front so it never reallocates,
// each thread writes only its own slot, and all threads are joined before any slot is read.
TEST(Sandbox, RunsStartedTogetherAllComplete) {
    constexpr int count = 6;
    std::vector<RunResult> runs(count);
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
        threads.emplace_back([&runs, i] {
            runs[i] = pre_request("qrv.variables.set('n', String(" + std::to_string(i) +
                                  ")); qrv.test('t', () => qrv.expect([1, 2]).to.deep.equal([1, 2]));");
        });
    }
    for (auto& thread : threads) thread.join();
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(runs[i].outcome.error, std::nullopt);
        ASSERT_EQ(runs[i].outcome.tests.size(), 1u);
        EXPECT_TRUE(runs[i].outcome.tests[0].passed);
        // Each run reads back the n it set itself, so concurrent runs do not share scopes.
        EXPECT_EQ(runs[i].scopes.local.at("n"), std::to_string(i));
    }
}

// run_script gives an awaitable that co_spawn starts on io with use_future. io.run drives it,
// including the awaited sendRequest, until it finishes, and only then can future.get return the
// outcome. request and scopes live in this frame across io.run, and the script's edits appear in
// them directly.
TEST(Sandbox, RunsInsideAnAsynchronousRunTime) {
    support::LoopbackServer server({200, "OK", {}, "pong"});
    boost::asio::io_context io;
    http::PreparedRequest request = support::plain_request();
    variables::Scopes scopes;
    std::string script = "const r = await qrv.sendRequest('" + server.url("/ping") +
                         "'); qrv.variables.set('body', r.text()); qrv.request.url = 'http://next/';";
    auto future = boost::asio::co_spawn(
        io, run_script({}, script, request, scopes, support::executor(), nullptr, ScriptPhase::PreRequest),
        boost::asio::use_future);
    io.run();
    ScriptOutcome outcome = future.get();
    EXPECT_EQ(outcome.error, std::nullopt);
    EXPECT_EQ(scopes.local.at("body"), "pong");
    EXPECT_EQ(request.url, "http://next/");
}

// write_test_results writes each record as an object with name, passed and error in that order,
// with a missing error as null; write_console_lines writes level, then message.
TEST(Sandbox, RecordsKeepTheirJsonForms) {
    json::Writer out;
    write_test_results(out, {{"a", true, std::nullopt}, {"b", false, "AssertionError: x"}});
    EXPECT_EQ(out.text(), R"([{"name":"a","passed":true,"error":null},{"name":"b","passed":false,"error":"AssertionError: x"}])");
    json::Writer lines;
    write_console_lines(lines, {{"log", "hi"}});
    EXPECT_EQ(lines.text(), R"([{"level":"log","message":"hi"}])");

    struct Case {
        std::string_view text;
        std::string_view want;
    };
    // The reader takes objects with fields in any order and ignores unknown ones, or arrays of
    // exactly three values in field order. A missing or duplicate field, a wrong array length or a
    // non-record value fails with a message ending in the line and column.
    const Case cases[] = {
        {R"([{"passed":false,"name":"x","other":1},["y",true,null],["z",false,"e"]])",
         R"([{"name":"x","passed":false,"error":null},{"name":"y","passed":true,"error":null},{"name":"z","passed":false,"error":"e"}])"},
        {R"([{"name":"x"}])", "missing field `passed` at line 1 column 13"},
        {R"([{"name":"x","name":"y","passed":true}])", "duplicate field `name` at line 1 column 19"},
        {R"([["x",true]])", "invalid length 2, expected struct TestResult with 3 elements at line 1 column 11"},
        {R"([["x",true,null,1]])", "invalid length 4, expected struct TestResult with 3 elements at line 1 column 18"},
        {R"([5])", "invalid type: integer `5`, expected struct TestResult at line 1 column 2"},
    };
    // A successful read is written back out so the whole text can be compared; a failed read is
    // compared by its message.
    for (const auto& c : cases) {
        auto read = json::from_text<std::vector<TestResult>>(c.text, read_test_results);
        std::string got;
        if (read) {
            json::Writer w;
            write_test_results(w, *read);
            got = w.take();
        } else {
            got = read.error().message;
        }
        EXPECT_EQ(got, c.want) << c.text;
    }
    // A console line also reads from a two-element array of level and message; a short array or an
    // object without message is refused.
    auto line = json::from_text<ConsoleLine>(R"(["warn","careful"])", read_console_line);
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, (ConsoleLine{"warn", "careful"}));
    EXPECT_EQ(json::from_text<ConsoleLine>(R"(["warn"])", read_console_line).error().message,
              "invalid length 1, expected struct ConsoleLine with 2 elements at line 1 column 8");
    EXPECT_EQ(json::from_text<ConsoleLine>(R"({"level":"log"})", read_console_line).error().message,
              "missing field `message` at line 1 column 15");
}

}  // namespace
}  // namespace quorvane::scripting
