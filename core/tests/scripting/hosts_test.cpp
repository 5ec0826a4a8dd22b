// Scripts in real script hosts: what a script can do to its host, and that the next script
// never notices.
#include <gtest/gtest.h>

#include <algorithm>

#include <dirent.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "eventually.h"
#include "loopback_server.h"
#include "script_runs.h"
#include "scripting/detail/host_process.h"

namespace quorvane::scripting {
namespace {

using Clock = std::chrono::steady_clock;
using support::messages;
using support::pre_request;
using support::RunResult;

// The state letter of a /proc stat line ("R" running or runnable, "S" sleeping, ...), the
// parent's pid, the session, the controlling terminal (0: none) and the processor time used, in
// clock ticks; an empty name when the line cannot be read.
struct Stat {
    std::string name;
    char state = 0;
    pid_t parent = 0;
    pid_t session = 0;
    long terminal = -1;
    long long cpu_ticks = 0;
};

Stat read_stat(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    Stat stat;
    if (!std::getline(file, line)) return stat;
    auto close = line.rfind(')');
    auto open = line.find('(');
    if (close == std::string::npos || open == std::string::npos) return stat;
    stat.name = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 2));
    pid_t group = 0;
    rest >> stat.state >> stat.parent >> group >> stat.session >> stat.terminal;
    long long skipped = 0;  // the terminal's group, flags and four counts of page faults
    for (int i = 0; i < 6; ++i) rest >> skipped;
    long long user = 0;
    long long system = 0;
    rest >> user >> system;
    stat.cpu_ticks = user + system;
    return stat;
}

// The script hosts started by this process.
std::vector<pid_t> our_hosts(std::string_view host_name = "quorvane-script-host") {
    std::vector<pid_t> hosts;
    DIR* proc = ::opendir("/proc");
    if (!proc) return hosts;
    while (dirent* entry = ::readdir(proc)) {
        pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0) continue;
        Stat stat = read_stat(pid);
        // The kernel keeps 15 characters of the name.
        if (stat.parent != ::getpid() || stat.name != std::string(host_name).substr(0, 15)) continue;
        if (stat.state == 'Z') continue;  // ended, not reaped yet
        hosts.push_back(pid);
    }
    ::closedir(proc);
    return hosts;
}

// Whether the kernel holds the process to a seccomp filter: a host has sealed itself.
bool sealed(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("Seccomp:")) return line.ends_with("2");
    }
    return false;
}

// What each open descriptor of a process leads to, by number.
std::map<int, std::string> descriptors(pid_t pid) {
    std::map<int, std::string> out;
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* fds = ::opendir(dir.c_str());
    if (!fds) return out;
    while (dirent* entry = ::readdir(fds)) {
        if (entry->d_name[0] == '.') continue;
        char target[PATH_MAX];
        ssize_t length = ::readlink((dir + "/" + entry->d_name).c_str(), target, sizeof target - 1);
        out[std::atoi(entry->d_name)] = length > 0 ? std::string(target, static_cast<std::size_t>(length)) : "?";
    }
    ::closedir(fds);
    return out;
}

void expect_next_script_runs_normally(std::string_view after) {
    RunResult next = pre_request(
        "const a = new Array(1000).fill('x').join(''); qrv.variables.set('n', String(a.length));"
        "qrv.test('fine', () => qrv.expect(a).to.have.lengthOf(1000));");
    EXPECT_EQ(next.outcome.error, std::nullopt) << "after " << after;
    ASSERT_EQ(next.outcome.tests.size(), 1u) << "after " << after;
    EXPECT_TRUE(next.outcome.tests[0].passed) << "after " << after;
    EXPECT_EQ(next.scopes.local.at("n"), "1000") << "after " << after;
}

