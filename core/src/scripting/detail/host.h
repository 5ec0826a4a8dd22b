// The host functions through which script code reaches the program: console lines, test
// results, variables and requests. The prelude captures them and removes the globals.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "http/executor.h"
#include "scripting/detail/engine.h"
#include "scripting/scripting.h"
#include "variables/scopes.h"

namespace quorvane::scripting {

// What one run's script records, and the scopes it reads and writes. Lives on the script thread.
struct HostState {
    std::vector<ConsoleLine> console;
    std::vector<TestResult> tests;
    variables::Scopes scopes;
};

// The value the read rule finds for `key` in the scope named `scope` ("globals", "project",
// "environment", "iterationData", "local", or "variables" for the merged lookup).
std::optional<std::string> read_variable(const variables::Scopes& scopes, std::string_view scope, std::string_view key);

// The map a write through `scope` changes: "variables" writes the local map; "iterationData"
// and unknown names write nothing.
variables::VariableMap* writable_scope(variables::Scopes& scopes, std::string_view scope);

// Work handed to the script thread by other threads (the results of script sends), which the
// run picks up while it waits for its script.
class HostLoop {
public:
    // Any thread.
    void post(std::function<void()> task);
    // Script thread: runs the tasks that have arrived; answers whether any ran.
    bool run_ready();
    // Script thread: waits until a task arrives or `until` passes.
    void wait_until(std::chrono::steady_clock::time_point until);

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<std::function<void()>> tasks_;
};

// What `__qrv_send` works with. Filled in when the run's job is known.
struct SendState {
    std::optional<http::HttpExecutor> executor;
    // The run time of the code that started the run, when there was one.
    std::optional<boost::asio::any_io_executor> handle;
    std::chrono::steady_clock::time_point deadline;
    std::shared_ptr<HostLoop> loop = std::make_shared<HostLoop>();
    // The promises of sends in flight, by send number.
    std::map<std::uint64_t, engine::Value> pending;
    std::uint64_t next_send = 1;
};

// Defines the seven host functions as globals, in this order: __qrv_console, __qrv_test,
// __qrv_var_get, __qrv_var_has, __qrv_var_set, __qrv_var_unset, __qrv_send.
engine::Outcome<void> install(engine::Context& context, std::shared_ptr<HostState> state,
                              std::shared_ptr<SendState> sends);

// Sets __qrv_phase, __qrv_request_json and __qrv_response_json (undefined without a response).
engine::Outcome<void> install_inputs(engine::Context& context, std::string_view phase, std::string_view request_json,
                                     std::optional<std::string_view> response_json);

// Rejects every send still in flight with "qrv.sendRequest aborted: script time limit reached".
void abort_sends(engine::Context& context, SendState& sends);

}  // namespace quorvane::scripting
