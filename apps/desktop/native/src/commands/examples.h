// "save_example": keeps a run's response as a named example of a stored request, masked, and
// reports which JSON fields of the body were masked.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "commands/error.h"
#include "docs/example.h"
#include "model/example.h"
#include "model/uuid.h"
#include "runner/records.h"
#include "state/state.h"
#include "store/store.h"

namespace quorvane::shell {
class CommandTable;
}

namespace quorvane::commands {

struct SaveExampleResult {
    model::Example example;
    // Paths of the masked JSON fields of the whole body (before any cut), in the order found.
    std::vector<std::string> masked_paths;

    bool operator==(const SaveExampleResult&) const = default;
};

// {"example": …, "maskedPaths": […]}
std::string to_json(const SaveExampleResult& result);

// "notFound" for a request that is not there, "noResponse" for a run without a response.
CommandError example_error(const docs::ExampleError& error);

// Over the locked store: builds the example from the stored request and appends it, then saves
// the whole project. Every failure leaves the stored project as it was.
std::expected<model::Example, CommandError> add_example_to_stored(const store::Store& store,
                                                                  const model::Uuid& project_id,
                                                                  const model::Uuid& request_id, std::string_view name,
                                                                  const runner::RequestRun& run,
                                                                  model::Timestamp saved_at);

// The command: the store is held while the example is built and saved; the masked paths are
// computed once it is free again.
std::expected<SaveExampleResult, CommandError> save_example(state::AppState& state, const model::Uuid& project_id,
                                                            const model::Uuid& request_id, std::string_view name,
                                                            const runner::RequestRun& run);

// On the main thread; finds `state::AppState` in the registered state.
void register_example_commands(shell::CommandTable& table);

}  // namespace quorvane::commands
