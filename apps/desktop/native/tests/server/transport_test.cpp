// What the client takes from the network and what it sends: answers bounded in size, calls that
// are not safe to repeat sent exactly once, and HTTPS with a certificate checked against the
// trusted authorities.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "../temp_dir.h"
#include "server_fixture.h"
#include "test_authority.h"

namespace quorvane::server::testing {
namespace {

using quorvane::testing::TempDir;
using quorvane::testing::TestAuthority;

// Exact error texts the client gives when no answer arrives and when an answer cannot be decoded.
constexpr std::string_view unreachable = "server unreachable: error sending request";
constexpr std::string_view undecodable = "unexpected server response: error decoding response body";

// The process's peak resident memory in bytes (VmHWM), after `reset_peak` the peak since then.
std::uint64_t peak_resident_bytes() {
    // Linux only: reads the kernel's status file for this process.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The value is in kB after padding: for "VmHWM:   12345 kB", stoull skips the spaces and
        // stops at " kB", giving 12345 * 1024 = 12641280 bytes.
        if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
    }
    // A non-fatal failure; the 0 lets the calling test run on.
    ADD_FAILURE() << "no VmHWM in /proc/self/status";
    return 0;
}
void reset_peak() {
    // Without this (kernels before 4.0) the figure is the whole run's peak, which only makes the
    // check below weaker, never wrong.
    std::ofstream("/proc/self/clear_refs") << "5";
}

std::size_t workspaces_named(ServerDouble& server, std::string_view name) {
    // The double's world is read under its lock; each matching name adds one.
    auto guard = server.lock();
    std::size_t count = 0;
    for (const auto& [id, workspace] : server.world().workspaces) count += workspace.name == name;
    return count;
}

TEST(ServerAnswers, AnAnswerLongerThanTheBoundEndsTheCallAndIsNotKept) {
    constexpr std::uint64_t gigabyte = std::uint64_t{1} << 30;
    constexpr std::uint64_t allowed_growth = 512 * 1024 * 1024;   // the bound is 64 MiB
    for (bool announced : {true, false}) {
        SCOPED_TRACE(announced ? "with its length announced" : "chunked, no length");
        ClientWorld world;
        // A first successful call, before the flood is set up.
        ASSERT_TRUE(world.run(world.client->me()));
        world.server->flood("GET", "/api/v1/workspaces", gigabyte, announced);
        reset_peak();
        // The peak is read right after the reset, so the later peak can only be larger and the
        // unsigned difference cannot wrap.
        const std::uint64_t before = peak_resident_bytes();

        auto listed = world.run(world.client->list_workspaces());
        ASSERT_FALSE(listed);
        EXPECT_EQ(listed.error().kind, ApiClientErrorKind::Decode);
        EXPECT_EQ(listed.error().message, undecodable);
        // A gigabyte answer must raise the peak by under 512 MiB, which shows the body was not
        // kept whole.
        EXPECT_LT(peak_resident_bytes() - before, allowed_growth);
        // The client stays usable after refusing an oversized answer.
        EXPECT_TRUE(world.run(world.client->list_workspaces())) << "the next call is answered as usual";
    }
}

TEST(ServerAnswers, AnAnswerOfExactlyTheBoundIsRead) {
    constexpr std::size_t bound = 4096;
    struct Case {
        std::size_t size;
        bool read;
    };
    // Around a 4096-byte bound: 4095 and 4096 are read and 4097 is refused, so the bound is
    // inclusive.
    for (auto [size, read] : {Case{bound - 1, true}, Case{bound, true}, Case{bound + 1, false}}) {
        SCOPED_TRACE(size);
        ClientWorld world(true, ClientOptions{.max_answer_bytes = bound});
        ASSERT_TRUE(world.run(world.client->me()));
        std::string body = "[]";
        // Padding "[]" with spaces keeps the body a valid empty list at any size.
        body.resize(size, ' ');
        world.server->fail("GET", "/api/v1/workspaces", 200, body);
        auto listed = world.run(world.client->list_workspaces());
        EXPECT_EQ(describe(listed), read ? "ok" : undecodable);
    }
}

// The server acts on a call and its connection, kept alive from an earlier call, closes before a
// byte of the answer: the call is not sent again on a new connection.
TEST(ServerCalls, ACallWhoseAnswerIsLostIsSentOnceAndReportsUnreachable) {
    ClientWorld world;
    // This call leaves a kept-alive connection for the POST to reuse.
    ASSERT_TRUE(world.run(world.client->me()));   // the connection the next call may reuse
    world.server->lose_answer("POST", "/api/v1/workspaces");

    auto created = world.run(world.client->create_workspace("Team"));
    EXPECT_EQ(describe(created), unreachable);
    // One request is logged and one workspace exists, so the server did act, and a resend would
    // have created a second one.
    EXPECT_EQ(world.server->requests("POST", "/api/v1/workspaces").size(), 1u);
    EXPECT_EQ(workspaces_named(*world.server, "Team"), 1u);
}

TEST(ServerCalls, UpdatesAndDeletionsAreSentOnceToo) {
    struct Case {
        std::string_view method;
        std::function<boost::asio::awaitable<ApiResult<void>>(ApiClient&, Uuid)> call;
    };
    const Case cases[] = {
        {"PUT",
         [](ApiClient& client, Uuid id) -> boost::asio::awaitable<ApiResult<void>> {
             auto body = json::parse(fmt::format(R"({{"id":"{}","name":"B"}})", id.to_string())).value();
             auto updated = co_await client.update_doc(DocKind::Project, id, 1, std::move(body));
             if (!updated) co_return std::unexpected(updated.error());
             co_return ApiResult<void>();
         }},
        {"DELETE", [](ApiClient& client, Uuid id) { return client.delete_doc(DocKind::Project, id); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        ClientWorld world;
        const std::string workspace = world.server->add_workspace("Team", world.server->user());
        const std::string id = model::new_id();
        auto created = world.run(world.client->create_doc(model::parse_uuid(workspace).value(), DocKind::Project,
                                                          json::parse(fmt::format(R"({{"id":"{}","name":"A"}})", id)).value()));
        ASSERT_TRUE(created) << created.error().message;
        // "{}" stands for the document id in the double's route pattern.
        world.server->lose_answer(std::string(c.method), "/api/v1/projects/{}");

        EXPECT_EQ(describe(world.run(c.call(*world.client, created->id))), unreachable);
        EXPECT_EQ(world.server->requests(c.method, "/api/v1/projects/{}").size(), 1u);
    }
}

// A GET is safe to repeat: it keeps reusing connections, and libcurl's resend after a reused
// connection closed unanswered is left to it.
TEST(ServerCalls, AReadWhoseAnswerIsLostOnAReusedConnectionIsAnswered) {
    ClientWorld world;
    ASSERT_TRUE(world.run(world.client->me()));
    world.server->lose_answer("GET", "/api/v1/me");
    // The lost GET is still answered "ok".
    EXPECT_EQ(describe(world.run(world.client->me())), "ok");
    // Three requests: the first me(), the one whose answer was lost, and its resend.
    EXPECT_EQ(world.server->requests("GET", "/api/v1/me").size(), 3u);
}

class OverTls : public ::testing::Test {
protected:
    ServerDouble::Options tls_server() const {
        return {.certificate_chain = certificate_.chain, .private_key = certificate_.key};
    }

    // Members are initialized in declaration order, and each needs the one before it: the
    // authority writes into the folder and issues the certificate for "localhost".
    TempDir folder_;
    TestAuthority authority_ = TestAuthority::create(folder_.path());
    quorvane::testing::ServerCertificate certificate_ = authority_.issue("localhost");
};

TEST_F(OverTls, CallsReachAServerWhoseCertificateTheTrustedAuthoritySigned) {
    // Trusting the test authority's file lets the client verify the double's certificate.
    ClientWorld world(true, ClientOptions{.ca_file = authority_.ca_file}, tls_server());
    ASSERT_TRUE(world.server->base_url().starts_with("https://localhost:"));
    auto user = world.run(world.client->me());
    ASSERT_TRUE(user) << user.error().message;
    EXPECT_EQ(user->email, "ada@example.com");
    auto created = world.run(world.client->create_workspace("Team"));
    ASSERT_TRUE(created) << created.error().message;
    EXPECT_EQ(world.server->requests("POST", "/api/v1/workspaces").size(), 1u);
}

TEST_F(OverTls, ACertificateForAnotherNameOrFromAnUntrustedAuthorityIsRefused) {
    struct Case {
        std::string_view what;
        std::string host;
        std::optional<std::filesystem::path> ca_file;
    };
    // One case has a trusted authority but a host the certificate does not name; the other has the
    // right host but only the system's authorities.
    const Case cases[] = {
        {"the certificate names localhost, the client asks for 127.0.0.1", "127.0.0.1", authority_.ca_file},
        {"the system's authorities only", "localhost", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ClientWorld world(true, ClientOptions{}, tls_server());
        // A second client is built by hand, because the case's host and authority differ from the
        // world's own client.
        auto client = world.make_client(fmt::format("https://{}:{}", c.host, world.server->port()),
                                        ClientOptions{.ca_file = c.ca_file});
        EXPECT_EQ(describe(world.run(client->me())), unreachable);
        // The handshake fails before any request is sent, so the double logs nothing.
        EXPECT_TRUE(world.server->log().empty()) << "nothing reaches the server";
    }
}

}  // namespace
}  // namespace quorvane::server::testing
