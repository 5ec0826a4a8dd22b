// The account commands over a real session, the server double and (for the browser half of a
// sign-in) the BROWSER program; the sync commands over a real store.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "eventually.h"
#include "../scoped_env.h"
#include "../server/closed_port.h"
#include "../server/server_fixture.h"
#include "../temp_dir.h"
#include "commands/account.h"
#include "feed.h"
#include "state/state.h"

namespace quorvane::commands::testing {
namespace {

using namespace std::chrono_literals;
using quorvane::testing::ScopedEnv;
using quorvane::testing::TempDir;
using server::testing::ClientWorld;

// Sync notices may arrive from the runtime's threads while the test reads them, so both the
// notifier and `statuses()` take the mutex.
struct Recorder {
    sync::Notifier notifier() {
        return [this](const sync::SyncNotice& notice) {
            std::lock_guard lock(mutex);
            notices.push_back(notice);
        };
    }
    // Returns a copy holding only the status notices, in arrival order, so a test can index it
    // while sync keeps notifying.
    std::vector<sync::SyncStatus> statuses() {
        std::lock_guard lock(mutex);
        std::vector<sync::SyncStatus> out;
        for (const auto& n : notices)
            if (auto* s = std::get_if<sync::StatusNotice>(&n)) out.push_back(s->status);
        return out;
    }
    std::mutex mutex;
    std::vector<sync::SyncNotice> notices;
};

// A session on the double (not signed in unless asked), a sync handle and a store.
struct AccountWorld {
    // The token-store factory ignores its argument and always returns the same `tokens` the test
    // holds, so whatever the session stores or clears the test can check directly. With `with_url`
    // false the session never gets a base URL.
    explicit AccountWorld(bool signed_in = false, bool with_url = true) : net(signed_in) {
        auto tokens = net.tokens;
        session = std::make_unique<server::ServerSession>(
            dir.path() / "server.json",
            [tokens](std::string_view) -> std::shared_ptr<server::TokenStore> { return tokens; },
            server::SessionContext{.network = net.runtime.get_executor(), .token_thread = net.token_thread});
        if (with_url) {
            EXPECT_TRUE(session->set_base_url(net.server->base_url()));
        }
    }

    // Opens the store file in the test's own folder, so each world starts from an empty store.
    static std::unique_ptr<state::AppState> open_state(const std::filesystem::path& dir) {
        auto store = store::Store::open(dir / "quorvane.db");
        return std::make_unique<state::AppState>(nullptr, std::move(*store));
    }

    // Blocks until the coroutine has finished on the network runtime and returns its result.
    template <typename T>
    T run(boost::asio::awaitable<T> task) {
        return net.run(std::move(task));
    }

    // Starts synchronisation the way a sign-in does.
    void start(std::shared_ptr<server::ApiClient> client) {
        // Sync runs on the network runtime, reads and writes through `cache`, and reports to the
        // recorder.
        sync::start_sync(handle, {net.runtime.get_executor(), cache, recorder.notifier()}, std::move(client));
    }

    // A sign-in whose browser is the BROWSER program that follows the double's redirect.
    LoginHooks browser_hooks() {
        LoginHooks hooks;
        // BROWSER is set only for the length of this call, so `open_with_desktop` launches the
        // fetching program that follows the double's redirect, and the environment is restored
        // afterwards.
        hooks.open_browser = [](const std::string& url) {
            ScopedEnv browser("BROWSER", QUORVANE_FETCHING_BROWSER);
            return shell::open_with_desktop(url);
        };
        // Counting starts lets tests assert that a sign-in starts sync exactly once, and a failed
        // one never.
        hooks.signed_in = [this](std::shared_ptr<server::ApiClient> client) {
            ++sync_starts;
            start(std::move(client));
        };
        hooks.wait = patience;
        return hooks;
    }

