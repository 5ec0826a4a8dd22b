/*
 * Runs small scripts through the support helpers and checks what the script prelude records: the
 * `qrv` response assertions, the response and request objects, chai loading, console text,
 * variable storage, test outcomes and `qrv.sendRequest`. Each test builds a script string in C++.
 * It runs the script as a pre-request script or in the test phase against a canned response, then
 * reads the RunResult: the run error, the per-test results, the console lines, the variable scopes
 * and the edited request. check_assertions turns a table of one-line assertions into numbered
 * `qrv.test` calls, so each expectation lands in its own recorded result. The sendRequest tests
 * start a loopback server and inspect the requests it received.
 */
#include <gtest/gtest.h>

#include "loopback_server.h"
#include "script_runs.h"

namespace quorvane::scripting {
namespace {

using support::messages;
using support::pre_request;
using support::RunResult;

// Body served by ok_json. Several expectations embed it verbatim (body_text, the jsonBody failure
// for `{ n: 1 }`, the logged response size), so editing it changes those strings. It holds a null
// `a`, a number `n` and a four-character `s` for the path tests.
const std::string json_body = R"({"items":[{"id":7,"name":"seven"}],"a":null,"n":1,"s":"text"})";

// A 200 response with a JSON content-type, a repeated `x-a` header and a response time of 120. The
// repeat tells lookups apart: header checks and `headers.get` report the first value '1', while
// `toObject()` keeps "2". 120 ms sits between the 100 and 200 thresholds of the responseTime
// cases.
http::HttpResponse ok_json() {
    return support::response(200, "OK", {{"content-type", "application/json; charset=utf-8"}, {"x-a", "1"}, {"x-a", "2"}},
                             json_body, 120);
}

// One row of a check_assertions table: `code` is JavaScript placed as the body of its own test.
struct AssertionCase {
    std::string_view code;
    // Absent when the assertion passes.
    std::optional<std::string> error;
};

// Runs each case as its own test against `response` and compares the recorded results.
void check_assertions(const http::HttpResponse& response, const std::vector<AssertionCase>& cases) {
    // One test per case, named by its index. Case 0 `qrv.response.to.be.ok` becomes `qrv.test('0',
    // () => { qrv.response.to.be.ok; });`. The appended ';' lets `code` hold an expression or
    // several statements, as the try/catch case does.
    std::string script;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        script += "qrv.test('" + std::to_string(i) + "', () => { " + std::string(cases[i].code) + "; });\n";
    }
    // All cases share one run, so they share one `qrv.response` and any negation left pending by
    // an earlier case.
    RunResult run = support::test_phase(script, response);
    ASSERT_EQ(run.outcome.error, std::nullopt);
    // Results are matched to cases by index. A run error or a missing test would misalign every
    // later comparison, so both stop the check at once.
    ASSERT_EQ(run.outcome.tests.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const TestResult& result = run.outcome.tests[i];
        // A case passes exactly when it expects no error. Streaming the code labels which row
        // failed.
        EXPECT_EQ(result.passed, !cases[i].error.has_value()) << cases[i].code;
        EXPECT_EQ(result.error, cases[i].error) << cases[i].code;
    }
}

// Expected text of a recorded test that failed with an AssertionError.
std::string failed(std::string_view message) { return "AssertionError: " + std::string(message); }

// Covers the status-class getters, status by code or by reason phrase, the JSON content-type check
// and responseTime bounds. `not.not` cancels itself, and a negated failure says "to not" in its
// message.
TEST(Prelude, StatusAssertions) {
    check_assertions(ok_json(), {
        {"qrv.response.to.be.ok", std::nullopt},
        {"qrv.response.to.not.be.ok", failed("expected response to not be ok (200) but got 200")},
        {"qrv.response.to.not.not.be.ok", std::nullopt},
        {"qrv.response.to.be.success", std::nullopt},
        {"qrv.response.to.be.redirection", failed("expected response to be a redirection response (3xx) but got 200")},
        {"qrv.response.to.be.clientError", failed("expected response to be a client error response (4xx) but got 200")},
        {"qrv.response.to.be.serverError", failed("expected response to be a server error response (5xx) but got 200")},
        {"qrv.response.to.be.error", failed("expected response to be an error response (4xx or 5xx) but got 200")},
        {"qrv.response.to.not.be.error", std::nullopt},
        {"qrv.response.to.have.status(200)", std::nullopt},
        {"qrv.response.to.have.status(404)", failed("expected response to have status code 404 but got 200")},
        {"qrv.response.to.not.have.status(200)", failed("expected response to not have status code 200 but got 200")},
        {"qrv.response.to.have.status('OK')", std::nullopt},
        // A text is always the reason phrase, even when it reads like a code.
        {"qrv.response.to.have.status('200')", failed("expected response to have status reason '200' but got 'OK'")},
        {"qrv.response.to.be.json", std::nullopt},
        {"qrv.response.to.not.be.json",
         failed("expected response to not be a JSON response (content-type contains \"json\") but got "
                "'application/json; charset=utf-8'")},
        {"qrv.response.to.have.responseTime.below(200)", std::nullopt},
        {"qrv.response.to.have.responseTime.below(100)",
         failed("expected response to have a response time below 100 ms but got 120 ms")},
        {"qrv.response.to.have.responseTime.above(200)",
         failed("expected response to have a response time above 200 ms but got 120 ms")},
        {"qrv.response.to.not.have.responseTime.below(121)",
         failed("expected response to not have a response time below 121 ms but got 120 ms")},
    });
    // A 204 with no headers still counts as 2xx, but the JSON check fails and names the missing
    // content-type header.
    check_assertions(support::response(204, "No Content", {}, ""), {
        {"qrv.response.to.be.success", std::nullopt},
        {"qrv.response.to.be.json",
         failed("expected response to be a JSON response (content-type contains \"json\") but got no content-type header")},
    });
    // An empty content-type value is reported exactly like an absent header.
    check_assertions(support::response(304, "Not Modified", {{"content-type", ""}}, ""), {
        {"qrv.response.to.be.success", failed("expected response to be a successful response (2xx) but got 304")},
        {"qrv.response.to.be.redirection", std::nullopt},
        {"qrv.response.to.be.json",
         failed("expected response to be a JSON response (content-type contains \"json\") but got no content-type header")},
    });
    // A 503 satisfies both serverError and error but not clientError.
    check_assertions(support::response(503, "Service Unavailable", {}, ""), {
        {"qrv.response.to.be.serverError", std::nullopt},
        {"qrv.response.to.be.error", std::nullopt},
        {"qrv.response.to.be.clientError", failed("expected response to be a client error response (4xx) but got 503")},
    });
}

// Header names match case-insensitively ('X-A' finds 'x-a'), and value checks compare with the
// first value '1' only. Body checks cover non-empty, regex and exact text.
TEST(Prelude, HeaderAndBodyAssertions) {
    // Failure messages quote the whole body in single quotes.
    std::string body_text = "'" + json_body + "'";
    check_assertions(ok_json(), {
        {"qrv.response.to.have.header('X-A')", std::nullopt},
        {"qrv.response.to.have.header('nope')", failed("expected response to have header 'nope' but got no such header")},
        {"qrv.response.to.not.have.header('x-a')", failed("expected response to not have header 'x-a' but got '1'")},
        {"qrv.response.to.have.header('x-a', '1')", std::nullopt},
        {"qrv.response.to.have.header('x-a', '2')", failed("expected response to have header 'x-a' with value '2' but got '1'")},
        // Only the same text matches: no number, no other case.
        {"qrv.response.to.have.header('x-a', 1)", failed("expected response to have header 'x-a' with value '1' but got '1'")},
        {"qrv.response.to.have.header('x-a', undefined)",
         failed("expected response to have header 'x-a' with value 'undefined' but got '1'")},
        {"qrv.response.to.have.header('Content-Type', 'application/json')",
         failed("expected response to have header 'Content-Type' with value 'application/json' but got "
                "'application/json; charset=utf-8'")},
        {"qrv.response.to.have.body()", std::nullopt},
        {"qrv.response.to.have.body(undefined)", std::nullopt},
        {"qrv.response.to.not.have.body()", failed("expected response to not have a non-empty body but got a non-empty body")},
        {"qrv.response.to.have.body(/seven/)", std::nullopt},
        {"qrv.response.to.have.body(/SEVEN/g)", failed("expected response to have a body matching /SEVEN/g but got " + body_text)},
        {"qrv.response.to.have.body('x')", failed("expected response to have body 'x' but got " + body_text)},
        {"qrv.response.to.have.body(" + std::string("'") + json_body + "')", std::nullopt},
    });
    // An empty body fails the bare `body()` check, which passes for ok_json above.
    check_assertions(support::response(200, "OK", {}, ""), {
        {"qrv.response.to.have.body()", failed("expected response to have a non-empty body but got an empty body")},
    });
}

// Paths tolerate padding inside brackets, empty brackets and leading or doubled dots, as the
// passing cases show. They can read properties of strings ('s.length' is 4). A failed equality
// prints the expected and actual values as JSON, and an unparsable path throws "invalid JSON path"
// instead of failing the comparison.
TEST(Prelude, JsonBodyAssertionsFollowPaths) {
    check_assertions(ok_json(), {
        {"qrv.response.to.have.jsonBody()", std::nullopt},
        {"qrv.response.to.not.have.jsonBody()", failed("expected response to not have a JSON body but got a valid JSON body")},
        {"qrv.response.to.have.jsonBody('items[0].id', 7)", std::nullopt},
        {"qrv.response.to.have.jsonBody('items[0]', { id: 7, name: 'seven' })", std::nullopt},
        {"qrv.response.to.have.jsonBody('items[ 0 ].name')", std::nullopt},
        {"qrv.response.to.have.jsonBody('items[].id', 7)", std::nullopt},
        {"qrv.response.to.have.jsonBody('.items..0')", std::nullopt},
        {"qrv.response.to.not.have.jsonBody('n')", failed("expected response to not have JSON body path 'n' but got present")},
        {"qrv.response.to.have.jsonBody('items[1]')", failed("expected response to have JSON body path 'items[1]' but got missing")},
        {"qrv.response.to.have.jsonBody('items[x]')", failed("expected response to have JSON body path 'items[x]' but got missing")},
        {"qrv.response.to.have.jsonBody('a.b')", failed("expected response to have JSON body path 'a.b' but got missing")},
        // null counts as present.
        {"qrv.response.to.have.jsonBody('a')", std::nullopt},
        {"qrv.response.to.have.jsonBody('a', null)", std::nullopt},
        {"qrv.response.to.have.jsonBody('s.length', 4)", std::nullopt},
        {"qrv.response.to.have.jsonBody('n', 2)", failed("expected response to have JSON body path 'n' equal to 2 but got 1")},
        {"qrv.response.to.have.jsonBody('missing', 'x')",
         failed("expected response to have JSON body path 'missing' equal to \"x\" but got missing")},
        {"qrv.response.to.have.jsonBody('items', [{ id: 8 }])",
         failed("expected response to have JSON body path 'items' equal to [{\"id\":8}] but got [{\"id\":7,\"name\":\"seven\"}]")},
        {"qrv.response.to.have.jsonBody({ n: 1 })",
         failed("expected response to have a JSON body equal to {\"n\":1} but got " + json_body)},
        {"qrv.response.to.have.jsonBody(JSON.parse(qrv.response.text()))", std::nullopt},
        {"qrv.response.to.have.jsonBody('a[0')", failed("invalid JSON path 'a[0'")},
        // The invalid path consumes the negation: the next assertion is not negated.
        {"try { qrv.response.to.not.have.jsonBody('a[0'); } catch (e) { if (e.message !== \"invalid JSON path 'a[0'\") throw e; }"
         " qrv.response.to.have.status(200)",
         std::nullopt},
    });
    // When the body is not JSON, the negated forms pass both with and without a path.
    check_assertions(support::response(200, "OK", {}, "not json"), {
        {"qrv.response.to.not.have.jsonBody()", std::nullopt},
        {"qrv.response.to.not.have.jsonBody('a')", std::nullopt},
    });
    // The non-negated forms fail with a parse error whose detail after the prefix is not fixed
    // text. These are checked in a separate run by prefix only.
    RunResult run = support::test_phase(
        "qrv.test('a', () => qrv.response.to.have.jsonBody()); qrv.test('b', () => qrv.response.to.have.jsonBody('a', 1));",
        support::response(200, "OK", {}, "not json"));
    ASSERT_EQ(run.outcome.tests.size(), 2u);
    // Both with and without a path, the failure starts with the same parse-error prefix.
    const std::string prefixes[] = {
        "AssertionError: expected response to have a JSON body but got a body that could not be parsed: ",
        "AssertionError: expected response to have a JSON body but got a body that could not be parsed: ",
    };
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(run.outcome.tests[i].error);
        EXPECT_TRUE(run.outcome.tests[i].error->starts_with(prefixes[i])) << *run.outcome.tests[i].error;
        // Some parser detail must follow the prefix.
        EXPECT_GT(run.outcome.tests[i].error->size(), prefixes[i].size());
    }
}

