// Loading run inputs with current values, and writing changed current values back.
#include "run_inputs/run_inputs.h"

#include <fmt/format.h>

#include <set>
#include <utility>

#include "support/try.h"

namespace quorvane::run_inputs {

namespace {

using store::LocalScope;

// Relies on the uniqueness of (scope, owner_id, key): a key already stored for that scope and
// owner gets its value replaced instead of gaining a second row, so one statement writes both new
// and changed values.
constexpr std::string_view upsert_sql =
    "INSERT INTO local_values (scope, owner_id, key, value) VALUES (?1, ?2, ?3, ?4)\n"
    "             ON CONFLICT(scope, owner_id, key) DO UPDATE SET value = excluded.value";
static_assert(upsert_sql.size() == 162);

// Removes at most one stored value; a key that has no row deletes nothing and is not an error.
constexpr std::string_view delete_sql = "DELETE FROM local_values WHERE scope = ?1 AND owner_id = ?2 AND key = ?3";

// A store read whose failure becomes this module's error.
template <typename T>
std::expected<T, RunInputError> read(store::Result<T> result) {
    if (!result) return std::unexpected(RunInputError::from_store(std::move(result.error())));
    return std::move(*result);
}

std::expected<std::vector<model::Variable>, RunInputError> with_current_values(
    const store::Store& store, LocalScope scope, std::string_view owner_id,
    const std::vector<model::Variable>& variables) {
    // Each scope's current values are read whole for its owner and laid over the variables in one
    // step.
    auto stored = TRY(read(store.get_local_values(scope, owner_id)));
    return apply_overrides(variables, stored);
}

}  // namespace

RunInputError RunInputError::not_found(std::string_view item_kind, std::string id) {
    return RunInputError{.kind = RunInputErrorKind::NotFound,
                         .message = fmt::format("{} {} not found", item_kind, id),
                         .item_kind = std::string(item_kind),
                         .id = std::move(id)};
}

RunInputError RunInputError::from_store(store::StoreError error) {
    std::string message = error.message;
    return RunInputError{.kind = RunInputErrorKind::Store, .message = std::move(message), .store = std::move(error)};
}

std::expected<RunInputs, RunInputError> load_run_inputs(const store::Store& store, const model::Uuid& project_id,
                                                        const std::optional<model::Uuid>& environment_id) {
    // The owner text is made before the read so that the not-found error can carry it, and it is
    // the same text the scope's current values are stored under.
    const std::string project_owner = project_id.to_string();
    auto project = TRY(read(store.get_project(project_id)));
    if (!project) return std::unexpected(RunInputError::not_found("project", project_owner));
    // Only the variables are replaced; every other field of the stored project stays as read.
    project->variables = TRY(with_current_values(store, LocalScope::Project, project_owner, project->variables));

    std::optional<model::Environment> environment;
    if (environment_id) {
        const std::string environment_owner = environment_id->to_string();
        environment = TRY(read(store.get_environment(*environment_id)));
        if (!environment) return std::unexpected(RunInputError::not_found("environment", environment_owner));
        environment->variables =
            TRY(with_current_values(store, LocalScope::Environment, environment_owner, environment->variables));
    }

    // Globals are read here and written back in write_back under the same owner text, so the two
    // must stay equal.
    auto global_values = TRY(read(store.get_local_values(LocalScope::Globals, "")));
    auto globals = TRY(read(store.get_globals()));
    return RunInputs{.project = std::move(*project),
                     .environment = std::move(environment),
                     .globals = apply_overrides(globals, global_values)};
}

store::Result<void> write_back(const store::Store& store, const RunInputs& inputs, const VariableMap& environment,
                               const VariableMap& project, const VariableMap& globals) {
    const store::Database& db = store.database();
    // One transaction for all scopes: a failure half-way would otherwise leave some of a run's
    // values saved and others not, a mix the user could not tell from the console line.
    auto transaction = TRY(store::Transaction::begin(db));
    // Each scope is compared with its variables as loaded, current values already applied, so a
    // value that the run left unchanged writes no row.
    TRY(persist(db, LocalScope::Project, inputs.project.id, inputs.project.variables, project));
    if (inputs.environment) {
        TRY(persist(db, LocalScope::Environment, inputs.environment->id, inputs.environment->variables, environment));
    }
    TRY(persist(db, LocalScope::Globals, "", inputs.globals, globals));
    // The transaction commits only here; any early return above never reaches the commit.
    return transaction.commit();
}

std::vector<model::Variable> apply_overrides(const std::vector<model::Variable>& variables,
                                             const store::LocalValues& stored) {
    std::vector<model::Variable> result = variables;
    for (auto& variable : result) {
        auto found = stored.end();
        // The id text is tried before the name so that a value stored under an id still reaches
        // its variable after a rename; e.g. variable {id "a1", key "host"} with stored {"a1": "x",
        // "host": "y"} takes "x".
        if (variable.id) found = stored.find(*variable.id);
        if (found == stored.end()) found = stored.find(variable.key);
        if (found != stored.end()) variable.value = found->second;
    }

    // Every name and id text of the list, disabled variables included.
    std::set<std::string_view> claimed;
    // Built from the input list, not from result, so the string_views point into `variables`,
    // which outlives the set; a stored key equal to any claimed text is not appended.
    for (const auto& variable : variables) {
        claimed.insert(variable.key);
        if (variable.id) claimed.insert(*variable.id);
    }
    for (const auto& [key, value] : stored) {  // ascending key order
        if (claimed.contains(key)) continue;
        // An appended entry has no id, so storage_key later gives its key itself and its value
        // writes back to the same row.
        result.push_back(model::Variable{.key = key, .value = value, .enabled = true, .secret = false});
    }
    return result;
}

std::string storage_key(const std::vector<model::Variable>& variables, std::string_view name) {
    // Searched from the end because enabled_values keeps the later of two enabled variables with
    // one name, so the value and its key agree; e.g. two enabled "host" variables with ids "a1"
    // then "b2" give "b2".
    for (auto it = variables.rbegin(); it != variables.rend(); ++it) {
        if (!it->enabled || it->key != name) continue;
        return it->id ? *it->id : std::string(name);
    }
    return std::string(name);
}

VariableMap enabled_values(const std::vector<model::Variable>& variables) { return variables::enabled_map(variables); }

// A name whose final value equals its loaded one yields nothing; e.g. base {a: "1", b: "2"} and
// final {a: "1", b: "3", c: "4"} give upserts {b: "3", c: "4"} and no deletes, while final {a:
// "1"} gives deletes ["b"].
OverrideChanges override_changes(const VariableMap& base, const VariableMap& final_values) {
    OverrideChanges changes;
    for (const auto& [name, value] : final_values) {
        auto was = base.find(name);
        if (was == base.end() || was->second != value) changes.upserts.emplace(name, value);
    }
    for (const auto& [name, value] : base) {
        if (!final_values.contains(name)) changes.deletes.push_back(name);
    }
    return changes;
}

store::Result<void> persist(const store::Database& db, LocalScope scope, std::string_view owner_id,
                            const std::vector<model::Variable>& variables, const VariableMap& final_values) {
    // The diff is by name; each name becomes its storage key only when it is bound below.
    const auto changes = override_changes(enabled_values(variables), final_values);
    const std::string_view scope_text = store::scope_name(scope);

    if (!changes.upserts.empty()) {
        // Prepared only when there is something to write; scope and owner are bound once before
        // the loop, while key and value are bound for each row.
        auto upsert = TRY(db.prepare(upsert_sql));
        TRY(upsert.bind(1, scope_text));
        TRY(upsert.bind(2, owner_id));
        for (const auto& [name, value] : changes.upserts) {
            TRY(upsert.bind(3, storage_key(variables, name)));
            TRY(upsert.bind(4, value));
            TRY(upsert.run());
            upsert.reset();
        }
    }
    if (!changes.deletes.empty()) {
        auto remove = TRY(db.prepare(delete_sql));
        TRY(remove.bind(1, scope_text));
        TRY(remove.bind(2, owner_id));
        for (const auto& name : changes.deletes) {
            TRY(remove.bind(3, storage_key(variables, name)));
            TRY(remove.run());
            remove.reset();
        }
    }
    return {};
}

}  // namespace quorvane::run_inputs
