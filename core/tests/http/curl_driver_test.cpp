#include "http/curl_driver.h"

#include <charconv>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "eventually.h"
#include "loopback_server.h"

namespace quorvane::http {
namespace {

using testing::LoopbackServer;
using testing::ReceivedRequest;
using testing::Reply;

Reply route(const ReceivedRequest& request) {
    std::string_view target = request.target;
    if (target.starts_with("/redirect/")) {
        unsigned left = 0;
        std::from_chars(target.data() + 10, target.data() + target.size(), left);
        if (left == 0) return {.body = "arrived"};
        return {.status = 302, .headers = {{"Location", fmt::format("/redirect/{}", left - 1)}}};
    }
    if (target == "/pause") return {.body = "paused", .delay = std::chrono::milliseconds(30)};
    if (target == "/slow-head") return {.body = "late", .delay = std::chrono::milliseconds(3000)};
    if (target == "/slow-body") return {.body = std::string(40, 's'), .body_pace = std::chrono::milliseconds(20)};
    return {.body = "hello"};
}

size_t keep(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// A GET of `url` into `body`, as a client of the driver configures its own handles.
EasyHandle get(const std::string& url, std::string& body, long timeout_ms = 10'000) {
    auto easy = make_easy();
    EXPECT_TRUE(easy);
    CURL* e = easy->get();
    EXPECT_TRUE(set_option(e, CURLOPT_URL, url));
    EXPECT_TRUE(set_option(e, CURLOPT_FOLLOWLOCATION, 1L));
    EXPECT_TRUE(set_option(e, CURLOPT_TIMEOUT_MS, timeout_ms));
    EXPECT_TRUE(set_option(e, CURLOPT_WRITEFUNCTION, &keep));
    EXPECT_TRUE(set_option(e, CURLOPT_WRITEDATA, &body));
    return std::move(*easy);
}

CurlDriver make_driver(boost::asio::io_context& io) {
    auto driver = CurlDriver::create(io.get_executor());
    EXPECT_TRUE(driver) << driver.error().message;
    return std::move(*driver);
}

TEST(CurlDriver, RunsTransfersOnTheCallersRuntimeAlone) {
    // The runtime's one thread runs every transfer and every callback, and run() returns once
    // the last has finished: the driver leaves no wait behind.
    LoopbackServer server(route);
    boost::asio::io_context io;
    CurlDriver driver = make_driver(io);
    struct Outcome {
        std::string path;
        std::string body;
        CURLcode code = CURLE_OK;
        std::thread::id thread;
    };
    std::vector<Outcome> outcomes(6);
    const std::pair<std::string, long> paths[] = {
        {"/hello", 10'000}, {"/redirect/2", 10'000}, {"/hello", 10'000},
        {"/redirect/3", 10'000}, {"/slow-body", 10'000}, {"/slow-head", 100},
    };
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        outcomes[i].path = paths[i].first;
        driver.submit(get(server.url(paths[i].first), outcomes[i].body, paths[i].second),
                      [&, i](EasyHandle, CurlDriver::Result result) {
                          ASSERT_TRUE(result) << result.error().message;
                          outcomes[i].code = *result;
                          outcomes[i].thread = std::this_thread::get_id();
                      });
    }
    io.run();
    const std::pair<CURLcode, std::string> want[] = {
        {CURLE_OK, "hello"}, {CURLE_OK, "arrived"}, {CURLE_OK, "hello"},
        {CURLE_OK, "arrived"}, {CURLE_OK, std::string(40, 's')}, {CURLE_OPERATION_TIMEDOUT, ""},
    };
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        EXPECT_EQ(outcomes[i].code, want[i].first) << outcomes[i].path;
        EXPECT_EQ(outcomes[i].body, want[i].second) << outcomes[i].path;
        EXPECT_EQ(outcomes[i].thread, std::this_thread::get_id()) << outcomes[i].path;
    }
}

TEST(CurlDriver, TheRuntimeRunsOutOfWorkAfterEachRoundAndConnectionsAreKept) {
    // Each transfer is submitted from the previous one's callback, reusing its handle. Once the
    // last callback of a round has run, the runtime has nothing left but the cancelled waits:
    // a wait left on the timer would keep it busy until libcurl's old deadline.
    LoopbackServer server(route);
    boost::asio::io_context io;
    CurlDriver driver = make_driver(io);
    std::string body;
    int answered = 0;
    std::function<void(EasyHandle, int)> chain = [&](EasyHandle easy, int left) {
        if (left == 0) return;
        body.clear();
        const std::string url = server.url(left % 2 ? "/pause" : "/hello");
        ASSERT_TRUE(set_option(easy.get(), CURLOPT_URL, url));
        driver.submit(std::move(easy), [&, left](EasyHandle easy, CurlDriver::Result result) {
            if (result && *result == CURLE_OK) ++answered;
            chain(std::move(easy), left - 1);
        });
    };
    for (int round = 0; round < 3; ++round) {
        boost::asio::post(io, [&] { chain(get(server.url("/"), body), 5); });
        io.restart();
        while (answered < 5 * (round + 1) && io.run_one() > 0) {
        }
        EXPECT_EQ(answered, 5 * (round + 1));
        io.poll();
        EXPECT_TRUE(io.stopped()) << "round " << round;
    }
    EXPECT_EQ(server.connections(), 1u);
}

TEST(CurlDriver, ARefusedAddressIsAFailedConnect) {
    LoopbackServer server(route);
    boost::asio::io_context io;
    CurlDriver driver = make_driver(io);
    std::string body;
    int asked = 0;
    std::optional<CurlDriver::Result> outcome;
    driver.submit(
        get(server.url("/hello"), body), [&](EasyHandle, CurlDriver::Result result) { outcome = result; },
        [&](const curl_sockaddr&) {
            ++asked;
            return false;
        });
    io.run();
    ASSERT_TRUE(outcome && *outcome);
    EXPECT_EQ(**outcome, CURLE_COULDNT_CONNECT);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(server.connections(), 0u);
}

TEST(CurlDriver, DroppingTheDriverAbandonsWhatIsInFlight) {
    // The server answers once the driver is gone.
    std::promise<void> dropped;
    LoopbackServer server([held = dropped.get_future().share()](const ReceivedRequest& request) {
        held.wait();
        return route(request);
    });
    boost::asio::io_context io;
    std::string body;
    bool finished = false;
    auto witness = std::make_shared<int>(0);
    {
        CurlDriver driver = make_driver(io);
        driver.submit(get(server.url("/hello"), body), [&, witness](EasyHandle, CurlDriver::Result) { finished = true; });
        EXPECT_TRUE(run_until(io, [&] { return server.requests().size() == 1; }));
    }
    EXPECT_EQ(witness.use_count(), 1);  // the callback was destroyed with the driver
    dropped.set_value();
    // Whatever the driver left in the runtime runs, with the answer on its way.
    io.restart();
    io.run_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(finished);
}

// A client that waits for its own request owns, through the transfer's callback, the driver that
// runs it. When the runtime goes with the request still out, the callback goes with the runtime's
// other pending handlers, and the driver with it.
TEST(CurlDriver, ARuntimeThatGoesFreesATransferThatOwnsItsDriver) {
    std::promise<void> runtime_gone;
    LoopbackServer server([held = runtime_gone.get_future().share()](const ReceivedRequest& request) {
        held.wait();
        return route(request);
    });
    std::string body;
    std::weak_ptr<int> witness;
    bool finished = false;
    {
        boost::asio::thread_pool runtime(1);
        {
            auto driver = CurlDriver::create(runtime.get_executor());
            ASSERT_TRUE(driver) << driver.error().message;
            auto owned = std::make_shared<int>(0);
            witness = owned;
            driver->submit(get(server.url("/hello"), body),
                           [&finished, owned, circle = *driver](EasyHandle, CurlDriver::Result) { finished = true; });
        }
        ASSERT_TRUE(eventually([&] { return server.requests().size() == 1; }));
    }
    runtime_gone.set_value();
    EXPECT_TRUE(witness.expired()) << "the transfer's callback outlived its runtime";
    EXPECT_FALSE(finished);
}

TEST(CurlDriver, AConnectionHandedOnWithinOneCallIsStillWatched) {
    // libcurl can end one transfer and give its connection to the next inside one call, before
    // the wait it dropped with the first has ended. Here the first answer is already in the
    // socket, unseen by the runtime, when the second transfer is added: the first one's
    // low-speed check is due, so libcurl reads that answer itself, then reuses the connection
    // for the second. The second answer must still wake the driver.
    std::promise<void> gate;
    LoopbackServer server([held = gate.get_future().share()](const ReceivedRequest& request) {
        if (request.target == "/held") held.wait();
        return route(request);
    });
    boost::asio::io_context io;
    CurlDriver driver = make_driver(io);
    std::string first_body;
    std::string second_body;
    std::optional<CurlDriver::Result> first;
    std::optional<CurlDriver::Result> second;

    EasyHandle held = get(server.url("/held"), first_body);
    EXPECT_TRUE(set_option(held.get(), CURLOPT_LOW_SPEED_LIMIT, 1L));
    EXPECT_TRUE(set_option(held.get(), CURLOPT_LOW_SPEED_TIME, 60L));
    driver.submit(std::move(held), [&](EasyHandle, CurlDriver::Result result) { first = result; });
    EXPECT_TRUE(run_until(io, [&] { return server.requests().size() == 1; }));
    // The low-speed check comes due a second after libcurl last looked at the transfer.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    // One turn of the strand, with no wait of the runtime in between: the first answer is
    // written, then the second transfer is added.
    boost::asio::post(driver.strand(), [&] {
        gate.set_value();
        EXPECT_TRUE(eventually([&] { return server.replies() == 1; }));
    });
    // Should the driver miss the second answer, the transfer ends at its time limit, before the
    // test stops waiting: the fault shows as a time-out.
    driver.submit(get(server.url("/hello"), second_body), [&](EasyHandle, CurlDriver::Result result) { second = result; });
    EXPECT_TRUE(run_until(io, [&] { return first && second; }));

    ASSERT_TRUE(first && *first);
    EXPECT_EQ(**first, CURLE_OK);
    EXPECT_EQ(first_body, "hello");
    ASSERT_TRUE(second && *second);
    EXPECT_EQ(**second, CURLE_OK);
    EXPECT_EQ(second_body, "hello");
    EXPECT_EQ(server.connections(), 1u);  // the second transfer did take the connection over
}

TEST(CurlHandles, EveryRefusedOptionIsAnError) {
    auto easy = make_easy();
    ASSERT_TRUE(easy);
    struct Case {
        std::expected<void, CurlError> result;
        std::string_view option;
    };
    const Case cases[] = {
        {set_option(easy->get(), CURLOPT_PROTOCOLS_STR, "http,nonsense"), "PROTOCOLS_STR"},
        {set_option(easy->get(), CURLOPT_URL, std::string(8'000'001, 'a')), "URL"},
        {set_option(easy->get(), CURLOPT_SSLVERSION, 1000L), "SSLVERSION"},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.result) << c.option;
        EXPECT_EQ(c.result.error().kind, CurlErrorKind::Option);
        EXPECT_THAT(c.result.error().message, ::testing::StartsWith(fmt::format("libcurl refused the option {}: ", c.option)));
    }
    EXPECT_TRUE(set_option(easy->get(), CURLOPT_PROTOCOLS_STR, "http,https"));
}

}  // namespace
}  // namespace quorvane::http