TEST(Hosts, AbusiveScriptsEndWithTheirErrorAndTheNextScriptRuns) {
    struct Case {
        std::string_view script;
        std::string_view error;
        ScriptLimits limits;
    };
    constexpr ScriptLimits short_time{1000, script_memory_limit_bytes};
    // Time enough to reach the memory limit even on a busy machine: running out of memory must
    // not end as a time-out.
    constexpr ScriptLimits patient{30'000, script_memory_limit_bytes};
    const Case cases[] = {
        {"for (;;) {}", "Script timed out after 1000 ms", short_time},
        {"function again() { Promise.resolve().then(again); } again();", "Script timed out after 1000 ms", short_time},
        {"function down(n) { return down(n + 1) + 1; } down(0);", "InternalError: too much recursion", patient},
        {"const b = new ArrayBuffer(1 << 30); console.log(b.byteLength);", "Script ran out of memory (limit 64 MiB)", patient},
        {"'x'.repeat(2 ** 29).indexOf('y');", "Script ran out of memory (limit 64 MiB)", patient},
        {"const text = '[' + '1,'.repeat(1e8) + '1]'; console.log(JSON.parse(text).length);",
         "Script ran out of memory (limit 64 MiB)", patient},
        {"const a = []; for (;;) a.push({ n: a.length });", "Script ran out of memory (limit 64 MiB)", patient},
        {"const a = []; for (let i = 0; ; i++) a.push('item ' + i);", "Script ran out of memory (limit 64 MiB)", patient},
    };
    // The first script of the process also starts the hosts; the limits are for the cases alone.
    ASSERT_EQ(pre_request("// warm up").outcome.error, std::nullopt);
    for (const auto& c : cases) {
        auto started = Clock::now();
        RunResult run = pre_request(c.script, {}, support::plain_request(), c.limits);
        auto took = Clock::now() - started;
        EXPECT_EQ(run.outcome.error, c.error) << c.script;
        EXPECT_EQ(run.outcome.timed_out, c.limits.time_limit_ms == short_time.time_limit_ms) << c.script;
        // Within the time limit and the second a host is given to end a script.
        EXPECT_LT(took, std::chrono::milliseconds(c.limits.time_limit_ms + 1500)) << c.script;
        expect_next_script_runs_normally(c.script);
    }
}

// A host ends with the thread that started it: hosts must not be started from a caller's thread,
// which may end first.
TEST(Hosts, HostsOutliveTheThreadWhoseScriptStartedThem) {
    // In a process of its own (as CTest runs each test), this first script starts the hosts.
    std::vector<pid_t> started;
    std::thread([&] {
        EXPECT_EQ(pre_request("// the first script").outcome.error, std::nullopt);
        started = our_hosts();
    }).join();
    ASSERT_FALSE(started.empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<pid_t> still = our_hosts();
    for (pid_t host : started) EXPECT_TRUE(std::ranges::find(still, host) != still.end()) << host;
    expect_next_script_runs_normally("the thread of the first script ended");
}

TEST(Hosts, AHostKilledMidScriptEndsOnlyThatScript) {
    support::LoopbackServer server({200, "OK", {}, "go"});
    // The hosts start with the first script; started here, they are ready before the endless one.
    ASSERT_EQ(pre_request("// warm up").outcome.error, std::nullopt);
    // On a busy machine the other hosts may take seconds to settle: the endless script must still
    // be running when the test has found its host, so its time limit is far past the search's.
    constexpr ScriptLimits beyond_the_search{120'000, script_memory_limit_bytes};
    RunResult run;
    std::thread runner([&] {
        run = pre_request("console.log('before'); qrv.globals.set('seen', 'yes'); await qrv.sendRequest('" +
                              server.url("/started") + "'); for (;;) {}",
                          {}, support::plain_request(), beyond_the_search);
    });
    // Once the script's request arrived, the script is on its way to its loop.
    const bool sent = eventually([&] { return !server.received().empty(); });
    // Only the host in the endless loop keeps using the processor. The others, once started
    // (under a second of processor time each), only prepare their next contexts, tens of
    // milliseconds each: the host that uses two seconds from here on is the one.
    std::map<pid_t, long long> at_first_look;
    std::vector<pid_t> hosts;
    const bool found = sent && eventually([&] {
        for (pid_t host : our_hosts()) {
            const Stat stat = read_stat(host);
            if (stat.name.empty()) continue;  // just ended
            const long long before = at_first_look.try_emplace(host, stat.cpu_ticks).first->second;
            if (stat.cpu_ticks - before >= 2 * ::sysconf(_SC_CLK_TCK)) {
                hosts = {host};
                return true;
            }
        }
        return false;
    }, std::chrono::seconds(60));
    // Without one such host every host goes, so that the script ends and the test can fail.
    if (!found) hosts = our_hosts();
    for (pid_t host : hosts) ::kill(host, SIGKILL);
    runner.join();
    ASSERT_TRUE(sent);
    ASSERT_TRUE(found);

    EXPECT_EQ(run.outcome.error, "the script host stopped unexpectedly (killed by signal 9 (Killed))");
    EXPECT_FALSE(run.outcome.timed_out);
    // What the script did before its host died is kept.
    EXPECT_EQ(messages(run.outcome), std::vector<std::string>{"before"});
    EXPECT_EQ(run.scopes.globals.at("seen"), "yes");
    EXPECT_EQ(run.request, support::plain_request());
    expect_next_script_runs_normally("a killed host");
}

TEST(Hosts, NothingAScriptLeavesBehindReachesTheNext) {
    const http::HttpResponse response = support::response(200, "OK", {}, "{}", 1);
    // Hosts prepare different contexts for pre-request and for test scripts: each kind pollutes,
    // and scripts of both kinds look.
    auto run = [&](bool test, std::string_view script) {
        return test ? support::test_phase(script, response) : pre_request(script);
    };
    for (bool polluter_is_test : {false, true}) {
        RunResult first = run(polluter_is_test, R"(
            globalThis.leaked = 1;
            Object.prototype.polluted = 'yes';
            Array.prototype.map = () => 'replaced';
            JSON.parse = () => 'replaced';
            chai.expect = null;
            chai.Assertion.addProperty('shady', function () { throw new Error('leaked'); });
            qrv.extra = 1;
            console.log = () => {};
        )");
        ASSERT_EQ(first.outcome.error, std::nullopt);
        // Enough runs to come back to the host that ran the first script.
        for (int i = 0; i < 8; ++i) {
            RunResult next = run(i % 2 == 1, R"(
                console.log(typeof leaked, ({}).polluted, [1].map((x) => x + 1).join(), JSON.parse('[2]')[0],
                            typeof chai.expect, 'shady' in qrv.expect(1), qrv.extra);
            )");
            EXPECT_EQ(next.outcome.error, std::nullopt);
            EXPECT_EQ(messages(next.outcome), std::vector<std::string>{"undefined undefined 2 2 function false undefined"});
        }
    }
}

// The host is sealed before scripts run: what the engine reads from the system (time zones,
// locale data) must already be at hand.
TEST(Hosts, DatesAndLocalesWorkInASealedHost) {
    RunResult run = pre_request(R"(
        const epoch = new Date(0);
        console.log(epoch.toISOString(), typeof epoch.toString(), typeof epoch.getTimezoneOffset());
        console.log(new Intl.DateTimeFormat('de-DE', { timeZone: 'Europe/Berlin', dateStyle: 'long' }).format(epoch));
        console.log((1234.5).toLocaleString('en-US'), ['b', 'a', 'ä'].sort(new Intl.Collator('sv').compare).join(''));
    )");
    EXPECT_EQ(run.outcome.error, std::nullopt);
    EXPECT_EQ(messages(run.outcome), (std::vector<std::string>{"1970-01-01T00:00:00.000Z string number",
                                                                "1. Januar 1970", "1,234.5 abä"}));
}

TEST(Hosts, ConsoleLinesTestsAndSendsKeepTheScriptsOrder) {
    support::LoopbackServer server({200, "OK", {}, "pong"});
    RunResult run = pre_request("console.log('a'); qrv.test('first', () => {}); qrv.variables.set('v', '1');"
                                "const r = await qrv.sendRequest('" + server.url("/one") + "');"
                                "console.log('b', r.text()); qrv.variables.set('v', '2'); qrv.test('second', () => {});"
                                "qrv.sendRequest('" + server.url("/two") + "').then(() => console.log('d'));"
                                "console.log('c');");
    EXPECT_EQ(run.outcome.error, std::nullopt);
    EXPECT_EQ(messages(run.outcome), (std::vector<std::string>{"a", "b pong", "c", "d"}));
    ASSERT_EQ(run.outcome.tests.size(), 2u);
    EXPECT_EQ(run.outcome.tests[0].name, "first");
    EXPECT_EQ(run.outcome.tests[1].name, "second");
    EXPECT_EQ(run.scopes.local.at("v"), "2");
    auto received = server.received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].target, "/one");
    EXPECT_EQ(received[1].target, "/two");
}

TEST(Hosts, TheHostIsFoundBesideTheApplicationOrWhereTheEnvironmentSays) {
    const char* before = std::getenv("QUORVANE_SCRIPT_HOST");
    std::string saved = before ? before : "";
    ::unsetenv("QUORVANE_SCRIPT_HOST");
    auto found = host_executable();
    ASSERT_TRUE(found) << found.error().message;
    EXPECT_TRUE(found->ends_with("/quorvane-script-host")) << *found;

    ::setenv("QUORVANE_SCRIPT_HOST", "/nonexistent/quorvane-script-host", 1);
    auto missing = host_executable();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ScriptErrorKind::HostMissing);
    EXPECT_EQ(missing.error().message, "could not start the script host: QUORVANE_SCRIPT_HOST names "
                                       "`/nonexistent/quorvane-script-host`, which is not an executable");

    ::setenv("QUORVANE_SCRIPT_HOST", found->c_str(), 1);
    EXPECT_EQ(host_executable(), *found);
    if (before) ::setenv("QUORVANE_SCRIPT_HOST", saved.c_str(), 1);
    else ::unsetenv("QUORVANE_SCRIPT_HOST");
}

