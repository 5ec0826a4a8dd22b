// The sync cache over a real store: row reads, the upload record, server copies, conflicted
// copies and removal.
#include "sync_fixture.h"

namespace quorvane::sync::testing {
namespace {

// Fixed UUIDs keep results comparable and printable; W and W2 serve as two distinct workspace ids,
// and the others as document ids across kinds.
const Uuid P = id("01900000-0000-7000-8000-000000000001");
const Uuid E1 = id("01900000-0000-7000-8000-000000000002");
const Uuid E2 = id("01900000-0000-7000-8000-000000000003");
const Uuid E3 = id("01900000-0000-7000-8000-000000000004");
const Uuid W = id("01900000-0000-7000-8000-0000000000aa");
const Uuid W2 = id("01900000-0000-7000-8000-0000000000bb");

// 2026-03-05 14:07:09 UTC
const Timestamp at{1772719629, 0};

// Fields follow RemoteDoc's order: document id, workspace id, server version, then the document
// itself.
RemoteDoc remote(const Uuid& doc_id, const Uuid& workspace, std::int64_t version, json::Value doc) {
    return {doc_id, workspace, version, std::move(doc)};
}

// Builds a minimal document object; projectId is added only when a project is given, which lets
// tests check how an environment's project column follows the document.
json::Value doc_named(const Uuid& doc_id, const std::string& name, std::optional<Uuid> project = std::nullopt) {
    json::Value doc(json::Object{});
    doc.set("name", name);
    doc.set("id", doc_id.to_string());
    if (project) doc.set("projectId", project->to_string());
    return doc;
}

// Runs f on the store's connection through the cache and returns whatever f returns, usually a
// store Result.
template <typename F>
auto step(StoreWorld& w, F f) {
    return w.cache->with_conn(f);
}

// put takes kind, id, name, workspace, server version and dirty flag; setting dirty to 5 shows any
// nonzero stored value reads as dirty.
TEST(SyncCache, ReadsRowsAndRefusesIdsThatAreNoUuids) {
    StoreWorld w;
    w.put(DocKind::Project, P, "Orders", W, 3, false);
    w.exec("UPDATE projects SET dirty = 5");
    auto row = w.row(DocKind::Project, P);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->workspace_id, W);
    EXPECT_EQ(row->server_version, 3);
    EXPECT_TRUE(row->dirty);
    EXPECT_EQ(row->name(), "Orders");
    // The same id under another kind finds nothing, so each kind is looked up on its own.
    EXPECT_FALSE(w.row(DocKind::Environment, P));

    // A workspace id that cannot be parsed makes the whole listing fail, with a message naming the
    // bad column, rather than skipping the row.
    w.exec("UPDATE projects SET workspace_id = 'not-a-uuid'");
    auto bad = step(w, [](const store::Database& db) { return cache::shared_workspace_ids(db, DocKind::Project); });
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().message.find("column 0"), std::string::npos) << bad.error().message;
}

// name() yields the "name" member only when the text parses as an object whose name is a string;
// an array, unparsable text, a missing key or a number all give an empty name.
TEST(SyncCache, NamesOnlyComeFromAStringName) {
    for (auto [text, name] : std::vector<std::pair<std::string, std::string>>{
             {R"({"name":"A"})", "A"}, {R"(["name"])", ""}, {"not json", ""}, {R"({"x":1})", ""}, {R"({"name":5})", ""}}) {
        EXPECT_EQ(CachedDoc{.doc = text}.name(), name) << text;
    }
}

// The three rows are shared and dirty, local and dirty, and shared and clean; each query must pick
// only its own kind of row, so the local dirty row is never listed for upload.
TEST(SyncCache, ListsOnlyWhatEachQueryAsksFor) {
    StoreWorld w;
    w.put(DocKind::Project, P, "shared dirty", W, 1, true);
    w.put(DocKind::Project, E1, "local dirty", std::nullopt, std::nullopt, true);
    w.put(DocKind::Project, E2, "shared clean", W2, 2, false);
    auto dirty = step(w, [](const store::Database& db) { return cache::list_dirty_shared(db, DocKind::Project); });
    ASSERT_TRUE(dirty);
    ASSERT_EQ(dirty->size(), 1u);
    EXPECT_EQ(dirty->front().id, P);
    auto ids = step(w, [](const store::Database& db) { return cache::shared_workspace_ids(db, DocKind::Project); });
    ASSERT_TRUE(ids);
    // Compared as sets, so the test does not depend on the order in which workspace ids come back.
    EXPECT_EQ(std::set<Uuid>(ids->begin(), ids->end()), (std::set<Uuid>{W, W2}));
    auto in_w2 = step(w, [](const store::Database& db) { return cache::list_in_workspace(db, DocKind::Project, W2); });
    ASSERT_TRUE(in_w2);
    ASSERT_EQ(in_w2->size(), 1u);
    EXPECT_EQ(in_w2->front().id, E2);
}