// A bare `.to.not` in the first test leaves negation pending on the shared `qrv.response`. The
// second test's assertion consumes it and fails as a negated check, and the third sees an
// un-negated assertion again.
TEST(Prelude, NegationWaitsForTheNextAssertionOnTheSameResponse) {
    RunResult run = support::test_phase(R"(
        qrv.test('leaves not pending', () => { qrv.response.to.not; });
        qrv.test('consumes it', () => { qrv.response.to.be.ok; });
        qrv.test('back to normal', () => { qrv.response.to.be.ok; });
    )",
                                        ok_json());
    ASSERT_EQ(run.outcome.tests.size(), 3u);
    EXPECT_TRUE(run.outcome.tests[0].passed);
    EXPECT_EQ(run.outcome.tests[1].error, failed("expected response to not be ok (200) but got 200"));
    EXPECT_TRUE(run.outcome.tests[2].passed);
}

TEST(Prelude, ResponseObject) {
    // `code` and `status` are the number and reason phrase, and `size` is the body length.
    // `text()` returns equal strings, `json()` returns a new object each call, and `to` is the
    // same object each time. Response headers are read-only here: get is case-insensitive and
    // returns the first value, `all()` lists all three entries, the editing methods are undefined,
    // and `toObject()` keeps the last value of a repeated name.
    RunResult run = support::test_phase(R"(
        const r = qrv.response;
        console.log(r.code, r.status, r.responseTime, r.size, r.text() === r.text());
        console.log(r.json().items[0].name, r.json() !== r.json(), r.to === r.to);
        console.log(r.headers.get('X-A'), r.headers.has('CONTENT-TYPE'), r.headers.all().length);
        console.log(typeof r.headers.add, typeof r.headers.upsert, typeof r.headers.remove);
        console.log(r.headers.toObject());
    )",
                                        ok_json());
    EXPECT_EQ(run.outcome.error, std::nullopt);
    EXPECT_EQ(messages(run.outcome),
              (std::vector<std::string>{"200 OK 120 " + std::to_string(json_body.size()) + " true", "seven true true",
                                        "1 true 3", "undefined undefined undefined",
                                        R"({"content-type":"application/json; charset=utf-8","x-a":"2"})"}));

    // A body that isn't JSON makes `json()` throw a SyntaxError, which the test records as its
    // error. `get` on an absent header yields undefined.
    RunResult not_json = support::test_phase(
        "qrv.test('parse', () => qrv.response.json()); console.log(qrv.response.headers.get('nope'))",
        support::response(200, "OK", {}, "<html>"));
    ASSERT_EQ(not_json.outcome.tests.size(), 1u);
    ASSERT_TRUE(not_json.outcome.tests[0].error);
    EXPECT_TRUE(not_json.outcome.tests[0].error->starts_with("SyntaxError: ")) << *not_json.outcome.tests[0].error;
    EXPECT_EQ(messages(not_json.outcome), std::vector<std::string>{"undefined"});
}

