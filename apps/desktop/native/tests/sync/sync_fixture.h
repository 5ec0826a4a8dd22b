// What the sync tests share: a real store in a temporary directory behind the application
// state's mutex, rows written and read with plain SQL, and (for the engine) the server double
// with a signed-in client.
#pragma once

#include <gtest/gtest.h>
#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../server/server_fixture.h"
#include "../store/store_fixture.h"
#include "state/state.h"
#include "sync/sync.h"

namespace quorvane::sync::testing {

using quorvane::testing::TempDir;
using store::testing::rows;
using store::testing::one;

// Parses a UUID written in a test; the text must be a valid UUID, because the parse result is
// dereferenced without a check.
inline Uuid id(const std::string& text) { return *model::parse_uuid(text); }

struct StoreWorld {
    // Members are built in declaration order (dir, state, cache), so the temporary directory
    // exists before open() creates the database in it, and the cache is made over the
    // already-built state.
    StoreWorld() : state(nullptr, open()), cache(std::make_shared<StoreCache>(state)) {}

    store::Store open() {
        auto store = store::Store::open(dir.path() / "quorvane.db");
        // A store that fails to open throws with the store's message, so the fixture fails at
        // construction instead of in a later step.
        if (!store) throw std::runtime_error(store.error().message);
        return std::move(*store);
    }

    // Runs SQL on the store's connection under its mutex.
    void exec(const std::string& sql) {
        // with_conn hands back what the callback returns, as query() shows, so this callback
        // returns a value even though exec has nothing to report.
        cache->with_conn([&](const store::Database& db) {
            store::testing::exec(db, sql);
            return true;
        });
    }
    std::vector<std::string> query(const std::string& sql) {
        return cache->with_conn([&](const store::Database& db) { return rows(db, sql); });
    }

    // A row of `kind` with a document {"id", "name"} (and "projectId" for environments).
    std::string put(DocKind kind, const Uuid& doc_id, const std::string& name, std::optional<Uuid> workspace,
                    std::optional<std::int64_t> version, bool dirty, std::optional<Uuid> project = std::nullopt) {
        json::Value doc(json::Object{});
        doc.set("id", doc_id.to_string());
        doc.set("name", name);
        // An environment's "projectId" is the project's id as a string, or JSON null when there is
        // no project; put_text later copies it into the project_id column.
        if (kind == DocKind::Environment) doc.set("projectId", project ? json::Value(project->to_string()) : json::Value());
        // The same sorted text is both stored and returned, so a test can compare a stored doc
        // with the return value byte for byte.
        std::string text = json::write(json::sorted(doc));
        put_text(kind, doc_id, text, workspace, version, dirty);
        return text;
    }
    void put_text(DocKind kind, const Uuid& doc_id, const std::string& text, std::optional<Uuid> workspace,
                  std::optional<std::int64_t> version, bool dirty) {
        cache->with_conn([&](const store::Database& db) {
            bool environment = kind == DocKind::Environment;
            // In the environment insert, ?2 is used twice: project_id is taken from the document
            // text by json_extract, so the column and the document cannot disagree.
            auto q = db.prepare(environment
                                    ? "INSERT INTO environments (id, doc, workspace_id, server_version, dirty, project_id) "
                                      "VALUES (?1, ?2, ?3, ?4, ?5, json_extract(?2, '$.projectId'))"
                                    : "INSERT INTO projects (id, doc, workspace_id, server_version, dirty) "
                                      "VALUES (?1, ?2, ?3, ?4, ?5)");
            // EXPECT rather than ASSERT: gtest's ASSERT macros need a function returning void, and
            // this lambda returns a value.
            EXPECT_TRUE(q.has_value());
            (void)q->bind(1, doc_id.to_string());
            (void)q->bind(2, text);
            // A workspace or version that is absent is left unbound, and SQLite binds unbound
            // parameters as NULL.
            if (workspace) (void)q->bind(3, workspace->to_string());
            if (version) (void)q->bind(4, *version);
            (void)q->bind(5, std::int64_t{dirty ? 1 : 0});
            auto r = q->run();
            EXPECT_TRUE(r.has_value()) << r.error().message;
            return true;
        });
    }
    std::optional<CachedDoc> row(DocKind kind, const Uuid& doc_id) {
        // The row is read through the same connection, under the same mutex; a failed read records
        // a test failure and comes back as nullopt, just like a missing row.
        auto r = cache->with_conn([&](const store::Database& db) { return cache::get(db, kind, doc_id); });
        EXPECT_TRUE(r.has_value()) << r.error().message;
        return r ? *r : std::nullopt;
    }
    void put_value(std::string_view scope, const Uuid& owner, const std::string& key, const std::string& value) {
        // The columns follow the table's order: scope, owner id, key, value. The strings are put
        // into the SQL as they are, so none of them may contain a single quote.
        exec(fmt::format("INSERT INTO local_values VALUES ('{}', '{}', '{}', '{}')", scope, owner.to_string(), key, value));
    }
    std::vector<std::string> values_of(const Uuid& owner) {
        return query(fmt::format("SELECT scope, key, value FROM local_values WHERE owner_id = '{}'", owner.to_string()));
    }

    // Declared before state and cache, so it is destroyed after them.
    TempDir dir;
    state::AppState state;
    std::shared_ptr<StoreCache> cache;
};

}  // namespace quorvane::sync::testing
