// The sync engine against the server double and a real store: uploads and how refusals are
// settled, the pull pass, and what a pass asks of the server.
#include <thread>

#include "sync_fixture.h"

namespace quorvane::sync::testing {
namespace {

using server::testing::ClientWorld;
using quorvane::testing::DoubleDoc;

// Three fixed ids. P and Q are used mostly as projects and E as an environment placed under P; one
// test below also serves Q as an environment.
const Uuid P = id("01900000-0000-7000-8000-000000000001");
const Uuid E = id("01900000-0000-7000-8000-000000000002");
const Uuid Q = id("01900000-0000-7000-8000-000000000003");

// Each test builds its own world: a real local store, a client against the server double, and one
// workspace on the server owned by the double's user, so no state carries over between tests.
struct EngineWorld {
    // The members are constructed before this body runs, so the double already exists when the
    // workspace is added; its id string is parsed into the Uuid the rows below refer to.
    EngineWorld() { workspace = id(net.server->add_workspace("Team", net.server->user())); }

    // A document on the server, as if someone uploaded it.
    void serve(DocKind kind, const Uuid& doc_id, json::Value doc, std::int64_t version, std::optional<Uuid> in = std::nullopt) {
        // Every access to the double's world in this file is made under its lock, as here.
        auto guard = net.server->lock();
        std::string path = std::string(server::path_word(kind));
        // The key "<path word>/<id>" is the same one served() looks up. The document is stored in
        // sorted member order. With no `in`, it is filed under this world's workspace, with a
        // fixed timestamp.
        net.server->world().docs[path + "/" + doc_id.to_string()] =
            DoubleDoc{path, doc_id.to_string(), (in ? *in : workspace).to_string(), version, json::sorted(doc), "2026-01-01T00:00:00Z"};
    }
    // Returns a copy rather than a reference, so the caller can read the copy after the lock is
    // released; nullopt when nothing is filed under that key.
    std::optional<DoubleDoc> served(DocKind kind, const Uuid& doc_id) {
        auto guard = net.server->lock();
        auto& docs = net.server->world().docs;
        auto it = docs.find(std::string(server::path_word(kind)) + "/" + doc_id.to_string());
        if (it == docs.end()) return std::nullopt;
        return it->second;
    }

    // Runs one pass for the trigger on the client's runtime and blocks until its outcome is in.
    PassOutcome pass(SyncTrigger trigger) { return net.run(run_trigger(*local.cache, net.client, trigger)); }
    // A tick pass is the one that uploads dirty rows. It is used here as a plain "push" that
    // expects no error.
    SyncReport push() {
        auto outcome = pass(TickTrigger{});
        // gtest streams the message only when the check fails, that is only when error holds a
        // value, so the dereference runs only then.
        EXPECT_FALSE(outcome.error) << outcome.error->message;
        return outcome.report;
    }