// Contexts for pre-request scripts load chai when a script first uses it; a script sees the same
// API either way, and a global `chai` it replaced before that first use stays its own.
TEST(Prelude, ChaiIsTheSameWhenItLoadsOnFirstUse) {
    // Checks that `chai` is an object whose `expect` is `qrv.expect`, and the exact order of
    // `qrv`'s keys. It also records a failing expect as an AssertionError and shows that a
    // mistyped property throws chai's suggestion.
    const std::string script = R"(
        console.log(typeof chai, typeof chai.expect, chai.expect === qrv.expect, Object.keys(qrv).join());
        qrv.test('asserts', () => qrv.expect([1, 2]).to.have.lengthOf(3));
        try { qrv.expect(1).to.be.ture; } catch (e) { console.log(e.message); }
    )";
    // `response` appears among the keys in both runs, including the pre-request one.
    const std::vector<std::string> want{
        "object function true environment,projectVariables,collectionVariables,globals,variables,iterationData,"
        "request,response,test,expect,sendRequest",
        "Invalid Chai property: ture. Did you mean \"true\"?"};
    const std::optional<std::string> failure = "AssertionError: expected [ 1, 2 ] to have a length of 3 but got 2";
    // The same script runs before sending and in the test phase, and both must produce identical
    // console lines and test results.
    for (const RunResult& run : {pre_request(script), support::test_phase(script, ok_json())}) {
        EXPECT_EQ(run.outcome.error, std::nullopt);
        EXPECT_EQ(messages(run.outcome), want);
        ASSERT_EQ(run.outcome.tests.size(), 1u);
        EXPECT_EQ(run.outcome.tests[0].error, failure);
    }

    // Assigning `chai` before any use keeps the script's value ('mine' is logged), while
    // `qrv.expect` still asserts.
    RunResult replaced = pre_request(R"(
        chai = 'mine';
        qrv.test('still asserts', () => qrv.expect(1).to.equal(1));
        console.log(chai);
    )");
    EXPECT_EQ(replaced.outcome.error, std::nullopt);
    EXPECT_EQ(messages(replaced.outcome), std::vector<std::string>{"mine"});
    ASSERT_EQ(replaced.outcome.tests.size(), 1u);
    EXPECT_TRUE(replaced.outcome.tests[0].passed);
}

