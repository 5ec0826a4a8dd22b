// Commands called as the page calls them: by name, with a JSON argument object, through the
// handlers a module registered, on a runtime whose registered state is the test's database.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "shell/headless.h"
#include "shell/shell.h"
#include "workspace_fixture.h"

namespace quorvane::commands::testing {

// The JSON of an answer, "{code} / {message}" of a command error, or "refused: " and the
// bridge's own text.
inline std::string describe(const shell::Reply& reply) {
    if (auto* resolved = std::get_if<shell::Resolve>(&reply)) return resolved->json;
    if (auto* rejected = std::get_if<shell::Reject>(&reply)) return rejected->code + " / " + rejected->message;
    return "refused: " + std::get<shell::Refuse>(reply).text;
}

class BridgeTest : public WorkspaceTest {
protected:
    BridgeTest() { shell_.app().manage(shared_state()); }

    // Runs a main-thread command in place and a task to its end.
    std::string call(std::string_view name, std::string_view args) {
        const auto* entry = table_.find(name);
        if (!entry) return "no such command";
        shell::AppHandle app = shell_.handle();
        if (auto* sync = std::get_if<shell::SyncHandler>(&entry->handler)) return describe((*sync)(app, args));
        return describe(run_task(std::get<shell::AsyncHandler>(entry->handler)(app, std::string(args))));
    }

    shell::CommandTable table_;
    shell::Headless shell_;
};

}  // namespace quorvane::commands::testing
