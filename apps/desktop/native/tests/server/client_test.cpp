// The API client against the server double: the token refresh and its lock, every error kind
// with its exact text, and the named calls' requests as the server receives them.
#include "server/client.h"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <chrono>

#include "eventually.h"
#include "server_fixture.h"

namespace quorvane::server::testing {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using quorvane::testing::Gate;
using quorvane::testing::LoggedRequest;

// Renders each logged request as "METHOD target", keeping log order, so a whole sequence of
// requests compares with one vector equality.
std::vector<std::string> calls(const std::vector<LoggedRequest>& log) {
    std::vector<std::string> out;
    for (const auto& entry : log) out.push_back(entry.method + " " + entry.target);
    return out;
}

// value() throws std::bad_optional_access on text that does not parse, so a bad id fails the test
// instead of reaching the client.
Uuid id_of(const std::string& text) { return model::parse_uuid(text).value(); }

TEST(ApiClient, TheFirstCallRefreshesAndStoresTheRotatedTokenTheSecondDoesNot) {
    ClientWorld world;
    // The refresh token the world starts with, kept so the test can show it was sent in the
    // refresh body and then replaced by a rotated one.
    const std::string first_refresh = *world.tokens->token();

    // No access token is held yet, so this one call produces two requests: the refresh at log[0],
    // then the GET at log[1].
    auto me = world.run(world.client->me());
    ASSERT_TRUE(me) << describe(me);
    EXPECT_EQ(me->email, "ada@example.com");
    auto log = world.server->log();
    ASSERT_EQ(calls(log), (std::vector<std::string>{"POST /api/v1/auth/refresh", "GET /api/v1/me"}));
    // The refresh carries its token in the JSON body, not in an Authorization header.
    EXPECT_EQ(log[0].authorization, std::nullopt);
    EXPECT_EQ(log[0].body, R"({"refreshToken":")" + first_refresh + R"("})");
    EXPECT_EQ(log[0].content_type, "application/json");
    ASSERT_TRUE(log[1].authorization);
    EXPECT_TRUE(log[1].authorization->starts_with("Bearer at-"));
    EXPECT_EQ(log[1].content_type, std::nullopt) << "no body, no content type";
    // Rotated: the old token is spent and the new one stored.
    EXPECT_NE(world.tokens->token(), first_refresh);
    EXPECT_TRUE(world.tokens->token()->starts_with("rt-"));

    // With the log cleared, the second call is seen alone: it uses the access token now held and
    // sends no refresh.
    world.server->clear_log();
    ASSERT_TRUE(world.run(world.client->me()));
    EXPECT_EQ(calls(world.server->log()), (std::vector<std::string>{"GET /api/v1/me"}));
}

TEST(ApiClient, TwoParallelRefusalsCauseOneRefreshAndIdenticalRetries) {
    ClientWorld world;
    ASSERT_TRUE(world.run(world.client->me()));
    // Makes the access token gained on the line above be refused on its next use, so both calls
    // below get a 401.
    world.server->expire_access_tokens();
    world.server->clear_log();

    // Both calls are answered 401 together, with the same token.
    auto gate = world.server->hold("GET", "/api/v1/workspaces/{}/environments", 2);
    const std::string workspace = world.server->add_workspace("Team", world.server->user());
    auto first = world.start(world.client->list_docs(id_of(workspace), DocKind::Environment));
    auto second = world.start(world.client->list_docs(id_of(workspace), DocKind::Environment));
    // Both calls are now held with the old token; releasing them sends both to their 401s
    // together.
    ASSERT_TRUE(gate->wait_arrived(2));
    gate->release();
    auto a = first.get();
    auto b = second.get();
    ASSERT_TRUE(a) << describe(a);
    ASSERT_TRUE(b) << describe(b);

    auto log = world.server->log();
    ASSERT_EQ(world.server->requests("POST", "/api/v1/auth/refresh").size(), 1u);
    // Five entries, traced: log[0] and log[1] are the two refused calls, log[2] the single
    // refresh, log[3] and log[4] the two retries.
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[2].target, "/api/v1/auth/refresh");
    EXPECT_TRUE(log[0].same_call(log[3])) << "a retry repeats its call";
    EXPECT_TRUE(log[1].same_call(log[4]));
    EXPECT_EQ(log[0].authorization, log[1].authorization);
    EXPECT_EQ(log[3].authorization, log[4].authorization) << "both retries take the one new token";
    // The retries use a different token from the refused calls.
    EXPECT_NE(log[3].authorization, log[0].authorization);
}

