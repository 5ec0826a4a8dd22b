// Deleting projects and environments, here and on the server: every row of the decision table.
// The server side is a fake behind the client interface; the database is a real file.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include <fmt/format.h>

#include "workspace_fixture.h"

namespace quorvane::commands::testing {
namespace {

using server::ApiClientError;
using server::DocKind;

// Whether another thread can take the store mutex within a while: it must be free whenever a
// delete calls the server or waits for the sync lock. A waiter that could not get it is kept
// until the lock comes free, so a failure here never hangs the test.
class StoreProbe {
public:
    explicit StoreProbe(state::AppState& state) : state_(state) {}
    bool store_free() {
        auto waiter = std::async(std::launch::async, [this] { (void)state_.lock_store(); });
        bool free = waiter.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        waiters_.push_back(std::move(waiter));
        return free;
    }

private:
    state::AppState& state_;
    std::vector<std::future<void>> waiters_;
};

class FakeTokenStore final : public server::TokenStore {
public:
    std::expected<std::optional<std::string>, std::string> stored = std::optional<std::string>("refresh-token");
    std::expected<std::optional<std::string>, std::string> load() override { return stored; }
    std::expected<void, std::string> save(std::string_view token) override {
        stored = std::optional<std::string>(token);
        return {};
    }
    std::expected<void, std::string> clear() override {
        stored = std::optional<std::string>();
        return {};
    }
};

class FakeSyncLock final : public sync::SyncLock {
public:
    explicit FakeSyncLock(StoreProbe& probe) : probe_(probe) {}
    int taken = 0;
    bool held = false;
    bool store_free_while_waiting = true;

    boost::asio::awaitable<void> exclusive(std::function<boost::asio::awaitable<void>()> work) override {
        store_free_while_waiting = store_free_while_waiting && probe_.store_free();
        ++taken;
        held = true;
        struct Release {
            bool& held;
            ~Release() { held = false; }
        } release{held};
        co_await work();
    }

private:
    StoreProbe& probe_;
};

class FakeClient final : public server::ApiClient {
public:
    FakeClient(StoreProbe& probe, FakeSyncLock& lock) : probe_(probe), lock_(lock) {}
    FakeTokenStore tokens;
    // What the server answers; none deletes.
    std::optional<ApiClientError> answer;
    std::vector<std::string> requests;
    bool sync_lock_held = true;
    bool store_free = true;

    server::TokenStore& token_store() override { return tokens; }

    boost::asio::awaitable<std::expected<void, ApiClientError>> delete_doc(DocKind kind, model::Uuid id) override {
        requests.push_back(fmt::format("DELETE /api/v1/{}/{}", server::path_word(kind), id.to_string()));
        sync_lock_held = sync_lock_held && lock_.held;
        store_free = store_free && probe_.store_free();
        if (answer) co_return std::unexpected(*answer);
        co_return std::expected<void, ApiClientError>{};
    }

private:
    StoreProbe& probe_;
    FakeSyncLock& lock_;
};

class FakeSession final : public server::ServerSession {
public:
    std::shared_ptr<server::ApiClient> client;
    std::shared_ptr<server::ApiClient> current_client() const override { return client; }
};

// One database with a document of each kind, a signed-in client and its sync lock.
struct DeleteWorld : World {
    DeleteWorld() {
        client = std::make_shared<FakeClient>(probe, lock);
        session.client = client;
    }

    // The document to delete, with an environment of its own project beside it.
    std::string add_document(DocKind kind, bool shared) {
        const std::optional<std::string> workspace =
            shared ? std::optional<std::string>("ws-1") : std::optional<std::string>();
        project = add_project("P", workspace);
        environment = add_environment(project, "E");
        return kind == DocKind::Project ? project : environment;
    }

    CommandResult<void> remove(DocKind kind, const std::string& id) {
        auto run = kind == DocKind::Project ? delete_project : delete_environment;
        return run_task(run(state(), &session, &lock, uuid(id)));
    }

