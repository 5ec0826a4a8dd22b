// The run of stored requests: one request from its pre-request scripts to its tests, and a
// project run of many requests over iterations, with the small rules both are built from.
//
// A run never fails its caller. Script errors, a refused form-data file, preparation and send
// failures are written into the request's record, and the run goes on with the next request.
//
// Scripts see and change the request before any "{{name}}" is resolved (the script view);
// resolution happens once, after the last pre-request script, with the variables as the scripts
// left them. One `Scopes` value is carried through a whole project run: what a script sets stays
// set for every later request and iteration.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "http/executor.h"
#include "http/records.h"
#include "model/model.h"
#include "runner/records.h"
#include "scripting/scripting.h"
#include "variables/scopes.h"

namespace quorvane::runner {

// What a send or run reads, borrowed for its whole length. Current values are already laid
// over the variables.
struct RunSources {
    const model::Project& project;
    const std::vector<model::Variable>& globals;
    // The active environment; null when none is.
    const model::Environment* environment = nullptr;
};

// The maps written back into the current values once a send or run is over. Local and
// iteration-data values are never written back.
struct VariableChanges {
    variables::VariableMap environment;
    variables::VariableMap project;
    variables::VariableMap globals;

    bool operator==(const VariableChanges&) const = default;
};

// One script to run, with the label its errors are reported under.
struct Hook {
    // "project", "folder {name}" or "request".
    std::string label;
    std::string_view script;
};

// The same limits for every hook of every run.
inline constexpr scripting::ScriptLimits hook_limits{scripting::script_time_limit_ms,
                                                     scripting::script_memory_limit_bytes};

// ---------------------------------------------------------------------------------------------
// One request

// Runs `request` (inside `folders`, outermost first) of `sources.project`: pre-request hooks,
// the form-data file check, preparation with the effective auth, the send with the effective
// TLS choice, and the test hooks when a response arrived. `scopes` are read and changed by every
// script. Never fails: every failure is in the record.
boost::asio::awaitable<RequestRun> execute_found_request(const RunSources& sources, const model::RequestItem& request,
                                                         const model::FolderChain& folders, variables::Scopes& scopes,
                                                         const http::HttpExecutor& executor);

// Looks the request up by id first. An id that names no request (a folder's id included) gives
// a record whose error is "request {id} not found", with an empty name and nothing sent.
boost::asio::awaitable<RequestRun> execute_request(const RunSources& sources, std::string_view request_id,
                                                   variables::Scopes& scopes, const http::HttpExecutor& executor);

struct SentRequest {
    RequestRun run;
    VariableChanges changes;
};

// One send on fresh scopes: `execute_request`, then the variable maps as the scripts left them.
boost::asio::awaitable<SentRequest> run_request(const RunSources& sources, std::string_view request_id,
                                                const http::HttpExecutor& executor);

// ---------------------------------------------------------------------------------------------
// A project run

// Takes each event of a run as it happens.
using EventSink = std::function<void(RunEvent)>;

struct ProjectRun {
    RunSummary summary;
    VariableChanges changes;
};

// Every selected request of every iteration, in tree order, with the iteration's data row as the
// iteration-data scope. Hands "iterationStarted" at the start of each iteration, "requestFinished"
// after each request and "finished" at the end to `sink`. Waits `options.delay_ms` before every
// request but the very first of the run, on a timer of the calling coroutine's executor.
boost::asio::awaitable<ProjectRun> run_project(const RunSources& sources, const RunOptions& options,
                                               const http::HttpExecutor& executor, EventSink sink);

// ---------------------------------------------------------------------------------------------
// The rules the runs are built from

// "project", then each folder from the outermost ("folder {name}", the name as stored), then
// "request", with the pre-request scripts. Blank scripts are hooks too (they run nothing).
std::vector<Hook> pre_request_hooks(const model::Project& project, const model::FolderChain& folders,
                                    const model::RequestItem& request);
// The reverse order with the test scripts: "request", the folders innermost first, "project".
std::vector<Hook> test_hooks(const model::Project& project, const model::FolderChain& folders,
                             const model::RequestItem& request);

// Appends the outcome's console lines and then its tests to the record; an error goes onto
// `errors` as "{label}: {error}".
void collect(RequestRun& record, std::vector<std::string>& errors, std::string_view label,
             const scripting::ScriptOutcome& outcome);

// The lines joined by single line feeds; none for an empty list.
std::optional<std::string> join_errors(std::vector<std::string> errors);

// The request as scripts see it: method, URL, the headers that would be sent and the body as
// it would be sent, with no reference resolved and no auth applied.
http::PreparedRequest script_view(const model::RequestItem& request);

// The path of the first form-data file in `view` that the user did not choose: every file field
// of a multipart view whose path is not exactly one of the request's enabled, named file rows.
std::optional<std::string> file_added_by_script(const model::RequestItem& request,
                                                const http::PreparedRequest& view);

// The request preparation works on: method, URL, headers and body from the view; id, name, auth
// and TLS choice from the stored request; no description, scripts or examples.
model::RequestItem apply_script_view(const model::RequestItem& request, const http::PreparedRequest& view);

// Enabled text rows, one per pair.
std::vector<model::KeyValue> key_values(const http::Pairs& pairs);

// Counts a finished request into the summary. Failed: an error, a script error or a failed
// test; an error status alone is no failure.
void tally(RunSummary& summary, const RequestRun& record);

// The options' iterations, or with 0 the number of data rows, at least 1.
std::uint32_t iteration_count(const RunOptions& options);

// Row `iteration`; past the last row the last one again; no rows, an empty map.
variables::VariableMap data_row(const std::vector<variables::VariableMap>& rows, std::uint32_t iteration);

// Every request in tree order, or only those whose id is listed (still in tree order).
std::vector<model::RequestInTree> requests_to_run(const model::Project& project,
                                                  const std::optional<std::vector<std::string>>& request_ids);

// The enabled variables of the globals, the project and the active environment.
variables::Scopes initial_scopes(const RunSources& sources);

// Copies of the environment, project and globals maps.
VariableChanges variable_changes(const variables::Scopes& scopes);

}  // namespace quorvane::runner