TEST(ApiClient, AForcedRefreshReplacesAHeldToken) {
    ClientWorld world;
    // Refreshes even when nothing needs it; two calls give two refreshes and two different tokens.
    auto first = world.run(world.client->force_refresh());
    ASSERT_TRUE(first) << describe(first);
    auto second = world.run(world.client->force_refresh());
    ASSERT_TRUE(second) << describe(second);
    EXPECT_NE(*first, *second);
    EXPECT_EQ(world.server->requests("POST", "/api/v1/auth/refresh").size(), 2u);
    // token_after with no refused token returns the held token; the log staying at two entries
    // shows no request was made.
    EXPECT_EQ(world.run(world.client->token_after(std::nullopt)), second) << "the held token, without a request";
    EXPECT_EQ(world.server->log().size(), 2u);
}

TEST(ApiClient, ARefusedRefreshSignsOutAndTheNextCallSendsNothing) {
    ClientWorld world;
    // A refresh token the server does not know, so the refresh is refused.
    world.tokens->set("rt-the-server-forgot");
    // A refused refresh gives the session-expired text and clears the stored token.
    EXPECT_EQ(describe(world.run(world.client->me())), "your session has expired, please sign in again");
    EXPECT_EQ(world.tokens->token(), std::nullopt);
    EXPECT_EQ(calls(world.server->log()), (std::vector<std::string>{"POST /api/v1/auth/refresh"}));

    // With no refresh token stored, the call fails as NotSignedIn before any request is sent, so
    // the log keeps its one entry.
    auto again = world.run(world.client->me());
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, ApiClientErrorKind::NotSignedIn);
    EXPECT_EQ(again.error().message, "not signed in");
    EXPECT_EQ(world.server->log().size(), 1u) << "no request without a refresh token";

    // A store that cannot be cleared: its own text.
    world.tokens->set("rt-also-forgotten");
    // With clearing made to fail, the error reports the store's own text after "credential store:
    // " instead of the session-expired text.
    world.tokens->fail_clear("the keyring is locked");
    EXPECT_EQ(describe(world.run(world.client->me())), "credential store: the keyring is locked");
}

// Ends once a request waits at `gate` (or the tests' patience ran out).
asio::awaitable<void> arrived_at(std::shared_ptr<Gate> gate) {
    // The timer runs on the coroutine's own executor, so the polling waits without blocking the
    // thread that serves other work.
    asio::steady_timer pause(co_await asio::this_coro::executor);
    // Bounded by patience, so the race below ends even if no request ever arrives at the gate.
    const auto deadline = std::chrono::steady_clock::now() + patience;
    // Polls every 5ms for a request held at the gate.
    while (gate->waiting() == 0 && std::chrono::steady_clock::now() < deadline) {
        pause.expires_after(5ms);
        co_await pause.async_wait(asio::use_awaitable);
    }
}

TEST(ApiClient, ARefreshRunsToItsEndWhenItsCallerIsCancelled) {
    ClientWorld world;
    // Holds the first refresh at the server, so the caller can give up while the refresh is still
    // in flight.
    auto gate = world.server->hold("POST", "/api/v1/auth/refresh", 1);
    // The caller gives up once the refresh is at the server.
    auto gave_up = world.start([](std::shared_ptr<ApiClient> client,
                                  std::shared_ptr<Gate> refresh) -> asio::awaitable<std::size_t> {
        using namespace asio::experimental::awaitable_operators;
        // The || operator runs both awaitables and cancels the one that has not finished when the
        // other completes. Index 1 means arrived_at won, so me() was cancelled while its refresh
        // waited at the gate.
        auto winner = co_await (client->me() || arrived_at(std::move(refresh)));
        co_return winner.index();
    }(world.client, gate));
    ASSERT_TRUE(gate->wait_arrived(1));
    EXPECT_EQ(gave_up.get(), 1u) << "the caller gave up first";
    // The token sent in the held refresh; once the refresh completes it must be replaced.
    const auto spent = world.tokens->token();
    gate->release();

    // Polled, because the refresh finishes on its own after its caller is gone. saves() of exactly
    // 1 shows the rotated token was stored once.
    ASSERT_TRUE(eventually([&] { return world.tokens->saves() > 0; }));
    EXPECT_EQ(world.tokens->saves(), 1);
    EXPECT_NE(world.tokens->token(), spent) << "the rotated token was stored";
    world.server->clear_log();
    // A plain GET with no refresh shows the access token from the abandoned refresh is held.
    ASSERT_TRUE(world.run(world.client->me()));
    EXPECT_EQ(calls(world.server->log()), (std::vector<std::string>{"GET /api/v1/me"})) << "the new token is held";
}