// put returns the exact stored text; mark_pushed compares the uploaded text with it byte for byte,
// so a trailing space or the same JSON with keys in a different order leaves the row dirty.
TEST(SyncCache, MarkPushedClearsDirtyOnlyForTheUploadedText) {
    StoreWorld w;
    std::string text = w.put(DocKind::Project, P, "Orders", W, std::nullopt, true);
    struct Case {
        std::string uploaded;
        bool dirty_after;
    };
    for (const Case& c : {Case{text + " ", true}, Case{R"({"name":"Orders","id":")" + P.to_string() + "\"}", true},
                          Case{text, false}}) {
        // Each case starts from a dirty row, so every case tests the clearing on its own.
        w.exec("UPDATE projects SET dirty = 1");
        auto r = step(w, [&](const store::Database& db) { return cache::mark_pushed(db, DocKind::Project, P, W2, 7, c.uploaded); });
        ASSERT_TRUE(r);
        auto row = w.row(DocKind::Project, P);
        EXPECT_EQ(row->dirty, c.dirty_after) << c.uploaded;
        // The server version and workspace are recorded whether or not dirty was cleared.
        EXPECT_EQ(row->server_version, 7);
        EXPECT_EQ(row->workspace_id, W2);
    }
    // No such row: nothing happens, no failure.
    EXPECT_TRUE(step(w, [&](const store::Database& db) { return cache::mark_pushed(db, DocKind::Project, E1, W, 1, text); }));
}

// The row is dirty, so the conditional write must refuse and leave the local edit; only the forced
// write replaces it.
TEST(SyncCache, ServerCopiesOverwriteCleanRowsOnlyUnlessForced) {
    StoreWorld w;
    w.put(DocKind::Environment, E1, "mine", W, 1, true, P);
    auto copy = remote(E1, W2, 4, doc_named(E1, "theirs"));   // no projectId

    auto kept = step(w, [&](const store::Database& db) { return cache::apply_remote_if_clean(db, DocKind::Environment, copy); });
    ASSERT_TRUE(kept);
    EXPECT_FALSE(*kept);
    EXPECT_EQ(w.row(DocKind::Environment, E1)->name(), "mine");

    ASSERT_TRUE(step(w, [&](const store::Database& db) { return cache::apply_remote_force(db, DocKind::Environment, copy); }));
    auto row = w.row(DocKind::Environment, E1);
    // The forced write stores the server document as given, drops the dirty flag and takes the
    // server's version.
    EXPECT_EQ(row->doc, R"({"id":")" + E1.to_string() + R"(","name":"theirs"})");
    EXPECT_FALSE(row->dirty);
    EXPECT_EQ(row->server_version, 4);
    // The server copy has no projectId, so the project column is cleared to NULL rather than
    // keeping the old project.
    EXPECT_EQ(w.query("SELECT project_id IS NULL FROM environments"), std::vector<std::string>{"1"});

    auto with_project = remote(E1, W2, 5, doc_named(E1, "newer", P));
    auto written = step(w, [&](const store::Database& db) { return cache::apply_remote_if_clean(db, DocKind::Environment, with_project); });
    // After the forced write the row is clean, so a newer copy now goes through, and its projectId
    // sets the column.
    EXPECT_TRUE(*written);
    EXPECT_EQ(w.query("SELECT project_id FROM environments"), std::vector<std::string>{P.to_string()});

    auto fresh = remote(E2, W, 1, doc_named(E2, "new"));
    // An id with no row at all counts as clean: the copy is inserted and is not dirty.
    EXPECT_TRUE(*step(w, [&](const store::Database& db) { return cache::apply_remote_if_clean(db, DocKind::Environment, fresh); }));
    EXPECT_FALSE(w.row(DocKind::Environment, E2)->dirty);
}

