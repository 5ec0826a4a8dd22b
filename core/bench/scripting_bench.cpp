// Cost of one test script of the usual shape (one qrv.test with a chai assertion over a parsed
// JSON response) on the caller's critical path, and the peak memory of the process.
//
// CriticalPath leaves a short pause between scripts, as the request between two groups of hooks
// does, so that prepared runtimes are waiting when the script arrives. BackToBack sends the
// scripts without any pause, faster than runtimes can be prepared: then preparation is on the
// path too.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "scripting/scripting.h"

namespace {

using namespace quorvane;
using Clock = std::chrono::steady_clock;

constexpr const char* typical_script = R"(
qrv.test("lists the items", () => {
    const body = qrv.response.json();
    qrv.expect(body.items).to.have.lengthOf(3);
    qrv.expect(body.items[1]).to.deep.equal({ id: 2, name: "second", tags: ["b"] });
});
)";

http::HttpResponse typical_response() {
    http::HttpResponse response;
    response.status = 200;
    response.status_text = "OK";
    response.headers = {{"content-type", "application/json"}, {"x-request-id", "4f1c"}};
    response.body = R"({"items":[{"id":1,"name":"first","tags":["a"]},{"id":2,"name":"second","tags":["b"]},)"
                    R"({"id":3,"name":"third","tags":[]}],"total":3})";
    response.size_bytes = response.body.size();
    response.time_ms = 12;
    return response;
}

double peak_rss_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void run_scripts(benchmark::State& state, std::chrono::milliseconds pause) {
    auto executor = http::HttpExecutor::create({});
    if (!executor) {
        state.SkipWithError(executor.error().message.c_str());
        return;
    }
    const http::HttpResponse response = typical_response();
    std::vector<double> costs;
    for (auto _ : state) {
        state.PauseTiming();
        if (pause.count() > 0) std::this_thread::sleep_for(pause);
        http::PreparedRequest request{"GET", "https://api.example.com/items", {}, {}};
        variables::Scopes scopes;
        state.ResumeTiming();
        auto start = Clock::now();
        auto outcome = scripting::run_script_blocking({}, typical_script, request, scopes, *executor, &response,
                                                      scripting::ScriptPhase::Test);
        costs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (outcome.error || outcome.tests.size() != 1 || !outcome.tests[0].passed) {
            state.SkipWithError("the script did not pass");
            return;
        }
    }
    std::sort(costs.begin(), costs.end());
    state.counters["median_ms"] = costs[costs.size() / 2];
    state.counters["p90_ms"] = costs[costs.size() * 9 / 10];
    state.counters["peak_rss_MiB"] = peak_rss_mib();
}

void CriticalPath(benchmark::State& state) { run_scripts(state, std::chrono::milliseconds(20)); }
void BackToBack(benchmark::State& state) { run_scripts(state, std::chrono::milliseconds(0)); }

}  // namespace

BENCHMARK(CriticalPath)->Iterations(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BackToBack)->Iterations(1000)->Unit(benchmark::kMillisecond);