// What a script assigns to `chai` or its members stays the script's: `qrv.expect` and the
// response assertions go on with chai as it loaded. Each replacement would break them its own way:
// an `expect` that throws makes every deep comparison differ, one that negates makes them agree
// the wrong way round, another AssertionError changes what a failed assertion reads as.
TEST(Prelude, ScriptsReplacingChaiLeaveTheApiItsOwnChai) {
    // Each replacement runs after the script has captured `original`. The first three mutate
    // chai's members, and the last replaces the whole global with an object that holds the
    // original expect, then clears it.
    const std::string_view replacements[] = {
        "chai.expect = () => { throw new Error('replaced'); };",
        "chai.expect = (value) => original(value).not;",
        "chai.AssertionError = function Fake() { this.name = 'Fake'; this.message = 'fake'; }; chai.expect = 7;",
        "chai = { expect: original, AssertionError: Error }; chai.expect = undefined;",
    };
    // Logging "true false" shows `qrv.expect` is still the loaded expect while the script's
    // `chai.expect` no longer is. A deep comparison must still pass and fail as usual.
    const std::string checks = R"(
        console.log(qrv.expect === original, chai.expect === original);
        qrv.test('expect', () => qrv.expect({ a: [1] }).to.deep.equal({ a: [1] }));
        qrv.test('expect fails', () => qrv.expect([1]).to.deep.equal([2]));
    )";
    // Only the test phase has a response, so these run only in after_send. The first two compare a
    // path with deep equality, and the negated whole-body case exercises the inverted comparison.
    const std::string assertions = R"(
        qrv.test('equal', () => qrv.response.to.have.jsonBody('items[0]', { id: 7 }));
        qrv.test('differs', () => qrv.response.to.have.jsonBody('items[0]', { id: 8 }));
        qrv.test('not equal', () => qrv.response.to.not.have.jsonBody({ items: [{ id: 7 }] }));
    )";
    const std::vector<TestResult> want_expect = {
        {"expect", true, std::nullopt},
        {"expect fails", false, "AssertionError: expected [ 1 ] to deeply equal [ 2 ]"},
    };
    // Messages must keep the "AssertionError: " name even when the script swapped
    // `chai.AssertionError`.
    const std::vector<TestResult> want_assertions = {
        {"equal", true, std::nullopt},
        {"differs", false,
         failed(R"(expected response to have JSON body path 'items[0]' equal to {"id":8} but got {"id":7})")},
        {"not equal", false,
         failed(R"(expected response to not have a JSON body equal to {"items":[{"id":7}]} but got {"items":[{"id":7}]})")},
    };
    // A body smaller than ok_json's, so the expected JSON in the messages stays short.
    const http::HttpResponse response =
        support::response(200, "OK", {{"content-type", "application/json"}}, R"({"items":[{"id":7}]})");
    for (std::string_view replacement : replacements) {
        // Read before the replacement: in a context for pre-request scripts this loads chai.
        const std::string script = "const original = chai.expect;\n" + std::string(replacement) + checks;
        // Same script in both phases. after_send appends the response assertions, so its results
        // are the two expect tests followed by the three assertions, in order.
        RunResult before_send = pre_request(script);
        RunResult after_send = support::test_phase(script + assertions, response);
        for (const RunResult* run : {&before_send, &after_send}) {
            EXPECT_EQ(run->outcome.error, std::nullopt) << replacement;
            EXPECT_EQ(messages(run->outcome), std::vector<std::string>{"true false"}) << replacement;
        }
        EXPECT_EQ(before_send.outcome.tests, want_expect) << replacement;
        std::vector<TestResult> want = want_expect;
        want.insert(want.end(), want_assertions.begin(), want_assertions.end());
        EXPECT_EQ(after_send.outcome.tests, want) << replacement;
    }
}

