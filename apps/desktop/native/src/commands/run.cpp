/*
 * Runs a single request or a whole project against the stored project, its environment and the
 * globals, and parses data files for runs. Each run holds the store twice through with_store: once
 * to load the inputs, and once after the network work on the app's executor, to write back the
 * variables that scripts changed. The store is free while requests are in flight. Secret values
 * are masked in each run before it leaves, and a failed write-back does not fail the command but
 * becomes a console line. Project runs stream events to the page through an emit callback, holding
 * back the latest event so that line can still be attached.
 */
#include "commands/run.h"

#include <utility>
#include <variant>

#include "commands/dispatch.h"
#include "commands/store_step.h"
#include "run_inputs/run_inputs.h"
#include "runner/masking.h"
#include "shell/shell.h"
#include "support/try.h"

namespace quorvane::commands {

namespace {

template <typename T>
using Result = std::expected<T, CommandError>;

// The first hold of the store mutex.
Result<run_inputs::RunInputs> load(state::AppState& state, const model::Uuid& project_id,
                                   const std::optional<model::Uuid>& environment_id) {
    // Any load failure, including a missing project or environment, is converted here, so callers
    // only see command errors.
    return with_store(state, [&](const store::Store& store) -> Result<run_inputs::RunInputs> {
        auto inputs = run_inputs::load_run_inputs(store, project_id, environment_id);
        if (!inputs) return std::unexpected(from(inputs.error()));
        return std::move(*inputs);
    });
}

// The second hold: the variables the scripts changed become current values. Answers the reason
// when nothing could be saved.
std::optional<std::string> write_back(state::AppState& state, const run_inputs::RunInputs& inputs,
                                      const runner::VariableChanges& changes) {
    auto written = with_store(state, [&](const store::Store& store) -> Result<void> {
        auto done = run_inputs::write_back(store, inputs, changes.environment, changes.project, changes.globals);
        if (!done) return std::unexpected(from(done.error()));
        return {};
    });
    // Only the message is kept; callers turn it into a console line rather than an error.
    if (!written) return std::move(written.error().message);
    return std::nullopt;
}

runner::RunSources sources_of(const run_inputs::RunInputs& inputs) {
    // The sources point into inputs, with a null environment when none was chosen, so inputs must
    // outlive every use of them. Both callers keep inputs alive until the run has ended.
    return {inputs.project, inputs.globals, inputs.environment ? &*inputs.environment : nullptr};
}

std::vector<std::string> secrets_of(const run_inputs::RunInputs& inputs) {
    return runner::secret_values(inputs.project, inputs.globals, inputs.environment ? &*inputs.environment : nullptr);
}

}  // namespace

// A console line at level "error"; for example, the reason "disk full" gives "Could not save
// current values: disk full".
scripting::ConsoleLine write_back_failed(std::string_view reason) {
    return {"error", "Could not save current values: " + std::string(reason)};
}

boost::asio::awaitable<Result<runner::RequestRun>> send_request(state::AppState& state, model::Uuid project_id,
                                                                model::Uuid request_id,
                                                                std::optional<model::Uuid> environment_id,
                                                                std::optional<model::RequestItem> draft) {
    auto inputs = load(state, project_id, environment_id);
    // A failed load ends the command before any request is sent.
    if (!inputs) co_return std::unexpected(std::move(inputs.error()));

    const std::string id = request_id.to_string();
    if (draft) {
        // The draft runs under the id it was sent for, whatever id it carries itself.
        draft->id = id;
        // The draft replaces the node only in the loaded copy of the project. Nothing here stores
        // it, so the saved request stays as it was.
        model::Item* item = model::find_item_mut(inputs->project, id);
        // A folder under that id counts as not found, just as a missing item does.
        if (!item || item->is_folder()) co_return std::unexpected(CommandError::not_found("request", id));
        item->node = std::move(*draft);
    }

    const runner::RunSources sources = sources_of(*inputs);
    runner::SentRequest sent = co_await runner::run_request(sources, id, state.executor());
    // Secrets are masked after the run and before the write-back, so the answered run carries no
    // raw secret values.
    runner::mask_secrets(sent.run, secrets_of(*inputs));
    // A write-back failure adds a console line to the run, and the request still succeeds.
    if (auto failure = write_back(state, *inputs, sent.changes)) sent.run.console.push_back(write_back_failed(*failure));
    co_return std::move(sent.run);
}

boost::asio::awaitable<Result<runner::RunSummary>> run(state::AppState& state, model::Uuid project_id,
                                                      std::optional<model::Uuid> environment_id,
                                                      runner::RunOptions options, EmitEvent emit) {
    auto inputs = load(state, project_id, environment_id);
    if (!inputs) co_return std::unexpected(std::move(inputs.error()));
    // Secret values are collected once from the loaded inputs and reused for every finished
    // request.
    const std::vector<std::string> secrets = secrets_of(*inputs);

    // At most one finished request, and at the very end the finished event, wait here.
    std::vector<runner::RunEvent> held;
    auto emit_held = [&] {
        for (const runner::RunEvent& event : held) emit(event);
        held.clear();
    };
    // Every event except Finished first flushes what is held. IterationStarted is then emitted at
    // once, and any other event is held. Example: IterationStarted, A finished, B finished,
    // Finished gives the iteration emitted, then A held, then A emitted with B held, then Finished
    // held beside B.
    auto sink = [&](runner::RunEvent event) {
        if (auto* finished = std::get_if<runner::RunEvent::RequestFinished>(&event.kind))
            runner::mask_secrets(finished->run, secrets);
        if (!std::holds_alternative<runner::RunEvent::Finished>(event.kind)) emit_held();
        if (std::holds_alternative<runner::RunEvent::IterationStarted>(event.kind)) emit(event);
        else held.push_back(std::move(event));
    };

    const runner::RunSources sources = sources_of(*inputs);
    // The store is not held while the project runs.
    runner::ProjectRun result = co_await runner::run_project(sources, options, state.executor(), sink);

    // The write-back runs before the held events leave, so a failure note reaches the last
    // request's console before the page sees that request.
    if (auto failure = write_back(state, *inputs, result.changes)) {
        // The first held request is the run's last one; a run of no request reports nowhere.
        for (runner::RunEvent& event : held) {
            if (auto* finished = std::get_if<runner::RunEvent::RequestFinished>(&event.kind)) {
                finished->run.console.push_back(write_back_failed(*failure));
                break;
            }
        }
    }
    // Whatever is still held, including the Finished event, reaches the page before the summary is
    // answered.
    emit_held();
    co_return result.summary;
}

std::string run_event_payload(std::string_view run_id, const runner::RunEvent& event) {
    json::Writer w;
    w.begin_object();
    // Each payload has the shape {"runId": …, "event": …}.
    w.key("runId").string(run_id);
    w.key("event");
    runner::write_json(w, event);
    w.end_object();
    return w.take();
}

json::Result<DataFormat> read_data_format(json::Cursor& c) {
    static constexpr std::string_view expected = "one of `csv`, `json`";
    auto format_named = [](const std::string& word) -> json::Result<DataFormat> {
        if (word == "csv") return DataFormat::Csv;
        if (word == "json") return DataFormat::Json;
        return std::unexpected(json::unknown_variant(word, expected));
    };
    // A plain string names the format directly. Any other value that is not an object goes through
    // read_string, whose error names the accepted words.
    if (TRY(c.peek()) != json::Next::Object) return format_named(TRY(json::read_string(c, expected)));

    // {"csv": null}: the word as the only key.
    TRY(c.enter_object());
    std::optional<std::string> key = TRY(c.key());
    // An object without keys is refused. For example, {"json": null} reads as Json.
    if (!key) return std::unexpected(json::invalid_value("an empty map", "a map with a single key"));
    auto format = TRY(format_named(*key));
    // The key's value must be null; any other value is captured only to describe it in the error.
    if (!TRY(json::take_null(c))) return std::unexpected(json::invalid_type(json::describe(TRY(c.capture())), "null"));
    // A second key is refused once the first has been read.
    if (TRY(c.key())) return std::unexpected(json::invalid_value("a map with more than one key", "a map with a single key"));
    return format;
}

Result<std::vector<runner::data::DataRow>> parse_run_data(std::string_view content, DataFormat format) {
    // Json is the only other format, so anything not Csv goes to the JSON parser. A parse failure
    // becomes "data".
    auto rows = format == DataFormat::Csv ? runner::data::parse_csv(content) : runner::data::parse_json(content);
    if (!rows) return std::unexpected(from(rows.error()));
    return std::move(*rows);
}

void register_run_commands(shell::CommandTable& table) {
    add_async(
        table, "send_request",
        [](shell::AppHandle app, model::Uuid project_id, model::Uuid request_id,
           std::optional<model::Uuid> environment_id,
           std::optional<model::RequestItem> draft) -> boost::asio::awaitable<Result<JsonText>> {
            // The draft is moved into send_request, which may rewrite its id.
            auto sent = co_await send_request(app.state<state::AppState>(), project_id, request_id, environment_id,
                                              std::move(draft));
            if (!sent) co_return std::unexpected(std::move(sent.error()));
            co_return JsonText{runner::to_json(*sent)};
        },
        uuid("projectId"), uuid("requestId"), optional(uuid("environmentId")),
        optional(named("draft", model::read_request_item)));

    add_async(
        table, "run_project",
        [](shell::AppHandle app, std::string run_id, model::Uuid project_id, std::optional<model::Uuid> environment_id,
           runner::RunOptions options) -> boost::asio::awaitable<Result<JsonText>> {
            // Events and the answer leave through one queue: whatever is emitted here before the
            // task answers reaches the page first.
            EmitEvent emit = [app, run_id](const runner::RunEvent& event) {
                // The callback holds its own copies of app and run_id, so it stays usable across
                // the coroutine's suspensions.
                app.emit(run_event_name, run_event_payload(run_id, event));
            };
            auto summary = co_await run(app.state<state::AppState>(), project_id, environment_id, std::move(options),
                                        std::move(emit));
            if (!summary) co_return std::unexpected(std::move(summary.error()));
            co_return JsonText{runner::to_json(*summary)};
        },
        text("runId"), uuid("projectId"), optional(uuid("environmentId")), named("options", runner::read_run_options));

    add_sync(
        table, "parse_run_data",
        [](std::string content, DataFormat format) -> Result<JsonText> {
            // Parsing only: no registered state or store is used.
            auto rows = parse_run_data(content, format);
            if (!rows) return std::unexpected(std::move(rows.error()));
            return JsonText{runner::data::rows_to_json(*rows)};
        },
        text("content"), named("format", read_data_format));
}

}  // namespace quorvane::commands