// A caller whose run time is destroyed while its script still runs: the waiting coroutine goes
// with the run time, and the script's end, a moment later, finds nothing to deliver to.
TEST(Hosts, ARunTimeDestroyedBeforeItsScriptEndsIsSafe) {
    support::LoopbackServer server({200, "OK", {}, "started"});
    http::PreparedRequest request = support::plain_request();
    variables::Scopes scopes;
    constexpr ScriptLimits limits{800, script_memory_limit_bytes};
    for (std::size_t i = 1; i <= 3; ++i) {
        auto io = std::make_unique<boost::asio::io_context>();
        boost::asio::co_spawn(*io,
                              run_script(limits, "await qrv.sendRequest('" + server.url("/started") + "'); for (;;) {}",
                                         request, scopes, support::executor(), nullptr, ScriptPhase::PreRequest),
                              boost::asio::detached);
        // The script runs in its host once its request has arrived.
        EXPECT_TRUE(run_until(*io, [&] { return server.received().size() == i; }));
        io.reset();
    }
    // Past the scripts' ends, which the pool delivers to nobody: each script's deadline, and the
    // second its host is given to end it.
    std::this_thread::sleep_for(std::chrono::milliseconds(limits.time_limit_ms) + std::chrono::milliseconds(1500));
    EXPECT_EQ(request, support::plain_request());
    EXPECT_TRUE(scopes.local.empty());
    expect_next_script_runs_normally("abandoned runs");
}