// Arguments are joined by one space. Objects and arrays print as JSON, with undefined properties
// dropped and undefined array entries printed as null. NaN and Infinity print as null and -0 as 0,
// and Dates as a quoted ISO string. Errors print as "name: message", or only the message when the
// name is empty. Functions print their source, symbols and BigInts their String form, and a cyclic
// object falls back to "[object Object]". A trailing empty argument still adds a separator, giving
// "multi\nline ".
TEST(Prelude, ConsoleTurnsValuesIntoText) {
    struct Case {
        std::string_view call;
        std::string_view level;
        std::string_view message;
    };
    const Case cases[] = {
        {"console.log('a', 1, { b: 2 }, [1, 'x'], null, undefined)", "log", "a 1 {\"b\":2} [1,\"x\"] null undefined"},
        {"console.info()", "info", ""},
        {"console.warn(new TypeError('x'))", "warn", "TypeError: x"},
        {"console.error(NaN, Infinity, -0)", "error", "null null 0"},
        {"console.log(new Date(Date.UTC(2020, 0, 2, 3, 4, 5)))", "log", "\"2020-01-02T03:04:05.000Z\""},
        {"console.log({ message: 'not an error' })", "log", "{\"message\":\"not an error\"}"},
        {"console.log(function named() { return 1; })", "log", "function named() { return 1; }"},
        {"console.log(Symbol('s'), 10n, true)", "log", "Symbol(s) 10 true"},
        {"const o = {}; o.self = o; console.log(o)", "log", "[object Object]"},
        {"console.log({ a: undefined, b: [undefined] })", "log", "{\"b\":[null]}"},
        {"console.log('multi\\nline', '')", "log", "multi\nline "},
        {"const e = new Error('m'); e.name = ''; console.log(e)", "log", "m"},
    };
    // All calls go into one script. Each must produce exactly one console line, in order, with the
    // matching level.
    std::string script;
    for (const auto& c : cases) script += std::string(c.call) + ";\n";
    RunResult run = pre_request(script);
    ASSERT_EQ(run.outcome.error, std::nullopt);
    ASSERT_EQ(run.outcome.console.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(run.outcome.console[i], (ConsoleLine{std::string(cases[i].level), std::string(cases[i].message)}))
            << cases[i].call;
    }
}

