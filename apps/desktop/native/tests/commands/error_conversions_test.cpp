#include "commands/error.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <iterator>
#include <utility>

namespace quorvane::commands {
namespace {

TEST(CommandErrorForm, NotFoundNamesKindAndId) {
    constexpr std::string_view id = "0190b3c4-5e6f-7a8b-9c0d-1e2f3a4b5c6d";
    const CommandError want{ErrorCode::NotFound, "request 0190b3c4-5e6f-7a8b-9c0d-1e2f3a4b5c6d not found"};
    EXPECT_EQ(CommandError::not_found("request", id), want);
    EXPECT_EQ(CommandError::not_found("request", *model::parse_uuid(id)), want);
    EXPECT_EQ(from(store::StoreError::unavailable()),
              (CommandError{ErrorCode::Internal, "the local database is unavailable after an earlier failure"}));
}

// Every code reaches the page as the word it had when codes were texts.
TEST(CommandErrorForm, EveryCodeIsWrittenAsItsWord) {
    using enum ErrorCode;
    const std::pair<ErrorCode, std::string_view> cases[] = {
        {Store, "store"}, {Internal, "internal"}, {Invalid, "invalid"}, {NotFound, "notFound"},
        {Import, "import"}, {Export, "export"}, {Data, "data"}, {NoResponse, "noResponse"},
        {InvalidUrl, "invalidUrl"}, {OpenFailed, "openFailed"}, {UpdateCheckFailed, "updateCheckFailed"},
        {Offline, "offline"}, {Forbidden, "forbidden"}, {NotLoggedIn, "notLoggedIn"},
        {SessionExpired, "sessionExpired"}, {VersionConflict, "versionConflict"}, {AlreadyExists, "alreadyExists"},
        {Server, "server"}, {TokenStore, "tokenStore"}, {Decode, "decode"}, {Settings, "settings"},
        {NoServer, "noServer"}, {LoginListener, "loginListener"}, {LoginCancelled, "loginCancelled"},
        {LoginTimeout, "loginTimeout"}, {LoginExpired, "loginExpired"}, {OpenBrowser, "openBrowser"},
        {Sync, "sync"}, {NotShared, "notShared"}, {AlreadyShared, "alreadyShared"}, {Unsynced, "unsynced"},
    };
    EXPECT_EQ(std::size(cases), static_cast<std::size_t>(FromServer)) << "a code without a case here";
    for (const auto& [code, word] : cases) {
        EXPECT_EQ(code_word(code), word);
        EXPECT_EQ(code_named(word), code) << word;
        EXPECT_EQ(to_json(CommandError{code, "m"}), fmt::format(R"({{"code":"{}","message":"m"}})", word));
    }
    EXPECT_EQ(code_named("NotFound"), std::nullopt);
    EXPECT_EQ(code_named(""), std::nullopt);
}

TEST(CommandErrorForm, ServerCodesAreKeptLetterForLetter) {
    struct Case {
        std::string_view code;
        ErrorCode want;
        std::string_view word;
    };
    const Case cases[] = {
        {"", ErrorCode::Server, "server"},
        {"alreadyExists", ErrorCode::AlreadyExists, "alreadyExists"},
        {"versionConflict", ErrorCode::VersionConflict, "versionConflict"},
        {"scheduleInvalid", ErrorCode::FromServer, "scheduleInvalid"},
        {"Store", ErrorCode::FromServer, "Store"},
    };
    for (const auto& [code, want, word] : cases) {
        CommandError error = CommandError::from_server(code, "why");
        EXPECT_EQ(error.code, want) << code;
        EXPECT_EQ(error.word(), word);
        EXPECT_EQ(error.message, "why");
    }
}

TEST(CommandErrorForm, FixedMessagesOfTheirCodes) {
    using enum ErrorCode;
    const std::pair<ErrorCode, std::string_view> cases[] = {
        {NoResponse, "the run has no response to save"},
        {InvalidUrl, "Only http, https and mailto links can be opened."},
        {Unsynced, "Some changes to this project couldn't be uploaded yet. Try again after sync."},
        {LoginCancelled, "Sign-in was cancelled."},
        {LoginTimeout, "Sign-in timed out. Please try again."},
        {LoginExpired, "The sign-in link expired. Please try again."},
        {OpenBrowser, "Could not open the web browser."},
    };
    for (const auto& [code, message] : cases) EXPECT_EQ(CommandError::fixed(code), (CommandError{code, std::string(message)}));
}

TEST(CommandErrorForm, JsonAlwaysHasBothMembersInOrder) {
    struct Case {
        CommandError error;
        std::string_view want;
    };
    const Case cases[] = {
        {{ErrorCode::Invalid, "a project needs a name"}, R"({"code":"invalid","message":"a project needs a name"})"},
        {CommandError::from_server("x", ""), R"({"code":"x","message":""})"},
        {{ErrorCode::Store, "say \"no\"\n"}, R"({"code":"store","message":"say \"no\"\n"})"},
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
    for (const auto& [error, message] : cases) EXPECT_EQ(from(error), (CommandError{ErrorCode::Store, message}));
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
    for (const auto& [error, message] : cases) EXPECT_EQ(from(error), (CommandError{ErrorCode::Data, std::string(message)}));
}

}  // namespace
}  // namespace quorvane::commands
