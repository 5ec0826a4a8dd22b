// Sharing a local project into a workspace and moving a shared one, through the bridge: a real
// database file, the real sync lock and cache, the server double, and the window events the page
// would receive.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>

#include "eventually.h"
#include "json/json.h"
#include "sync/sharing.h"
#include "sync/sync.h"
#include "team_fixture.h"

namespace quorvane::commands::testing {
namespace {

using quorvane::testing::DoubleDoc;

// The application's state, sync handle and session on one headless shell.
class SharingWorld : public World {
public:
    // Builds a shell with the sharing commands and a server session whose settings file lives in a
    // temporary directory. The session hands out the network fixture's token store for any name it
    // is asked about.
    SharingWorld() {
        register_sharing_commands(table_);
        auto tokens = network.tokens;
        session_ = std::make_shared<server::ServerSession>(
            settings_dir_.path() / "server.json",
            [tokens](std::string_view) -> std::shared_ptr<server::TokenStore> { return tokens; },
            server::SessionContext{.network = network.runtime.get_executor(), .token_thread = network.token_thread});
        // The session must point at the double's address before any command runs; a failure here
        // is recorded, not thrown.
        EXPECT_TRUE(session_->set_base_url(network.server->base_url()));
        shell_.app().manage(shared_state());
        shell_.app().manage(session_);
        shell_.app().manage(std::make_shared<sync::SyncHandle>());
        // Both workspaces belong to the double's current user, so sharing into either is allowed.
        workspace = network.server->add_workspace("Team", network.server->user());
        other_workspace = network.server->add_workspace("Other", network.server->user());
    }

    // Calls the command's handler directly instead of going through dispatch, and runs its task to
    // completion. The name must be registered and its handler must be asynchronous.
    std::string call(std::string_view name, const std::string& args) {
        const auto* entry = table_.find(name);
        shell::AppHandle app = shell_.handle();
        return describe(run_task(std::get<shell::AsyncHandler>(entry->handler)(app, args)));
    }
    std::string share(const std::string& project, const std::string& into) {
        return call("share_project", R"({"projectId":")" + project + R"(","workspaceId":")" + into + R"("})");
    }
    // to_json is spliced in as raw JSON, so callers pass a quoted id or null.
    std::string move(const std::string& project, const std::string& to_json) {
        return call("move_project", R"({"projectId":")" + project + R"(","workspaceId":)" + to_json + "}");
    }

    // The events the page received since the last look, by name.
    std::vector<std::string> events() {
        // Each call drains the outbound queue, so the next call sees only messages sent after it.
        // Anything that is not an event is dropped.
        std::vector<std::string> names;
        for (const auto& message : shell_.take_outbound()) {
            if (message.kind == shell::Outbound::Kind::Event) names.push_back(message.name);
        }
        return names;
    }

    // "workspace|version|dirty" of a row, workspace and version as "NULL" when absent.
    std::string row(std::string_view table, const std::string& id) {
        // An absent workspace or version reads "NULL", so a row never shared reads "NULL|NULL|1".
        // A missing row reads "none".
        auto found = rows(db(), "SELECT workspace_id, server_version, dirty FROM " + std::string(table) +
                                    " WHERE id = '" + id + "'");
        return found.empty() ? "none" : found.front();
    }
    // The text row() gives for a shared row, for example "<workspace>|1|0" for version 1 and
    // clean.
    std::string shared_row(const std::string& in, int version, bool dirty) {
        return in + "|" + std::to_string(version) + "|" + (dirty ? "1" : "0");
    }
    std::vector<std::string> api_requests() {
        std::vector<std::string> out;
        for (const auto& entry : network.server->log()) {
            // Sign-in and refresh traffic under /api/v1/auth/ is left out, so only the sharing
            // calls show.
            if (!entry.path.starts_with("/api/v1/auth/")) out.push_back(entry.method + " " + entry.path);
        }
        return out;
    }
    std::optional<DoubleDoc> on_server(std::string_view kind, const std::string& id) {
        // The document is copied out under the double's lock and keyed "<kind>/<id>".
        auto guard = network.server->lock();
        auto& docs = network.server->world().docs;
        auto it = docs.find(std::string(kind) + "/" + id);
        if (it == docs.end()) return std::nullopt;
        return it->second;
    }

