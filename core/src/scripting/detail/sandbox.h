// One script run on its own thread: the prepared runtimes, the steps inside the context, the
// time-out verdict and the texts of failures.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "http/executor.h"
#include "scripting/detail/engine.h"
#include "scripting/scripting.h"
#include "variables/scopes.h"

namespace quorvane::scripting {

// Everything a run needs, moved to the script thread as one value; it borrows nothing.
struct ScriptJob {
    http::HttpExecutor executor;
    // The run time the caller runs on, when it runs on one; script sends complete there.
    std::optional<boost::asio::any_io_executor> handle;
    std::string script;
    http::PreparedRequest request;
    std::optional<http::HttpResponse> response;
    variables::Scopes scopes;
    ScriptLimits limits;
    ScriptPhase phase = ScriptPhase::PreRequest;
};

// What the script thread hands back.
struct ScriptDone {
    ScriptOutcome outcome;
    // The request a pre-request script exported; absent when there is none.
    std::optional<http::PreparedRequest> request;
    // The scopes as the script left them; absent when the script never ran.
    std::optional<variables::Scopes> scopes;
};

using Reply = std::move_only_function<void(ScriptDone)>;

// Hands the job to a prepared runtime (starting a thread when none is ready) and returns at
// once; `reply` runs exactly once, on the script thread. The run's deadline is counted from
// now. Fails only when no thread could be started: "could not start the script thread: {}".
std::expected<void, std::string> start_job(ScriptJob job, Reply reply);

// Prepares runtimes for the next runs, unless enough are ready.
void prepare_runtimes();

// The time-out text: "Script timed out after {} ms".
std::string timed_out_text(std::uint64_t time_limit_ms);

// The text of an engine failure: a thrown value as scripts would describe it (null and
// undefined with a note on memory), otherwise the engine's own description.
std::string describe_error(engine::Context& context, const engine::Failure& failure);

// chai compiled once per process; the failure text when it could not be.
std::expected<std::string_view, std::string> chai_bytecode();

}  // namespace quorvane::scripting
