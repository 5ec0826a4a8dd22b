// The team commands as the page calls them (by name, with a JSON argument object) on a shell
// whose registered session talks to the server double, signed in as its first user or not.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "../server/server_fixture.h"
#include "../store/store_fixture.h"
#include "commands/sharing.h"
#include "commands/suites.h"
#include "server/session.h"
#include "shell/headless.h"
#include "shell/shell.h"
#include "workspace_fixture.h"

namespace quorvane::commands::testing {

// How a call ended, in one line: the answer's JSON, "code / message", or "refused: text".
inline std::string describe(const shell::Reply& reply) {
    if (auto* resolved = std::get_if<shell::Resolve>(&reply)) return resolved->json;
    if (auto* rejected = std::get_if<shell::Reject>(&reply)) return rejected->code + " / " + rejected->message;
    return "refused: " + std::get<shell::Refuse>(reply).text;
}

class TeamWorld {
public:
    explicit TeamWorld(bool signed_in = true) : network(signed_in) {
        register_sharing_commands(table_);
        register_suite_commands(table_);
        auto tokens = network.tokens;
        session = std::make_shared<server::ServerSession>(
            settings_dir.path() / "server.json",
            [tokens](std::string_view) -> std::shared_ptr<server::TokenStore> { return tokens; },
            server::SessionContext{.network = network.runtime.get_executor(), .token_thread = network.token_thread});
        EXPECT_TRUE(session->set_base_url(network.server->base_url()));
        shell_.app().manage(session);
    }

    std::string call(std::string_view name, std::string_view args = "{}") {
        const auto* entry = table_.find(name);
        if (!entry) return "no such command";
        shell::AppHandle app = shell_.handle();
        return describe(run_task(std::get<shell::AsyncHandler>(entry->handler)(app, std::string(args))));
    }

    // The requests below the API root that were not about tokens, in arrival order.
    std::vector<quorvane::testing::LoggedRequest> api_requests() const {
        std::vector<quorvane::testing::LoggedRequest> out;
        for (auto& entry : network.server->log()) {
            if (entry.path.starts_with("/api/v1/") && !entry.path.starts_with("/api/v1/auth/")) out.push_back(entry);
        }
        return out;
    }
    // The last of them, as "METHOD target".
    std::string last_request() const {
        auto all = api_requests();
        return all.empty() ? "none" : all.back().method + " " + all.back().target;
    }

    server::testing::ClientWorld network;
    store::testing::TempDir settings_dir;
    std::shared_ptr<server::ServerSession> session;

private:
    shell::CommandTable table_;
    shell::Headless shell_;
};

}  // namespace quorvane::commands::testing
