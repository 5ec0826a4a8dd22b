// The application state on a real database file in a temporary directory, a second connection
// to look inside it, and a way to run a command's task to its end.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "../store/store_fixture.h"
#include "commands/store_step.h"
#include "commands/workspace.h"
#include "state/state.h"

namespace quorvane::commands::testing {

using store::testing::exec;
using store::testing::one;
using store::testing::rows;
using Rows = std::vector<std::string>;

// Runs a task on a loop of its own until it has answered.
template <typename T>
T run_task(boost::asio::awaitable<T> task) {
    boost::asio::io_context loop;
    auto answer = boost::asio::co_spawn(loop, std::move(task), boost::asio::use_future);
    loop.run();
    return answer.get();
}

inline std::string describe(const CommandResult<void>& r) {
    return r ? "ok" : r.error().code + " / " + r.error().message;
}
template <typename T>
std::string describe(const CommandResult<T>& r) {
    return r ? "ok" : r.error().code + " / " + r.error().message;
}

inline model::Uuid uuid(const std::string& text) { return model::parse_uuid(text).value(); }

// One database file with the application state over it.
class World {
public:
    World() {
        auto opened = store::Store::open(file());
        if (!opened) throw std::runtime_error(opened.error().message);
        state_ = std::make_shared<state::AppState>(nullptr, std::move(*opened));
        raw_.emplace(store::testing::raw_open(file()));
    }

    std::filesystem::path file() const { return dir_.path() / "quorvane.db"; }
    state::AppState& state() { return *state_; }
    std::shared_ptr<state::AppState> shared_state() { return state_; }
    // A connection of its own, beside the store's.
    const store::Database& db() { return *raw_; }

    // Poisons the store the way an unexpected failure does: unwinding through a held lock.
    void poison() {
        auto failed = with_store(state(), [](const store::Store&) -> CommandResult<void> {
            throw std::runtime_error("unexpected");
        });
        EXPECT_EQ(describe(failed), "internal / the local database is unavailable after an earlier failure");
    }

    // A stored project, shared when `workspace_id` is given.
    std::string add_project(const std::string& name, std::optional<std::string> workspace_id = std::nullopt) {
        model::Project project{.id = model::new_id(), .name = name};
        check(with_store(state(), [&](const store::Store& s) { return wrap(s.save_project(project)); }));
        if (workspace_id) share("projects", project.id, *workspace_id);
        return project.id;
    }

    // A stored environment; it takes its project's workspace.
    std::string add_environment(const std::string& project_id, const std::string& name) {
        model::Environment environment{.id = model::new_id(), .name = name, .project_id = project_id};
        check(with_store(state(), [&](const store::Store& s) { return wrap(s.save_environment(environment)); }));
        return environment.id;
    }

    // What a finished share leaves behind on the row.
    void share(std::string_view table, const std::string& id, const std::string& workspace_id) {
        exec(db(), "UPDATE " + std::string(table) + " SET workspace_id = '" + workspace_id +
                       "', server_version = 1, dirty = 0 WHERE id = '" + id + "'");
    }

    void add_value(std::string_view scope, const std::string& owner, const std::string& key) {
        exec(db(), "INSERT INTO local_values (scope, owner_id, key, value) VALUES ('" + std::string(scope) + "', '" +
                       owner + "', '" + key + "', 'v')");
    }

    Rows ids(std::string_view table) { return rows(db(), "SELECT id FROM " + std::string(table) + " ORDER BY id"); }
    bool stored(std::string_view table, const std::string& id) {
        return !rows(db(), "SELECT id FROM " + std::string(table) + " WHERE id = '" + id + "'").empty();
    }
    // scope:owner:key of every current value.
    Rows value_owners() {
        return rows(db(), "SELECT scope || ':' || owner_id || ':' || key FROM local_values ORDER BY 1");
    }

private:
    static CommandResult<void> wrap(store::Result<void> r) {
        if (!r) return std::unexpected(from(r.error()));
        return {};
    }
    static void check(const CommandResult<void>& r) {
        if (!r) throw std::runtime_error(describe(r));
    }

    // Declared first, so it goes last.
    store::testing::TempDir dir_;
    std::shared_ptr<state::AppState> state_;
    std::optional<store::Database> raw_;
};

class WorkspaceTest : public ::testing::Test, public World {};

}  // namespace quorvane::commands::testing