    server::testing::ClientWorld network;
    std::string workspace;
    std::string other_workspace;

private:
    store::testing::TempDir settings_dir_;
    std::shared_ptr<server::ServerSession> session_;
    shell::CommandTable table_;
    shell::Headless shell_;
};

TEST(ShareProject, SharesTheProjectAndUploadsItsEnvironmentsUntilOneCannotBeSent) {
    SharingWorld world;
    const std::string project = world.add_project("Orders");
    const std::string first = world.add_environment(project, "Dev");
    const std::string second = world.add_environment(project, "Prod");
    world.events();
    // The double drops one environment create after the first has gone through. The first
    // environment therefore reaches the server and the second does not.
    world.network.server->drop("POST", "/api/v1/workspaces/{}/environments", 1, /*after=*/1);

    const std::string answer = world.share(project, world.workspace);
    auto shared = model::project_from_text(answer);
    ASSERT_TRUE(shared) << answer;
    EXPECT_EQ(shared->id, project);
    EXPECT_EQ(shared->name, "Orders");
    EXPECT_EQ(world.events(), std::vector<std::string>{"sync://changed"});

    // The project and the first environment were created on the server, so each holds version 1
    // and is clean.
    EXPECT_EQ(world.row("projects", project), world.shared_row(world.workspace, 1, false));
    EXPECT_EQ(world.row("environments", first), world.shared_row(world.workspace, 1, false));
    // In the workspace but not created there yet: the next pass sends it.
    EXPECT_EQ(world.row("environments", second), world.workspace + "|NULL|1");
    // Only the first environment exists on the server.
    EXPECT_TRUE(world.on_server("environments", first));
}

TEST(ShareProject, AnEnvironmentAlreadyInAWorkspaceAndCleanIsLeftAlone) {
    SharingWorld world;
    const std::string project = world.add_project("Orders");
    const std::string elsewhere = world.add_environment(project, "Shared");
    // Through a World reference, share reaches the base's own version, hidden by
    // SharingWorld::share, which takes a table name.
    World& local = world;
    local.share("environments", elsewhere, world.other_workspace);

    // On failure the number of API requests is printed, to show what else was sent.
    ASSERT_TRUE(world.share(project, world.workspace).starts_with("{")) << world.api_requests().size();
    EXPECT_EQ(world.row("environments", elsewhere), world.shared_row(world.other_workspace, 1, false));
    // An environment already clean in another workspace is neither moved nor uploaded. Only the
    // project's create is sent.
    EXPECT_EQ(world.api_requests(), std::vector<std::string>{"POST /api/v1/workspaces/" + world.workspace + "/projects"});
}

TEST(ShareProject, RefusalsChangeNothing) {
    SharingWorld world;
    const std::string project = world.add_project("Orders");
    const std::string environment = world.add_environment(project, "Dev");
    World& local = world;
    const std::string already = local.add_project("Shared", world.workspace);
    const std::string unknown = model::new_id();

    // An unknown or already shared project is refused locally, before any request.
    EXPECT_EQ(world.share(unknown, world.workspace), "notFound / the item was not found in the local cache");
    EXPECT_EQ(world.share(already, world.workspace), "alreadyShared / this item is already shared");
    EXPECT_TRUE(world.api_requests().empty());

    // A workspace the server does not know fails as the server's not-found. The rows stay local
    // and dirty, and no event goes out.
    const std::string missing_workspace = model::new_id();
    EXPECT_EQ(world.share(project, missing_workspace), "notFound / not found on the server");
    EXPECT_EQ(world.row("projects", project), "NULL|NULL|1");
    EXPECT_EQ(world.row("environments", environment), "NULL|NULL|1");
    EXPECT_TRUE(world.events().empty());
}

// A create answered "alreadyExists": the server's copy is taken when it is this very document in
// this workspace (an earlier answer lost), and refused otherwise.
TEST(ShareProject, AnExistingServerCopyIsAdoptedOnlyWhenItIsTheSameDocument) {
    SharingWorld world;
    const std::string project = world.add_project("Orders");
    // The project document as stored locally, used to build server copies that are the same JSON
    // or different JSON.
    auto stored = json::parse(one(world.db(), "SELECT doc FROM projects WHERE id = '" + project + "'"));
    ASSERT_TRUE(stored);
    // Puts a server copy of this project in the given workspace at version 7, so a create answered
    // "alreadyExists" has something to compare against.
    auto place = [&](std::string in, json::Value doc) {
        auto guard = world.network.server->lock();
        world.network.server->world().docs["projects/" + project] = {"projects", project, in, 7, std::move(doc),
                                                                     "2024-05-01T12:00:00Z"};
    };
    // The stored document with its members reversed: the same JSON.
    json::Object reversed = stored->as_object();
    std::ranges::reverse(reversed);

    // The same document in another workspace is still refused.
    place(world.other_workspace, json::Value(reversed));
    const std::string different =
        "alreadyExists / server error 409: a different version of this project already exists on the server";
    EXPECT_EQ(world.share(project, world.workspace), different);
    place(world.workspace, json::Value(json::Object{{"id", json::Value(project)}, {"name", json::Value("Renamed")}}));
    // The right workspace with a different document is also refused, and the local row stays
    // unshared.
    EXPECT_EQ(world.share(project, world.workspace), different);
    EXPECT_EQ(world.row("projects", project), "NULL|NULL|1");

    // Member order does not matter: the reversed object counts as the same document and is adopted
    // at the server's version 7, clean.
    place(world.workspace, json::Value(reversed));
    EXPECT_TRUE(world.share(project, world.workspace).starts_with("{"));
    EXPECT_EQ(world.row("projects", project), world.shared_row(world.workspace, 7, false));
}

TEST(ShareProject, AnEditDuringTheCreateKeepsTheRowDirty) {
    SharingWorld world;
    const std::string project = world.add_project("Orders");
    // The gate holds the project create on the server until released, so the local row can change
    // while the create is in flight.
    auto gate = world.network.server->hold("POST", "/api/v1/workspaces/{}/projects", 1);
    auto sharing = std::async(std::launch::async, [&] { return world.share(project, world.workspace); });
    ASSERT_TRUE(gate->wait_arrived(1));
    // The stored document changes after the share has read it for the create.
    exec(world.db(), "UPDATE projects SET doc = json_set(doc, '$.name', 'Edited') WHERE id = '" + project + "'");
    gate->release();
    EXPECT_TRUE(sharing.get().starts_with("{"));
    // The share takes the server's version 1 but leaves the row dirty, because the local document
    // no longer matches what was sent.
    EXPECT_EQ(world.row("projects", project), world.shared_row(world.workspace, 1, true));
}

TEST(ShareProject, ASecondShareWaitsForTheFirstAndFindsTheProjectShared) {
    SharingWorld world;
    const std::string project = world.add_project("Orders");
    // The first share's create is held on the server, so it keeps the sync lock.
    auto gate = world.network.server->hold("POST", "/api/v1/workspaces/{}/projects", 1);
    auto first = std::async(std::launch::async, [&] { return world.share(project, world.workspace); });
    ASSERT_TRUE(gate->wait_arrived(1));
    // The number of keyring reads so far; the second share's own read shows it has started.
    const int keyring_reads = world.network.tokens->loads();
    auto second = std::async(std::launch::async, [&] { return world.share(project, world.other_workspace); });
    // The second share has read the keyring: from there the sync lock holds it up.
    EXPECT_TRUE(eventually([&] { return world.network.tokens->loads() > keyring_reads; }));
    // Still running 200 ms after reaching the lock, so the second share is waiting rather than
    // failing.
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    gate->release();
    EXPECT_TRUE(first.get().starts_with("{"));
    // Once the first has finished, the second finds the project shared and is refused, and only
    // one create ever reached the server.
    EXPECT_EQ(second.get(), "alreadyShared / this item is already shared");
    EXPECT_EQ(world.network.server->requests("POST", "/api/v1/workspaces/{}/projects").size(), 1u);
}

// The share is done once the server has it, even when its answer holds no readable project.
TEST(ShareProject, AnUnreadableServerCopyIsADecodeErrorAfterTheShare) {
    SharingWorld world;
    const std::string project = world.add_project("Orders");
    // The double answers 201 with a version but with a document that is not an object.
    world.network.server->fail("POST", "/api/v1/workspaces/{}/projects", 201,
                               R"({"id":")" + project + R"(","workspaceId":")" + world.workspace +
                                   R"(","version":3,"doc":[]})");
    const std::string answer = world.share(project, world.workspace);
    EXPECT_TRUE(answer.starts_with("decode / ")) << answer;
    // The row still records the workspace and version 3, clean, and the page is told, even though
    // the answer is a decode error.
    EXPECT_EQ(world.row("projects", project), world.shared_row(world.workspace, 3, false));
    EXPECT_EQ(world.events(), std::vector<std::string>{"sync://changed"});
}

