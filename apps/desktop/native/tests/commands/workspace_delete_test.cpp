// Deleting projects and environments, here and on the server: every row of the decision table.
// The server side is a fake behind the client interface; the database is a real file.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include <fmt/format.h>

#include "eventually.h"
#include "../server/server_fixture.h"
#include "workspace_fixture.h"

namespace quorvane::commands::testing {
namespace {

using server::DocKind;

// Whether another thread can take the store mutex within a while: it must be free whenever a
// delete calls the server or waits for the sync lock. A waiter that could not get it is kept
// until the lock comes free, so a failure here never hangs the test.
class StoreProbe {
public:
    // Holds a reference, so the state must outlive the probe; in DeleteWorld the World base is
    // built before it.
    explicit StoreProbe(state::AppState& state) : state_(state) {}
    bool store_free() {
        // The waiter drops the guard at once, so a success leaves the mutex free again.
        auto waiter = std::async(std::launch::async, [this] { (void)state_.lock_store(); });
        // A timeout counts as not free, even if the mutex comes free later.
        bool free = waiter.wait_for(quorvane::patience) == std::future_status::ready;
        // A std::async future blocks in its destructor until its task ends; kept here, that wait
        // moves from this call to the probe's end.
        waiters_.push_back(std::move(waiter));
        return free;
    }

private:
    state::AppState& state_;
    std::vector<std::future<void>> waiters_;
};

// Runs the work straight away while recording how often it was entered, whether it is held now and
// whether the store mutex was free on entry.
class FakeSyncLock final : public sync::SyncLock {
public:
    explicit FakeSyncLock(StoreProbe& probe) : probe_(probe) {}
    std::atomic<int> taken = 0;
    std::atomic<bool> held = false;
    std::atomic<bool> store_free_while_waiting = true;

    // Probed on every entry; one busy store turns the flag false for good.
    boost::asio::awaitable<void> exclusive(std::function<boost::asio::awaitable<void>()> work) override {
        if (!probe_.store_free()) store_free_while_waiting = false;
        ++taken;
        held = true;
        // Clears held when the frame unwinds, whether work finished or threw.
        struct Release {
            std::atomic<bool>& held;
            ~Release() { held = false; }
        } release{held};
        // held stays true for as long as the work runs, which the gate test checks mid-request.
        co_await work();
    }

private:
    StoreProbe& probe_;
};

// One database with a document of each kind; the server double with a workspace of the signed-in
// user; a session whose client talks to the double.
struct DeleteWorld : World {
    DeleteWorld() {
        // Made for the double's own user; add_document shares documents into it.
        workspace = network.server->add_workspace("Team", network.server->user());
        // The factory ignores its argument and always returns this one store, so tests can change
        // the tokens after the session is built.
        auto tokens = network.tokens;
        session = std::make_unique<server::ServerSession>(
            settings_dir.path() / "server.json",
            [tokens](std::string_view) -> std::shared_ptr<server::TokenStore> { return tokens; },
            server::SessionContext{.network = network.runtime.get_executor(), .token_thread = network.token_thread});
        // Points the session's requests at the double.
        EXPECT_TRUE(session->set_base_url(network.server->base_url()));
    }

    // The document to delete, with an environment of its own project beside it; a shared one is
    // on the server too.
    std::string add_document(DocKind kind, bool shared) {
        const std::optional<std::string> shared_in = shared ? std::optional<std::string>(workspace) : std::nullopt;
        // Each call replaces project and environment, so the members name the newest pair.
        project = add_project("P", shared_in);
        environment = add_environment(project, "E");
        // A shared document is also put in the double at version 1; the environment's body names
        // its project.
        if (shared) {
            auto guard = network.server->lock();
            auto& docs = network.server->world().docs;
            docs["projects/" + project] = {"projects", project, workspace, 1, json::Value(json::Object{}), "2024-05-01T12:00:00Z"};
            docs["environments/" + environment] = {
                "environments", environment, workspace, 1,
                json::Value(json::Object{{"projectId", json::Value(project)}}), "2024-05-01T12:00:00Z"};
        }
        // Both rows are made whichever kind is asked for.
        return kind == DocKind::Project ? project : environment;
    }

