// The server session: settings changed all or nothing, who is signed in, and the browser half of
// a sign-in completed by a BROWSER program of the tests' own.
#include "server/session.h"

#include <gtest/gtest.h>

#include <fstream>

#include "../temp_dir.h"
#include "closed_port.h"
#include "server_fixture.h"

namespace quorvane::server::testing {
namespace {

using quorvane::testing::TempDir;

std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file as bytes. A missing file gives an empty string, because the stream
    // fails and both iterators start at end.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A session over the double's world: every server URL shares the world's token store.
struct SessionWorld : ClientWorld {
    // Starts signed out: no refresh token is put in the shared store.
    SessionWorld() : ClientWorld(false) {}

    // The store factory ignores the URL it is given and returns the world's one store, so a token
    // set through `tokens` is seen after any URL change. `shared` is copied so the lambda holds
    // its own reference.
    std::unique_ptr<ServerSession> make_session(std::filesystem::path path) {
        auto shared = tokens;
        return std::make_unique<ServerSession>(
            std::move(path), [shared](std::string_view) -> std::shared_ptr<TokenStore> { return shared; },
            SessionContext{.network = runtime.get_executor(), .token_thread = token_thread});
    }

    TempDir dir;
    // The "config" folder does not exist yet, so the first save has to create it.
    std::filesystem::path settings = dir.path() / "config" / "server.json";
};

UserInfo ada() {
    return UserInfo{model::parse_uuid("0190a0c2-0000-7000-8000-000000000001").value(), "ada@example.com", "Ada",
                    "https://a/p.png", false};
}

TEST(ServerSession, ChangesItsSettingsAllOrNothing) {
    SessionWorld world;
    auto session = world.make_session(world.settings);
    // With no settings file the session falls back to default_server_url.
    EXPECT_EQ(session->base_url(), std::string(default_server_url)) << "no file: the default server";

    // Surrounding whitespace and trailing slashes are stripped, and the normalized URL is
    // returned.
    ASSERT_EQ(session->set_base_url("  https://sync.example.com/team// "), std::string("https://sync.example.com/team"));
    ASSERT_TRUE(session->remember_user(ada()));
    // The session's client is rebuilt for the new URL.
    EXPECT_EQ(session->client()->base_url(), "https://sync.example.com/team");

    // The same URL keeps the user and still writes the file; another forgets the user.
    std::filesystem::remove(world.settings);
    // The file was removed just above, so this proves an unchanged URL still writes the file.
    ASSERT_TRUE(session->set_base_url("https://sync.example.com/team"));
    EXPECT_EQ(session->last_user(), ada());
    EXPECT_EQ(settings::load(world.settings), (ServerSettings{"https://sync.example.com/team", ada()}));
    ASSERT_TRUE(session->set_base_url("https://other.example.com"));
    EXPECT_EQ(session->last_user(), std::nullopt);
    // A different URL drops the remembered user, and the file records that as an explicit null.
    EXPECT_EQ(read(world.settings), "{\n  \"baseUrl\": \"https://other.example.com\",\n  \"lastUser\": null\n}");

    // Refused: nothing changes.
    const auto client = session->client();
    // A non-HTTP scheme, credentials and a query are all refused with InvalidUrl and one shared
    // message.
    for (auto refused : {"ftp://x.example", "https://u:p@x.example", "https://x.example?a"}) {
        auto answer = session->set_base_url(refused);
        ASSERT_FALSE(answer) << refused;
        EXPECT_EQ(answer.error().kind, SessionErrorKind::InvalidUrl);
        EXPECT_EQ(answer.error().message,
                  "The server URL must start with http:// or https:// and contain a host name.");
    }
    // Same pointer: a refused URL builds no new client.
    EXPECT_EQ(session->client(), client);
    EXPECT_EQ(session->base_url(), "https://other.example.com");
}

TEST(ServerSession, AFailedSaveChangesNothingInMemory) {
    SessionWorld world;
    std::ofstream(world.dir.path() / "blocked") << "";
    // The file's folder sits below a regular file: every save fails, also as root.
    auto session = world.make_session(world.dir.path() / "blocked" / "server.json");
    const auto client = session->client();
    const auto base = session->base_url();

    auto moved = session->set_base_url("https://sync.example.com");
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().kind, SessionErrorKind::SaveSettings);
    // The system's reason is passed through with the "Could not save settings: " prefix.
    EXPECT_EQ(moved.error().message, "Could not save settings: Not a directory");
    EXPECT_EQ(session->base_url(), base);
    EXPECT_EQ(session->client(), client);

    auto remembered = session->remember_user(ada());
    ASSERT_FALSE(remembered);
    EXPECT_EQ(remembered.error().message, "Could not save settings: Not a directory");
    // The user is kept in memory only after the file was written.
    EXPECT_EQ(session->last_user(), std::nullopt);
    // An unchanged user writes nothing, so it cannot fail either.
    EXPECT_TRUE(session->remember_user(std::nullopt));
}

TEST(ServerSession, AnUnchangedUserLeavesTheFileAlone) {
    SessionWorld world;
    auto session = world.make_session(world.settings);
    ASSERT_TRUE(session->remember_user(ada()));
    std::filesystem::remove(world.settings);
    // The same user again writes nothing, so the removed file stays absent.
    ASSERT_TRUE(session->remember_user(ada()));
    EXPECT_FALSE(std::filesystem::exists(world.settings));
    UserInfo renamed = ada();
    renamed.name = "Ada L.";
    // Changing one field counts as a new user and is written.
    ASSERT_TRUE(session->remember_user(renamed));
    EXPECT_EQ(settings::load(world.settings).last_user, renamed);
}

TEST(ServerSession, SignedInMeansAClientWithARefreshToken) {
    SessionWorld world;
    auto session = world.make_session(world.settings);
    // signed_in is a coroutine and runs on the pool; signed_in_blocking answers the same question
    // without one.
    auto signed_in = [&] { return world.run(session->signed_in()); };
    ASSERT_FALSE(signed_in());
    EXPECT_EQ(signed_in().error().message, "Sign in to a Quorvane server first.");
    EXPECT_FALSE(session->signed_in_blocking());

    world.tokens->set("rt-1");
    // With a refresh token present, the answer is the session's current client itself.
    ASSERT_TRUE(signed_in());
    EXPECT_EQ(*signed_in(), session->client());
    EXPECT_TRUE(session->signed_in_blocking());

    // A store that cannot load counts as signed out in both forms, not as an error passed through.
    world.tokens->fail_load("the keyring cannot be reached");
    EXPECT_FALSE(signed_in());
    EXPECT_FALSE(session->signed_in_blocking());
}

TEST(ServerSession, ANewSignInEndsTheOneBeforeIt) {
    SessionWorld world;
    auto session = world.make_session(world.settings);
    auto first = session->begin_login();
    ASSERT_TRUE(first);
    auto waiting = world.start(first->receiver.receive());
    // Beginning a second sign-in closes the first listener: its waiting receiver resolves to
    // nullopt and its port closes. The new nonce differs from the old one.
    auto second = session->begin_login();
    ASSERT_TRUE(second);
    EXPECT_NE(second->nonce, first->nonce);
    EXPECT_EQ(waiting.get(), std::nullopt) << "the first sign-in sees its channel closed";
    EXPECT_TRUE(port_closes(first->port));
}

}  // namespace
}  // namespace quorvane::server::testing