// A row with no workspace is treated as belonging to this computer only, so even when clean it
// refuses the server copy and keeps both its text and its missing workspace.
TEST(SyncCache, AServerCopyNeverOverwritesALocalRow) {
    StoreWorld w;
    // Clean and local: not a state the store makes, but the row is still this computer's alone.
    std::string mine = w.put(DocKind::Project, P, "mine", std::nullopt, std::nullopt, false);
    auto copy = remote(P, W, 2, doc_named(P, "theirs"));
    auto written = step(w, [&](const store::Database& db) { return cache::apply_remote_if_clean(db, DocKind::Project, copy); });
    ASSERT_TRUE(written);
    EXPECT_FALSE(*written);
    auto row = w.row(DocKind::Project, P);
    EXPECT_EQ(row->doc, mine);
    EXPECT_EQ(row->workspace_id, std::nullopt);
}

// What may become of a server copy: only a document the store's reader reads back under the
// record's own id is written, and nothing that is this computer's alone.
TEST(SyncCache, CheckingServerCopies) {
    StoreWorld w;
    const Uuid local = E3;
    w.put(DocKind::Project, local, "local project", std::nullopt, std::nullopt, true);
    w.put(DocKind::Project, P, "shared project", W, 1, false);
    using enum cache::RemoteCheck::Verdict;
    // Returns a changed copy of the document with one key set, so a valid base document can be
    // broken one field at a time.
    auto with = [](json::Value doc, std::string_view key, json::Value value) {
        doc.set(std::string(key), std::move(value));
        return doc;
    };
    struct Case {
        DocKind kind;
        Uuid record;
        json::Value doc;
        cache::RemoteCheck::Verdict verdict;
        // The expected reason is matched as a prefix; an empty expected reason accepts any text.
        std::string reason;   // the start of it
    };
    // Cases in order: a known shared row and an unknown id both fit; a non-UUID id, an id naming
    // another existing document, a numeric name and a top-level array are refused; a local record
    // is Local; an environment fits with or without a shared project, is Local when it joins a
    // local project, and is refused for a foreign id or a string verifyTls.
    const Case cases[] = {
        {DocKind::Project, P, doc_named(P, "fine"), Fits, ""},
        {DocKind::Project, E1, doc_named(E1, "new here"), Fits, ""},
        {DocKind::Project, P, with(doc_named(P, ""), "id", json::Value("not a uuid")), Refused, ""},
        {DocKind::Project, E1, doc_named(local, "planted"), Refused,
         "its \"id\" names another document (" + local.to_string() + ")"},
        {DocKind::Project, P, with(doc_named(P, ""), "name", json::Value(std::int64_t{12345})), Refused, "invalid type"},
        {DocKind::Project, P, json::Value(json::Array{}), Refused, "invalid type"},
        {DocKind::Project, local, doc_named(local, "theirs"), Local, ""},
        {DocKind::Environment, E1, doc_named(E1, "staging", P), Fits, ""},
        {DocKind::Environment, E1, doc_named(E1, "staging"), Fits, ""},
        {DocKind::Environment, E1, doc_named(E1, "joins a local project", local), Local, ""},
        {DocKind::Environment, E1, doc_named(E2, "planted", P), Refused, "its \"id\" names another document"},
        {DocKind::Environment, E1, with(doc_named(E1, "x", P), "verifyTls", json::Value("yes")), Refused, "invalid type"},
    };
    for (const Case& c : cases) {
        const std::string doc = json::write(c.doc);
        auto check = step(w, [&](const store::Database& db) {
            return cache::check_remote(db, c.kind, remote(c.record, W, 1, c.doc));
        });
        ASSERT_TRUE(check) << check.error().message;
        EXPECT_EQ(check->verdict, c.verdict) << doc;
        EXPECT_TRUE(check->reason.starts_with(c.reason)) << doc << ": " << check->reason;
        // A reason is given exactly when the copy is refused; Fits and Local carry none.
        EXPECT_EQ(check->reason.empty(), c.verdict != Refused) << doc;
    }
}