    StoreWorld local;
    ClientWorld net;
    Uuid workspace;
};

// The projectId member is what ties an environment to its project. Without a project, the document
// has only id and name.
json::Value doc_of(const Uuid& doc_id, const std::string& name, std::optional<Uuid> project = std::nullopt) {
    json::Value doc(json::Object{});
    doc.set("id", doc_id.to_string());
    doc.set("name", name);
    if (project) doc.set("projectId", project->to_string());
    return doc;
}

// Returns "" when there is no served document or it has no "name", so comparisons stay plain
// string checks.
std::string name_on_server(const std::optional<DoubleDoc>& doc) {
    return doc && doc->doc.find("name") ? doc->doc.find("name")->as_string() : "";
}

// A clean shared row and a dirty row with no workspace or version: neither gives the tick anything
// to send.
TEST(SyncEngine, NothingDirtyMeansNoRequest) {
    EngineWorld w;
    w.local.put(DocKind::Project, P, "clean", w.workspace, 1, false);
    // No workspace and no version: a row that is this computer's alone, which the tick leaves out
    // of its uploads.
    w.local.put(DocKind::Project, Q, "local", std::nullopt, std::nullopt, true);
    // Clearing the log keeps the workspace creation made by the constructor out of the checks
    // below.
    w.net.server->clear_log();
    EXPECT_TRUE(w.push().empty());
    // The two patterns are the shapes of the upload paths, by id and into a workspace, with any
    // method.
    EXPECT_TRUE(w.net.server->requests("", "/api/v1/{}/{}").empty());
    EXPECT_TRUE(w.net.server->requests("", "/api/v1/workspaces/{}/{}").empty());
}

// put's arguments, as used throughout: kind, id, name, workspace, server version, dirty, and for
// environments the project.
TEST(SyncEngine, CreatesThenUpdatesWithTheVersionInIfMatch) {
    EngineWorld w;
    // No server version yet, so both rows go up as creates (POST into the workspace).
    w.local.put(DocKind::Project, P, "Orders", w.workspace, std::nullopt, true);
    w.local.put(DocKind::Environment, E, "Staging", w.workspace, std::nullopt, true, P);
    auto report = w.push();
    EXPECT_EQ(report.pushed, 2u);
    EXPECT_FALSE(w.local.row(DocKind::Project, P)->dirty);
    // The create's answer gives version 1, and the row is marked clean.
    EXPECT_EQ(w.local.row(DocKind::Project, P)->server_version, 1);

    // Raw SQL that bypasses the store's save, so the row is made dirty by hand.
    w.local.exec("UPDATE projects SET doc = json_set(doc, '$.name', 'Orders 2'), dirty = 1");
    EXPECT_EQ(w.push().pushed, 1u);
    auto puts = w.net.server->requests("PUT", "/api/v1/projects/{}");
    ASSERT_EQ(puts.size(), 1u);
    // The update sends the version the row last had from the server, here the 1 from the create.
    EXPECT_EQ(puts[0].if_match, "1");
    EXPECT_EQ(name_on_server(w.served(DocKind::Project, P)), "Orders 2");
}

// Checks that an upload answered after a newer local save keeps that save dirty.
TEST(SyncEngine, AnEditSavedDuringItsUploadIsUploadedNextWithTheNewVersion) {
    EngineWorld w;
    w.local.put(DocKind::Project, P, "first", w.workspace, std::nullopt, true);
    // Holds the first POST to the projects path at the server until released.
    auto gate = w.net.server->hold("POST", "/api/v1/workspaces/{}/projects", 1);
    // start returns a future, so the pass runs while the test goes on.
    auto pass = w.net.start(run_trigger(*w.local.cache, w.net.client, TickTrigger{}));
    // From here, the pass is waiting on the server with the upload's text already sent.
    ASSERT_TRUE(gate->wait_arrived(1));

    // The store is free while the upload waits: a save goes through at once.
    {
        auto guard = w.local.state.lock_store();
        ASSERT_TRUE(guard);
        model::Project project;
        project.id = P.to_string();
        project.name = "second";
        // Saving through the store, not raw SQL, is the path a user's edit takes.
        auto saved = (*guard)->save_project(project);
        ASSERT_TRUE(saved) << saved.error().message;
    }
    gate->release();
    auto outcome = pass.get();
    ASSERT_FALSE(outcome.error);
    auto row = w.local.row(DocKind::Project, P);
    // The answer that arrives for "first" must not mark "second" as uploaded. The row stays dirty
    // but takes version 1 from that answer.
    EXPECT_TRUE(row->dirty);
    EXPECT_EQ(row->server_version, 1);

    EXPECT_EQ(w.push().pushed, 1u);
    auto puts = w.net.server->requests("PUT", "/api/v1/projects/{}");
    ASSERT_EQ(puts.size(), 1u);
    // The follow-up is therefore an update against version 1, not a second create.
    EXPECT_EQ(puts[0].if_match, "1");
    EXPECT_EQ(name_on_server(w.served(DocKind::Project, P)), "second");
    EXPECT_FALSE(w.local.row(DocKind::Project, P)->dirty);
}

// Checks an update refused for an old version. The server holds "theirs" at version 2 while the
// row at version 1 carries the edit "mine".
TEST(SyncEngine, AnUpdateConflictKeepsTheServersVersionAndACopyOfTheEdit) {
    EngineWorld w;
    w.serve(DocKind::Project, P, doc_of(P, "theirs"), 2);
    w.local.put(DocKind::Project, P, "mine", w.workspace, 1, true);
    auto report = w.push();
    ASSERT_EQ(report.conflicts.size(), 1u);
    const SyncConflict& c = report.conflicts[0];
    EXPECT_EQ(c.reason, ConflictReason::VersionConflict);
    EXPECT_EQ(c.name, "mine");
    auto row = w.local.row(DocKind::Project, P);
    // The row itself now holds the server's document and version, and is clean.
    EXPECT_EQ(row->name(), "theirs");
    EXPECT_EQ(row->server_version, 2);
    EXPECT_FALSE(row->dirty);
    // The copy has a fresh id reported in the conflict.
    auto copy = w.local.row(DocKind::Project, *c.copy_id);
    ASSERT_TRUE(copy);
    EXPECT_TRUE(copy->name().starts_with("mine (conflicted copy "));
    // Only the length is compared, because the stamp depends on the time the copy is made.
    // "YYYY-MM-DD HH:MM" is a pattern of the same width, not a real value.
    EXPECT_EQ(copy->name().size(), std::string("mine (conflicted copy YYYY-MM-DD HH:MM)").size());
    // The copy is dirty with no workspace and no version: a local-only document.
    EXPECT_TRUE(copy->dirty);
    EXPECT_FALSE(copy->workspace_id);
    EXPECT_FALSE(copy->server_version);
}

// The server took an upload but its answer was lost with the connection: the call ends
// unreachable. The stored upload is met next by one of three roads: the feed's notice of it (a
// pull of that one document), a full pull, or the next pass's upload. The edit is the server's
// copy, so the row takes the server's version and stays as the user saved it, text and all; a
// conflicted copy would be a copy of the user's own upload. Only an edit the server does not
// have (someone changed the document after the lost upload) keeps a copy.
TEST(SyncEngine, AStoredUploadWhoseAnswerWasLostIsNeverACopyOfItself) {
    // The order of these enumerators must match the roads array in the trace, which is indexed by
    // the cast.
    enum class Road { Notice, FullPull, NextPass };
    struct Case {
        DocKind kind;
        bool create;
        Road road;
        bool changed_after;   // somebody else's edit lands on the server after the lost upload
    };
    // 2 kinds × create or update × 3 roads × changed or not gives 24 cases. Each runs in a fresh
    // world.
    std::vector<Case> cases;
    for (DocKind kind : {DocKind::Project, DocKind::Environment}) {
        for (bool create : {false, true}) {
            for (Road road : {Road::Notice, Road::FullPull, Road::NextPass}) {
                for (bool changed_after : {false, true}) cases.push_back({kind, create, road, changed_after});
            }
        }
    }
    for (const Case& c : cases) {
        constexpr std::string_view roads[] = {"the notice", "a full pull", "the next pass"};
        SCOPED_TRACE(fmt::format("{} of {}, met by {}, {}", c.create ? "create" : "update", server::kind_word(c.kind),
                                 roads[static_cast<int>(c.road)], c.changed_after ? "changed after" : "unchanged"));
        EngineWorld w;
        // An environment needs its project present on both sides: served and cached clean at
        // version 1.
        const bool environment = c.kind == DocKind::Environment;
        const Uuid doc_id = environment ? E : P;
        const std::string path = environment ? "environments" : "projects";
        std::optional<Uuid> project;
        if (environment) {
            project = P;
            w.serve(DocKind::Project, P, doc_of(P, "Orders"), 1);
            w.local.put(DocKind::Project, P, "Orders", w.workspace, 1, false);
        }
        std::optional<std::int64_t> local_version;
        // For an update, the server and the row both start at version 1 with "before". For a
        // create, the row has no version.
        if (!c.create) {
            local_version = 1;
            w.serve(c.kind, doc_id, doc_of(doc_id, "before", project), 1);
        }
        // The user's text, members not in the order the server keeps them.
        json::Value edit(json::Object{});
        edit.set("name", "after");
        if (project) edit.set("projectId", project->to_string());
        edit.set("id", doc_id.to_string());
        // The exact text is kept so it can be compared byte for byte once the case is settled.
        const std::string saved = json::write(edit);
        w.local.put_text(c.kind, doc_id, saved, w.workspace, local_version, true);

        ASSERT_TRUE(w.net.run(w.net.client->me()));   // a kept-alive connection the upload could reuse
        const std::string method = c.create ? "POST" : "PUT";
        // A create goes to the workspace's collection; an update goes to the document's own path.
        const std::string pattern = c.create ? "/api/v1/workspaces/{}/" + path : "/api/v1/" + path + "/{}";
        // The server stores the upload but the client never sees the answer.
        w.net.server->lose_answer(method, pattern);
        auto lost = w.pass(TickTrigger{});
        ASSERT_TRUE(lost.error && lost.error->api);
        ASSERT_EQ(lost.error->api->kind, server::ApiClientErrorKind::Unreachable);
        // One request reached the server, so the server holds the edit.
        EXPECT_EQ(w.net.server->requests(method, pattern).size(), 1u);
        // A create stores version 1; an update from version 1 stores version 2.
        const std::int64_t stored = c.create ? 1 : 2;
        ASSERT_EQ(w.served(c.kind, doc_id)->version, stored);
        // Another edit lands on the server one version past the lost upload.
        if (c.changed_after) w.serve(c.kind, doc_id, doc_of(doc_id, "theirs", project), stored + 1);

        PassOutcome outcome;
        switch (c.road) {
            case Road::Notice: outcome = w.pass(DocumentTrigger{c.kind, doc_id}); break;
            // The full pull is called directly and writes into outcome.report, leaving
            // outcome.error empty.
            case Road::FullPull: w.net.run(pull_all(*w.local.cache, w.net.client, outcome.report)); break;
            case Road::NextPass: outcome = w.pass(TickTrigger{}); break;
        }
        ASSERT_FALSE(outcome.error) << outcome.error->message;
        // Rows with no workspace count the local-only rows. In these cases that means conflicted
        // copies, since the project row (when present) and the document row are both shared.
        const std::string copies = fmt::format("SELECT count(*) FROM {} WHERE workspace_id IS NULL", path);
        auto row = w.local.row(c.kind, doc_id);
        ASSERT_TRUE(row);
        EXPECT_FALSE(row->dirty);
        EXPECT_EQ(row->workspace_id, w.workspace);
        if (c.changed_after) {
            ASSERT_EQ(outcome.report.conflicts.size(), 1u);
            EXPECT_EQ(outcome.report.conflicts[0].name, "after");
            // Exactly one copy, holding the user's "after", while the row takes "theirs" one
            // version past the stored one.
            EXPECT_EQ(w.local.query(copies), std::vector<std::string>{"1"});
            EXPECT_EQ(row->name(), "theirs");
            EXPECT_EQ(row->server_version, stored + 1);
        } else {
            EXPECT_TRUE(outcome.report.conflicts.empty());
            if (c.road == Road::NextPass) {
                // Only the next pass goes through the upload itself, so only that road counts a
                // push.
                EXPECT_EQ(outcome.report.pushed, 1u) << "the upload settled as done";
            }
            EXPECT_EQ(w.local.query(copies), std::vector<std::string>{"0"});
            // A byte comparison: the row must not have been rewritten from the server's copy.
            EXPECT_EQ(row->doc, saved);
            EXPECT_EQ(row->server_version, stored);
            // In step: nothing more goes up.
            w.net.server->clear_log();
            // Checks that nothing is left to send and no upload request of either kind was made.
            EXPECT_TRUE(w.push().empty());
            EXPECT_TRUE(w.net.server->requests(method, pattern).empty());
        }
    }
}

// The row has a version and a workspace but the server has no document: the upload meets a
// deletion.
TEST(SyncEngine, ADocumentDeletedOnTheServerSurvivesAsACopyWithItsValues) {
    EngineWorld w;
    w.local.put(DocKind::Environment, E, "Staging", w.workspace, 3, true, P);
    // A value row attached to the environment, which must follow it into the copy.
    w.local.put_value("environment", E, "host", "example.test");
    auto report = w.push();
    ASSERT_EQ(report.conflicts.size(), 1u);
    EXPECT_EQ(report.conflicts[0].reason, ConflictReason::DeletedOnServer);
    // The original row goes away as part of the conflict, and that is not counted as a removal.
    EXPECT_EQ(report.removed, 0u);
    EXPECT_FALSE(w.local.row(DocKind::Environment, E));
    // values_of lists the copy's values as kind|key|value.
    EXPECT_EQ(w.local.values_of(*report.conflicts[0].copy_id), std::vector<std::string>{"environment|host|example.test"});
}

// Each case arranges the server, then uploads one dirty create of the same text.
TEST(SyncEngine, CreatesTheServerRefusesOrAlreadyHas) {
    struct Case {
        const char* name;
        std::function<void(EngineWorld&)> arrange;
        std::size_t conflicts;
        std::uint32_t pushed;
        bool still_shared;
        std::optional<ConflictReason> reason;
        bool copy;
    };
    // The members id, n, name in that order; the number is written as 1.
    const std::string local_text = R"({"id":")" + P.to_string() + R"(","n":1,"name":"Orders"})";
    const Case cases[] = {
        {"forbidden", [](EngineWorld& w) { w.net.server->set_role(w.workspace.to_string(), w.net.server->user(), "viewer"); },
         1, 0, false, ConflictReason::Forbidden, false},
        {"already there, equal up to member order",
         [](EngineWorld& w) {
             // The same members and values as the local text, set in another order.
             json::Value doc(json::Object{});
             doc.set("name", "Orders");
             doc.set("n", 1);
             doc.set("id", P.to_string());
             w.serve(DocKind::Project, P, doc, 4);
         },
         0, 1, true, std::nullopt, false},
        {"already there with 1.0 for 1",
         [](EngineWorld& w) {
             // The same members, but n written as 1.0; the test expects this to count as a
             // different document.
             auto doc = *json::parse(R"({"id":")" + P.to_string() + R"(","n":1.0,"name":"Orders"})");
             w.serve(DocKind::Project, P, doc, 4);
         },
         1, 0, true, ConflictReason::VersionConflict, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineWorld w;
        c.arrange(w);
        // The row is created after arrange, so the forbidden case's role change is already in
        // force when the upload is made.
        w.local.put_text(DocKind::Project, P, local_text, w.workspace, std::nullopt, true);
        auto report = w.push();
        ASSERT_EQ(report.conflicts.size(), c.conflicts);
        EXPECT_EQ(report.pushed, c.pushed);
        auto row = w.local.row(DocKind::Project, P);
        ASSERT_TRUE(row);
        // A refused create leaves the row without a workspace; a create met by an existing
        // document stays shared.
        EXPECT_EQ(row->workspace_id.has_value(), c.still_shared);
        if (c.reason) {
            EXPECT_EQ(report.conflicts[0].reason, *c.reason);
            EXPECT_EQ(report.conflicts[0].copy_id.has_value(), c.copy);
        }
        if (c.still_shared) {
            // A settled create takes the version the server already had, 4, not 1.
            EXPECT_EQ(row->server_version, 4);
            EXPECT_FALSE(row->dirty);
        } else {
            EXPECT_TRUE(row->dirty);
            // When unshared, the text is left byte for byte as written.
            EXPECT_EQ(row->doc, local_text);
        }
    }
}

// Three dirty rows: two projects and an environment whose stored text is not JSON.
TEST(SyncEngine, ADocumentTheServerRefusesIsSkippedAndTheOthersGoUp) {
    EngineWorld w;
    w.local.put(DocKind::Project, P, "too big", w.workspace, std::nullopt, true);
    w.local.put(DocKind::Project, Q, "fine", w.workspace, std::nullopt, true);
    // Raw SQL, because the store's own writes go through JSON.
    w.local.exec("INSERT INTO environments (id, doc, workspace_id, dirty) VALUES ('" + E.to_string() +
                 "', '{not json', '" + w.workspace.to_string() + "', 1)");
    // The last check relies on only one of the two project POSTs failing.
    w.net.server->fail("POST", "/api/v1/workspaces/{}/projects", 413, R"({"code":"tooLarge","message":"too large"})");
    auto report = w.push();
    EXPECT_EQ(report.pushed, 1u);
    // One error from the 413 and one from the unreadable environment. Its being second means the
    // project's error is listed first.
    ASSERT_EQ(report.errors.size(), 2u);
    EXPECT_TRUE(report.errors[1].starts_with("invalid cached document: ")) << report.errors[1];
    // The unreadable row is named by id at the end of its message.
    EXPECT_TRUE(report.errors[1].ends_with(" (id " + E.to_string() + ")")) << report.errors[1];
    // Whichever project went first, the other one reached the server.
    EXPECT_EQ(w.served(DocKind::Project, P).has_value() + w.served(DocKind::Project, Q).has_value(), 1);
}

// Closing the double makes every call unreachable.
TEST(SyncEngine, AnUnreachableServerEndsThePassAtOnce) {
    EngineWorld w;
    w.local.put(DocKind::Project, P, "a", w.workspace, std::nullopt, true);
    w.local.put(DocKind::Project, Q, "b", w.workspace, std::nullopt, true);
    w.net.server->close();
    auto outcome = w.pass(TickTrigger{});
    ASSERT_TRUE(outcome.error);
    ASSERT_TRUE(outcome.error->api);
    EXPECT_EQ(outcome.error->api->kind, server::ApiClientErrorKind::Unreachable);
    // Nothing was settled, so the row is still dirty for a later pass.
    EXPECT_TRUE(w.local.row(DocKind::Project, P)->dirty);
}

TEST(SyncEngine, AFullPassOverUnchangedDataMakesOnlyTheListCalls) {
    EngineWorld w;
    // A second workspace. Q is served in it at version 5, as the serve call's last argument shows.
    Uuid second = id(w.net.server->add_workspace("Other", w.net.server->user()));
    w.serve(DocKind::Project, P, doc_of(P, "p"), 1);
    w.serve(DocKind::Environment, E, doc_of(E, "e", P), 1);
    w.serve(DocKind::Project, Q, doc_of(Q, "q"), 5, second);
    auto first = w.pass(WorkspacesTrigger{});
    ASSERT_FALSE(first.error) << first.error->message;
    // The full pass takes all three documents across both workspaces.
    EXPECT_EQ(first.report.pulled, 3u);
    EXPECT_EQ(w.local.row(DocKind::Environment, E)->workspace_id, w.workspace);
    // The project_id column is filled from the environment's projectId member.
    EXPECT_EQ(w.local.query("SELECT project_id FROM environments"), std::vector<std::string>{P.to_string()});

    w.net.server->clear_log();
    auto second_pass = w.pass(WorkspacesTrigger{});
    ASSERT_FALSE(second_pass.error);
    // Nothing changed on the server, so nothing is pulled, pushed or removed.
    EXPECT_TRUE(second_pass.report.empty());
    std::vector<std::string> paths;
    for (const auto& r : w.net.server->log()) paths.push_back(r.method + " " + r.path);
    // Both lists are sorted, because the order of the calls is not checked.
    std::sort(paths.begin(), paths.end());
    // The workspace list plus one listing of each kind per workspace: five calls, with no
    // per-document fetch.
    std::vector<std::string> expected = {"GET /api/v1/workspaces"};
    for (const Uuid& ws : {w.workspace, second}) {
        for (auto kind : {"environments", "projects"}) expected.push_back("GET /api/v1/workspaces/" + ws.to_string() + "/" + kind);
    }
    std::sort(expected.begin(), expected.end());
    // A refresh may come first: only the sync's own calls are compared.
    std::erase_if(paths, [](const std::string& p) { return p.find("/auth/") != std::string::npos; });
    EXPECT_EQ(paths, expected);
}

TEST(SyncEngine, ThePullSettlesEditsAndRemovesWhatTheServerNoLongerHas) {
    EngineWorld w;
    w.serve(DocKind::Project, P, doc_of(P, "server p"), 3);
    w.local.put(DocKind::Project, P, "local edit", w.workspace, 2, true);     // behind and edited: a copy
    w.local.put(DocKind::Project, Q, "gone", w.workspace, 1, false);          // no longer listed: removed
    // An id the server never had as a workspace.
    Uuid vanished = id("01900000-0000-7000-8000-0000000000ff");
    w.local.put(DocKind::Environment, E, "orphan edit", vanished, std::nullopt, true);   // workspace gone: copy kept
    auto outcome = w.pass(WorkspacesTrigger{});
    ASSERT_FALSE(outcome.error) << outcome.error->message;
    // The dirty project is uploaded first and meets the newer version.
    ASSERT_EQ(outcome.report.conflicts.size(), 2u);
    // Q is clean and no longer listed, so it is dropped rather than copied.
    EXPECT_EQ(outcome.report.removed, 1u);
    EXPECT_EQ(w.local.row(DocKind::Project, P)->name(), "server p");
    EXPECT_FALSE(w.local.row(DocKind::Project, Q));
    EXPECT_FALSE(w.local.row(DocKind::Environment, E));
    // The orphan's edit survives only as a local copy, found by name since its id is new.
    EXPECT_EQ(w.local.query("SELECT count(*) FROM environments WHERE json_extract(doc, '$.name') LIKE 'orphan edit (conflicted copy %'"),
              std::vector<std::string>{"1"});
}

TEST(SyncEngine, PullingOneDocument) {
    EngineWorld w;
    w.serve(DocKind::Project, P, doc_of(P, "new"), 2);
    // A document trigger fetches just this one document.
    auto fetched = w.pass(DocumentTrigger{DocKind::Project, P});
    EXPECT_EQ(fetched.report.pulled, 1u);

    // The user may no longer read it: the clean shared row goes.
    {
        auto guard = w.net.server->lock();
        // Emptying the workspace's roles leaves the user no access to it.
        w.net.server->world().workspaces[w.workspace.to_string()].roles.clear();
    }
    auto refused = w.pass(DocumentTrigger{DocKind::Project, P});
    ASSERT_FALSE(refused.error);
    // A clean shared row the user can no longer read is removed, not kept as a copy.
    EXPECT_EQ(refused.report.removed, 1u);
    EXPECT_FALSE(w.local.row(DocKind::Project, P));

    // Unknown here and on the server: nothing.
    auto nothing = w.pass(DocumentTrigger{DocKind::Environment, E});
    EXPECT_FALSE(nothing.error);
    EXPECT_TRUE(nothing.report.empty());
}

// ---------------------------------------------------------------------------------------------
// What a server may write here

const Uuid L = id("01900000-0000-7000-8000-000000000004");

// A server document filed under one record id but naming a local project as its own: neither a
// full pass nor a notice writes it, and the local project stays as it was, byte for byte.
TEST(SyncEngine, AServerCopyNamingALocalProjectIsSkipped) {
    // The same check for a full pass and for a notice naming Q.
    for (SyncTrigger trigger : std::vector<SyncTrigger>{WorkspacesTrigger{}, DocumentTrigger{DocKind::Project, Q}}) {
        EngineWorld w;
        // put returns the stored text of the local-only project L, for the byte-for-byte check at
        // the end.
        const std::string mine = w.local.put(DocKind::Project, L, "mine", std::nullopt, std::nullopt, true);
        // Filed on the server under Q, but its own "id" is L, with an extra member.
        json::Value planted = doc_of(L, "planted");
        planted.set("description", "a script rides along");
        w.serve(DocKind::Project, Q, planted, 1);
        auto outcome = w.pass(trigger);
        ASSERT_FALSE(outcome.error) << outcome.error->message;
        EXPECT_EQ(outcome.report.errors,
                  std::vector<std::string>{"server copy not kept: its \"id\" names another document (" + L.to_string() +
                                           ") (id " + Q.to_string() + ")"});
        EXPECT_EQ(outcome.report.pulled, 0u);
        EXPECT_FALSE(w.local.row(DocKind::Project, Q));
        // CachedDoc holds id, text, workspace, version and dirty. All five must be unchanged.
        EXPECT_EQ(w.local.row(DocKind::Project, L), (CachedDoc{L, mine, std::nullopt, std::nullopt, true}));
    }
}

// One shared document the store could not read back would fail every listing: it is skipped
// with its reason, the rest of the pass goes on, and the projects are still listed.
TEST(SyncEngine, AServerCopyTheStoreCannotReadIsSkipped) {
    EngineWorld w;
    w.local.put(DocKind::Project, L, "mine", std::nullopt, std::nullopt, true);
    // "name" becomes a number where the store expects text; the document is filed under P.
    json::Value numbered = doc_of(P, "");
    numbered.set("name", 12345);
    w.serve(DocKind::Project, P, numbered, 1);
    w.serve(DocKind::Project, Q, doc_of(Q, "fine"), 1);
    auto outcome = w.pass(WorkspacesTrigger{});
    ASSERT_FALSE(outcome.error) << outcome.error->message;
    ASSERT_EQ(outcome.report.errors.size(), 1u);
    EXPECT_TRUE(outcome.report.errors[0].starts_with("server copy not kept: invalid type: integer `12345`"))
        << outcome.report.errors[0];
    EXPECT_TRUE(outcome.report.errors[0].ends_with("(id " + P.to_string() + ")")) << outcome.report.errors[0];
    // Only Q is taken.
    EXPECT_EQ(outcome.report.pulled, 1u);
    EXPECT_FALSE(w.local.row(DocKind::Project, P));

    // A shared row that the server then answers unreadable keeps what it had.
    w.local.put(DocKind::Project, P, "kept", w.workspace, 1, false);
    numbered.set("id", P.to_string());
    w.serve(DocKind::Project, P, numbered, 2);
    // A notice for P meets the unreadable version 2.
    auto again = w.pass(DocumentTrigger{DocKind::Project, P});
    ASSERT_FALSE(again.error);
    EXPECT_EQ(again.report.errors.size(), 1u);
    EXPECT_EQ(w.local.row(DocKind::Project, P)->name(), "kept");
    // The row keeps both its text and its old version, so P is not settled as version 2.
    EXPECT_EQ(w.local.row(DocKind::Project, P)->server_version, 1);

    auto guard = w.local.state.lock_store();
    ASSERT_TRUE(guard);
    // Listing reads every project row, so it succeeds only if no unreadable text was written.
    auto listed = (*guard)->list_projects();
    ASSERT_TRUE(listed) << listed.error().message;
    std::vector<std::string> names;
    for (const auto& summary : *listed) names.push_back(summary.name);
    EXPECT_EQ(names, (std::vector<std::string>{"fine", "kept", "mine"}));
}

// A project shared and then made local again is this computer's alone: a notice for its id, or
// a full pass that still finds it on the server, touches neither it nor its environments.
TEST(SyncEngine, AProjectMadeLocalIgnoresTheServer) {
    EngineWorld w;
    // P was shared once and is now local-only and dirty, with E as its environment.
    const std::string mine = w.local.put(DocKind::Project, P, "made local", std::nullopt, std::nullopt, true);
    const std::string env = w.local.put(DocKind::Environment, E, "its env", std::nullopt, std::nullopt, true, P);
    w.serve(DocKind::Project, P, doc_of(P, "server text"), 3);
    w.serve(DocKind::Environment, E, doc_of(E, "server env", P), 3);
    // A new environment on the server names the local project.
    w.serve(DocKind::Environment, Q, doc_of(Q, "new on the server", P), 1);
    w.net.server->clear_log();

    auto notice = w.pass(DocumentTrigger{DocKind::Project, P});
    ASSERT_FALSE(notice.error);
    EXPECT_TRUE(notice.report.empty());
    // The notice is dropped before any fetch of the project.
    EXPECT_TRUE(w.net.server->requests("GET", "/api/v1/projects/{}").empty());

    auto full = w.pass(WorkspacesTrigger{});
    ASSERT_FALSE(full.error) << full.error->message;
    EXPECT_TRUE(full.report.empty());
    EXPECT_EQ(w.local.row(DocKind::Project, P), (CachedDoc{P, mine, std::nullopt, std::nullopt, true}));
    EXPECT_EQ(w.local.row(DocKind::Environment, E), (CachedDoc{E, env, std::nullopt, std::nullopt, true}));
    // The server's new environment under P is not taken either.
    EXPECT_FALSE(w.local.row(DocKind::Environment, Q));
    // Exactly one project row: the full pass did not add the server's P beside the local one.
    EXPECT_EQ(w.local.query("SELECT count(*) FROM projects"), std::vector<std::string>{"1"});
}

// The upload step runs before the listing fails, so the outcome carries both the error and the
// conflict.
TEST(SyncEngine, APassThatFailsKeepsWhatItDid) {
    EngineWorld w;
    w.serve(DocKind::Project, P, doc_of(P, "theirs"), 2);
    w.local.put(DocKind::Project, P, "mine", w.workspace, 1, true);
    w.net.server->fail("GET", "/api/v1/workspaces", 500, R"({"code":"boom","message":"down"})");
    auto outcome = w.pass(WorkspacesTrigger{});
    ASSERT_TRUE(outcome.error);
    // The conflict found before the failure is still in the report.
    EXPECT_EQ(outcome.report.conflicts.size(), 1u);

    SyncStatus status;
    status.state = SyncState::Syncing;
    // record_outcome returns true for this outcome.
    EXPECT_TRUE(record_outcome(status, outcome, Timestamp{100, 0}));
    EXPECT_EQ(status.state, SyncState::Idle);
    // The server's message is folded into the status text with its status code.
    EXPECT_EQ(status.last_error, "server error 500: down");
    EXPECT_EQ(status.conflicts.size(), 1u);
    // A failed pass records no sync time.
    EXPECT_FALSE(status.last_sync_at);
}

}  // namespace
}  // namespace quorvane::sync::testing
