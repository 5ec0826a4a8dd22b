// The application's side of the script hosts: a small pool of host processes, the jobs waiting
// for one, and everything a running script asks of the application (its console lines, tests,
// variables and sends), all on one thread of the pool's own.
#pragma once

#include <functional>
#include <optional>

#include "http/executor.h"
#include "scripting/scripting.h"
#include "variables/scopes.h"

namespace quorvane::scripting {

// Everything a run needs, handed to the pool as one value; it borrows nothing.
struct ScriptJob {
    http::HttpExecutor executor;
    std::string script;
    http::PreparedRequest request;
    std::optional<http::HttpResponse> response;
    variables::Scopes scopes;
    ScriptLimits limits;
    ScriptPhase phase = ScriptPhase::PreRequest;
};

// What a run hands back.
struct ScriptDone {
    ScriptOutcome outcome;
    // The request a pre-request script exported; absent when there is none.
    std::optional<http::PreparedRequest> request;
    // The scopes as the script left them; absent when the script never ran.
    std::optional<variables::Scopes> scopes;
};

using Reply = std::move_only_function<void(ScriptDone)>;

// Hands the job to the pool and returns at once. `reply` runs exactly once, on the pool's
// thread: with the script's outcome, or with the failure to start a host. The time limit
// counts from the moment a host takes the job.
void start_job(ScriptJob job, Reply reply);

// Starts the pool's hosts now, so that even the first script finds one ready.
void start_hosts();

// "Script timed out after {} ms".
std::string timed_out_text(std::uint64_t time_limit_ms);

}  // namespace quorvane::scripting