// The project is local and dirty; one environment is local, the other is already shared in W2 with
// version 3, so stamping must touch only the local one.
TEST(SyncCache, StampDetachAndUnshare) {
    StoreWorld w;
    w.put(DocKind::Project, P, "p", std::nullopt, std::nullopt, true);
    w.put(DocKind::Environment, E1, "local", std::nullopt, std::nullopt, false, P);
    w.put(DocKind::Environment, E2, "elsewhere", W2, 3, false, P);
    ASSERT_TRUE(step(w, [&](const store::Database& db) { return cache::stamp_project_environments(db, P, W); }));
    // Stamping gives the local environment workspace W while leaving its version NULL and its row
    // dirty, and leaves the environment already in W2 unchanged.
    EXPECT_EQ(w.query("SELECT id, workspace_id, ifnull(server_version, 'NULL'), dirty FROM environments ORDER BY id"),
              (std::vector<std::string>{E1.to_string() + "|" + W.to_string() + "|NULL|1",
                                        E2.to_string() + "|" + W2.to_string() + "|3|0"}));

    // Detaching clears workspace and version on both environments and marks both dirty, including
    // the one that was clean, giving a count of 2.
    ASSERT_TRUE(step(w, [&](const store::Database& db) { return cache::detach_project(db, P); }));
    EXPECT_EQ(w.query("SELECT count(*) FROM environments WHERE workspace_id IS NULL AND server_version IS NULL AND dirty = 1"),
              std::vector<std::string>{"2"});

    // This row has a server version, so it counts as already created on the server and is not
    // unshared: the call returns false and the workspace stays.
    w.put(DocKind::Project, E3, "accepted once", W, 1, true);
    EXPECT_FALSE(*step(w, [&](const store::Database& db) { return cache::unshare_uncreated(db, DocKind::Project, E3); }));
    EXPECT_EQ(w.row(DocKind::Project, E3)->workspace_id, W);
}

// in_tx runs both steps in one transaction: detach succeeds, the second step fails, and the detach
// must be rolled back so the workspace is W again.
TEST(SyncCache, AFailingStepRollsItsTransactionBack) {
    StoreWorld w;
    w.put(DocKind::Project, P, "p", W, 1, false);
    auto r = step(w, [&](const store::Database& db) {
        return cache::in_tx(db, [&](const store::Database& db) -> store::Result<void> {
            if (auto d = cache::detach_project(db, P); !d) return d;
            return std::unexpected(store::StoreError::sqlite(1, "made to fail"));
        });
    });
    EXPECT_FALSE(r);
    EXPECT_EQ(w.row(DocKind::Project, P)->workspace_id, W);
}

// A dirty row at version 2 meets server version 3: the row takes the server copy, and the local
// edit survives as a new local document.
TEST(SyncCache, PreservingWithAServerCopyKeepsTheEditAsALocalCopy) {
    StoreWorld w;
    w.put(DocKind::Project, P, "Orders", W, 2, true);
    w.put_value("project", P, "token", "secret");
    auto copy = remote(P, W, 3, doc_named(P, "Orders v3"));
    auto conflict = step(w, [&](const store::Database& db) {
        return cache::preserve_local_copy(db, DocKind::Project, P, copy, ConflictReason::VersionConflict, at);
    });
    // The result holds an optional conflict; success with nothing recorded would also fail this
    // check.
    ASSERT_TRUE(conflict && *conflict) << (conflict ? "none" : conflict.error().message);
    const SyncConflict& c = **conflict;
    EXPECT_EQ(c.name, "Orders");
    EXPECT_EQ(c.item_id, P);
    ASSERT_TRUE(c.copy_id);

    auto row = w.row(DocKind::Project, P);
    EXPECT_EQ(row->name(), "Orders v3");
    EXPECT_FALSE(row->dirty);
    EXPECT_EQ(row->server_version, 3);
    auto local = w.row(DocKind::Project, *c.copy_id);
    ASSERT_TRUE(local);
    // The copy's name appends the conflict time in UTC to the minute, from the at timestamp; the
    // seconds are dropped.
    EXPECT_EQ(local->name(), "Orders (conflicted copy 2026-03-05 14:07)");
    // The copied document's own "id" is rewritten to the copy's new id, so it never claims the
    // original's id.
    EXPECT_EQ(*json::parse(local->doc)->find("id"), json::Value(c.copy_id->to_string()));
    EXPECT_TRUE(local->dirty);
    EXPECT_FALSE(local->workspace_id);
    EXPECT_FALSE(local->server_version);
    // Values stay under the original id, so the row that took the server copy keeps its one value.
    EXPECT_EQ(w.values_of(P).size(), 1u);   // the values stay with the document's id

    json::Writer out;
    write_json(out, c);
    // The conflict's JSON form has fields in this order, the reason in camel case, and the full
    // time with seconds and a trailing Z.
    EXPECT_EQ(out.take(), fmt::format(R"({{"id":"{}","kind":"project","itemId":"{}","name":"Orders","copyId":"{}",)"
                                      R"("reason":"versionConflict","at":"2026-03-05T14:07:09Z"}})",
                                      c.id.to_string(), P.to_string(), c.copy_id->to_string()));
}