// Strings are stored as-is, and null and undefined become empty text. Other values get the same
// JSON text the console uses, so 1.5e300 becomes "1.5e+300" and a Date a quoted ISO string.
TEST(Prelude, VariablesStoreTheTextOfValues) {
    struct Case {
        std::string_view value;
        std::string_view stored;
    };
    const Case cases[] = {
        {"5", "5"},         {"{ a: 1 }", "{\"a\":1}"}, {"[1, 'x']", "[1,\"x\"]"}, {"null", ""},
        {"undefined", ""},  {"true", "true"},          {"'text'", "text"},        {"1.5e300", "1.5e+300"},
        {"new Date(0)", "\"1970-01-01T00:00:00.000Z\""},
    };
    std::string script;
    // Case i is stored under key "v" + i, which the checks below read back.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        script += "qrv.environment.set('v" + std::to_string(i) + "', " + std::string(cases[i].value) + ");\n";
    }
    // Calling set with no value stores empty text, and a numeric key is stored under its text
    // "42".
    script += "qrv.environment.set('none'); qrv.environment.set(42, 'key as text');";
    script += "const cyclic = {}; cyclic.self = cyclic;"
              "try { qrv.environment.set('cyclic', cyclic); } catch (e) { console.log(e.name); }";
    RunResult run = pre_request(script);
    ASSERT_EQ(run.outcome.error, std::nullopt);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(run.scopes.environment.at("v" + std::to_string(i)), cases[i].stored) << cases[i].value;
    }
    EXPECT_EQ(run.scopes.environment.at("none"), "");
    EXPECT_EQ(run.scopes.environment.at("42"), "key as text");
    EXPECT_FALSE(run.scopes.environment.contains("cyclic"));
    EXPECT_EQ(messages(run.outcome), std::vector<std::string>{"TypeError"});
}

