/*
 * Implements export and the two imports as bodies over an already locked store, plus command
 * wrappers that take the store through with_store, and registers them. Store results pass through
 * converted, which turns a store error into a command error so that TRY can return it directly. A
 * native import first looks up the bundle's ids and renews whichever collide, then does one
 * combined save. A Postman import saves its project as read.
 */
#include "commands/import.h"

#include <cassert>

#include "commands/dispatch.h"
#include "commands/store_step.h"
#include "import/native.h"
#include "import/postman.h"
#include "shell/shell.h"
#include "support/try.h"

namespace quorvane::commands {

namespace {

// For a void result it answers an empty success; otherwise it moves the value out.
template <typename T>
std::expected<T, CommandError> converted(store::Result<T> result) {
    if (!result) return std::unexpected(from(result.error()));
    if constexpr (std::is_void_v<T>) return {};
    else return std::move(*result);
}

// Ids of documents the readers accepted are UUIDs.
model::Uuid uuid_of(const std::string& id) {
    // With assertions off, an id that fails to parse becomes the default UUID instead of stopping
    // the import.
    auto parsed = model::parse_uuid(id);
    assert(parsed && "readers only let UUIDs through");
    return parsed.value_or(model::Uuid{});
}

}  // namespace

std::expected<std::string, CommandError> export_stored(const store::Store& store, const model::Uuid& id) {
    // The first TRY ends the function on a store failure; an empty optional then means the id is
    // not stored.
    auto project = TRY(converted(store.get_project(id)));
    if (!project) return std::unexpected(CommandError::not_found("project", id.to_string()));
    auto environments = TRY(converted(store.list_environments(id)));
    return import::export_native(*project, environments);
}

std::expected<model::Project, CommandError> import_native_into(const store::Store& store, std::string_view text) {
    auto read = import::import_native(text);
    if (!read) return std::unexpected(from(read.error()));
    import::ProjectBundle bundle = std::move(*read);

    auto stored = TRY(converted(store.get_project(uuid_of(bundle.project.id))));
    // A taken project id renews the bundle's ids through renew_ids. Otherwise each environment is
    // checked by itself.
    if (stored) {
        // A second, independent copy.
        bundle.renew_ids();
    } else {
        for (model::Environment& environment : bundle.environments) {
            // Example: in a bundle with environments A and B where only A's id is stored, A gets a
            // new id and B keeps its own, so no stored environment is overwritten.
            if (TRY(converted(store.get_environment(uuid_of(environment.id))))) environment.id = model::new_id();
        }
    }
    // The one save comes after all look-ups, so a refused text or a failed look-up writes nothing.
    TRY(converted(store.save_project_with_environments(bundle.project, bundle.environments)));
    // The answered project carries any renewed ids, matching what was stored.
    return std::move(bundle.project);
}

std::expected<model::Project, CommandError> import_postman_into(const store::Store& store, std::string_view text) {
    auto project = import::postman::import_postman_v21(text);
    if (!project) return std::unexpected(from(project.error()));
    // A Postman import saves with no id look-up beforehand.
    TRY(converted(store.save_project(*project)));
    return std::move(*project);
}

std::expected<std::string, CommandError> export_native(state::AppState& state, const model::Uuid& id) {
    return with_store(state, [&](const store::Store& store) { return export_stored(store, id); });
}

std::expected<model::Project, CommandError> import_native(state::AppState& state, std::string_view text) {
    return with_store(state, [&](const store::Store& store) { return import_native_into(store, text); });
}

std::expected<model::Project, CommandError> import_postman(state::AppState& state, std::string_view text) {
    return with_store(state, [&](const store::Store& store) { return import_postman_into(store, text); });
}

namespace {

// Shared by both imports: an error passes through unchanged, and a project is answered as its JSON
// text.
std::expected<JsonText, CommandError> project_answer(std::expected<model::Project, CommandError> result) {
    if (!result) return std::unexpected(std::move(result.error()));
    return JsonText{model::project_to_json(*result)};
}

}  // namespace

void register_import_commands(shell::CommandTable& table) {
    add_sync(
        table, "export_native",
        [](const shell::AppHandle& app, model::Uuid id) {
            return export_native(app.state<state::AppState>(), id);
        },
        uuid("id"));
    // The imports are registered as async commands; the export is sync.
    add_async(
        table, "import_native",
        [](shell::AppHandle app, std::string text) {
            return project_answer(import_native(app.state<state::AppState>(), text));
        },
        commands::text("json"));
    add_async(
        table, "import_postman",
        [](shell::AppHandle app, std::string text) {
            return project_answer(import_postman(app.state<state::AppState>(), text));
        },
        commands::text("json"));
}

}  // namespace quorvane::commands
