// The commands that put the runner to work: "send_request" runs one request (or an unsaved draft
// of it), "run_project" runs a project's requests over iterations with progress events, and
// "parse_run_data" turns a data file's text into the rows of a run.
//
// A send or run takes the store mutex twice: once to load its inputs (current values laid over
// the variables) and once to write back the variables its scripts changed. Never in between:
// scripts, pauses and HTTP exchanges run with the store free for other commands. Every request
// record leaves the command with the values of secret variables masked.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/error.h"
#include "json/json.h"
#include "model/model.h"
#include "runner/data_files.h"
#include "runner/pipeline.h"
#include "runner/records.h"
#include "state/state.h"

namespace quorvane::shell {
class CommandTable;
}

namespace quorvane::commands {

// The event every progress event of a project run goes out under.
inline constexpr std::string_view run_event_name = "run://event";

// "Could not save current values: {reason}", the console line a failed write-back leaves on the
// record of the send or of the run's last request.
scripting::ConsoleLine write_back_failed(std::string_view reason);

// "send_request": loads the inputs, puts `draft` (when given) in place of the stored request
// under `request_id`, runs it, masks it and writes the changed variables back. A draft whose id
// names no request (or a folder) is "notFound"; without a draft a missing request is a record
// whose error says so.
boost::asio::awaitable<std::expected<runner::RequestRun, CommandError>> send_request(
    state::AppState& state, model::Uuid project_id, model::Uuid request_id, std::optional<model::Uuid> environment_id,
    std::optional<model::RequestItem> draft);

// Sends one event to the page; never fails the run.
using EmitEvent = std::function<void(const runner::RunEvent&)>;

// The body of "run_project". Iteration starts go out at once; each finished request's event is
// held until the run's next event, so the last request's event and the "finished" event go out
// only after the write-back (and may carry its console line). Every event is emitted before this
// returns.
boost::asio::awaitable<std::expected<runner::RunSummary, CommandError>> run(state::AppState& state,
                                                                           model::Uuid project_id,
                                                                           std::optional<model::Uuid> environment_id,
                                                                           runner::RunOptions options, EmitEvent emit);

// {"runId": …, "event": …}, the payload of "run://event".
std::string run_event_payload(std::string_view run_id, const runner::RunEvent& event);

enum class DataFormat { Csv, Json };

// "csv" or "json", or an object whose only key is one of them with null as its value.
json::Result<DataFormat> read_data_format(json::Cursor& c);

// "parse_run_data": the rows of a data file, or "data" with the file's fault.
std::expected<std::vector<runner::data::DataRow>, CommandError> parse_run_data(std::string_view content,
                                                                              DataFormat format);

// "send_request" and "run_project" as tasks, "parse_run_data" on the main thread. The tasks find
// `state::AppState` in the registered state; "run_project" emits through the application handle.
void register_run_commands(shell::CommandTable& table);

}  // namespace quorvane::commands