// A host whose engine is broken must find nothing to reach beyond its socket: no terminal to
// type into, no descriptor of the application's.
TEST(Hosts, HostsStartDetachedHoldingOnlyTheirSocket) {
    ASSERT_EQ(pre_request("// the hosts are started").outcome.error, std::nullopt);
    std::vector<pid_t> hosts = our_hosts();
    ASSERT_FALSE(hosts.empty());
    // The first script needs one host ready; the others may still be opening what they read
    // before they seal themselves.
    ASSERT_TRUE(eventually([&] { return std::ranges::all_of(hosts, sealed); }));
    for (pid_t host : hosts) {
        Stat stat = read_stat(host);
        EXPECT_EQ(::getsid(host), host) << "a session of its own";
        EXPECT_EQ(stat.session, host);
        EXPECT_EQ(stat.terminal, 0) << "no controlling terminal";
        auto open = descriptors(host);
        ASSERT_GE(open.size(), 4u) << host;
        for (int standard : {0, 1, 2}) EXPECT_EQ(open[standard], "/dev/null") << host << " descriptor " << standard;
        EXPECT_TRUE(open[3].starts_with("socket:")) << open[3];
        // Beyond those, only what the host opened itself before sealing: its status file.
        for (const auto& [fd, target] : open) {
            if (fd > 3) {
                EXPECT_EQ(target, "/proc/" + std::to_string(host) + "/status") << host << " descriptor " << fd;
            }
        }
    }
}

