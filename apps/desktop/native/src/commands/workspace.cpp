/*
 * Serves the project, environment, global-variable and local-value commands over the local store.
 * Each synchronous command runs a single step through with_store, and converted maps store errors
 * to command errors. Deleting may span the network: a document the sync cache marks as belonging
 * to a workspace is deleted on the server first, under the sync lock's exclusive hold, and only
 * then in the store. A purely local document is deleted in the store alone, after a second look
 * inside the same store step. JSON writers turn the results into answers, and
 * register_workspace_commands binds each command name to its handler and argument readers.
 */
#include "commands/workspace.h"

#include <cassert>

#include <fmt/format.h>

#include "commands/dispatch.h"
#include "commands/store_step.h"
#include "shell/shell.h"
#include "support/try.h"
#include "text/unicode.h"

namespace quorvane::commands {

namespace {

// A store failure as the command's answer.
template <typename T>
CommandResult<T> converted(store::Result<T> result) {
    // Errors go through `from`, so every command reports store failures the same way. A void
    // result carries nothing on success.
    if (!result) return std::unexpected(from(result.error()));
    if constexpr (std::is_void_v<T>) return {};
    else return std::move(*result);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Over the locked store

CommandResult<model::Project> create(const store::Store& store, std::string_view name) {
    // A name is stored without its surrounding white space: "  Api  " becomes "Api", and a name
    // that is all white space is refused.
    std::string_view trimmed = text::trim_white_space(name);
    if (trimmed.empty()) return std::unexpected(CommandError::make("invalid", "a project needs a name"));
    // Each call mints a new id, so creating twice with one name gives two projects.
    model::Project project{.id = model::new_id(), .name = std::string(trimmed)};
    // The project is returned only after the save succeeds.
    TRY(converted(store.save_project(project)));
    return project;
}

CommandResult<void> save_all(const store::Store& store, const std::vector<model::Project>& projects) {
    return converted(store.save_projects(projects));
}

CommandResult<void> save(const store::Store& store, const model::Environment& environment) {
    if (!environment.project_id) return std::unexpected(CommandError::make("invalid", "an environment needs a project"));
    const std::string& project_id = *environment.project_id;
    // The environment reader only lets UUIDs through.
    auto id = model::parse_uuid(project_id);
    // Debug builds stop here. Otherwise an unreadable projectId is answered as an unknown project.
    assert(id && "an environment's projectId is read as a UUID");
    if (!id) return std::unexpected(CommandError::not_found("project", project_id));
    // The TRY passes a store failure through. An empty result means no such project.
    auto project = TRY(converted(store.get_project(*id)));
    if (!project) return std::unexpected(CommandError::not_found("project", project_id));
    return converted(store.save_environment(environment));
}

CommandResult<void> save_globals_to(const store::Store& store, const std::vector<model::Variable>& variables) {
    return converted(store.save_globals(variables));
}

// Matches LocalDelete, so delete_doc_everywhere can be given it as the local half of a delete.
store::Result<void> delete_project_locally(const store::Store& store, const model::Uuid& id) {
    return store.delete_project(id);
}

store::Result<void> delete_environment_locally(const store::Store& store, const model::Uuid& id) {
    return store.delete_environment(id);
}

// ---------------------------------------------------------------------------------------------
// Main-thread commands: each one store step under the store mutex.

CommandResult<std::vector<store::ProjectSummary>> list_projects(state::AppState& state) {
    return with_store(state, [](const store::Store& store) { return converted(store.list_projects()); });
}

CommandResult<model::Project> get_project(state::AppState& state, const model::Uuid& id) {
    return with_store(state, [&](const store::Store& store) -> CommandResult<model::Project> {
        auto project = TRY(converted(store.get_project(id)));
        // An absent project is a not_found error carrying the id as text, not an empty answer.
        if (!project) return std::unexpected(CommandError::not_found("project", id.to_string()));
        return std::move(*project);
    });
}

CommandResult<model::Project> save_project(state::AppState& state, model::Project project) {
    // The answer echoes the project as sent, once the store has taken it.
    TRY(with_store(state, [&](const store::Store& store) { return converted(store.save_project(project)); }));
    return project;
}

CommandResult<std::vector<model::Project>> save_projects(state::AppState& state, std::vector<model::Project> projects) {
    TRY(with_store(state, [&](const store::Store& store) { return save_all(store, projects); }));
    return projects;
}

CommandResult<model::Project> create_project(state::AppState& state, std::string_view name) {
    // The name check and the save run inside one store step.
    return with_store(state, [&](const store::Store& store) { return create(store, name); });
}

CommandResult<std::vector<model::Environment>> list_environments(state::AppState& state,
                                                                 const model::Uuid& project_id) {
    return with_store(state, 
        [&](const store::Store& store) { return converted(store.list_environments(project_id)); });
}

CommandResult<model::Environment> save_environment(state::AppState& state, model::Environment environment) {
    // The project check and the save are one step: the project cannot go in between.
    TRY(with_store(state, [&](const store::Store& store) { return save(store, environment); }));
    // The answer echoes the environment as sent.
    return environment;
}

CommandResult<std::vector<model::Variable>> get_globals(state::AppState& state) {
    return with_store(state, [](const store::Store& store) { return converted(store.get_globals()); });
}

CommandResult<std::vector<model::Variable>> save_globals(state::AppState& state,
                                                        std::vector<model::Variable> variables) {
    TRY(with_store(state, [&](const store::Store& store) { return save_globals_to(store, variables); }));
    // The answer echoes the variables as sent.
    return variables;
}

CommandResult<store::LocalValues> get_local_values(state::AppState& state, store::LocalScope scope,
                                                   std::string_view owner_id) {
    return with_store(state, 
        [&](const store::Store& store) { return converted(store.get_local_values(scope, owner_id)); });
}

CommandResult<store::LocalValues> save_local_values(state::AppState& state, store::LocalScope scope,
                                                    std::string_view owner_id, store::LocalValues values) {
    TRY(with_store(state, 
        [&](const store::Store& store) { return converted(store.replace_local_values(scope, owner_id, values)); }));
    // The answer echoes the values as sent, not a re-read of the store.
    return values;
}

// ---------------------------------------------------------------------------------------------
// Deleting

std::string offline_delete_message(server::DocKind kind) {
    // Also serves as the offline error when a shared document can't reach the server.
    return fmt::format("Connect to the server to delete a shared {}.", server::kind_word(kind));
}

namespace detail {

namespace {

CommandResult<std::optional<sync::CachedDoc>> look_up(const store::Store& store, server::DocKind kind,
                                                      const model::Uuid& id) {
    return converted(sync::cache::get(store.database(), kind, id));
}

// A document counts as shared only when it has a cache row and that row has a workspace id. A
// document with no row is local.
bool shared(const std::optional<sync::CachedDoc>& row) { return row && row->workspace_id; }

}  // namespace

CommandResult<bool> is_shared(state::AppState& state, server::DocKind kind, const model::Uuid& id) {
    return with_store(state, [&](const store::Store& store) -> CommandResult<bool> {
        return shared(TRY(look_up(store, kind, id)));
    });
}

// Answers true once the document is deleted locally. It answers false, deleting nothing, when it
// has become shared since is_shared looked.
CommandResult<bool> delete_if_still_local(state::AppState& state, server::DocKind kind, const model::Uuid& id,
                                          LocalDelete local_delete) {
    return with_store(state, [&](const store::Store& store) -> CommandResult<bool> {
        // A share that began after the first look-up has to be deleted on the server too.
        if (shared(TRY(look_up(store, kind, id)))) return false;
        TRY(converted(local_delete(store, id)));
        return true;
    });
}

}  // namespace detail

boost::asio::awaitable<CommandResult<void>> delete_doc_everywhere(state::AppState& state, sync::SyncLock* sync_lock,
                                                                  std::shared_ptr<server::ApiClient> client,
                                                                  server::DocKind kind, model::Uuid id,
                                                                  LocalDelete local_delete) {
    // The first look is its own store step, so the lock isn't held across the awaits that follow.
    auto sharing = detail::is_shared(state, kind, id);
    if (!sharing) co_return std::unexpected(std::move(sharing.error()));
    if (!*sharing) {
        auto deleted = detail::delete_if_still_local(state, kind, id, local_delete);
        if (!deleted) co_return std::unexpected(std::move(deleted.error()));
        // A false answer means the document became shared, so the delete falls through to the
        // server path.
        if (*deleted) co_return CommandResult<void>{};
    }

    // Shared. Signed in means a client whose token store holds a refresh token; checked without
    // the network and before the sync lock.
    const std::string offline_message = offline_delete_message(kind);
    // Captures the message by reference. Both live in the coroutine frame until it returns.
    auto offline = [&] { return std::unexpected(CommandError::make("offline", offline_message)); };
    if (!client) co_return offline();
    auto token = co_await client->has_refresh_token();
    // A failed token check counts the same as having no refresh token: the shared delete is
    // refused as offline.
    if (!token || !*token) co_return offline();

    assert(sync_lock && "a signed-in delete needs the sync lock");
    CommandResult<void> outcome;
    // Runs the server delete and the local delete under the sync lock's exclusive hold. The lambda
    // returns nothing, so its result is carried out through `outcome`.
    co_await sync_lock->exclusive([&]() -> boost::asio::awaitable<void> {
        auto deleted = co_await client->delete_doc(kind, id);
        // The server no longer having it is as good as deleting it.
        if (!deleted && deleted.error().kind != server::ApiClientErrorKind::NotFound) {
            // Server errors are turned into words the page can show, using the offline and
            // forbidden messages.
            outcome = std::unexpected(friendly(deleted.error(), offline_message, forbidden_delete_message));
            co_return;
        }
        // The local copy goes only after the server delete succeeded or found nothing to delete.
        outcome = with_store(state, 
            [&](const store::Store& store) { return converted(local_delete(store, id)); });
    });
    co_return outcome;
}

boost::asio::awaitable<CommandResult<void>> delete_project(state::AppState& state,
                                                           const server::ServerSession* session,
                                                           sync::SyncLock* sync_lock, model::Uuid id) {
    // With no session there is no client: shared documents are then refused as offline, while
    // local ones still delete.
    auto client = session ? session->client() : nullptr;
    co_return co_await delete_doc_everywhere(state, sync_lock, std::move(client), server::DocKind::Project, id,
                                             delete_project_locally);
}

boost::asio::awaitable<CommandResult<void>> delete_environment(state::AppState& state,
                                                               const server::ServerSession* session,
                                                               sync::SyncLock* sync_lock, model::Uuid id) {
    auto client = session ? session->client() : nullptr;
    co_return co_await delete_doc_everywhere(state, sync_lock, std::move(client), server::DocKind::Environment, id,
                                             delete_environment_locally);
}

// ---------------------------------------------------------------------------------------------
// JSON

json::Result<store::LocalScope> read_local_scope(json::Cursor& c) {
    // Accepts either a bare word such as "project" or a map with that word as its only key and
    // null as its value, such as {"project": null}.
    static constexpr std::string_view expected = "one of `environment`, `project`, `globals`";
    auto scope_named = [](const std::string& word) -> json::Result<store::LocalScope> {
        if (auto scope = store::parse_scope(word)) return *scope;
        return std::unexpected(json::unknown_variant(word, expected));
    };
    // Anything that isn't an object must be a string naming a scope.
    if (TRY(c.peek()) != json::Next::Object) return scope_named(TRY(json::read_string(c, expected)));

    // {"project": null}: the word as the only key.
    TRY(c.enter_object());
    std::optional<std::string> key = TRY(c.key());
    // key() yields nothing at the end of the map, here meaning it had no key at all.
    if (!key) return std::unexpected(json::invalid_value("an empty map", "a map with a single key"));
    auto scope = TRY(scope_named(*key));
    // The value under the word must be null. Anything else is captured only to describe it in the
    // error.
    if (!TRY(json::take_null(c))) {
        return std::unexpected(json::invalid_type(json::describe(TRY(c.capture())), "null"));
    }
    // A second key makes the map ambiguous, so it is refused.
    if (TRY(c.key())) return std::unexpected(json::invalid_value("a map with more than one key", "a map with a single key"));
    return scope;
}

std::string project_summaries_to_json(const std::vector<store::ProjectSummary>& summaries) {
    json::Writer w;
    w.begin_array();
    for (const auto& summary : summaries) {
        w.begin_object();
        w.key("id").string(summary.id.to_string());
        w.key("name").string(summary.name);
        w.key("workspaceId");
        // A summary without a workspace writes null rather than leaving the key out.
        if (summary.workspace_id) w.string(*summary.workspace_id);
        else w.null();
        w.end_object();
    }
    w.end_array();
    return w.take();
}

std::string projects_to_json(const std::vector<model::Project>& projects) {
    json::Writer w;
    w.begin_array();
    for (const auto& project : projects) model::write_project(w, project);
    w.end_array();
    return w.take();
}

std::string local_values_to_json(const store::LocalValues& values) {
    json::Writer w;
    w.begin_object();
    // std::map orders std::string keys by char_traits<char>, which compares as unsigned bytes.
    for (const auto& [key, value] : values) w.key(key).string(value);
    w.end_object();
    return w.take();
}

// ---------------------------------------------------------------------------------------------
// Registration

namespace {

template <typename T, typename F>
CommandResult<JsonText> answer(CommandResult<T> result, F write) {
    if (!result) return std::unexpected(std::move(result.error()));
    return JsonText{write(*result)};
}

}  // namespace

// Each add_sync or add_async takes a name, a handler, then one argument reader per handler
// parameter after the app, in the same order.
void register_workspace_commands(shell::CommandTable& table) {
    using App = const shell::AppHandle&;
    auto state_of = [](App app) -> state::AppState& { return app.state<state::AppState>(); };

    add_sync(table, "list_projects", [=](App app) {
        return answer(list_projects(state_of(app)), project_summaries_to_json);
    });
    add_sync(
        table, "get_project",
        [=](App app, std::string id) {
            return answer(get_project(state_of(app), id_of(id)),
                          [](const model::Project& p) { return model::project_to_json(p); });
        },
        uuid("id"));
    add_sync(
        table, "save_project",
        [=](App app, model::Project project) {
            return answer(save_project(state_of(app), std::move(project)),
                          [](const model::Project& p) { return model::project_to_json(p); });
        },
        named("project", model::read_project));
    add_sync(
        table, "save_projects",
        [=](App app, std::vector<model::Project> projects) {
            return answer(save_projects(state_of(app), std::move(projects)), projects_to_json);
        },
        list("projects", model::read_project));
    add_sync(
        table, "create_project",
        [=](App app, std::string name) {
            return answer(create_project(state_of(app), name),
                          [](const model::Project& p) { return model::project_to_json(p); });
        },
        text("name"));
    add_async(
        table, "delete_project",
        [](shell::AppHandle app, std::string id) -> boost::asio::awaitable<CommandResult<void>> {
            // Session and sync handle are looked up with try_state and may be absent, which
            // delete_project meets with the offline path.
            co_return co_await delete_project(app.state<state::AppState>(), app.try_state<server::ServerSession>(),
                                              app.try_state<sync::SyncHandle>(), id_of(id));
        },
        uuid("id"));

    add_sync(
        table, "list_environments",
        [=](App app, std::string project_id) {
            return answer(list_environments(state_of(app), id_of(project_id)),
                          [](const auto& list) { return model::environments_to_json(list); });
        },
        uuid("projectId"));
    add_sync(
        table, "save_environment",
        [=](App app, model::Environment environment) {
            return answer(save_environment(state_of(app), std::move(environment)),
                          [](const model::Environment& e) { return model::environment_to_json(e); });
        },
        named("environment", model::read_environment));
    add_async(
        table, "delete_environment",
        [](shell::AppHandle app, std::string id) -> boost::asio::awaitable<CommandResult<void>> {
            co_return co_await delete_environment(app.state<state::AppState>(),
                                                  app.try_state<server::ServerSession>(),
                                                  app.try_state<sync::SyncHandle>(), id_of(id));
        },
        uuid("id"));

    auto variables_json = [](const std::vector<model::Variable>& list) { return model::variables_to_json(list); };
    add_sync(table, "get_globals", [=](App app) { return answer(get_globals(state_of(app)), variables_json); });
    add_sync(
        table, "save_globals",
        [=](App app, std::vector<model::Variable> variables) {
            return answer(save_globals(state_of(app), std::move(variables)), variables_json);
        },
        named("variables", model::read_variables));
    add_sync(
        table, "get_local_values",
        [=](App app, store::LocalScope scope, std::string owner_id) {
            return answer(get_local_values(state_of(app), scope, owner_id), local_values_to_json);
        },
        named("scope", read_local_scope), text("ownerId"));
    add_sync(
        table, "save_local_values",
        [=](App app, store::LocalScope scope, std::string owner_id, store::LocalValues values) {
            return answer(save_local_values(state_of(app), scope, owner_id, std::move(values)), local_values_to_json);
        },
        named("scope", read_local_scope), text("ownerId"), texts("values"));
}

}  // namespace quorvane::commands