TEST(Prelude, TheRequestHeaderListEditsTheRequest) {
    http::PreparedRequest request = support::plain_request();
    // Two accept headers differing only in case, to check that remove takes out every
    // case-insensitive match.
    request.headers = {{"Content-Type", "application/json"}, {"Accept", "a"}, {"accept", "b"}, {"X-Keep", "k"}};
    // `get` is case-insensitive, and `all()` returns copies, so editing its entries changes
    // nothing. `upsert` replaces a matching header in place and keeps its stored name casing, or
    // appends a new one with an object value turned into JSON text. `add` appends even when the
    // name exists, storing null as "". `remove('ACCEPT')` drops both accept headers. Assigning
    // `[]` to `qrv.request.headers` leaves the list as edited through `h`, as the final request
    // shows.
    RunResult run = pre_request(R"(
        const h = qrv.request.headers;
        console.log(h.get('CONTENT-TYPE'), h.has('x-keep'), h.get('missing'), h.all().length);
        h.all()[0].value = 'changes nothing';
        h.upsert({ key: 'content-type', value: 'text/plain' });
        h.upsert({ key: 'X-New', value: { a: 1 } });
        h.add({ key: 'X-Keep', value: null });
        h.remove('ACCEPT');
        qrv.request.headers = [];
        console.log(JSON.stringify(h.toObject()));
    )",
                                {}, request);
    EXPECT_EQ(run.outcome.error, std::nullopt);
    EXPECT_EQ(messages(run.outcome), (std::vector<std::string>{"application/json true undefined 4",
                                                                R"({"Content-Type":"text/plain","X-Keep":"","X-New":"{\"a\":1}"})"}));
    // Order in the final request: Content-Type replaced in place, the original X-Keep, then the
    // two appended entries. `toObject()` above kept the last X-Keep value.
    EXPECT_EQ(run.request.headers,
              (http::Pairs{{"Content-Type", "text/plain"}, {"X-Keep", "k"}, {"X-New", "{\"a\":1}"}, {"X-Keep", ""}}));
}

TEST(Prelude, TestsRecordTheirOutcome) {
    // A synchronous test returns undefined and an async one returns a Promise; the script awaits
    // with top-level await. A thrown string is recorded as-is, a plain object as "[object
    // Object]", and a numeric name as "42". A missing callback fails with a TypeError. A
    // thenable's result is awaited, and a test whose promise never settles is absent from the
    // results.
    RunResult run = pre_request(R"(
        console.log(qrv.test('sync pass', () => {}));
        qrv.test('throws text', () => { throw 'boom'; });
        qrv.test(42, () => {});
        qrv.test('chai', () => qrv.expect(1).to.equal(2));
        qrv.test('plain object', () => { throw { code: 1 }; });
        qrv.test('not a function');
        const pending = qrv.test('async pass', async () => {});
        console.log(pending instanceof Promise);
        await pending;
        await qrv.test('async fail', async () => { throw new RangeError('r'); });
        qrv.test('thenable', () => ({ then(ok) { ok(); } }));
        qrv.test('never settles', () => new Promise(() => {}));
    )");
    EXPECT_EQ(run.outcome.error, std::nullopt);
    EXPECT_EQ(messages(run.outcome), (std::vector<std::string>{"undefined", "true"}));
    std::vector<TestResult> want = {
        {"sync pass", true, std::nullopt},
        {"throws text", false, "boom"},
        {"42", true, std::nullopt},
        {"chai", false, "AssertionError: expected 1 to equal 2"},
        {"plain object", false, "[object Object]"},
    };
    // Guards the indexed reads up to tests[8]. The exact count of 9 (ten calls minus the one that
    // never settles) is checked at the end.
    ASSERT_GE(run.outcome.tests.size(), want.size() + 4);
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(run.outcome.tests[i], want[i]);
    EXPECT_EQ(run.outcome.tests[5].name, "not a function");
    EXPECT_FALSE(run.outcome.tests[5].passed);
    // Only the error name is fixed; the engine's message after it varies.
    EXPECT_TRUE(run.outcome.tests[5].error->starts_with("TypeError: ")) << *run.outcome.tests[5].error;
    EXPECT_EQ(run.outcome.tests[6], (TestResult{"async pass", true, std::nullopt}));
    EXPECT_EQ(run.outcome.tests[7], (TestResult{"async fail", false, "RangeError: r"}));
    EXPECT_EQ(run.outcome.tests[8], (TestResult{"thenable", true, std::nullopt}));
    EXPECT_EQ(run.outcome.tests.size(), 9u);
}

TEST(Prelude, SendRequestNormalisesItsInput) {
    // Every request gets the same canned JSON reply, and the server records each request it
    // receives.
    support::LoopbackServer server({200, "OK", {{"Content-Type", "application/json"}}, R"({"ok":true})"});
    std::string base = server.url("/echo");
    // A plain URL string sends a GET, and the result carries the same `to` assertions as
    // `qrv.response`. A lowercase method is sent uppercase. When both `header` and `headers` are
    // given, only `header` is used. Header values become text, with objects as JSON. A raw body
    // object is sent as JSON, and urlencoded pairs are form-encoded. An empty method and an
    // unknown body mode send a bodyless GET. null, undefined and a non-array urlencoded body throw
    // a TypeError at once, without await.
    RunResult run = pre_request(
        "const base = '" + base + "';" + R"(
        const r = await qrv.sendRequest(base + '?plain');
        console.log(r.code, r.json().ok, typeof r.to.be);
        r.to.have.status(200);
        await qrv.sendRequest({ method: 'post', url: base + '?object', header: { A: 1 }, headers: [{ key: 'Ignored', value: 'x' }] });
        await qrv.sendRequest({ url: base + '?array', headers: [{ key: 'K', value: { x: 1 } }, { key: 'N', value: null }],
                                body: { mode: 'raw', raw: { json: true } } });
        await qrv.sendRequest({ method: 'PUT', url: base + '?form', body: { mode: 'urlencoded', urlencoded: [{ key: 'a', value: 'b c' }] } });
        await qrv.sendRequest({ method: 'POST', url: base + '?multipart', body: { mode: 'formdata', formdata: [{ key: 'f', value: 'v', type: 'file', src: '/etc/passwd' }] } });
        await qrv.sendRequest({ method: '', url: base + '?nobody', body: { mode: 'weird' } });
        for (const bad of [null, undefined]) {
            try { qrv.sendRequest(bad); } catch (e) { console.log('threw', e.name); }
        }
        try { qrv.sendRequest({ url: base, body: { mode: 'urlencoded', urlencoded: 'a=b' } }); } catch (e) { console.log('threw', e.name); }
    )");
    EXPECT_EQ(run.outcome.error, std::nullopt);
    EXPECT_EQ(messages(run.outcome),
              (std::vector<std::string>{"200 true object", "threw TypeError", "threw TypeError", "threw TypeError"}));
    auto received = server.received();
    // Six requests reached the server; the three calls that threw sent nothing.
    ASSERT_EQ(received.size(), 6u);

    EXPECT_EQ(received[0].method, "GET");
    EXPECT_EQ(received[0].target, "/echo?plain");
    EXPECT_EQ(received[0].body, "");
    EXPECT_EQ(received[0].header("content-type"), nullptr);

    EXPECT_EQ(received[1].method, "POST");
    ASSERT_NE(received[1].header("a"), nullptr);
    EXPECT_EQ(*received[1].header("a"), "1");
    EXPECT_EQ(received[1].header("ignored"), nullptr);

    EXPECT_EQ(received[2].method, "GET");
    ASSERT_NE(received[2].header("k"), nullptr);
    EXPECT_EQ(*received[2].header("k"), "{\"x\":1}");
    // A null header value still sends the header.
    EXPECT_NE(received[2].header("n"), nullptr);
    EXPECT_EQ(received[2].body, "{\"json\":true}");

    EXPECT_EQ(received[3].method, "PUT");
    // The space in 'b c' is encoded as '+'.
    EXPECT_EQ(received[3].body, "a=b+c");

    // A script's own form fields are always text, never files.
    EXPECT_EQ(received[4].method, "POST");
    // The part named f carries the text 'v' as its content, and nothing read from the `src` path
    // appears in the body.
    EXPECT_NE(received[4].body.find("name=\"f\""), std::string::npos);
    EXPECT_NE(received[4].body.find("\r\n\r\nv\r\n"), std::string::npos);
    EXPECT_EQ(received[4].body.find("root:"), std::string::npos);

    EXPECT_EQ(received[5].method, "GET");
    EXPECT_EQ(received[5].body, "");
}

TEST(Prelude, SendRequestCallbacksAndRejections) {
    // Every call that reaches this server gets a 404.
    support::LoopbackServer server({404, "Not Found", {}, "missing"});
    // A callback receives (null, response) and the promise still resolves. A callback that throws
    // is reported as "qrv.sendRequest callback failed: ...", yet its promise still fulfils. A
    // connection failure passes (Error, null) to the callback or rejects with a "could not
    // connect" message, and an invalid URL rejects with its parser reason. The last call is never
    // awaited, yet its callback failure is still recorded.
    RunResult run = pre_request("const url = '" + server.url("/x") + "';" + R"(
        const both = await qrv.sendRequest(url, (error, response) => console.log('callback', error, response.code));
        console.log('promise', both.status);
        const kept = await qrv.sendRequest(url, () => { throw new Error('cb'); });
        console.log('still fulfils', kept.code);
        qrv.sendRequest('http://127.0.0.1:1/', (error, response) => console.log('failed', error.name, response));
        try { await qrv.sendRequest('http://127.0.0.1:1/'); } catch (e) { console.log(e.message.startsWith('qrv.sendRequest failed: could not connect: ')); }
        try { await qrv.sendRequest('no scheme'); } catch (e) { console.log(e.name + ': ' + e.message); }
        qrv.sendRequest(url, () => { throw 'late'; });
    )");
    EXPECT_EQ(run.outcome.error, std::nullopt);
    EXPECT_EQ(messages(run.outcome),
              (std::vector<std::string>{"callback null 404", "promise Not Found", "qrv.sendRequest callback failed: Error: cb",
                                        "still fulfils 404", "failed Error null", "true",
                                        "Error: qrv.sendRequest failed: invalid URL: no scheme: relative URL without a base",
                                        "qrv.sendRequest callback failed: late"}));
    // The third line, the first callback failure, is recorded at error level.
    EXPECT_EQ(run.outcome.console[2].level, "error");
}

}  // namespace
}  // namespace quorvane::scripting