TEST(ApiClient, EveryErrorKindHasItsExactText) {
    const std::string unreachable = "server unreachable: error sending request";
    struct Case {
        std::string_view what;
        std::function<void(ServerDouble&)> fault;
        ApiClientErrorKind kind;
        std::string message;
        // Empty by default, so cases whose body has no code expect an empty server_code.
        std::string code = "";
    };
    // The 409 maps to Conflict only when the body has currentVersion; otherwise it is a Server
    // error that uses the body's message and code. A non-JSON body leaves the message empty after
    // "server error 502: ". The 401 case fails two requests: the call and its retry after the
    // refresh.
    const Case cases[] = {
        {"409 with a current version",
         [](ServerDouble& s) { s.fail("GET", "/api/v1/me", 409, R"({"code":"x","message":"y","currentVersion":12})"); },
         ApiClientErrorKind::Conflict, "the item was changed on the server"},
        {"409 without one", [](ServerDouble& s) { s.fail("GET", "/api/v1/me", 409, R"({"code":"x","message":"y"})"); },
         ApiClientErrorKind::Server, "server error 409: y", "x"},
        {"502 with HTML",
         [](ServerDouble& s) { s.fail("GET", "/api/v1/me", 502, "<html>bad gateway</html>", 1, "text/html"); },
         ApiClientErrorKind::Server, "server error 502: "},
        {"404 without a body", [](ServerDouble& s) { s.fail("GET", "/api/v1/me", 404, ""); },
         ApiClientErrorKind::NotFound, "not found on the server"},
        {"403", [](ServerDouble& s) { s.fail("GET", "/api/v1/me", 403, R"({"code":"forbidden"})"); },
         ApiClientErrorKind::Forbidden, "you do not have permission for this"},
        {"401 after the retry too", [](ServerDouble& s) { s.fail("GET", "/api/v1/me", 401, "", 2); },
         ApiClientErrorKind::SessionExpired, "your session has expired, please sign in again"},
        {"a redirect is not followed",
         [](ServerDouble& s) { s.fail("GET", "/api/v1/me", 307, R"({"code":"moved","message":"see there"})"); },
         ApiClientErrorKind::Server, "server error 307: see there", "moved"},
        {"a body that is not the record", [](ServerDouble& s) { s.fail("GET", "/api/v1/me", 200, R"({"id":1})"); },
         ApiClientErrorKind::Decode, "unexpected server response: error decoding response body"},
        {"trailing text after the record",
         [](ServerDouble& s) { s.fail("GET", "/api/v1/me", 200, R"({"code":"x"} and more)"); },
         ApiClientErrorKind::Decode, "unexpected server response: error decoding response body"},
        {"a dropped connection", [](ServerDouble& s) { s.drop("GET", "/api/v1/me"); }, ApiClientErrorKind::Unreachable,
         unreachable},
        {"a closed port", [](ServerDouble& s) { s.close(); }, ApiClientErrorKind::Unreachable, unreachable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh world for each case, so one fault cannot affect the next case.
        ClientWorld world;
        // Gains an access token first, so the fault hits the me() call and not the refresh.
        ASSERT_TRUE(world.run(world.client->me()));   // holds an access token
        c.fault(*world.server);
        auto result = world.run(world.client->me());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, c.kind);
        EXPECT_EQ(result.error().message, c.message);
        EXPECT_EQ(result.error().server_code, c.code);
        if (c.kind == ApiClientErrorKind::Conflict) {
            EXPECT_EQ(result.error().current_version, 12);
        }
        // Every case leaves the refresh token stored; only a refused refresh signs out.
        EXPECT_TRUE(world.tokens->token()) << "no error but a refused refresh signs out";
    }

    // A failed name look-up reads exactly like the closed port: no host, port or URL.
    ClientWorld world;
    // A .invalid name never resolves, so this tests a failed look-up, which must give the same
    // text as the closed port.
    auto nowhere = world.make_client("http://quorvane-double.invalid");
    EXPECT_EQ(describe(world.run(nowhere->me())), unreachable);
}