    // Destroyed in reverse: the handle aborts its tasks and the runtime (in `net`) joins before
    // what the tasks use goes.
    TempDir dir;
    Recorder recorder;
    // `cache` is built from `*state`, so `state` must be declared first; reordering these members
    // would construct the cache from an unopened state.
    std::unique_ptr<state::AppState> state = open_state(dir.path());
    std::shared_ptr<sync::StoreCache> cache = std::make_shared<sync::StoreCache>(*state);
    ClientWorld net;
    std::unique_ptr<server::ServerSession> session;
    sync::SyncHandle handle;
    std::atomic<int> sync_starts = 0;
};

// One string for either outcome: a success as its JSON form, a failure as "word / message", so
// every case can be compared with a single EXPECT_EQ.
std::string describe(const std::expected<AuthStatus, CommandError>& r) {
    return r ? to_json(*r) : std::string(r.error().word()) + " / " + r.error().message;
}

TEST(AccountJson, StatusAndSettingsForms) {
    server::UserInfo ada{*model::parse_uuid("01900000-0000-7000-8000-000000000001"), "a@x", "Ada", "", true};
    EXPECT_EQ(to_json(AuthStatus{}), R"({"loggedIn":false,"offline":false})");
    EXPECT_EQ(to_json(AuthStatus{true, ada, true}),
              R"({"loggedIn":true,"user":{"id":"01900000-0000-7000-8000-000000000001","email":"a@x","name":"Ada",)"
              R"("avatarUrl":"","isAdmin":true},"offline":true})");
    EXPECT_EQ(server_settings_json(std::nullopt), R"({"baseUrl":null})");
}

TEST(Login, SignsInThroughTheBrowserAndStartsSync) {
    AccountWorld w;
    auto status = w.run(login(*w.session, w.browser_hooks()));
    ASSERT_TRUE(status) << describe(status);
    EXPECT_TRUE(status->logged_in);
    EXPECT_EQ(status->user->email, "ada@example.com");
    EXPECT_EQ(w.session->last_user(), status->user);
    EXPECT_EQ(w.sync_starts, 1);
    // The first status a sign-in reports must be Syncing.
    EXPECT_EQ(w.recorder.statuses().front().state, sync::SyncState::Syncing);
    EXPECT_TRUE(w.net.server->feed().wait_accepted(1));
    // Sync is stopped inside the test so its tasks end before the world's members are destroyed.
    w.handle.stop(w.recorder.notifier());
}

TEST(Login, Failures) {
    struct Case {
        const char* name;
        bool with_url;
        std::function<void(AccountWorld&, LoginHooks&)> arrange;
        std::string expected;
    };
    const Case cases[] = {
        {"no browser", true,
         [](AccountWorld&, LoginHooks& h) { h.open_browser = [](const std::string&) { return shell::LinkResult(std::unexpected("none")); }; },
         "openBrowser / Could not open the web browser."},
        {"the browser never comes back", true,
         [](AccountWorld&, LoginHooks& h) {
             // Opening the browser succeeds, but nothing ever comes back; the short wait makes the
             // sign-in time out within 100 ms.
             h.open_browser = [](const std::string&) { return shell::LinkResult(); };
             h.wait = 100ms;
         },
         "loginTimeout / Sign-in timed out. Please try again."},
        {"the code expired", true,
         [](AccountWorld& w, LoginHooks&) {
             // The double answers the code exchange with a 401 "expired", which the login maps to
             // `loginExpired`.
             w.net.server->fail("POST", "/api/v1/auth/exchange", 401, R"({"code":"expired","message":"old"})");
         },
         "loginExpired / The sign-in link expired. Please try again."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AccountWorld w(false, c.with_url);
        LoginHooks hooks = w.browser_hooks();
        c.arrange(w, hooks);
        auto status = w.run(login(*w.session, hooks));
        EXPECT_EQ(describe(status), c.expected);
        EXPECT_EQ(w.sync_starts, 0);
        // Whatever the failure, no token may be left in the store.
        EXPECT_FALSE(w.net.tokens->token());
    }
}

TEST(Login, ASignInWaitingForTheBrowserEndsWithALogout) {
    AccountWorld w(true);
    LoginHooks hooks = w.browser_hooks();
    std::string page;
    std::mutex page_mutex;
    // The hook runs on another thread, so the captured URL is guarded and the test polls for it
    // before logging out.
    hooks.open_browser = [&](const std::string& url) {
        std::lock_guard lock(page_mutex);
        page = url;
        return shell::LinkResult();
    };
    // The login runs in the background so the logout can be issued while it waits for the browser;
    // `pending.get()` later collects its result.
    auto pending = w.net.start(login(*w.session, hooks));
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(page_mutex);
        return !page.empty();
    }));
    auto out = w.run(logout(*w.session, w.handle, w.recorder.notifier()));
    EXPECT_EQ(describe(out), R"({"loggedIn":false,"offline":false})");
    EXPECT_EQ(describe(pending.get()), "loginCancelled / Sign-in was cancelled.");
    // The browser finishing late finds nobody listening: the port it is sent back to is closed,
    // so it cannot even connect (curl's status 7).
    const auto port = static_cast<std::uint16_t>(std::stoi(page.substr(page.rfind("port=") + 5)));
    ASSERT_TRUE(server::testing::port_closes(port));
    const auto visit = w.dir.path() / "browser-status";
    {
        ScopedEnv browser("BROWSER", QUORVANE_FETCHING_BROWSER);
        ScopedEnv report("QUORVANE_BROWSER_STATUS", visit.string());
        // The fetching browser now visits the old sign-in page and writes curl's exit status into
        // the file named by QUORVANE_BROWSER_STATUS.
        ASSERT_TRUE(shell::open_with_desktop(page));
    }
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(visit); }));
    std::ifstream visited(visit);
    std::string curl_status;
    std::getline(visited, curl_status);
    EXPECT_EQ(curl_status, "7");
    EXPECT_FALSE(w.net.tokens->token());
    EXPECT_EQ(w.sync_starts, 0);
}

