// What a send, a project run or a code snippet starts from: the stored project, the active
// environment and the global variables, with this computer's current values laid over their
// variables; and, after a send or a run, the write-back of the variables that scripts changed.
//
// Current values live in the table "local_values", keyed by (scope, owner id, storage key). The
// storage key of a variable is its id text when it has an id, otherwise its name, so a value
// follows its variable through a rename.
//
// Nothing here locks: every function that takes the store or its connection must be called
// with the store mutex of the application state held, and it never waits on anything else.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/project.h"
#include "model/uuid.h"
#include "model/variable.h"
#include "store/store.h"
#include "variables/scopes.h"

namespace quorvane::run_inputs {

using variables::VariableMap;

// The inputs of one command; owned, dropped when the command ends, never saved.
struct RunInputs {
    // The stored project; only its variables differ from the document (current values applied).
    model::Project project;
    // The active environment with current values applied; absent when the caller named none.
    std::optional<model::Environment> environment;
    // The global variables with current values applied.
    std::vector<model::Variable> globals;
};

enum class RunInputErrorKind { NotFound, Store };

struct RunInputError {
    RunInputErrorKind kind;
    // "project {id} not found" / "environment {id} not found", or the store error's message.
    std::string message;
    // NotFound only: "project" or "environment", and the id that was asked for.
    std::string item_kind;
    std::string id;
    // Store only.
    std::optional<store::StoreError> store;

    static RunInputError not_found(std::string_view item_kind, std::string id);
    static RunInputError from_store(store::StoreError error);
};

// What writing one scope back does.
struct OverrideChanges {
    // Names enabled at load that the final map lacks, in ascending byte order.
    std::vector<std::string> deletes;
    // Final entries that are new or whose value differs from the value at load.
    VariableMap upserts;

    bool operator==(const OverrideChanges&) const = default;
};

// Reads the project, then (when `environment_id` is given) the environment, then the globals,
// each with its current values applied. The first failure ends it. Reads only.
std::expected<RunInputs, RunInputError> load_run_inputs(const store::Store& store, const model::Uuid& project_id,
                                                        const std::optional<model::Uuid>& environment_id);

// Writes back what a send or run changed: the final environment, project and global maps of its
// scopes against `inputs` as `load_run_inputs` returned them. Scopes go project, environment
// (only when `inputs` has one; the environment map is ignored otherwise), globals; within a
// scope upserts come before deletes. Everything happens in one transaction: on a failure the
// stored current values are left as they were and the failing statement's error is returned.
store::Result<void> write_back(const store::Store& store, const RunInputs& inputs, const VariableMap& environment,
                               const VariableMap& project, const VariableMap& globals);

// Every variable stays, in order; its value becomes the one stored under its id text, else the
// one stored under its name, else stays. Each stored entry that matches no variable's name or id
// text (disabled ones included) is appended, in key order, as an enabled, non-secret variable
// without id named by the key.
std::vector<model::Variable> apply_overrides(const std::vector<model::Variable>& variables,
                                             const store::LocalValues& stored);

// The key a value of `name` is stored under: the id text of the last enabled variable of that
// name, or the name itself when that variable has no id or no enabled variable bears the name.
std::string storage_key(const std::vector<model::Variable>& variables, std::string_view name);

// Name to value of the enabled variables; of two with the same name the later one wins.
VariableMap enabled_values(const std::vector<model::Variable>& variables);

// The difference between the values at load (`base`) and at the end (`final_values`).
OverrideChanges override_changes(const VariableMap& base, const VariableMap& final_values);

// Writes one scope's changes on `db`: its upserts, then its deletes, each in name order, keyed
// by `storage_key` among `variables` (the scope as loaded). Stops at the first failing statement
// and returns its error; it opens no transaction of its own, so `write_back` provides one.
store::Result<void> persist(const store::Database& db, store::LocalScope scope, std::string_view owner_id,
                            const std::vector<model::Variable>& variables, const VariableMap& final_values);

}  // namespace quorvane::run_inputs