// A project shared through the command, with two environments on the server.
struct SharedProject {
    // Shares a project with two environments, then drains events and clears the server log, so
    // each move test sees only its own effects.
    explicit SharedProject(SharingWorld& world) {
        project = world.add_project("Orders");
        first = world.add_environment(project, "Dev");
        second = world.add_environment(project, "Prod");
        EXPECT_TRUE(world.share(project, world.workspace).starts_with("{"));
        world.events();
        world.network.server->clear_log();
    }
    std::string project, first, second;
};

TEST(MoveProject, MovesTheProjectAndTakesEachEnvironmentsVersionOnlyWhenNobodyChangedItMeanwhile) {
    SharingWorld world;
    SharedProject shared(world);
    {
        // Somebody else changed the second environment: the server is four versions ahead.
        auto guard = world.network.server->lock();
        // The server's copy of the second environment is at version 5 while the local cache holds
        // 1.
        world.network.server->world().docs["environments/" + shared.second].version = 5;
    }
    // A move answers null. Its target is a quoted workspace id.
    EXPECT_EQ(world.move(shared.project, '"' + world.other_workspace + '"'), "null");
    EXPECT_EQ(world.events(), std::vector<std::string>{"sync://changed"});
    // The project goes from 1 to 2. The first environment takes the server's 2, the version after
    // its cached 1. The second keeps its cached 1, because the version the server has is not that
    // next one.
    EXPECT_EQ(world.row("projects", shared.project), world.shared_row(world.other_workspace, 2, false));
    EXPECT_EQ(world.row("environments", shared.first), world.shared_row(world.other_workspace, 2, false));
    EXPECT_EQ(world.row("environments", shared.second), world.shared_row(world.other_workspace, 1, false));
    const auto sent = world.network.server->requests("POST", "/api/v1/projects/{}/move");
    ASSERT_EQ(sent.size(), 1u);
    // The move is sent with the project's cached version in If-Match and only the target workspace
    // in the body.
    EXPECT_EQ(sent.front().if_match, "1");
    EXPECT_EQ(sent.front().body, R"({"workspaceId":")" + world.other_workspace + R"("})");
}