// With no server copy, a deleted-on-server conflict removes the original row; the copy gets the
// original's values and keeps its project.
TEST(SyncCache, PreservingWithoutAServerCopyMovesTheEnvironmentAway) {
    StoreWorld w;
    w.put(DocKind::Environment, E1, "Staging", W, 2, true, P);
    w.put_value("environment", E1, "host", "h");
    auto conflict = step(w, [&](const store::Database& db) {
        return cache::preserve_local_copy(db, DocKind::Environment, E1, std::nullopt, ConflictReason::DeletedOnServer, at);
    });
    ASSERT_TRUE(conflict && *conflict);
    EXPECT_FALSE(w.row(DocKind::Environment, E1));
    Uuid copy = *(*conflict)->copy_id;
    EXPECT_EQ(w.values_of(copy), std::vector<std::string>{"environment|host|h"});
    EXPECT_EQ(w.query(fmt::format("SELECT project_id FROM environments WHERE id = '{}'", copy.to_string())),
              std::vector<std::string>{P.to_string()});

    // No row: the server copy is written and nothing is recorded; without one nothing happens.
    auto none = step(w, [&](const store::Database& db) {
        return cache::preserve_local_copy(db, DocKind::Environment, E2, remote(E2, W, 1, doc_named(E2, "s")),
                                          ConflictReason::VersionConflict, at);
    });
    // Success with an empty optional: the server copy was written and no conflict recorded.
    EXPECT_TRUE(none && !*none);
    EXPECT_FALSE(w.row(DocKind::Environment, E2)->dirty);
}

// A stored array is copied as is, since there is no name to change; unparsable text makes the step
// fail instead.
TEST(SyncCache, CopiesOfDocumentsThatAreNoObjectsOrNoJson) {
    StoreWorld w;
    w.put_text(DocKind::Project, P, "[1,2]", W, 1, true);
    auto array = step(w, [&](const store::Database& db) {
        return cache::preserve_local_copy(db, DocKind::Project, P, remote(P, W, 2, doc_named(P, "s")),
                                          ConflictReason::VersionConflict, at);
    });
    ASSERT_TRUE(array && *array);
    EXPECT_EQ(w.row(DocKind::Project, *(*array)->copy_id)->doc, "[1,2]");

    w.put_text(DocKind::Project, E1, "{broken", W, 1, true);
    auto broken = step(w, [&](const store::Database& db) {
        return cache::preserve_local_copy(db, DocKind::Project, E1, remote(E1, W, 2, doc_named(E1, "s")),
                                          ConflictReason::VersionConflict, at);
    });
    EXPECT_FALSE(broken);
    EXPECT_EQ(w.row(DocKind::Project, E1)->doc, "{broken");
    // Three projects means P, the array copy, and the broken row E1 with no copy made for it.
    EXPECT_EQ(w.query("SELECT count(*) FROM projects"), std::vector<std::string>{"3"});
}

