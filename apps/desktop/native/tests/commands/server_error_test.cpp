// Failed server calls as command errors: one code and one message each, and `friendly`'s wording.
#include <gtest/gtest.h>

#include "commands/error.h"
#include "server/client.h"

namespace quorvane::commands {
namespace {

using server::ApiClientError;

TEST(ServerErrorConversion, EveryCaseGivesOneCodeAndItsDisplayText) {
    struct Case {
        ApiClientError error;
        CommandError want;
    };
    const Case cases[] = {
        {ApiClientError::not_signed_in(), {"notLoggedIn", "not signed in"}},
        {ApiClientError::session_expired(), {"sessionExpired", "your session has expired, please sign in again"}},
        {ApiClientError::unreachable("connection refused"), {"offline", "server unreachable: connection refused"}},
        {ApiClientError::conflict(12), {"versionConflict", "the item was changed on the server"}},
        {ApiClientError::not_found(), {"notFound", "not found on the server"}},
        {ApiClientError::forbidden(), {"forbidden", "you do not have permission for this"}},
        {ApiClientError::server("", "boom", 500), {"server", "server error 500: boom"}},
        {ApiClientError::server("alreadyExists", "a different version of this project already exists on the server", 409),
         {"alreadyExists", "server error 409: a different version of this project already exists on the server"}},
        {ApiClientError::token_store("no keyring"), {"tokenStore", "credential store: no keyring"}},
        {ApiClientError::decode("missing field `id`"),
         {"decode", "unexpected server response: missing field `id`"}},
    };
    for (const auto& [error, want] : cases) EXPECT_EQ(from(error), want) << error.message;
}

TEST(ServerErrorConversion, FriendlyRewordsOnlyUnreachableAndForbidden) {
    auto word = [](const ApiClientError& error) { return friendly(error, "Connect first.", "Not yours."); };
    EXPECT_EQ(word(ApiClientError::unreachable("timed out")), (CommandError{"offline", "Connect first."}));
    EXPECT_EQ(word(ApiClientError::forbidden()), (CommandError{"forbidden", "Not yours."}));
    EXPECT_EQ(word(ApiClientError::conflict(12)),
              (CommandError{"versionConflict", "the item was changed on the server"}));
    EXPECT_EQ(word(ApiClientError::not_found()), (CommandError{"notFound", "not found on the server"}));
}

}  // namespace
}  // namespace quorvane::commands
