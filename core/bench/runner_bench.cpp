// A project run of the usual shape: 100 requests in two folders, each with a pre-request script
// that sets a variable and a test script with two assertions over the parsed JSON response, run
// for 5 iterations against a loopback keep-alive server. Reports requests per second and the
// peak memory of the process; the target is at least 250 requests per second.
//
// Where the time goes: Bare runs the same project without any script (preparation, the send and
// the bookkeeping), PreRequestOnly adds the pre-request scripts, Scripted is the whole road.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "../tests/scripting/loopback_server.h"
#include "runner/pipeline.h"

namespace {

using namespace quorvane;
using Clock = std::chrono::steady_clock;

constexpr int requests_per_folder = 50;
constexpr std::uint32_t iterations = 5;

constexpr const char* pre_request_script = R"(qrv.variables.set("requestedAt", String(Date.now()));)";

constexpr const char* test_script = R"(
const body = qrv.response.json();
qrv.test("lists the items", () => {
    qrv.expect(body.items).to.have.lengthOf(3);
});
qrv.test("names the second item", () => {
    qrv.expect(body.items[1].name).to.equal("second");
});
)";

scripting::support::LoopbackServer::Reply json_reply() {
    return {200, "OK", {{"Content-Type", "application/json"}},
            R"({"items":[{"id":1,"name":"first"},{"id":2,"name":"second"},{"id":3,"name":"third"}],"total":3})"};
}

model::Project project_for(const std::string& base, bool pre_request, bool tests) {
    model::Project project;
    project.id = model::new_id();
    project.name = "Bench";
    project.variables = {{std::nullopt, "base", base}};
    for (const char* name : {"Users", "Orders"}) {
        model::Folder folder{.id = model::new_id(), .name = name};
        for (int i = 0; i < requests_per_folder; ++i) {
            model::RequestItem request;
            request.id = model::new_id();
            request.name = std::string(name) + " " + std::to_string(i);
            request.url = "{{base}}/" + std::string(name) + "/" + std::to_string(i);
            request.headers = {{.key = "Accept", .value = "application/json"}};
            if (pre_request) request.scripts.pre_request = pre_request_script;
            if (tests) request.scripts.test = test_script;
            folder.items.push_back({std::move(request)});
        }
        project.items.push_back({std::move(folder)});
    }
    return project;
}

// User and system time of every thread of the process, script threads included.
double process_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double peak_rss_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void run_project(benchmark::State& state, bool pre_request, bool tests) {
    scripting::support::LoopbackServer server(json_reply());
    auto executor = http::HttpExecutor::create({});
    if (!executor) {
        state.SkipWithError(executor.error().message.c_str());
        return;
    }
    const model::Project project = project_for(server.url(""), pre_request, tests);
    const std::vector<model::Variable> globals;
    const runner::RunSources sources{project, globals, nullptr};
    const runner::RunOptions options{.iterations = iterations};
    scripting::prepare_script_runtimes();

    std::uint64_t requests = 0;
    double seconds = 0;
    double cpu_seconds = 0;
    for (auto _ : state) {
        runner::RunSummary summary;
        boost::asio::io_context loop;
        auto start = Clock::now();
        const double cpu_start = process_cpu_seconds();
        auto done = boost::asio::co_spawn(loop, runner::run_project(sources, options, *executor, [](runner::RunEvent) {}),
                                          boost::asio::use_future);
        loop.run();
        summary = done.get().summary;
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        cpu_seconds += process_cpu_seconds() - cpu_start;
        requests += summary.total_requests;
        const std::uint32_t want_tests = tests ? 2 * summary.total_requests : 0;
        if (summary.total_requests != 2 * requests_per_folder * iterations || summary.failed_requests != 0 ||
            summary.total_tests != want_tests) {
            state.SkipWithError("the run did not pass");
            return;
        }
    }
    state.counters["requests_per_s"] = static_cast<double>(requests) / seconds;
    state.counters["ms_per_request"] = seconds * 1000.0 / static_cast<double>(requests);
    // Includes the engine runtimes that script threads prepare beside the run.
    state.counters["process_cpu_ms_per_request"] = cpu_seconds * 1000.0 / static_cast<double>(requests);
    state.counters["peak_rss_MiB"] = peak_rss_mib();
}

void Bare(benchmark::State& state) { run_project(state, false, false); }
void PreRequestOnly(benchmark::State& state) { run_project(state, true, false); }
void Scripted(benchmark::State& state) { run_project(state, true, true); }

}  // namespace

BENCHMARK(Bare)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PreRequestOnly)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Scripted)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
