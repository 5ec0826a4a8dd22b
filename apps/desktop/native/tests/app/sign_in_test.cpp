// The browser half of a sign-in as a user's browser completes it: the link opener starts the
// BROWSER program with the sign-in page, the server double's start page redirects it to the
// session's loopback listener, and the code that arrives signs the user in.
#include <gtest/gtest.h>

#include "eventually.h"
#include "../scoped_env.h"
#include "../server/server_fixture.h"
#include "../temp_dir.h"
#include "server/session.h"
#include "shell/shell.h"

namespace quorvane::server::testing {
namespace {

using quorvane::testing::ScopedEnv;
using quorvane::testing::TempDir;

// What a user's browser does: the link opener starts the BROWSER program with the sign-in page,
// the double's start page redirects it to the loopback listener, and the session receives the
// code, which signs the user in.
TEST(SignIn, TheBrowserHalfReachesTheSessionsListener) {
    ClientWorld world(false);
    TempDir dir;
    auto shared = world.tokens;
    auto session = std::make_unique<ServerSession>(
        dir.path() / "server.json", [shared](std::string_view) -> std::shared_ptr<TokenStore> { return shared; },
        SessionContext{.network = world.runtime.get_executor(), .token_thread = world.token_thread});
    ASSERT_TRUE(session->set_base_url(world.server->base_url()));
    const auto grace = world.server->add_user("grace@example.com", "Grace Hopper");
    world.server->sign_in_as(grace);

    auto started = session->begin_login();
    ASSERT_TRUE(started) << started.error().message;
    auto code = world.start(started->receiver.receive());
    const std::string page = session->client()->login_url(started->nonce, started->port);
    {
        ScopedEnv browser("BROWSER", QUORVANE_FETCHING_BROWSER);
        ASSERT_TRUE(shell::open_with_desktop(page));
    }
    ASSERT_EQ(code.wait_for(patience), std::future_status::ready);
    auto received = code.get();
    ASSERT_TRUE(received);

    auto user = world.run(session->client()->exchange_code(*received));
    ASSERT_TRUE(user) << describe(user);
    EXPECT_EQ(user->email, "grace@example.com");
    EXPECT_TRUE(world.run(session->signed_in()));
    auto start_page = world.server->requests("GET", "/auth/google/start");
    ASSERT_EQ(start_page.size(), 1u);
    EXPECT_EQ(start_page[0].target, "/auth/google/start?client=desktop&nonce=" + started->nonce +
                                        "&port=" + std::to_string(started->port));
}

}  // namespace
}  // namespace quorvane::server::testing