TEST(MoveProject, AnEnvironmentThatMeetsAVersionConflictKeepsTheProjectWhereItIs) {
    SharingWorld world;
    SharedProject shared(world);
    // A local edit on the first environment is to be uploaded before the project can move.
    exec(world.db(), "UPDATE environments SET dirty = 1 WHERE id = '" + shared.first + "'");
    {
        // Somebody else changed the environment meanwhile: the server holds another document.
        auto guard = world.network.server->lock();
        // The server now holds a different document at version 2, so uploading the local edit
        // meets a version conflict.
        auto& theirs = world.network.server->world().docs["environments/" + shared.first];
        theirs.version = 2;
        for (auto& [key, value] : theirs.doc.as_object()) {
            if (key == "name") value = "Dev (theirs)";
        }
    }
    // The move is abandoned without sending the move request, and the project stays in its
    // workspace at version 1.
    EXPECT_EQ(world.move(shared.project, '"' + world.other_workspace + '"'),
              "unsynced / Some changes to this project couldn't be uploaded yet. Try again after sync.");
    EXPECT_TRUE(world.network.server->requests("POST", "/api/v1/projects/{}/move").empty());
    EXPECT_EQ(world.row("projects", shared.project), world.shared_row(world.workspace, 1, false));
    // The local edit lives on as a conflicted copy; the environment took the server's version.
    EXPECT_EQ(world.row("environments", shared.first), world.shared_row(world.workspace, 2, false));
    // The local edit is kept as one local copy (no workspace) whose name starts "Dev (conflicted
    // copy ".
    EXPECT_EQ(one(world.db(), "SELECT COUNT(*) FROM environments WHERE workspace_id IS NULL AND json_extract(doc, '$.name') LIKE 'Dev (conflicted copy %'"), "1");
    EXPECT_TRUE(world.events().empty());
}

TEST(MoveProject, FailuresOfTheServerAreToldInTheMovesOwnWords) {
    SharingWorld world;
    SharedProject shared(world);
    const std::string to = '"' + world.other_workspace + '"';
    // A version conflict keeps from()'s wording, while forbidden gets the move's own text, both
    // for a move and for making the project local. After each failure the project row is
    // unchanged.
    world.network.server->fail("POST", "/api/v1/projects/{}/move", 409,
                               R"({"code":"versionConflict","message":"changed","currentVersion":3})");
    EXPECT_EQ(world.move(shared.project, to), "versionConflict / the item was changed on the server");
    world.network.server->fail("POST", "/api/v1/projects/{}/move", 403, R"({"code":"forbidden","message":"no"})");
    EXPECT_EQ(world.move(shared.project, to), "forbidden / Only editors and owners can move shared projects.");
    world.network.server->fail("DELETE", "/api/v1/projects/{}", 403, R"({"code":"forbidden","message":"no"})");
    EXPECT_EQ(world.move(shared.project, "null"), "forbidden / Only editors and owners can move shared projects.");
    EXPECT_EQ(world.row("projects", shared.project), world.shared_row(world.workspace, 1, false));

    // With the server closed, both kinds of move report offline in the move's words, and no event
    // is sent.
    world.network.server->close();
    EXPECT_EQ(world.move(shared.project, to), "offline / Connect to the server to move a shared project.");
    EXPECT_EQ(world.move(shared.project, "null"), "offline / Connect to the server to move a shared project.");
    EXPECT_TRUE(world.events().empty());
}

