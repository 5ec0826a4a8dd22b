/*
 * Saves a run's response as a named example under a stored request, and answers the example with
 * the JSON paths that masking found in the response body. save_example holds the store through
 * with_store while add_example_to_stored loads the project, appends the example and saves it. It
 * then computes the masked paths from the run once that hold ends. Failures from the store, the
 * request look-up and example building all become command errors.
 */
#include "commands/examples.h"

#include <cassert>

#include "commands/dispatch.h"
#include "commands/store_step.h"
#include "docs/fields.h"
#include "shell/shell.h"
#include "support/try.h"
#include "text/unicode.h"

namespace quorvane::commands {

std::string to_json(const SaveExampleResult& result) {
    json::Writer w;
    w.begin_object();
    w.key("example");
    model::write_example(w, result.example);
    w.key("maskedPaths").begin_array();
    for (const std::string& path : result.masked_paths) w.string(path);
    w.end_array();
    w.end_object();
    return w.take();
}

// RequestNotFound names the request by the error's id. NoResponse, and any value outside the
// switch, answers "noResponse" with the error's message.
CommandError example_error(const docs::ExampleError& error) {
    switch (error.kind) {
        case docs::ExampleErrorKind::RequestNotFound: return CommandError::not_found("request", error.id);
        case docs::ExampleErrorKind::NoResponse: break;
    }
    return CommandError{ErrorCode::NoResponse, error.message};
}

std::expected<model::Example, CommandError> add_example_to_stored(const store::Store& store,
                                                                  const model::Uuid& project_id,
                                                                  const model::Uuid& request_id, std::string_view name,
                                                                  const runner::RequestRun& run,
                                                                  model::Timestamp saved_at) {
    auto loaded = store.get_project(project_id);
    if (!loaded) return std::unexpected(from(loaded.error()));
    // The outer result carries a store failure; an empty inner value means no project has that id.
    if (!*loaded) return std::unexpected(CommandError::not_found("project", project_id.to_string()));
    model::Project project = std::move(**loaded);

    const std::string id = request_id.to_string();
    auto found = model::find_request(project, id);
    if (!found) return std::unexpected(CommandError::not_found("request", id));
    // Everything up to save_project works on a local copy of the project, so a failure before the
    // save leaves the stored project untouched.
    auto example = docs::example_from_run(name, *found->request, run, saved_at);
    if (!example) return std::unexpected(example_error(example.error()));
    if (auto added = docs::add_example(project, id, *example); !added) return std::unexpected(example_error(added.error()));
    if (auto saved = store.save_project(project); !saved) return std::unexpected(from(saved.error()));
    return std::move(*example);
}

std::expected<SaveExampleResult, CommandError> save_example(state::AppState& state, const model::Uuid& project_id,
                                                            const model::Uuid& request_id, std::string_view name,
                                                            const runner::RequestRun& run) {
    auto example = with_store(state, [&](const store::Store& store) {
        // The clock is read here, so the body receives the save time as a parameter.
        return add_example_to_stored(store, project_id, request_id, name, run, model::Timestamp::now());
    });
    if (!example) return std::unexpected(std::move(example.error()));
    // Only a run with a response gets this far.
    assert(run.response);
    // The body is decoded with invalid UTF-8 tolerated before JSON masking. Only the masked paths
    // are kept from the masking result.
    auto masked = docs::mask_sensitive_json(text::decode_utf8_lossy(run.response->body));
    return SaveExampleResult{std::move(*example), std::move(masked.paths)};
}

void register_example_commands(shell::CommandTable& table) {
    add_sync(
        table, "save_example",
        [](const shell::AppHandle& app, model::Uuid project_id, model::Uuid request_id, std::string name,
           runner::RequestRun run) -> std::expected<JsonText, CommandError> {
            // The arguments arrive in the order of the readers listed after the lambda: projectId,
            // requestId, name, run.
            auto result = save_example(app.state<state::AppState>(), project_id, request_id, name, run);
            if (!result) return std::unexpected(std::move(result.error()));
            return JsonText{to_json(*result)};
        },
        uuid("projectId"), uuid("requestId"), text("name"), named("run", runner::read_request_run));
}

}  // namespace quorvane::commands