// Each case must end signed out locally with exactly one status notice, the default `SyncStatus`,
// even when the server is down; only a credential store that refuses to clear makes the command
// fail.
TEST(Logout, SignsOutWhateverTheServerSays) {
    struct Case {
        const char* name;
        bool with_url;
        std::function<void(AccountWorld&)> arrange;
        std::string expected;
    };
    const Case cases[] = {
        {"server up", true, [](AccountWorld&) {}, R"({"loggedIn":false,"offline":false})"},
        {"server unreachable", true, [](AccountWorld& w) { w.net.server->close(); }, R"({"loggedIn":false,"offline":false})"},
        {"keyring refuses", true, [](AccountWorld& w) { w.net.tokens->fail_clear("locked"); },
         "tokenStore / credential store: locked"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AccountWorld w(true, c.with_url);
        c.arrange(w);
        auto out = w.run(logout(*w.session, w.handle, w.recorder.notifier()));
        EXPECT_EQ(describe(out), c.expected);
        ASSERT_EQ(w.recorder.statuses().size(), 1u);
        EXPECT_EQ(w.recorder.statuses()[0], sync::SyncStatus{});
        // The token check applies only when the logout succeeded; a refused clear may leave the
        // token in place.
        if (out && c.with_url) {
            EXPECT_FALSE(w.net.tokens->token());
        }
    }
}

TEST(AuthStatusCommand, Outcomes) {
    struct Case {
        const char* name;
        bool signed_in;
        bool with_url;
        std::function<void(AccountWorld&)> arrange;
        std::string expected;
    };
    const std::string ada = R"({"id":")";
    // A closed server with a valid token answers signed in but offline, with no user since none
    // was confirmed yet; a refused refresh signs the session out.
    const Case cases[] = {
        {"no token", false, true, [](AccountWorld&) {}, R"({"loggedIn":false,"offline":false})"},
        {"unreachable, nobody remembered", true, true, [](AccountWorld& w) { w.net.server->close(); },
         R"({"loggedIn":true,"offline":true})"},
        {"forbidden", true, true,
         [](AccountWorld& w) { w.net.server->fail("GET", "/api/v1/me", 403, R"({"code":"forbidden","message":"no"})"); },
         "forbidden / you do not have permission for this"},
        {"refresh refused", true, true,
         [](AccountWorld& w) {
             w.net.server->fail("POST", "/api/v1/auth/refresh", 401, R"({"code":"expired","message":"x"})");
         },
         R"({"loggedIn":false,"offline":false})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AccountWorld w(c.signed_in, c.with_url);
        c.arrange(w);
        EXPECT_EQ(describe(w.run(auth_status(*w.session))), c.expected);
    }

    // Once a status has been confirmed online, the session remembers the user, so the later
    // offline answer still carries that user.
    AccountWorld w(true);
    auto confirmed = w.run(auth_status(*w.session));
    ASSERT_TRUE(confirmed && confirmed->user);
    EXPECT_EQ(w.session->last_user(), confirmed->user);
    w.net.server->close();
    auto offline = w.run(auth_status(*w.session));
    EXPECT_EQ(describe(offline), to_json(AuthStatus{true, confirmed->user, true}));
}

TEST(ServerSettings, TheSameServerKeepsSyncAndItsClient) {
    AccountWorld w(true);
    auto client = w.session->client();
    w.start(client);
    ASSERT_TRUE(w.net.server->feed().wait_accepted(1));
    auto before = w.recorder.statuses().size();

    // Surrounding spaces and a trailing slash are stripped, so this counts as the same server: the
    // client and running sync are kept and no LoggedOut status appears.
    auto same = change_server(*w.session, w.handle, w.recorder.notifier(), "  " + w.net.server->base_url() + "/ ");
    ASSERT_TRUE(same);
    EXPECT_EQ(*same, w.net.server->base_url());
    EXPECT_EQ(w.session->client(), client);
    for (const auto& s : w.recorder.statuses()) EXPECT_NE(s.state, sync::SyncState::LoggedOut);
    EXPECT_GE(w.recorder.statuses().size(), before);

    // An unsupported scheme is refused with a "settings" error and leaves sync running.
    auto refused = change_server(*w.session, w.handle, w.recorder.notifier(), "ftp://example.com");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().word(), "settings");
    for (const auto& s : w.recorder.statuses()) EXPECT_NE(s.state, sync::SyncState::LoggedOut);

    // A genuinely different address resets sync to the default status and replaces the session's
    // client.
    auto other = change_server(*w.session, w.handle, w.recorder.notifier(), "http://127.0.0.1:9");
    ASSERT_TRUE(other);
    EXPECT_EQ(w.recorder.statuses().back(), sync::SyncStatus{});
    EXPECT_NE(w.session->client(), client);
}

