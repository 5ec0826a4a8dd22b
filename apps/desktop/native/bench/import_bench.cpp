// Importing a generated 10 MB Postman collection through the command's own path: reading the
// records, rewriting every script, building the project and storing it in a real database file.
// 1,000 requests with scripts, in folders nested three deep. The throughput counter is the
// collection text's bytes per second, end to end.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "commands/import.h"
#include "commands/store_step.h"
#include "state/state.h"
#include "temp_store.h"

namespace {

using namespace quorvane;

// The nesting in ten_megabyte_collection puts requests / 100 requests in each of the 10 × 10
// groups, so 1000 gives 10 per group; a value that is not a multiple of 100 loses the remainder.
constexpr int requests = 1000;

// Builds one Postman request item as JSON text, with n in its name, URL path and trace prefix, a
// raw JSON body held inside a JSON string, and pre-request and test scripts.
std::string request_json(int n) {
    std::string body = "{";
    // 215 body fields, each written with backslash-escaped quotes because the whole body sits
    // inside the "raw" string value; the ", " separator is skipped only for i = 0.
    for (int i = 0; i < 215; ++i) body += fmt::format("{}\\\"field{}\\\": \\\"value {} of {}\\\"", i ? ", " : "", i, i, n);
    body += "}";
    std::string test;
    for (int i = 0; i < 12; ++i) {
        // Twelve test lines, each a JSON string followed by ", ", so the two strings appended next
        // close the exec array with no trailing comma; fmt's doubled braces become the script's
        // single braces.
        test += fmt::format(R"("pm.test('check {}', () => {{ const j = pm.response.json(); pm.expect(j.items[{}].id).to.eql(pm.environment.get('id{}')); }});", )", i, i, i);
    }
    // The last two exec lines put "pm." inside a script comment and inside a quoted string, and
    // use a template literal with ${...}, so the script rewrite meets these cases too.
    test += R"("// pm.comment stays; 'pm.string' too", "pm.collectionVariables.set(`last${pm.info}`, Date.now());")";
    // {0} is n, {1} the test exec list and {2} the escaped body; "{{{{trace}}}}" comes out as
    // {{trace}}, Postman's variable syntax, and the disabled header and query entries are included
    // as well.
    return fmt::format(R"({{
  "name": "Request {0}",
  "event": [
    {{"listen": "prerequest", "script": {{"type": "text/javascript", "exec": ["pm.variables.set('trace', '{0}-' + Date.now());", "if (!pm.environment.has('token')) pm.environment.set('token', 'x');"]}}}},
    {{"listen": "test", "script": {{"type": "text/javascript", "exec": [{1}]}}}}
  ],
  "request": {{
    "method": "POST",
    "header": [{{"key": "Content-Type", "value": "application/json"}}, {{"key": "X-Trace", "value": "{{{{trace}}}}"}}, {{"key": "X-Off", "value": "1", "disabled": true}}],
    "auth": {{"type": "bearer", "bearer": [{{"key": "token", "value": "{{{{token}}}}", "type": "string"}}]}},
    "body": {{"mode": "raw", "raw": "{2}", "options": {{"raw": {{"language": "json"}}}}}},
    "url": {{"raw": "{{{{base}}}}/orders/{0}?expand=items&page=2", "host": ["{{{{base}}}}"], "path": ["orders", "{0}"],
            "query": [{{"key": "expand", "value": "items"}}, {{"key": "page", "value": "2"}}, {{"key": "debug", "value": "1", "disabled": true}}]}},
    "description": "Creates order {0} and checks the answer."
  }},
  "response": []
}})",
                       n, test, body);
}

// Ten folders of ten folders of ten requests.
std::string ten_megabyte_collection() {
    // The collection declares the one variable "base" that every request URL refers to as
    // {{base}}.
    std::string text = R"({"info": {"name": "Bench", "schema": "https://schema.getpostman.com/json/collection/v2.1.0/collection.json"},
  "variable": [{"key": "base", "value": "https://api.example.com"}], "item": [)";
    int n = 0;
    for (int outer = 0; outer < 10; ++outer) {
        // A comma goes before every sibling except the first, so the nested item arrays stay valid
        // JSON.
        text += fmt::format(R"({}{{"name": "Area {}", "item": [)", outer ? "," : "", outer);
        for (int inner = 0; inner < 10; ++inner) {
            text += fmt::format(R"({}{{"name": "Group {}", "item": [)", inner ? "," : "", inner);
            // n runs across all groups, so the requests are numbered 0 to 999 without repeats.
            for (int r = 0; r < requests / 100; ++r) text += (r ? "," : "") + request_json(n++);
            text += "]}";
        }
        text += "]}";
    }
    // Closes the top-level item array and the root object.
    return text + "]}";
}

// The temporary database together with the generated collection text.
struct Bench : quorvane::bench::TempStore {
    std::string collection = ten_megabyte_collection();
};

void BM_ImportPostman(benchmark::State& s) {
    // Static, so the collection is generated and the database opened only once, outside the timed
    // loop.
    static Bench b;
    for (auto _ : s) {
        auto project = commands::import_postman(*b.state, b.collection);
        if (!project) {
            // Leaves the loop so that no deletion is tried for an import that failed.
            s.SkipWithError(project.error().message.c_str());
            break;
        }
        // Each import stores a new project; the database is kept at one.
        s.PauseTiming();
        // Runs with timing paused. The value() call assumes the imported project's id parses as a
        // UUID.
        auto removed = commands::with_store(*b.state, [&](const store::Store& store) -> std::expected<void, commands::CommandError> {
            if (auto r = store.delete_project(model::parse_uuid(project->id).value()); !r) return std::unexpected(commands::from(r.error()));
            return {};
        });
        if (!removed) s.SkipWithError(removed.error().message.c_str());
        s.ResumeTiming();
    }
    // Bytes processed are the iterations times the collection's length, which gives the
    // bytes-per-second counter.
    s.SetBytesProcessed(static_cast<std::int64_t>(s.iterations() * b.collection.size()));
    s.counters["MB"] = static_cast<double>(b.collection.size()) / 1e6;
}
// Runs for at least two seconds and reports wall-clock time.
BENCHMARK(BM_ImportPostman)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace
