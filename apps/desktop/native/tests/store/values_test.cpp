// The global variables and the current values of variables.
#include <gtest/gtest.h>

#include "store_fixture.h"

namespace quorvane::store::testing {
namespace {

using Rows = std::vector<std::string>;

using StoreGlobals = StoreTest;

// Reading before any save gives an empty list, and saving an empty list still leaves exactly one
// row whose doc is "[]", which then reads back as empty again.
TEST_F(StoreGlobals, AreEmptyBeforeTheFirstSaveAndAfterSavingNone) {
    auto before = store().get_globals();
    ASSERT_TRUE(before) << before.error();
    EXPECT_TRUE(before->empty());

    ASSERT_EQ(describe(store().save_globals({})), "ok");
    EXPECT_EQ(rows(db(), "SELECT doc FROM globals"), (Rows{"[]"}));
    auto after = store().get_globals();
    ASSERT_TRUE(after) << after.error();
    EXPECT_TRUE(after->empty());
}

// The first list has one full variable and one with only a key and enabled set to false, so both
// explicit fields and defaults must round-trip; the second is saved over it to show the table
// keeps a single row holding only the latest list.
TEST_F(StoreGlobals, SaveReplacesTheOneRowWhole) {
    const std::vector<model::Variable> first{{.id = model::new_id(), .key = "a", .value = "1", .secret = true},
                                             {.key = "b", .enabled = false}};
    const std::vector<model::Variable> second{{.key = "c", .value = "3"}};
    ASSERT_TRUE(store().save_globals(first));
    ASSERT_TRUE(store().save_globals(second));
    // Exactly one row equal to the second list's JSON shows that saving replaces the old list
    // rather than appending to it.
    EXPECT_EQ(rows(db(), "SELECT doc FROM globals"), (Rows{model::variables_to_json(second)}));
    auto back = store().get_globals();
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, second);

    // Saving the first list again over the second shows the replacement also works the other way,
    // with secret and enabled coming back as saved.
    ASSERT_TRUE(store().save_globals(first));
    back = store().get_globals();
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, first);
}

// The raw insert skips save_globals, so the store meets an object where it expects a list; reading
// must fail with the Document kind, not silently return an empty list.
TEST_F(StoreGlobals, StoredTextThatIsNoListIsADocumentError) {
    exec(db(), "INSERT INTO globals (doc) VALUES ('{}')");
    auto read = store().get_globals();
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, StoreErrorKind::Document);
    EXPECT_TRUE(read.error().message.starts_with("a stored document is not valid: invalid type: map"))
        << read.error().message;
}