// Each case fixes which of the project and its two environments exist only here, dirty or local,
// and how many copies and conflicts removal must leave behind.
TEST(SyncCache, RemovingAProjectKeepsWhatOnlyThisComputerHas) {
    struct Case {
        const char* name;
        bool project_dirty;
        bool e1_dirty;
        bool e2_local;
        std::size_t conflicts;
        std::size_t projects_after;
        std::size_t environments_after;
        std::optional<DocKind> conflict_kind;
    };
    const Case cases[] = {
        {"all clean and shared", false, false, false, 0, 0, 0, std::nullopt},
        {"dirty project", true, false, false, 1, 1, 2, DocKind::Project},
        {"one dirty environment", false, true, false, 1, 1, 1, DocKind::Environment},
        {"a local environment", false, false, true, 1, 1, 1, DocKind::Environment},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoreWorld w;
        w.put(DocKind::Project, P, "Orders", W, 1, c.project_dirty);
        w.put(DocKind::Environment, E1, "One", W, 1, c.e1_dirty, P);
        if (c.e2_local) w.put(DocKind::Environment, E2, "Two", std::nullopt, std::nullopt, false, P);
        else w.put(DocKind::Environment, E2, "Two", W, 1, false, P);
        // One value per document, so after removal the value count equals the number of copies, as
        // the check below relies on.
        w.put_value("project", P, "k", "v");
        w.put_value("environment", E1, "k", "v");
        w.put_value("environment", E2, "k", "v");

        auto conflicts = step(w, [&](const store::Database& db) { return cache::remove_project(db, P, at); });
        ASSERT_TRUE(conflicts) << conflicts.error().message;
        // A dirty project gives one conflict yet copies both environments with it; a single dirty
        // or local environment also gives one conflict, plus a project copy to hold it.
        ASSERT_EQ(conflicts->size(), c.conflicts);
        EXPECT_FALSE(w.row(DocKind::Project, P));
        EXPECT_EQ(w.query("SELECT count(*) FROM projects"), std::vector<std::string>{std::to_string(c.projects_after)});
        EXPECT_EQ(w.query("SELECT count(*) FROM environments"),
                  std::vector<std::string>{std::to_string(c.environments_after)});
        // Every value left belongs to a copy.
        EXPECT_EQ(w.query("SELECT count(*) FROM local_values"),
                  std::vector<std::string>{std::to_string(c.projects_after + c.environments_after)});
        if (c.projects_after) {
            auto copy_name = w.query("SELECT json_extract(doc, '$.name') FROM projects");
            EXPECT_EQ(copy_name, std::vector<std::string>{"Orders (conflicted copy 2026-03-05 14:07)"});
            // Environment copies keep their names and belong to the project copy.
            auto env = w.query("SELECT json_extract(e.doc, '$.name') FROM environments e JOIN projects p ON e.project_id = p.id");
            EXPECT_EQ(env.size(), c.environments_after);
            if (!env.empty()) {
                EXPECT_TRUE(env.front() == "One" || env.front() == "Two");
            }
        }
        if (c.conflict_kind) {
            EXPECT_EQ(conflicts->front().kind, *c.conflict_kind);
            if (*c.conflict_kind == DocKind::Environment) {
                // An environment conflict's copy id must name an environment row that still
                // exists.
                EXPECT_TRUE(w.row(DocKind::Environment, *conflicts->front().copy_id));
            }
        }
    }
}

// delete_if_clean refuses the dirty row and keeps its values, returning false; it deletes the
// clean row along with its values and returns true.
TEST(SyncCache, DeleteIfCleanLeavesDirtyRowsAndTheirValues) {
    StoreWorld w;
    w.put(DocKind::Environment, E1, "dirty", W, 1, true, P);
    w.put(DocKind::Environment, E2, "clean", W, 1, false, P);
    w.put_value("environment", E1, "k", "v");
    w.put_value("environment", E2, "k", "v");
    EXPECT_FALSE(*step(w, [&](const store::Database& db) { return cache::delete_if_clean(db, DocKind::Environment, E1); }));
    EXPECT_TRUE(*step(w, [&](const store::Database& db) { return cache::delete_if_clean(db, DocKind::Environment, E2); }));
    EXPECT_TRUE(w.row(DocKind::Environment, E1));
    EXPECT_EQ(w.values_of(E1).size(), 1u);
    EXPECT_TRUE(w.values_of(E2).empty());
}

}  // namespace
}  // namespace quorvane::sync::testing
