// The script sandbox: runs one pre-request or test script with the `qrv` script API and chai,
// within a time limit and a memory limit, and reports the tests and console lines it recorded.
//
// Scripts run in script hosts, processes of their own (quorvane-script-host, see
// script_host/script_host.h), one script at a time per host, each in a fresh global of the host's
// long-lived engine runtime with chai and the prelude already loaded. A host that crashes, runs
// out of memory or stops answering takes only the script it ran with it: the script's outcome
// says what happened, and the next script runs on another host. Console lines, tests, variable
// changes and the script's own requests cross to this process as messages, in the order the
// script makes them; requests go through the caller's executor here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "http/executor.h"
#include "http/records.h"
#include "json/json.h"
#include "variables/scopes.h"

namespace quorvane::scripting {

enum class ScriptPhase { PreRequest, Test };

// "prerequest" or "test", as scripts see it.
std::string_view phase_text(ScriptPhase phase);

struct TestResult {
    std::string name;
    bool passed = false;
    std::optional<std::string> error;

    bool operator==(const TestResult&) const = default;
};

struct ConsoleLine {
    // Any text; scripts write "log", "info", "warn" and "error".
    std::string level;
    std::string message;

    bool operator==(const ConsoleLine&) const = default;
};

// What one run reports. A run never fails its caller: every failure is `error`.
struct ScriptOutcome {
    // In the order the script recorded them.
    std::vector<TestResult> tests;
    std::vector<ConsoleLine> console;
    std::optional<std::string> error;
    // The run ended at or after its deadline; `error` then says so.
    bool timed_out = false;

    static ScriptOutcome failed(std::string message);

    bool operator==(const ScriptOutcome&) const = default;
};

enum class ScriptErrorKind {
    // The host's executable is not where it is looked for.
    HostMissing,
    // A host could not be started, or ended before it was ready.
    HostStart,
    // A host ended while it ran a script.
    HostLost,
};

// Why a script could not run to its end on its own terms. The outcome's error holds `message`.
struct ScriptError {
    ScriptErrorKind kind = ScriptErrorKind::HostStart;
    std::string message;

    // "could not start the script host: {}"
    static ScriptError host_missing(std::string_view why);
    static ScriptError host_start(std::string_view why);
    // "the script host stopped unexpectedly ({})"
    static ScriptError host_lost(std::string_view why);
};

// The limits the runner gives every script.
inline constexpr std::uint64_t script_time_limit_ms = 5'000;
inline constexpr std::size_t script_memory_limit_bytes = 64 * 1024 * 1024;

struct ScriptLimits {
    std::uint64_t time_limit_ms = script_time_limit_ms;
    // What the script may allocate in its host beyond what the host held before it (the kernel
    // refuses more), and what it may make the host keep or send (console lines, tests,
    // variables). 0: no limit.
    std::size_t memory_limit_bytes = script_memory_limit_bytes;
};

// Runs `script` (nothing at all when it is only Unicode white space). A pre-request script's
// request replaces `request` unless the run timed out; the scopes the script leaves replace
// `scopes` whenever the script ran. `response` is given in the test phase.
// The caller's coroutine waits without blocking its thread; the script's own requests go
// through `executor`. `request`, `scopes`, `executor` and `response` are borrowed until the
// awaitable completes. When the caller's io_context is destroyed while the script still runs,
// the waiting coroutine is destroyed with it and the outcome is dropped.
boost::asio::awaitable<ScriptOutcome> run_script(ScriptLimits limits, std::string script,
                                                 http::PreparedRequest& request, variables::Scopes& scopes,
                                                 const http::HttpExecutor& executor,
                                                 const http::HttpResponse* response, ScriptPhase phase);

// The same run for code outside any asynchronous run time: blocks the calling thread until the
// outcome is there.
ScriptOutcome run_script_blocking(ScriptLimits limits, std::string_view script, http::PreparedRequest& request,
                                  variables::Scopes& scopes, const http::HttpExecutor& executor,
                                  const http::HttpResponse* response, ScriptPhase phase);

// Starts the script hosts ahead, so that even the first script finds one ready. Optional: the
// first script starts them otherwise. Hosts with nothing to do end after a minute.
void prepare_script_runtimes();

// JSON forms, as run records carry them. TestResult: {"name", "passed", "error" (null when
// none)}; ConsoleLine: {"level", "message"}. Each also reads from the array of its values.
void write_test_result(json::Writer& out, const TestResult& result);
void write_console_line(json::Writer& out, const ConsoleLine& line);
void write_test_results(json::Writer& out, const std::vector<TestResult>& results);
void write_console_lines(json::Writer& out, const std::vector<ConsoleLine>& lines);
json::Result<TestResult> read_test_result(json::Cursor& c);
json::Result<ConsoleLine> read_console_line(json::Cursor& c);
json::Result<std::vector<TestResult>> read_test_results(json::Cursor& c);
json::Result<std::vector<ConsoleLine>> read_console_lines(json::Cursor& c);

}  // namespace quorvane::scripting
