/*
 * Tests how script variables are read and written by scope name, first through the protocol's
 * read_variable and writable_scope, then from a script through the qrv API in a pre-request run.
 * Each test starts from the same layered_scopes fixture, so the results show which layer a name
 * resolves to. The last test checks that a script awaiting slow sends ends at its time limit.
 */
#include <gtest/gtest.h>

#include "loopback_server.h"
#include "script_protocol/protocol.h"
#include "script_runs.h"

namespace quorvane::scripting {
namespace {

using script_protocol::read_variable;
using script_protocol::writable_scope;

// "shared" holds a different value in globals, project and environment, and "blank" is empty in
// local but set in environment, so each read shows which layer won.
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
    // "variables" searches the layers: local first, then iteration data, then environment ahead of
    // project and globals, so "shared" yields "from environment". Any other name reads one scope
    // only. Names are case-sensitive, and "collection" finds nothing here, although the script API
    // makes collectionVariables the same object as projectVariables.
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

// "variables" writes to local; iterationData and unknown names give nullptr, which the script API
// turns into a TypeError.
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
    // Setting then unsetting "shared" through variables touches only local, so the next get falls
    // back to the environment's value. Unsetting a global that never existed is not an error.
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
    // Local ends as it began, because its one write was undone.
    variables::Scopes want = layered_scopes();
    want.environment["e"] = "replaced";
    want.globals.erase("g");
    want.project["p2"] = "x";
    EXPECT_EQ(run.scopes, want);
}

TEST(Host, AScriptAwaitingASlowSendTimesOut) {
    support::LoopbackServer slow({200, "OK", {}, "late", std::chrono::milliseconds(800)});
    // Each send waits 800 ms against a 300 ms limit, so allSettled never settles and nothing is
    // logged; the run ends at the deadline with timed_out set.
    support::RunResult run = support::pre_request(
        "const [a, b] = await Promise.allSettled([qrv.sendRequest('" + slow.url("/a") + "'), qrv.sendRequest('" +
            slow.url("/b") + "')]); console.log(a.status, b.status);",
        {}, support::plain_request(), {300, script_memory_limit_bytes});
    EXPECT_EQ(run.outcome.error, "Script timed out after 300 ms");
    EXPECT_TRUE(run.outcome.timed_out);
}

}  // namespace
}  // namespace quorvane::scripting