// The trigger aborts every insert into globals, so any save that gets as far as writing fails; the
// earlier list must still read back afterwards.
TEST_F(StoreGlobals, FailedSaveKeepsTheOldList) {
    ASSERT_TRUE(store().save_globals({{.key = "old"}}));
    exec(db(), "CREATE TRIGGER refuse BEFORE INSERT ON globals BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    auto saved = store().save_globals({{.key = "new"}});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, "database error: refused");
    auto back = store().get_globals();
    ASSERT_TRUE(back) << back.error();
    ASSERT_EQ(back->size(), 1u);
    EXPECT_EQ(back->front().key, "old");
}

// ---------------------------------------------------------------------------------------------

using StoreLocalValues = StoreTest;

// scope_name and parse_scope round-trip for each of the three scopes; parsing is exact and
// case-sensitive, so "Project" and an unknown word both give nullopt.
TEST(StoreLocalScope, TextsAreTheStoredWords) {
    const std::pair<LocalScope, std::string_view> cases[] = {
        {LocalScope::Environment, "environment"}, {LocalScope::Project, "project"}, {LocalScope::Globals, "globals"}};
    for (auto [scope, name] : cases) {
        EXPECT_EQ(scope_name(scope), name);
        EXPECT_EQ(parse_scope(name), scope);
    }
    EXPECT_EQ(parse_scope("collection"), std::nullopt);
    EXPECT_EQ(parse_scope("Project"), std::nullopt);
}

// Four neighbouring groups are seeded around the replaced one: the same owner in another scope,
// another owner in the same scope, and the globals scope with an empty owner, so the test can show
// only the matching scope and owner pair changes.
TEST_F(StoreLocalValues, ReplaceSwapsOneScopeAndOwnerWholeAndLeavesTheRest) {
    const std::string env = "01900000-0000-7000-8000-0000000000e1";
    ASSERT_TRUE(store().replace_local_values(LocalScope::Environment, env, {{"old", "1"}, {"keep?", "no"}}));
    ASSERT_TRUE(store().replace_local_values(LocalScope::Project, env, {{"other scope", "stays"}}));
    ASSERT_TRUE(store().replace_local_values(LocalScope::Environment, "other owner", {{"k", "stays"}}));
    ASSERT_TRUE(store().replace_local_values(LocalScope::Globals, "", {{"g", "stays"}}));

    // Keys in byte order: upper case before lower case, multi-byte UTF-8 last.
    const LocalValues values{{"b", "2"}, {"B", "1"}, {"é", "3"}, {"a", ""}};
    // The new map drops "old" and "keep?", adds an empty value for "a", and mixes case and a
    // multi-byte key to test ordering.
    ASSERT_EQ(describe(store().replace_local_values(LocalScope::Environment, env, values)), "ok");
    auto back = store().get_local_values(LocalScope::Environment, env);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, values);
    std::vector<std::string> order;
    for (const auto& [key, value] : *back) order.push_back(key);
    // Iteration order of the returned map is byte order: "B" (0x42) comes before "a" and "b", and
    // "é" starts with a byte above 0x7F, so it is last.
    EXPECT_EQ(order, (Rows{"B", "a", "b", "é"}));

    // The globals row prints as "globals||g|stays", with nothing between the pipes, so its owner
    // is stored as an empty string and not NULL, since rows writes NULL as "NULL".
    EXPECT_EQ(rows(db(), "SELECT scope, owner_id, key, value FROM local_values WHERE NOT (scope = 'environment' "
                         "AND owner_id = '" + env + "') ORDER BY scope, owner_id"),
              (Rows{"environment|other owner|k|stays", "globals||g|stays", "project|" + env + "|other scope|stays"}));

    // Replacing with an empty map removes every row for that scope and owner; the remaining count
    // of 3 is exactly the three neighbouring rows.
    ASSERT_EQ(describe(store().replace_local_values(LocalScope::Environment, env, {})), "ok");
    auto cleared = store().get_local_values(LocalScope::Environment, env);
    ASSERT_TRUE(cleared) << cleared.error();
    EXPECT_TRUE(cleared->empty());
    EXPECT_EQ(one(db(), "SELECT count(*) FROM local_values"), "3");
}

// An owner that never had values is not an error; it yields an empty map.
TEST_F(StoreLocalValues, OwnerWithoutValuesGivesAnEmptyMap) {
    auto values = store().get_local_values(LocalScope::Globals, "");
    ASSERT_TRUE(values) << values.error();
    EXPECT_TRUE(values->empty());
}

// The trigger refuses only the key 'z', so the failing call may already have changed other rows
// before it stops; reading back the original two values shows the whole replacement is undone
// together.
TEST_F(StoreLocalValues, FailedReplaceKeepsTheOldValues) {
    ASSERT_TRUE(store().replace_local_values(LocalScope::Project, "p", {{"a", "1"}, {"b", "2"}}));
    exec(db(), "CREATE TRIGGER refuse BEFORE INSERT ON local_values WHEN NEW.key = 'z' "
               "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    auto replaced = store().replace_local_values(LocalScope::Project, "p", {{"a", "new"}, {"z", "26"}});
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error().message, "database error: refused");
    auto back = store().get_local_values(LocalScope::Project, "p");
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, (LocalValues{{"a", "1"}, {"b", "2"}}));
    // A failed replace must not leave a transaction open on the connection.
    EXPECT_FALSE(db().in_transaction());
}

}  // namespace
}  // namespace quorvane::store::testing