// Every kind of work a script makes its host do, in one run: the seal allows each call the
// host makes for it (in the check build a call it lacks ends the host, and this run fails).
TEST(Hosts, ASealedHostRunsEverythingAScriptDoes) {
    support::LoopbackServer server({200, "OK", {{"Content-Type", "application/json"}}, R"({"n": 1})"});
    RunResult run = pre_request(R"(
        const big = []; for (let i = 0; i < 100000; i++) big.push({ i, s: 'item ' + i });
        const text = JSON.stringify(big);
        const buffer = new ArrayBuffer(8 << 20); new Uint8Array(buffer).fill(7);
        const words = text.match(/item \d*7\b/g).length;
        const when = new Date(Date.UTC(2024, 1, 29, 12));
        const formatted = new Intl.DateTimeFormat('en-US', { timeZone: 'UTC', weekday: 'long' }).format(when);
        const random = Math.random();
        const answer = await qrv.sendRequest(')" + server.url("/data") + R"(');
        const settled = await Promise.all([1, 2, 3].map(async (n) => n * 2));
        qrv.test('chai', () => { qrv.expect(answer.json()).to.deep.equal({ n: 1 }); qrv.expect(random).to.be.within(0, 1); });
        qrv.variables.set('words', String(words));
        console.log(big.length, buffer.byteLength, formatted, settled.join(), 'x'.repeat(1 << 20).length);
    )");
    EXPECT_EQ(run.outcome.error, std::nullopt);
    EXPECT_EQ(messages(run.outcome), std::vector<std::string>{"100000 8388608 Thursday 2,4,6 1048576"});
    ASSERT_EQ(run.outcome.tests.size(), 1u);
    EXPECT_TRUE(run.outcome.tests[0].passed) << run.outcome.tests[0].error.value_or("");
    EXPECT_EQ(run.scopes.local.at("words"), "10000");
    expect_next_script_runs_normally("a script that used every part of its host");
}

#ifdef QUORVANE_FAKE_SCRIPT_HOST
// A host that sends a message longer than its script could make is dropped before the message
// is kept; its job ends as for any host that dies, and the other hosts go on.
TEST(Hosts, AnOversizedMessageDropsOnlyItsHost) {
    // The pool is the process's: the stand-in hosts must be its first (CTest runs each test in a
    // process of its own).
    if (!our_hosts().empty()) GTEST_SKIP() << "script hosts already run in this process";
    ::setenv("QUORVANE_SCRIPT_HOST", QUORVANE_FAKE_SCRIPT_HOST, 1);
    constexpr std::string_view fake = "fake_script_host";
    RunResult first = pre_request("fine");
    ASSERT_EQ(first.outcome.error, std::nullopt);
    ASSERT_EQ(messages(first.outcome).size(), 1u);
    ASSERT_TRUE(messages(first.outcome)[0].starts_with("fake host ")) << "not a stand-in host";
    // The pool fills up while the first job runs.
    ASSERT_TRUE(eventually([&] { return our_hosts(fake).size() >= 2; }));
    const std::vector<pid_t> before = our_hosts(fake);
    ASSERT_GE(before.size(), 2u);

    RunResult broken = pre_request("send an oversized message");
    EXPECT_EQ(broken.outcome.error, "the script host stopped unexpectedly (a message of " +
                                        std::to_string(2 * script_memory_limit_bytes) + " bytes is too large)");
    EXPECT_FALSE(broken.outcome.timed_out);
    ASSERT_EQ(messages(broken.outcome).size(), 1u) << "what the host said before is kept";
    const pid_t dropped = std::stoi(messages(broken.outcome)[0].substr(std::string_view("fake host ").size()));

    auto running = [&](pid_t host) { return std::ranges::count(our_hosts(fake), host) > 0; };
    EXPECT_TRUE(eventually([&] { return !running(dropped); })) << "the broken host is gone";
    for (pid_t host : before) {
        if (host != dropped) {
            EXPECT_TRUE(running(host)) << "host " << host << " goes on";
        }
    }
    for (int i = 0; i < 4; ++i) EXPECT_EQ(pre_request("fine").outcome.error, std::nullopt);
    ::unsetenv("QUORVANE_SCRIPT_HOST");
}
#endif

}  // namespace
}  // namespace quorvane::scripting
