/*
 * Renders one request of a project as a snippet in a chosen language and registers the
 * "request_snippet" command. The store is held only while the run inputs are loaded through
 * with_store; the draft swap and the rendering work on that loaded copy, so nothing is saved. A
 * lookup that finds no request, before or after rendering, answers "notFound" under the request
 * id.
 */
#include "commands/snippets.h"

#include "commands/dispatch.h"
#include "commands/store_step.h"
#include "run_inputs/run_inputs.h"
#include "support/try.h"

namespace quorvane::commands {

std::expected<std::string, CommandError> snippet(state::AppState& state, const model::Uuid& project_id,
                                                 const model::Uuid& request_id,
                                                 const std::optional<model::Uuid>& environment_id,
                                                 std::optional<model::RequestItem> draft,
                                                 snippets::SnippetLanguage language) {
    // Load errors are converted with `from`; an exception from the loader is handled by
    // with_store, which gives the store up.
    auto inputs = with_store(state, [&](const store::Store& store) -> std::expected<run_inputs::RunInputs, CommandError> {
        auto loaded = run_inputs::load_run_inputs(store, project_id, environment_id);
        if (!loaded) return std::unexpected(from(loaded.error()));
        return std::move(*loaded);
    });
    if (!inputs) return std::unexpected(std::move(inputs.error()));

    const std::string id = request_id.to_string();
    // The draft is placed by the request id argument, not by its own id, so the lookup and the
    // folder check happen before rendering.
    if (draft) {
        model::Item* item = model::find_item_mut(inputs->project, id);
        if (!item || item->is_folder()) return std::unexpected(CommandError::not_found("request", id));
        item->node = std::move(*draft);
    }
    // The environment pointer is null when no environment was named; it points into `inputs`,
    // which outlives the rendering.
    const snippets::SnippetSources sources{inputs->project, inputs->globals,
                                           inputs->environment ? &*inputs->environment : nullptr};
    auto text = snippets::request_snippet(sources, id, language);
    // Any empty answer from the renderer is reported as the request not being found.
    if (!text) return std::unexpected(CommandError::not_found("request", id));
    return std::move(*text);
}

namespace {

// A value that is not a string and a name the snippet module does not know both report the same
// expected text.
json::Result<snippets::SnippetLanguage> read_language(json::Cursor& c) {
    static constexpr std::string_view expected = "one of `curl`, `php`";
    std::string name = TRY(json::read_string(c, expected));
    if (auto language = snippets::snippet_language_from_name(name)) return *language;
    return std::unexpected(json::unknown_variant(name, expected));
}

}  // namespace

void register_snippet_commands(shell::CommandTable& table) {
    add_async(
        table, "request_snippet",
        [](shell::AppHandle app, model::Uuid project_id, model::Uuid request_id,
           std::optional<model::Uuid> environment_id, std::optional<model::RequestItem> draft,
           snippets::SnippetLanguage language) {
            // The draft is moved through, since `snippet` takes it by value and may move it into
            // the tree.
            return snippet(app.state<state::AppState>(), project_id, request_id, environment_id,
                           std::move(draft), language);
        },
        uuid("projectId"), uuid("requestId"), optional(uuid("environmentId")),
        optional(named("draft", model::read_request_item)), named("language", read_language));
}

}  // namespace quorvane::commands
