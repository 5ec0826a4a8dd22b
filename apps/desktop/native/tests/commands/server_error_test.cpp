// Failed server calls as command errors: one code and one message each, and `friendly`'s wording.
#include <gtest/gtest.h>

#include "commands/error.h"
#include "server/client.h"

namespace quorvane::commands {
namespace {

using server::ApiClientError;

// Each ApiClientError maps to one error code and message. A server error reads "server error
// <status>: <message>". Its code picks the ErrorCode: an empty code is Server, "alreadyExists" is
// AlreadyExists, and any other code is FromServer, which keeps that code.
TEST(ServerErrorConversion, EveryCaseGivesOneCodeAndItsDisplayText) {
    struct Case {
        ApiClientError error;
        CommandError want;
    };
    const Case cases[] = {
        {ApiClientError::not_signed_in(), {ErrorCode::NotLoggedIn, "not signed in"}},
        {ApiClientError::session_expired(), {ErrorCode::SessionExpired, "your session has expired, please sign in again"}},
        {ApiClientError::unreachable("connection refused"), {ErrorCode::Offline, "server unreachable: connection refused"}},
        {ApiClientError::conflict(12), {ErrorCode::VersionConflict, "the item was changed on the server"}},
        {ApiClientError::not_found(), {ErrorCode::NotFound, "not found on the server"}},
        {ApiClientError::forbidden(), {ErrorCode::Forbidden, "you do not have permission for this"}},
        {ApiClientError::server("", "boom", 500), {ErrorCode::Server, "server error 500: boom"}},
        {ApiClientError::server("alreadyExists", "a different version of this project already exists on the server", 409),
         {ErrorCode::AlreadyExists, "server error 409: a different version of this project already exists on the server"}},
        {ApiClientError::server("quotaReached", "too many", 429),
         {ErrorCode::FromServer, "server error 429: too many", "quotaReached"}},
        {ApiClientError::token_store("no keyring"), {ErrorCode::TokenStore, "credential store: no keyring"}},
        {ApiClientError::decode("missing field `id`"),
         {ErrorCode::Decode, "unexpected server response: missing field `id`"}},
    };
    // The error's own message is printed when a case fails, to show which constructor went wrong.
    for (const auto& [error, want] : cases) EXPECT_EQ(from(error), want) << error.message;
    // For FromServer, word() answers the server's code itself rather than a fixed word.
    EXPECT_EQ(from(ApiClientError::server("quotaReached", "too many", 429)).word(), "quotaReached");
}

// friendly keeps from()'s code in every case and replaces the message only for Offline, with the
// first text, and Forbidden, with the second.
TEST(ServerErrorConversion, FriendlyRewordsOnlyUnreachableAndForbidden) {
    auto word = [](const ApiClientError& error) { return friendly(error, "Connect first.", "Not yours."); };
    EXPECT_EQ(word(ApiClientError::unreachable("timed out")), (CommandError{ErrorCode::Offline, "Connect first."}));
    EXPECT_EQ(word(ApiClientError::forbidden()), (CommandError{ErrorCode::Forbidden, "Not yours."}));
    // Any other error keeps exactly the wording from() gives it.
    EXPECT_EQ(word(ApiClientError::conflict(12)),
              (CommandError{ErrorCode::VersionConflict, "the item was changed on the server"}));
    EXPECT_EQ(word(ApiClientError::not_found()), (CommandError{ErrorCode::NotFound, "not found on the server"}));
}

}  // namespace
}  // namespace quorvane::commands