    // Blocks until the delete's task has answered.
    CommandResult<void> remove(DocKind kind, const std::string& id, bool with_session = true) {
        return start(kind, id, with_session).get();
    }
    std::future<CommandResult<void>> start(DocKind kind, const std::string& id, bool with_session = true) {
        auto run = kind == DocKind::Project ? delete_project : delete_environment;
        // A null session is how a case with no API client is made; the fake sync lock is always
        // passed.
        return network.start(run(state(), with_session ? session.get() : nullptr, &lock, uuid(id)));
    }
    std::vector<std::string> deletes() {
        std::vector<std::string> out;
        // Turns each DELETE the double logged on the id route into one DELETE-and-target line.
        for (const auto& entry : network.server->requests("DELETE", "/api/v1/{}/{}")) out.push_back("DELETE " + entry.target);
        return out;
    }

    // Declaration order is build order: network before session, which takes its executor, and
    // probe before lock, which holds a reference to it.
    server::testing::ClientWorld network;
    store::testing::TempDir settings_dir;
    std::unique_ptr<server::ServerSession> session;
    std::string workspace;
    StoreProbe probe{state()};
    FakeSyncLock lock{probe};
    std::string project;
    std::string environment;
};

// The table name is also the path segment of the server route.
std::string_view table_of(DocKind kind) { return kind == DocKind::Project ? "projects" : "environments"; }

// Poisoned runs World::poison; LookUpFails renames the workspace_id column so the sharing look-up
// errors.
enum class Store { Fine, Poisoned, LookUpFails };
enum class Document { Missing, Local, Shared };
// NoClient passes no session; NoToken and TokenStoreFails keep the session but empty or break its
// token store.
enum class SignIn { NoClient, NoToken, TokenStoreFails, SignedIn };
// What the double does with the DELETE (or, for the last, what the token store does on the
// refresh before it).
enum class Server { Deletes, Lost, Drops, Forbids, Expired, Conflict, Fails, Locked, TokenNotSaved };

struct Case {
    std::string_view situation;
    DocKind kind;
    Store store;
    Document document;
    SignIn sign_in;
    Server server;
    // Expected:
    int server_calls;
    // Counts entries into FakeSyncLock::exclusive, while server_calls counts DELETEs the double
    // received.
    int sync_locks;
    bool deleted;
    // The describe() text: ok on success, else code / message.
    std::string answer;
};

const std::string offline_project = "offline / Connect to the server to delete a shared project.";
const std::string offline_environment = "offline / Connect to the server to delete a shared environment.";
const std::string forbidden = "forbidden / Only editors and owners can delete shared items.";
const std::string internal = "internal / the local database is unavailable after an earlier failure";

// Each row gets a fresh DeleteWorld, so no case sees another's database or requests.
TEST(WorkspaceDelete, FollowsTheDecisionTable) {
    constexpr auto P = DocKind::Project;
    constexpr auto E = DocKind::Environment;
    using enum Store;
    using enum Document;
    using enum SignIn;
    using enum Server;
    // Store checks come first: poisoned or failing, the store answers before any lock or request,
    // even when shared and signed in. A missing row is ok with nothing done; an unshared row needs
    // no server. A server not-found counts as deleted. Expired sees two DELETEs under one lock,
    // and a failing credential store takes the lock but sends nothing, so the refresh runs inside
    // the lock.
    const Case cases[] = {
        {"store mutex poisoned", P, Poisoned, Shared, SignedIn, Deletes, 0, 0, false, internal},
        {"store mutex poisoned, local", E, Poisoned, Local, SignedIn, Deletes, 0, 0, false, internal},
        {"cache look-up fails", P, LookUpFails, Local, SignedIn, Deletes, 0, 0, false,
         "store / database error: no such column: workspace_id"},
        {"cache look-up fails", E, LookUpFails, Shared, SignedIn, Deletes, 0, 0, false,
         "store / database error: no such column: workspace_id"},
        {"no row", P, Fine, Missing, SignedIn, Deletes, 0, 0, false, "ok"},
        {"no row", E, Fine, Missing, NoClient, Deletes, 0, 0, false, "ok"},
        {"row without workspace id, signed in", P, Fine, Local, SignedIn, Deletes, 0, 0, true, "ok"},
        {"row without workspace id, signed out", E, Fine, Local, NoClient, Deletes, 0, 0, true, "ok"},
        {"shared, no API client", P, Fine, Shared, NoClient, Deletes, 0, 0, false, offline_project},
        {"shared, no API client", E, Fine, Shared, NoClient, Deletes, 0, 0, false, offline_environment},
        {"shared, no refresh token", P, Fine, Shared, NoToken, Deletes, 0, 0, false, offline_project},
        {"shared, token store fails", E, Fine, Shared, TokenStoreFails, Deletes, 0, 0, false, offline_environment},
        {"shared, server deletes it", P, Fine, Shared, SignedIn, Deletes, 1, 1, true, "ok"},
        {"shared, server deletes it", E, Fine, Shared, SignedIn, Deletes, 1, 1, true, "ok"},
        {"shared, server answers not found", P, Fine, Shared, SignedIn, Lost, 1, 1, true, "ok"},
        {"shared, server answers not found", E, Fine, Shared, SignedIn, Lost, 1, 1, true, "ok"},
        {"shared, server unreachable", P, Fine, Shared, SignedIn, Drops, 1, 1, false, offline_project},
        {"shared, server unreachable", E, Fine, Shared, SignedIn, Drops, 1, 1, false, offline_environment},
        {"shared, forbidden", P, Fine, Shared, SignedIn, Forbids, 1, 1, false, forbidden},
        {"shared, forbidden", E, Fine, Shared, SignedIn, Forbids, 1, 1, false, forbidden},
        {"shared, session expired", P, Fine, Shared, SignedIn, Expired, 2, 1, false,
         "sessionExpired / your session has expired, please sign in again"},
        {"shared, version conflict", P, Fine, Shared, SignedIn, Conflict, 1, 1, false,
         "versionConflict / the item was changed on the server"},
        {"shared, server error without code", P, Fine, Shared, SignedIn, Fails, 1, 1, false,
         "server / server error 500: boom"},
        {"shared, server error with its code", E, Fine, Shared, SignedIn, Locked, 1, 1, false,
         "workspaceLocked / server error 423: locked"},
        {"shared, credential store fails on the refresh", P, Fine, Shared, SignedIn, TokenNotSaved, 0, 1, false,
         "tokenStore / credential store: no keyring"},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} ({})", c.situation, server::kind_word(c.kind)));
        DeleteWorld world;
        // Missing is a fresh id no table holds.
        std::string id = c.document == Missing ? model::new_id() : world.add_document(c.kind, c.document == Shared);
        auto& tokens = *world.network.tokens;
        switch (c.sign_in) {
            // Neither token problem reaches the answer: both cases are answered offline.
            case NoToken: tokens.set(std::nullopt); break;
            case TokenStoreFails: tokens.fail_load("locked keyring"); break;
            case NoClient:
            case SignedIn: break;
        }
        auto& double_server = *world.network.server;
        // fmt turns {{}} into a literal {}: for a project this gives /api/v1/projects/{}, the
        // double's pattern for any id.
        const std::string route = fmt::format("/api/v1/{}/{{}}", table_of(c.kind));
        switch (c.server) {
            case Deletes: break;
            case Lost: double_server.fail("DELETE", route, 404, R"({"code":"notFound","message":"gone"})"); break;
            case Drops: double_server.drop("DELETE", route); break;
            case Forbids: double_server.fail("DELETE", route, 403, ""); break;
            case Expired: double_server.fail("DELETE", route, 401, "", 2); break;
            case Conflict: double_server.fail("DELETE", route, 409, R"({"currentVersion":3})"); break;
            case Fails: double_server.fail("DELETE", route, 500, R"({"message":"boom"})"); break;
            case Locked:
                double_server.fail("DELETE", route, 423, R"({"code":"workspaceLocked","message":"locked"})");
                break;
            // This row breaks the token store's save instead of the route.
            case TokenNotSaved: tokens.fail_save("no keyring"); break;
        }
        // Broken only after the document is added, since adding needs a working store.
        if (c.store == Poisoned) world.poison();
        if (c.store == LookUpFails) {
            exec(world.db(), fmt::format("ALTER TABLE {} RENAME COLUMN workspace_id TO shared_with", table_of(c.kind)));
        }
        // Snapshots after set-up, to show that a delete that does not happen changes no row in
        // either table.
        const Rows before_projects = world.ids("projects");
        const Rows before_environments = world.ids("environments");

        EXPECT_EQ(describe(world.remove(c.kind, id, c.sign_in != NoClient)), c.answer);
        const auto deletes = world.deletes();
        EXPECT_EQ(deletes.size(), static_cast<std::size_t>(c.server_calls));
        EXPECT_EQ(world.lock.taken, c.sync_locks);
        if (c.document != Missing) {
            EXPECT_EQ(!world.stored(table_of(c.kind), id), c.deleted);
        }
        // Checked across both tables, so a refused project delete keeps its environment too.
        if (!c.deleted) {
            EXPECT_EQ(world.ids("projects"), before_projects);
            EXPECT_EQ(world.ids("environments"), before_environments);
        }
        // Each DELETE sent names this document's own table and id.
        for (const auto& call : deletes) EXPECT_EQ(call, fmt::format("DELETE /api/v1/{}/{}", table_of(c.kind), id));
        // Without a lock entry the flag keeps its initial true and proves nothing.
        if (c.sync_locks) {
            EXPECT_TRUE(world.lock.store_free_while_waiting);
        }
    }
}

// While the server has the request, the sync lock is held and the store mutex is free.
TEST(WorkspaceDelete, TheServerIsAskedUnderTheSyncLockWithTheStoreFree) {
    for (DocKind kind : {DocKind::Project, DocKind::Environment}) {
        SCOPED_TRACE(server::kind_word(kind));
        DeleteWorld world;
        const std::string id = world.add_document(kind, true);
        // The gate keeps the DELETE inside the double until release.
        auto gate = world.network.server->hold("DELETE", fmt::format("/api/v1/{}/{{}}", table_of(kind)), 1);
        auto deleted = world.start(kind, id);
        // Waits for the request, so the checks below run while the server holds it.
        ASSERT_TRUE(gate->wait_arrived(1));
        EXPECT_TRUE(world.lock.held);
        EXPECT_TRUE(world.probe.store_free());
        gate->release();
        EXPECT_EQ(describe(deleted.get()), "ok");
        // Once the delete answers, the lock is given up and the local row is gone.
        EXPECT_FALSE(world.lock.held);
        EXPECT_FALSE(world.stored(table_of(kind), id));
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

    // No session and no sync lock: a local delete needs neither.
    EXPECT_EQ(describe(run_task(delete_project(state(), nullptr, nullptr, uuid(project)))), "ok");
    EXPECT_EQ(ids("projects"), (Rows{other}));
    EXPECT_EQ(ids("environments"), (Rows{kept}));
    // The project's value and both its environments' values went, the other project's two stayed;
    // sorted by text, environment rows list first.
    EXPECT_EQ(value_owners(), (Rows{"environment:" + kept + ":e", "project:" + other + ":d"}));
}

TEST_F(WorkspaceDeleteTest, ALocalEnvironmentTakesItsCurrentValuesWithIt) {
    const std::string project = add_project("P");
    const std::string dev = add_environment(project, "dev");
    add_value("environment", dev, "a");
    add_value("project", project, "b");

    // The project and its own value stay.
    EXPECT_EQ(describe(run_task(delete_environment(state(), nullptr, nullptr, uuid(dev)))), "ok");
    EXPECT_EQ(ids("projects"), (Rows{project}));
    EXPECT_TRUE(ids("environments").empty());
    EXPECT_EQ(value_owners(), (Rows{"project:" + project + ":b"}));
}

TEST(WorkspaceDelete, ASharedProjectIsOneServerRequestAndTakesItsSharedEnvironments) {
    DeleteWorld world;
    const std::string project = world.add_document(DocKind::Project, true);
    // Like the first, it is added after the project was shared and takes its workspace, as the
    // check below shows.
    const std::string second = world.add_environment(project, "second");
    world.add_value("environment", second, "x");
    ASSERT_EQ(rows(world.db(), "SELECT workspace_id FROM environments"), (Rows{world.workspace, world.workspace}));

    EXPECT_EQ(describe(world.remove(DocKind::Project, project)), "ok");
    // One request for the project; its shared environments and their values go locally with it.
    EXPECT_EQ(world.deletes(), (Rows{"DELETE /api/v1/projects/" + project}));
    EXPECT_TRUE(world.ids("projects").empty());
    EXPECT_TRUE(world.ids("environments").empty());
    EXPECT_TRUE(world.value_owners().empty());
}

// The server copy is gone, the local row stays; deleting again gets the server's not-found and
// finishes the job.
TEST(WorkspaceDelete, ALocalFailureAfterTheServerDeletedIsAnsweredAndARetryFinishes) {
    DeleteWorld world;
    const std::string project = world.add_document(DocKind::Project, true);
    // Every local project delete now aborts, after the server has already deleted its copy.
    exec(world.db(), "CREATE TRIGGER refuse BEFORE DELETE ON projects BEGIN SELECT RAISE(ABORT, 'refused'); END;");

    EXPECT_EQ(describe(world.remove(DocKind::Project, project)), "store / database error: refused");
    EXPECT_EQ(world.deletes().size(), 1u);
    EXPECT_TRUE(world.stored("projects", project));
    // Its environment is kept too.
    EXPECT_EQ(world.ids("environments"), (Rows{world.environment}));

    exec(world.db(), "DROP TRIGGER refuse");
    // The double no longer has the document, and its not-found counts as deleted, as in the
    // table's Lost rows.
    EXPECT_EQ(describe(world.remove(DocKind::Project, project)), "ok") << "the server answers not found now";
    EXPECT_EQ(world.deletes().size(), 2u);
    EXPECT_TRUE(world.ids("projects").empty());
}

// A share can begin between the look-up and the local delete. The local delete looks again under
// the store mutex and leaves a row that has become shared to the shared path.
TEST(WorkspaceDelete, ARowSharedAfterTheLookUpIsNotDeletedLocally) {
    for (DocKind kind : {DocKind::Project, DocKind::Environment}) {
        SCOPED_TRACE(server::kind_word(kind));
        DeleteWorld world;
        // Starts unshared, so the look-up below finds it local.
        const std::string id = world.add_document(kind, false);
        const auto local_delete = kind == DocKind::Project ? delete_project_locally : delete_environment_locally;

        // The first look-up, made before the share arrives.
        auto shared = detail::is_shared(world.state(), kind, uuid(id));
        ASSERT_TRUE(shared) << describe(shared);
        EXPECT_FALSE(*shared);

        // The share lands between the look-up and the local delete.
        world.share(table_of(kind), id, "01900000-0000-7000-8000-00000000a002");
        auto deleted = detail::delete_if_still_local(world.state(), kind, uuid(id), local_delete);
        ASSERT_TRUE(deleted) << describe(deleted);
        // A value of false: nothing failed, but the row was left for the shared path.
        EXPECT_FALSE(*deleted);
        EXPECT_TRUE(world.stored(table_of(kind), id));
        // The project stays too, also when the environment was the one asked for.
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
        // An unknown id of either kind is ok without a server request.
        EXPECT_EQ(describe(world.remove(kind, model::new_id())), "ok");
    }
    EXPECT_EQ(world.ids("projects"), projects);
    EXPECT_EQ(world.ids("environments"), environments);
    // The one value stored at the start is still there.
    EXPECT_EQ(world.value_owners().size(), 1u);
    EXPECT_TRUE(world.deletes().empty());
}

}  // namespace
}  // namespace quorvane::commands::testing