TEST(SyncNow, RunsAFullPassAndAnswersTheStatus) {
    {
        // Without a sign-in, sync_now fails with `notLoggedIn` and emits no status at all.
        AccountWorld w(false);
        auto r = w.run(sync_now(*w.session, w.handle, *w.cache, w.recorder.notifier()));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().word(), "notLoggedIn");
        EXPECT_EQ(r.error().message, "Sign in to a Quorvane server first.");
        EXPECT_TRUE(w.recorder.statuses().empty());
    }
    AccountWorld w(true);
    auto done = w.run(sync_now(*w.session, w.handle, *w.cache, w.recorder.notifier()));
    ASSERT_TRUE(done);
    EXPECT_EQ(done->state, sync::SyncState::Idle);
    // Each pass reports exactly one status: Idle when the server answers, Offline once it is
    // closed.
    EXPECT_EQ(w.recorder.statuses().size(), 1u);

    w.net.server->close();
    auto offline = w.run(sync_now(*w.session, w.handle, *w.cache, w.recorder.notifier()));
    ASSERT_TRUE(offline);
    EXPECT_EQ(offline->state, sync::SyncState::Offline);
    EXPECT_EQ(w.recorder.statuses().size(), 2u);
}

TEST(ResumeSync, OnlyASignedInSessionStarts) {
    for (bool signed_in : {false, true}) {
        AccountWorld w(signed_in);
        int started = 0;
        // `resume_sync` calls the start callback once when a session is signed in and never
        // otherwise, and its result says which happened.
        bool resumed = w.run(resume_sync(*w.session, [&](std::shared_ptr<server::ApiClient>) { ++started; }));
        EXPECT_EQ(resumed, signed_in);
        EXPECT_EQ(started, signed_in ? 1 : 0);
    }
}

}  // namespace
}  // namespace quorvane::commands::testing