    StoreProbe probe{state()};
    FakeSyncLock lock{probe};
    std::shared_ptr<FakeClient> client;
    FakeSession session;
    std::string project;
    std::string environment;
};

std::string_view table_of(DocKind kind) { return kind == DocKind::Project ? "projects" : "environments"; }

enum class Store { Fine, Poisoned, LookUpFails };
enum class Document { Missing, Local, Shared };
enum class SignIn { NoClient, NoToken, TokenStoreFails, SignedIn };

struct Case {
    std::string_view situation;
    DocKind kind;
    Store store;
    Document document;
    SignIn sign_in;
    std::optional<ApiClientError> server_answer;
    // Expected:
    int server_calls;
    int sync_locks;
    bool deleted;
    std::string answer;
};

const std::string offline_project = "offline / Connect to the server to delete a shared project.";
const std::string offline_environment = "offline / Connect to the server to delete a shared environment.";
const std::string forbidden = "forbidden / Only editors and owners can delete shared items.";
const std::string internal = "internal / the local database is unavailable after an earlier failure";

TEST(WorkspaceDelete, FollowsTheDecisionTable) {
    constexpr auto P = DocKind::Project;
    constexpr auto E = DocKind::Environment;
    using enum Store;
    using enum Document;
    using enum SignIn;
    const Case cases[] = {
        {"store mutex poisoned", P, Poisoned, Shared, SignedIn, {}, 0, 0, false, internal},
        {"store mutex poisoned, local", E, Poisoned, Local, SignedIn, {}, 0, 0, false, internal},
        {"cache look-up fails", P, LookUpFails, Local, SignedIn, {}, 0, 0, false,
         "store / database error: no such column: workspace_id"},
        {"cache look-up fails", E, LookUpFails, Shared, SignedIn, {}, 0, 0, false,
         "store / database error: no such column: workspace_id"},
        {"no row", P, Fine, Missing, SignedIn, {}, 0, 0, false, "ok"},
        {"no row", E, Fine, Missing, NoClient, {}, 0, 0, false, "ok"},
        {"row without workspace id, signed in", P, Fine, Local, SignedIn, {}, 0, 0, true, "ok"},
        {"row without workspace id, signed out", E, Fine, Local, NoClient, {}, 0, 0, true, "ok"},
        {"shared, no API client", P, Fine, Shared, NoClient, {}, 0, 0, false, offline_project},
        {"shared, no API client", E, Fine, Shared, NoClient, {}, 0, 0, false, offline_environment},
        {"shared, no refresh token", P, Fine, Shared, NoToken, {}, 0, 0, false, offline_project},
        {"shared, token store fails", E, Fine, Shared, TokenStoreFails, {}, 0, 0, false, offline_environment},
        {"shared, server deletes it", P, Fine, Shared, SignedIn, {}, 1, 1, true, "ok"},
        {"shared, server deletes it", E, Fine, Shared, SignedIn, {}, 1, 1, true, "ok"},
        {"shared, server answers not found", P, Fine, Shared, SignedIn, ApiClientError::not_found(), 1, 1, true, "ok"},
        {"shared, server answers not found", E, Fine, Shared, SignedIn, ApiClientError::not_found(), 1, 1, true, "ok"},
        {"shared, server unreachable", P, Fine, Shared, SignedIn, ApiClientError::unreachable("connection refused"),
         1, 1, false, offline_project},
        {"shared, server unreachable", E, Fine, Shared, SignedIn, ApiClientError::unreachable("timed out"), 1, 1,
         false, offline_environment},
        {"shared, forbidden", P, Fine, Shared, SignedIn, ApiClientError::forbidden(), 1, 1, false, forbidden},
        {"shared, forbidden", E, Fine, Shared, SignedIn, ApiClientError::forbidden(), 1, 1, false, forbidden},
        {"shared, session expired", P, Fine, Shared, SignedIn, ApiClientError::session_expired(), 1, 1, false,
         "sessionExpired / your session has expired, please sign in again"},
        {"shared, refresh token gone meanwhile", E, Fine, Shared, SignedIn, ApiClientError::not_signed_in(), 1, 1,
         false, "notLoggedIn / not signed in"},
        {"shared, version conflict", P, Fine, Shared, SignedIn, ApiClientError::version_conflict(), 1, 1, false,
         "versionConflict / the item was changed on the server"},
        {"shared, server error without code", P, Fine, Shared, SignedIn, ApiClientError::server("", "boom", 500), 1,
         1, false, "server / server error 500: boom"},
        {"shared, server error with its code", E, Fine, Shared, SignedIn,
         ApiClientError::server("workspaceLocked", "locked", 423), 1, 1, false, "workspaceLocked / server error 423: locked"},
        {"shared, credential store fails", P, Fine, Shared, SignedIn, ApiClientError::credential_store("no keyring"),
         1, 1, false, "tokenStore / credential store: no keyring"},
        {"shared, unexpected response", E, Fine, Shared, SignedIn, ApiClientError::unexpected_response("bad json"),
         1, 1, false, "decode / unexpected server response: bad json"},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} ({})", c.situation, server::kind_word(c.kind)));
        DeleteWorld world;
        std::string id = c.document == Missing ? model::new_id() : world.add_document(c.kind, c.document == Shared);
        switch (c.sign_in) {
            case NoClient: world.session.client = nullptr; break;
            case NoToken: world.client->tokens.stored = std::optional<std::string>(); break;
            case TokenStoreFails: world.client->tokens.stored = std::unexpected(std::string("locked keyring")); break;
            case SignedIn: break;
        }
        world.client->answer = c.server_answer;
        if (c.store == Poisoned) world.poison();
        if (c.store == LookUpFails) {
            exec(world.db(), fmt::format("ALTER TABLE {} RENAME COLUMN workspace_id TO shared_with", table_of(c.kind)));
        }
        const Rows before_projects = world.ids("projects");
        const Rows before_environments = world.ids("environments");

        EXPECT_EQ(describe(world.remove(c.kind, id)), c.answer);
        EXPECT_EQ(world.client->requests.size(), static_cast<std::size_t>(c.server_calls));
        EXPECT_EQ(world.lock.taken, c.sync_locks);
        if (c.document != Missing) {
            EXPECT_EQ(!world.stored(table_of(c.kind), id), c.deleted);
        }
        if (!c.deleted) {
            EXPECT_EQ(world.ids("projects"), before_projects);
            EXPECT_EQ(world.ids("environments"), before_environments);
        }
        if (c.server_calls) {
            EXPECT_EQ(world.client->requests.front(),
                      fmt::format("DELETE /api/v1/{}/{}", table_of(c.kind), id));
            EXPECT_TRUE(world.client->sync_lock_held);
            EXPECT_TRUE(world.client->store_free);
            EXPECT_TRUE(world.lock.store_free_while_waiting);
        }
    }
}

using WorkspaceDeleteTest = WorkspaceTest;

TEST_F(WorkspaceDeleteTest, ALocalProjectTakesItsEnvironmentsAndEveryCurrentValueWithIt) {
    const std::string project = add_project("P");
    const std::string dev = add_environment(project, "dev");
    const std::string prod = add_environment(project, "prod");
    const std::string other = add_project("Q");
    const std::string kept = add_environment(other, "kept");
    add_value("project", project, "a");
    add_value("environment", dev, "b");
    add_value("environment", prod, "c");
    add_value("project", other, "d");
    add_value("environment", kept, "e");

    EXPECT_EQ(describe(run_task(delete_project(state(), nullptr, nullptr, uuid(project)))), "ok");
    EXPECT_EQ(ids("projects"), (Rows{other}));
    EXPECT_EQ(ids("environments"), (Rows{kept}));
    EXPECT_EQ(value_owners(), (Rows{"environment:" + kept + ":e", "project:" + other + ":d"}));
}

TEST_F(WorkspaceDeleteTest, ALocalEnvironmentTakesItsCurrentValuesWithIt) {
    const std::string project = add_project("P");
    const std::string dev = add_environment(project, "dev");
    add_value("environment", dev, "a");
    add_value("project", project, "b");

    EXPECT_EQ(describe(run_task(delete_environment(state(), nullptr, nullptr, uuid(dev)))), "ok");
    EXPECT_EQ(ids("projects"), (Rows{project}));
    EXPECT_TRUE(ids("environments").empty());
    EXPECT_EQ(value_owners(), (Rows{"project:" + project + ":b"}));
}

TEST(WorkspaceDelete, ASharedProjectIsOneServerRequestAndTakesItsSharedEnvironments) {
    DeleteWorld world;
    const std::string project = world.add_document(DocKind::Project, true);
    const std::string second = world.add_environment(project, "second");
    world.add_value("environment", second, "x");
    ASSERT_EQ(rows(world.db(), "SELECT workspace_id FROM environments"), (Rows{"ws-1", "ws-1"}));

    EXPECT_EQ(describe(world.remove(DocKind::Project, project)), "ok");
    EXPECT_EQ(world.client->requests, (Rows{"DELETE /api/v1/projects/" + project}));
    EXPECT_TRUE(world.ids("projects").empty());
    EXPECT_TRUE(world.ids("environments").empty());
    EXPECT_TRUE(world.value_owners().empty());
}

// The server copy is gone, the local row stays; deleting again gets the server's not-found and
// finishes the job.
TEST(WorkspaceDelete, ALocalFailureAfterTheServerDeletedIsAnsweredAndARetryFinishes) {
    DeleteWorld world;
    const std::string project = world.add_document(DocKind::Project, true);
    exec(world.db(), "CREATE TRIGGER refuse BEFORE DELETE ON projects BEGIN SELECT RAISE(ABORT, 'refused'); END;");

    EXPECT_EQ(describe(world.remove(DocKind::Project, project)), "store / database error: refused");
    EXPECT_EQ(world.client->requests.size(), 1u);
    EXPECT_TRUE(world.stored("projects", project));
    EXPECT_EQ(world.ids("environments"), (Rows{world.environment}));

    exec(world.db(), "DROP TRIGGER refuse");
    world.client->answer = ApiClientError::not_found();
    EXPECT_EQ(describe(world.remove(DocKind::Project, project)), "ok");
    EXPECT_EQ(world.client->requests.size(), 2u);
    EXPECT_TRUE(world.ids("projects").empty());
}

// A share can begin between the look-up and the local delete. The local delete looks again under
// the store mutex and leaves a row that has become shared to the shared path.
TEST(WorkspaceDelete, ARowSharedAfterTheLookUpIsNotDeletedLocally) {
    for (DocKind kind : {DocKind::Project, DocKind::Environment}) {
        SCOPED_TRACE(server::kind_word(kind));
        DeleteWorld world;
        const std::string id = world.add_document(kind, false);
        const auto local_delete = kind == DocKind::Project ? delete_project_locally : delete_environment_locally;

        auto shared = detail::is_shared(world.state(), kind, uuid(id));
        ASSERT_TRUE(shared) << describe(shared);
        EXPECT_FALSE(*shared);

        world.share(table_of(kind), id, "ws-2");
        auto deleted = detail::delete_if_still_local(world.state(), kind, uuid(id), local_delete);
        ASSERT_TRUE(deleted) << describe(deleted);
        EXPECT_FALSE(*deleted);
        EXPECT_TRUE(world.stored(table_of(kind), id));
        EXPECT_TRUE(world.stored("projects", world.project));

        // Still local: deleted in the same hold of the mutex that looked.
        const std::string other = world.add_document(kind, false);
        deleted = detail::delete_if_still_local(world.state(), kind, uuid(other), local_delete);
        ASSERT_TRUE(deleted) << describe(deleted);
        EXPECT_TRUE(*deleted);
        EXPECT_FALSE(world.stored(table_of(kind), other));
    }
}

TEST(WorkspaceDelete, ADeleteOfAnUnknownIdChangesNothing) {
    DeleteWorld world;
    world.add_document(DocKind::Project, false);
    world.add_value("project", world.project, "v");
    const Rows projects = world.ids("projects");
    const Rows environments = world.ids("environments");
    for (DocKind kind : {DocKind::Project, DocKind::Environment}) {
        EXPECT_EQ(describe(world.remove(kind, model::new_id())), "ok");
    }
    EXPECT_EQ(world.ids("projects"), projects);
    EXPECT_EQ(world.ids("environments"), environments);
    EXPECT_EQ(world.value_owners().size(), 1u);
    EXPECT_TRUE(world.client->requests.empty());
}

}  // namespace
}  // namespace quorvane::commands::testing