TEST(ApiClient, NamedCallsSendTheirMethodPathVersionAndBody) {
    ClientWorld world;
    const auto user = world.server->user();
    const std::string workspace = world.server->add_workspace("Team", user);
    const std::string project_id = model::new_id();
    // The id is chosen here and placed inside the document, so the paths below can be predicted.
    const json::Value project = *json::parse(R"({"name":"P","id":")" + project_id + R"(","items":[]})");

    auto created = world.run(world.client->create_doc(id_of(workspace), DocKind::Project, project));
    ASSERT_TRUE(created) << describe(created);
    EXPECT_EQ(created->version, 1);
    // Version 1 is sent as If-Match (see wants), and the server answers with version 2.
    auto updated = world.run(world.client->update_doc(DocKind::Project, id_of(project_id), 1, project));
    ASSERT_TRUE(updated) << describe(updated);
    EXPECT_EQ(updated->version, 2);
    // -7 matches no version, so the server refuses the update and reports its current version, 2.
    auto stale = world.run(world.client->update_doc(DocKind::Project, id_of(project_id), -7, project));
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().kind, ApiClientErrorKind::Conflict);
    EXPECT_EQ(stale.error().current_version, 2);
    auto listed = world.run(world.client->list_docs(id_of(workspace), DocKind::Project));
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].name, "P");
    ASSERT_TRUE(world.run(world.client->get_doc(DocKind::Project, id_of(project_id))));
    ASSERT_TRUE(world.run(world.client->list_workspaces()));
    // The first delete succeeds, and the second finds nothing, so it gives the not-found text.
    EXPECT_TRUE(world.run(world.client->delete_doc(DocKind::Project, id_of(project_id))));
    EXPECT_EQ(describe(world.run(world.client->delete_doc(DocKind::Project, id_of(project_id)))),
              "not found on the server");

    // The document as given, key order and all.
    const std::string body = R"({"name":"P","id":")" + project_id + R"(","items":[]})";
    auto log = world.server->log();
    // Nine requests: the refresh made by the first call, then the eight named calls in order.
    ASSERT_EQ(log.size(), 9u);
    struct Want {
        std::string call;
        std::optional<std::string> if_match;
        std::string body;
    };
    const Want wants[] = {
        {"POST /api/v1/auth/refresh", std::nullopt, log[0].body},
        {"POST /api/v1/workspaces/" + workspace + "/projects", std::nullopt, body},
        {"PUT /api/v1/projects/" + project_id, "1", body},
        {"PUT /api/v1/projects/" + project_id, "-7", body},
        {"GET /api/v1/workspaces/" + workspace + "/projects", std::nullopt, ""},
        {"GET /api/v1/projects/" + project_id, std::nullopt, ""},
        {"GET /api/v1/workspaces", std::nullopt, ""},
        {"DELETE /api/v1/projects/" + project_id, std::nullopt, ""},
        {"DELETE /api/v1/projects/" + project_id, std::nullopt, ""},
    };
    // Each request is checked for its method and target, its If-Match value (absent except on
    // updates) and its exact body.
    for (std::size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(log[i].method + " " + log[i].target, wants[i].call);
        EXPECT_EQ(log[i].if_match, wants[i].if_match) << wants[i].call;
        EXPECT_EQ(log[i].body, wants[i].body) << wants[i].call;
    }
}

TEST(ApiClient, MovesAProjectWithItsVersion) {
    ClientWorld world;
    const auto user = world.server->user();
    const std::string from = world.server->add_workspace("From", user);
    const std::string to = world.server->add_workspace("To", user);
    const std::string project_id = model::new_id();
    const std::string environment_id = model::new_id();
    // The created project is at version 1, which the move below sends as its If-Match value.
    ASSERT_TRUE(world.run(world.client->create_doc(id_of(from), DocKind::Project,
                                                   *json::parse(R"({"id":")" + project_id + R"("})"))));
    ASSERT_TRUE(world.run(world.client->create_doc(
        id_of(from), DocKind::Environment,
        *json::parse(R"({"id":")" + environment_id + R"(","projectId":")" + project_id + R"("})"))));

    auto moved = world.run(world.client->move_project(id_of(project_id), 1, id_of(to)));
    ASSERT_TRUE(moved) << describe(moved);
    EXPECT_EQ(moved->workspace_id, id_of(to));
    EXPECT_EQ(moved->version, 2);
    // The environment linked by projectId moves with the project, and its version also goes to 2.
    EXPECT_EQ(moved->environments, (std::vector<MovedDoc>{{id_of(environment_id), 2}}));
    auto log = world.server->requests("POST", "/api/v1/projects/{}/move");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].if_match, "1");
    EXPECT_EQ(log[0].body, R"({"workspaceId":")" + to + R"("})");
}

