// A project run of the usual shape: 100 requests in two folders, each with a pre-request script
// that sets a variable and a test script with two assertions over the parsed JSON response, run
// for 5 iterations against a loopback keep-alive server. Reports requests per second, the CPU
// time and the peak memory of the whole process tree (this process and its script hosts); the
// target is at least 500 requests per second within 150 MiB.
//
// Where the time goes: Bare runs the same project without any script (preparation, the send and
// the bookkeeping), PreRequestOnly adds the pre-request scripts, Scripted is the whole road.
// Each runs the project once untimed first, so that the script hosts are up.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

// The script hosts: this process's children.
std::vector<pid_t> children() {
    std::vector<pid_t> out;
    DIR* proc = opendir("/proc");
    if (!proc) return out;
    while (dirent* entry = readdir(proc)) {
        pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0) continue;
        std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        std::istringstream rest(line.substr(line.rfind(')') + 2));
        char process_state;
        pid_t parent = 0;
        rest >> process_state >> parent;
        if (parent == getpid()) out.push_back(pid);
    }
    closedir(proc);
    return out;
}

// Proportional set size in KiB: shared pages (the engine's library mapped by every host) count
// once across the tree, not once per process.
double pss_kib(pid_t pid) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    double value = 0;
    while (rollup >> key) {
        if (key == "Pss:") {
            rollup >> value;
            return value;
        }
    }
    return 0;
}

double rss_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            double value = 0;
            status >> value;
            return value;
        }
    }
    return 0;
}

// CPU seconds the hosts have used so far.
double children_cpu_seconds() {
    double total = 0;
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    for (pid_t pid : children()) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        std::istringstream rest(line.substr(line.rfind(')') + 2));
        std::string field;
        double utime = 0, stime = 0;
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14) utime = std::stod(field);
            if (i == 15) stime = std::stod(field);
        }
        total += (utime + stime) / ticks;
    }
    return total;
}

// Samples the tree's memory while a run goes on. Its own CPU time is kept apart, so that the
// tree's figure leaves the sampling out.
class TreeMemory {
public:
    TreeMemory() : sampler_([this] {
        std::vector<pid_t> hosts;
        for (int round = 0; !stop_; ++round) {
            if (round % 25 == 0) hosts = children();
            double pss = pss_kib(getpid());
            double rss = rss_kib(getpid());
            for (pid_t host : hosts) {
                pss += pss_kib(host);
                rss += rss_kib(host);
            }
            peak_pss_ = std::max(peak_pss_.load(), pss);
            peak_rss_ = std::max(peak_rss_.load(), rss);
            timespec cpu{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
            own_cpu_seconds_ = static_cast<double>(cpu.tv_sec) + static_cast<double>(cpu.tv_nsec) / 1e9;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }) {}
    ~TreeMemory() {
        stop_ = true;
        sampler_.join();
    }
    double peak_pss_mib() const { return peak_pss_ / 1024.0; }
    double peak_rss_mib() const { return peak_rss_ / 1024.0; }
    double own_cpu_seconds() const { return own_cpu_seconds_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<double> peak_pss_{0};
    std::atomic<double> peak_rss_{0};
    std::atomic<double> own_cpu_seconds_{0};
    std::thread sampler_;
};

// User and system time of this process and its script hosts, less the memory sampling.
double tree_cpu_seconds(const TreeMemory& memory) {
    return process_cpu_seconds() + children_cpu_seconds() - memory.own_cpu_seconds();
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
    auto run_once = [&] {
        boost::asio::io_context loop;
        auto done = boost::asio::co_spawn(loop, runner::run_project(sources, options, *executor, [](runner::RunEvent) {}),
                                          boost::asio::use_future);
        loop.run();
        return done.get().summary;
    };
    scripting::prepare_script_runtimes();
    run_once();

    std::uint64_t requests = 0;
    double seconds = 0;
    double cpu_seconds = 0;
    TreeMemory memory;
    for (auto _ : state) {
        auto start = Clock::now();
        const double cpu_start = tree_cpu_seconds(memory);
        runner::RunSummary summary = run_once();
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        cpu_seconds += tree_cpu_seconds(memory) - cpu_start;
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
    // This process and its script hosts, which prepare the next globals beside the run.
    state.counters["tree_cpu_ms_per_request"] = cpu_seconds * 1000.0 / static_cast<double>(requests);
    state.counters["peak_rss_MiB"] = peak_rss_mib();
    state.counters["tree_peak_pss_MiB"] = memory.peak_pss_mib();
    state.counters["tree_peak_rss_MiB"] = memory.peak_rss_mib();
}

void Bare(benchmark::State& state) { run_project(state, false, false); }
void PreRequestOnly(benchmark::State& state) { run_project(state, true, false); }
void Scripted(benchmark::State& state) { run_project(state, true, true); }

}  // namespace

BENCHMARK(Bare)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PreRequestOnly)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Scripted)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
