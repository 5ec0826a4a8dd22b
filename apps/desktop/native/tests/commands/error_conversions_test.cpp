/*
 * Checks how CommandError values are built, written as JSON, and produced by from() out of store
 * and data errors. Each error is a code string plus a message. Store failures take the code
 * "store" and data-file failures the code "data", while an unavailable store maps to "internal".
 * The JSON form writes code before message, keeps empty strings, and escapes quotes and newlines.
 */
#include "commands/error.h"

#include <gtest/gtest.h>

namespace quorvane::commands {
namespace {

TEST(CommandErrorForm, NotFoundNamesKindAndId) {
    EXPECT_EQ(CommandError::not_found("request", "0190b3c4-5e6f-7a8b-9c0d-1e2f3a4b5c6d"),
              (CommandError{"notFound", "request 0190b3c4-5e6f-7a8b-9c0d-1e2f3a4b5c6d not found"}));
    EXPECT_EQ(from(store::StoreError::unavailable()),
              (CommandError{"internal", "the local database is unavailable after an earlier failure"}));
}

TEST(CommandErrorForm, JsonAlwaysHasBothMembersInOrder) {
    struct Case {
        CommandError error;
        std::string_view want;
    };
    const Case cases[] = {
        {{"invalid", "a project needs a name"}, R"({"code":"invalid","message":"a project needs a name"})"},
        {{"x", ""}, R"({"code":"x","message":""})"},
        {{"", ""}, R"({"code":"","message":""})"},
        {{"store", "say \"no\"\n"}, R"({"code":"store","message":"say \"no\"\n"})"},
    };
    for (const auto& [error, want] : cases) EXPECT_EQ(to_json(error), want);
}

TEST(CommandErrorConversions, StoreErrorsAreStoreWithTheirMessage) {
    struct Case {
        store::StoreError error;
        std::string message;
    };
    const Case cases[] = {
        {store::StoreError::sqlite(1, "no such table: projects"), "database error: no such table: projects"},
        {store::StoreError::document("expected value at line 1 column 1"),
         "a stored document is not valid: expected value at line 1 column 1"},
        {store::StoreError::too_new(7), "the database was created by a newer Quorvane (schema 7, this version supports " +
                                            std::to_string(store::StoreError::too_new(7).supported) + ")"},
    };
    for (const auto& [error, message] : cases) EXPECT_EQ(from(error), (CommandError{"store", message}));
}

TEST(CommandErrorConversions, DataErrorsAreDataWithTheirMessage) {
    using runner::data::DataError;
    struct Case {
        DataError error;
        std::string_view message;
    };
    const Case cases[] = {
        {DataError::csv("record 2 has 1 field"), "invalid CSV: record 2 has 1 field"},
        {DataError::json("EOF while parsing"), "invalid JSON: EOF while parsing"},
        {DataError::not_array_of_objects(), "a JSON data file must be an array of objects"},
    };
    for (const auto& [error, message] : cases) EXPECT_EQ(from(error), (CommandError{"data", std::string(message)}));
}

}  // namespace
}  // namespace quorvane::commands