TEST(ApiClient, TheSignInCodeExchangeAndSignOut) {
    // As the log below shows, this world makes no refresh; sign-in comes only from the code
    // exchange.
    ClientWorld world(false);
    const auto user = world.server->user();
    {
        // The double's lock is held while its state is edited directly.
        auto guard = world.server->lock();
        world.server->world().codes["code-1"] = user.id;
    }
    // An unknown code is refused with the same session-expired text and saves no token.
    EXPECT_EQ(describe(world.run(world.client->exchange_code("code-unknown"))),
              "your session has expired, please sign in again");
    EXPECT_EQ(world.tokens->saves(), 0) << "a refused code touches no token";

    auto signed_in = world.run(world.client->exchange_code("code-1"));
    ASSERT_TRUE(signed_in) << describe(signed_in);
    EXPECT_EQ(signed_in->email, user.email);
    EXPECT_TRUE(world.tokens->token());
    ASSERT_TRUE(world.run(world.client->me()));
    // Both exchanges appear, with no refresh. The access token from the successful exchange serves
    // me() directly.
    EXPECT_EQ(calls(world.server->log()),
              (std::vector<std::string>{"POST /api/v1/auth/exchange", "POST /api/v1/auth/exchange", "GET /api/v1/me"}))
        << "no refresh after a sign-in, and none after a refused code";
    EXPECT_EQ(world.server->log()[1].body, R"({"code":"code-1"})");

    const std::string refresh = *world.tokens->token();
    world.server->clear_log();
    // Logout sends the stored refresh token in the body and clears the store. After that, calls
    // fail as not signed in.
    ASSERT_TRUE(world.run(world.client->logout()));
    EXPECT_EQ(calls(world.server->log()), (std::vector<std::string>{"POST /api/v1/auth/logout"}));
    EXPECT_EQ(world.server->log()[0].body, R"({"refreshToken":")" + refresh + R"("})");
    EXPECT_EQ(world.tokens->token(), std::nullopt);
    EXPECT_EQ(describe(world.run(world.client->me())), "not signed in");

    // Nothing stored: nothing sent. The server down: signed out all the same.
    world.server->clear_log();
    // With nothing stored, logout succeeds without sending anything.
    ASSERT_TRUE(world.run(world.client->logout()));
    EXPECT_TRUE(world.server->log().empty());
    world.tokens->set("rt-x");
    world.server->close();
    // With the server closed, logout still succeeds and still clears the stored token.
    ASSERT_TRUE(world.run(world.client->logout()));
    EXPECT_EQ(world.tokens->token(), std::nullopt);
}

TEST(ApiClient, BuildsItsUrlsFromTheBaseUrl) {
    ClientWorld world;
    // Trailing slashes are trimmed from the base URL, so paths join without doubled slashes.
    auto slashes = world.make_client(world.server->base_url() + "///");
    EXPECT_EQ(slashes->base_url(), world.server->base_url());
    ASSERT_TRUE(world.run(slashes->me()));
    EXPECT_EQ(world.server->log().back().target, "/api/v1/me");

    auto under_path = world.make_client("https://sync.example.com/team/");
    // https becomes wss and the path prefix is kept. The token is percent-encoded: a space becomes
    // %20, & becomes %26 and = becomes %3D.
    EXPECT_EQ(under_path->ws_url("a b&c=d"), "wss://sync.example.com/team/api/v1/ws?token=a%20b%26c%3Dd");
    EXPECT_EQ(under_path->login_url("n-_0", 8080),
              "https://sync.example.com/team/auth/google/start?client=desktop&nonce=n-_0&port=8080");
    EXPECT_EQ(world.make_client("http://h:1")->ws_url("t"), "ws://h:1/api/v1/ws?token=t");
    EXPECT_EQ(world.make_client("HTTPS://H")->ws_url("t"), "HTTPS://H/api/v1/ws?token=t");
    EXPECT_EQ(world.make_client("http://h")->login_url("n", 7), "http://h/auth/google/start?client=desktop&nonce=n&port=7");
}

}  // namespace
}  // namespace quorvane::server::testing