TEST(MoveProject, MakingAProjectLocalDeletesItOnTheServerAndKeepsItHere) {
    // A workspaceId of null and a missing workspaceId both mean "make local".
    for (std::string workspace_json : {"null", ""}) {
        SCOPED_TRACE(workspace_json.empty() ? "workspaceId absent" : "workspaceId null");
        SharingWorld world;
        SharedProject shared(world);
        // A dirty environment does not stop the project from becoming local, and it gets no upload
        // first.
        exec(world.db(), "UPDATE environments SET dirty = 1 WHERE id = '" + shared.second + "'");
        const std::string args = workspace_json.empty()
                                     ? R"({"projectId":")" + shared.project + R"("})"
                                     : R"({"projectId":")" + shared.project + R"(","workspaceId":null})";
        // Making a project local sends only the project's DELETE, which removes the project from
        // the server.
        EXPECT_EQ(world.call("move_project", args), "null");
        EXPECT_EQ(world.api_requests(), std::vector<std::string>{"DELETE /api/v1/projects/" + shared.project});
        EXPECT_FALSE(world.on_server("projects", shared.project));
        // The project and both environments become local, with no version, and are marked dirty.
        for (auto [table, id] : {std::pair{"projects", shared.project}, std::pair{"environments", shared.first},
                                 std::pair{"environments", shared.second}}) {
            EXPECT_EQ(world.row(table, id), "NULL|NULL|1") << table;
        }
        EXPECT_EQ(world.events(), std::vector<std::string>{"sync://changed"});
    }
}

TEST(MoveProject, AProjectTheServerNoLongerHasIsMadeLocalAllTheSame) {
    SharingWorld world;
    SharedProject shared(world);
    // A not-found answer to the DELETE is taken as done, so the project still becomes local.
    world.network.server->fail("DELETE", "/api/v1/projects/{}", 404, R"({"code":"notFound","message":"gone"})");
    EXPECT_EQ(world.move(shared.project, "null"), "null");
    EXPECT_EQ(world.row("projects", shared.project), "NULL|NULL|1");
}

TEST(MoveProject, OnlyASharedProjectMovesAndOnlyWhenSignedIn) {
    SharingWorld world;
    const std::string local = world.add_project("Local");
    // A local project is "notShared" and an unknown one "notFound". Neither reaches the server.
    EXPECT_EQ(world.move(local, "null"), "notShared / this project is not shared");
    EXPECT_EQ(world.move(model::new_id(), "null"), "notFound / the item was not found in the local cache");
    EXPECT_TRUE(world.api_requests().empty());

    // Without a token, sign-in is checked first: the same local project now reports notLoggedIn
    // rather than notShared.
    world.network.tokens->set(std::nullopt);
    EXPECT_EQ(world.move(local, "null"), "notLoggedIn / Sign in to a Quorvane server first.");
    EXPECT_EQ(world.share(local, world.workspace), "notLoggedIn / Sign in to a Quorvane server first.");
    // A share without workspaceId is refused before it runs.
    EXPECT_EQ(world.call("share_project", R"({"projectId":")" + local + R"("})").substr(0, 9), "refused: ");
}

TEST(MoveVersions, TheServersVersionIsTakenOnlyWhenItIsTheNextOne) {
    struct Case {
        std::int64_t cached, moved, kept;
    };
    // version_after_move takes the server's version only when it is exactly the cached version
    // plus one, as in 1 to 2. Otherwise the cached one stays: 3 after 1 keeps 1, and 4 after 4 and
    // 1 after 4 keep 4. With INT64_MAX cached there is no next version, so INT64_MIN is not taken.
    constexpr Case cases[] = {{1, 2, 2}, {1, 3, 1}, {4, 4, 4}, {4, 1, 4}, {INT64_MAX, INT64_MIN, INT64_MAX}};
    for (auto [cached, moved, kept] : cases) EXPECT_EQ(sync::version_after_move(cached, moved), kept) << cached;
}

}  // namespace
}  // namespace quorvane::commands::testing
