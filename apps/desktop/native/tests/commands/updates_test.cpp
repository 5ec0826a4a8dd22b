/*
 * Tests the update check and the app commands: version parsing, reading the update file, the JSON
 * answer and the defaults are checked directly, and the network fetch runs against UpdateServer, a
 * small local HTTP server whose reply each test picks per request target. The `check` helper
 * drives the `check_for_update` coroutine to completion on its own io_context. Tests that fetch
 * declare FetchThreadsEnd first, so that its destructor runs after the server's and waits for the
 * check's threads to exit. Test server failures are expected to map to two errors: `cannot_reach`
 * when the site gave no usable answer, and `cannot_read` when the file came but could not be
 * understood.
 */
#include "commands/updates.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "eventually.h"
#include "commands/app.h"
#include "commands/dispatch.h"

namespace quorvane::commands {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

// What the server does with one request.
struct Answer {
    // Sent as written; the reason phrase in the status line is always "X".
    unsigned status = 200;
    // Content-Length always gives this full size, even when stall_after sends less.
    std::string body;
    std::vector<std::string> headers;   // "Name: value"
    // The wait is cut short when the server is being destroyed, and then no reply is sent at all.
    std::chrono::milliseconds head_delay{0};
    // Writes the head and this many bytes of the body, then nothing more until the client leaves.
    std::optional<std::size_t> stall_after;
};

// A plain HTTP/1.1 server on 127.0.0.1, one thread per connection, one request per connection.
class UpdateServer {
public:
    // The listening socket binds to port 0, so the system picks a free port, read back into port_.
    explicit UpdateServer(std::function<Answer(const std::string& target)> answer)
        : answer_(std::move(answer)), acceptor_(context_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        // Started last, after every member is initialised, because it uses acceptor_ and
        // connections_ at once.
        acceptor_thread_ = std::thread([this] { accept_loop(); });
    }
    ~UpdateServer() {
        {
            // The flag is set under the lock so that a serving thread waiting in `wait` sees it as
            // soon as it is notified.
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        // Releases connections stuck in a head delay or a stall, so the destructor does not wait
        // out their pauses.
        woken_.notify_all();
        // Wake the blocking accept with one last connection; it sees the stop and ends.
        boost::system::error_code ignored;
        {
            // The poke socket lives until the join, so the accept it triggers completes before the
            // loop sees `stopping_` and returns.
            tcp::socket poke(context_);
            poke.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), ignored);
            acceptor_thread_.join();
        }
        // Closed only after the accept loop has ended, so no accept runs on a closed acceptor.
        acceptor_.close(ignored);
        // Safe to read without the lock: the only writer, the acceptor thread, has already been
        // joined.
        for (auto& t : connections_) t.join();
    }

    std::string url(std::string_view path) const { return fmt::format("http://127.0.0.1:{}{}", port_, path); }

    // Request heads as received.
    std::vector<std::string> heads() const {
        std::lock_guard lock(mutex_);
        return heads_;
    }

private:
    void accept_loop() {
        for (;;) {
            tcp::socket socket(context_);
            boost::system::error_code error;
            // Blocks until a client connects; only the destructor's poke ends the loop.
            acceptor_.accept(socket, error);
            {
                std::lock_guard lock(mutex_);
                // Checked after every accept, so the poke connection itself is never served.
                if (stopping_) return;
            }
            if (error) continue;
            // One thread per connection, each joined in the destructor.
            connections_.emplace_back([this, socket = std::move(socket)]() mutable { serve(std::move(socket)); });
        }
    }

    // Waits up to `pause`, or less when the server is stopping; false once stopping.
    bool wait(std::chrono::milliseconds pause) {
        std::unique_lock lock(mutex_);
        // wait_for returns the predicate's value, so a true result means stopping; the negation
        // makes a full pause return true.
        return !woken_.wait_for(lock, pause, [this] { return stopping_; });
    }

    void serve(tcp::socket socket) {
        boost::system::error_code error;
        asio::streambuf buffer;
        // The buffer may hold bytes past the blank line, so the head is cut at its end below.
        asio::read_until(socket, buffer, "\r\n\r\n", error);
        if (error) return;
        std::string head(asio::buffers_begin(buffer.data()), asio::buffers_end(buffer.data()));
        // Keeps the head through its terminating blank line, which is what heads() returns.
        head = head.substr(0, head.find("\r\n\r\n") + 4);
        {
            std::lock_guard lock(mutex_);
            heads_.push_back(head);
        }
        // From "GET /downloads/latest.json HTTP/1.1", the text between the first two spaces is
        // "/downloads/latest.json".
        std::string target = head.substr(head.find(' ') + 1);
        target = target.substr(0, target.find(' '));

        Answer answer = answer_(target);
        if (answer.head_delay.count() && !wait(answer.head_delay)) return;
        std::string out = fmt::format("HTTP/1.1 {} X\r\nContent-Length: {}\r\nConnection: close\r\n", answer.status,
                                      answer.body.size());
        for (const auto& h : answer.headers) out += h + "\r\n";
        out += "\r\n";
        // Body sent only up to stall_after bytes, after a head that promises the full length.
        if (answer.stall_after) {
            out += answer.body.substr(0, *answer.stall_after);
            asio::write(socket, asio::buffer(out), error);
            // Hold the connection open without sending the rest.
            while (wait(20ms)) {
                char byte;
                // Non-blocking, so a read with no data returns would_block instead of holding the
                // thread past stopping.
                socket.non_blocking(true);
                socket.read_some(asio::buffer(&byte, 1), error);
                // Any other error, such as the client closing its end, ends the connection.
                if (error && error != asio::error::would_block) return;
            }
            return;
        }
        out += answer.body;
        asio::write(socket, asio::buffer(out), error);
        // Closing the sending side signals end of stream after the full body.
        socket.shutdown(tcp::socket::shutdown_send, error);
    }

    std::function<Answer(const std::string&)> answer_;
    asio::io_context context_;
    tcp::acceptor acceptor_;
    // Initialised after acceptor_ because it is declared after it, so the port is read from an
    // already bound socket.
    std::uint16_t port_ = acceptor_.local_endpoint().port();
    std::thread acceptor_thread_;
    std::vector<std::thread> connections_;
    mutable std::mutex mutex_;
    std::condition_variable woken_;
    bool stopping_ = false;
    std::vector<std::string> heads_;
};

// The threads of the process, as Linux lists them.
std::size_t threads_running() {
    // Each thread of the process has one entry under /proc/self/task, so counting entries counts
    // threads.
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator()));
}

// Declared first in a test that checks for updates, so that it goes last: waits until every thread
// the test started has ended. The check fetches on a thread that nobody joins, and OpenSSL frees
// that thread's state only as it exits: a process that ends before then shows it as a leak.
class FetchThreadsEnd {
public:
    ~FetchThreadsEnd() {
        // Retries via `eventually` until the thread count falls back to the figure taken at
        // construction.
        EXPECT_TRUE(quorvane::eventually([this] { return threads_running() <= before_; }))
            << "a thread of the check is still running";
    }

private:
    // Taken when the test begins, before the server or the check has started any thread.
    std::size_t before_ = threads_running();
};

// The time limit of the checks that must run out of time; the others get the tests' patience.
constexpr std::chrono::milliseconds short_limit = 1'500ms;
// The program's own limit: a check that runs out of time at `short_limit` ends well before it.
const std::chrono::milliseconds default_limit = UpdateSource{}.time_limit;

// Points the check at the test server's manifest path; connection gets `patience`, and the whole
// check gets the given limit.
UpdateSource source_for(const UpdateServer& server, std::chrono::milliseconds time_limit = patience) {
    UpdateSource source;
    source.manifest_url = server.url("/downloads/latest.json");
    source.connect_limit = patience;
    source.time_limit = time_limit;
    return source;
}

// Runs the check coroutine to completion on a private context; `get` returns its result or
// rethrows what it threw.
std::expected<UpdateCheck, CommandError> check(const UpdateSource& source) {
    asio::io_context context;
    auto result = asio::co_spawn(context, check_for_update(source), asio::use_future);
    context.run();
    return result.get();
}

// The message names the manifest URL's host, here 127.0.0.1.
const CommandError cannot_reach{ErrorCode::UpdateCheckFailed, "Couldn't reach 127.0.0.1 to check for updates."};
const CommandError cannot_read{ErrorCode::UpdateCheckFailed, "The update information on 127.0.0.1 couldn't be read."};

// Exactly three dot-separated runs of ASCII digits. Leading zeros are fine, each part must fit in
// an unsigned 64-bit value (18446744073709551615 fits, one more does not), and no sign, prefix,
// suffix or surrounding space is allowed.
TEST(ParseVersion, ThreeRunsOfDigits) {
    struct Case {
        std::string_view text;
        std::optional<Version> want;
    };
    const Case cases[] = {
        {"0.2.12", Version{0, 2, 12}},
        {"00.03.000", Version{0, 3, 0}},
        {"18446744073709551615.0.1", Version{18446744073709551615u, 0, 1}},
        {"18446744073709551616.0.0", std::nullopt},
        {"0.3", std::nullopt},
        {"0.3.0.1", std::nullopt},
        {"v0.3.0", std::nullopt},
        {"0.3.0-beta", std::nullopt},
        {" 0.3.0", std::nullopt},
        {"0.3.0 ", std::nullopt},
        {"0..1", std::nullopt},
        {"0.3.x", std::nullopt},
        {"0.3.", std::nullopt},
        {".0.3", std::nullopt},
        {"+1.0.0", std::nullopt},
        {"", std::nullopt},
        {"１.0.0", std::nullopt},   // a full-width digit is no ASCII digit
    };
    // Compares against std::optional, so both the rejected cases and the parsed parts are checked.
    for (const auto& [text, want] : cases) EXPECT_EQ(parse_version(text), want) << text;
}

// Versions are compared part by part as numbers: "0.10.0" is newer than "0.2.12" because 10 > 2,
// though it sorts lower as text. "00.03.000" reads as 0.3.0, which is newer.
TEST(UpdateInformation, ComparesNumbersNotText) {
    struct Case {
        std::string_view version;
        bool newer;
    };
    const Case cases[] = {
        {"0.2.12", false}, {"0.10.0", true}, {"0.2.13", true}, {"0.2.9", false},
        {"1.0.0", true},   {"0.1.99", false}, {"00.03.000", true},
    };
    UpdateSource source;
    for (auto [version, newer] : cases) {
        auto got = read_update_information(fmt::format(R"({{"version":"{}"}})", version), "0.2.12", source);
        ASSERT_TRUE(got) << version;
        // The latest version is kept as written ("00.03.000" stays so), and the download address
        // comes from the default source.
        EXPECT_EQ(*got, (UpdateCheck{"0.2.12", std::string(version), newer, "https://quorvane.app/#download"})) << version;
    }
}

TEST(UpdateInformation, UnreadableFiles) {
    // Each is refused: a bad version string, a non-string or missing version, a repeated member,
    // text after the object, a non-object, HTML, or nothing at all.
    const std::string_view bodies[] = {
        R"({"version":"0.3"})",
        R"({"version":"v0.3.0"})",
        R"({"version":"18446744073709551616.0.0"})",
        R"({"version":3})",
        R"({"version":null})",
        R"({})",
        R"({"version":"0.3.0","version":"0.3.0"})",
        R"({"version":"0.3.0"} x)",
        R"(["0.3.0"])",
        "<!doctype html><html><body>Not here</body></html>",
        "",
    };
    UpdateSource source;
    // The message names the default manifest host, since the default source is used.
    const CommandError want{ErrorCode::UpdateCheckFailed, "The update information on quorvane.app couldn't be read."};
    for (std::string_view body : bodies) EXPECT_EQ(read_update_information(body, "0.2.12", source).error(), want) << body;
}

TEST(UpdateInformation, FurtherMembersAndTrailingWhiteSpaceAreFine) {
    // An empty source braces to the defaults; members other than "version" are ignored whatever
    // their type, and trailing white space is accepted.
    auto got = read_update_information("{\"notes\":{\"a\":[1,2]},\"version\":\"0.3.0\",\"url\":\"x\"}\n \t", "0.2.12", {});
    ASSERT_TRUE(got);
    EXPECT_EQ(got->latest_version, "0.3.0");
    EXPECT_TRUE(got->update_available);
}

TEST(UpdateCheckAnswer, JsonMembersInOrder) {
    // Members come in this fixed order, and the latest version keeps its written form.
    EXPECT_EQ(to_json(UpdateCheck{"0.2.12", "00.03.000", true, "https://quorvane.app/#download"}),
              R"({"currentVersion":"0.2.12","latestVersion":"00.03.000","updateAvailable":true,"downloadUrl":"https://quorvane.app/#download"})");
}

TEST(UpdateCheckDefaults, MakersAddressesAndTheProgramsVersion) {
    UpdateSource source;
    EXPECT_EQ(source.manifest_url, "https://quorvane.app/downloads/latest.json");
    EXPECT_EQ(source.download_url, "https://quorvane.app/#download");
    // The defaults allow 5 s to connect and 10 s for the whole check.
    EXPECT_EQ(source.connect_limit, 5'000ms);
    EXPECT_EQ(source.time_limit, 10'000ms);
    EXPECT_EQ(app_version, "0.2.12");
}

TEST(UpdateCheck, FetchesTheFileWithNoHeadersOfItsOwn) {
    FetchThreadsEnd fetch_threads_end;
    // Every request gets the same valid file with version 0.3.0.
    UpdateServer server([](const std::string&) { return Answer{.body = R"({"version":"0.3.0"})"}; });
    auto got = check(source_for(server));
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, (UpdateCheck{"0.2.12", "0.3.0", true, "https://quorvane.app/#download"}));

    auto heads = server.heads();
    ASSERT_EQ(heads.size(), 1u);
    EXPECT_TRUE(heads[0].starts_with("GET /downloads/latest.json HTTP/1.1\r\n")) << heads[0];
    // Host is the only header.
    EXPECT_EQ(heads[0], fmt::format("GET /downloads/latest.json HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n",
                                    server.url("").substr(std::string_view("http://127.0.0.1:").size())));
}

TEST(UpdateCheck, ServerAnswers) {
    FetchThreadsEnd fetch_threads_end;
    struct Case {
        std::string_view what;
        Answer answer;
        std::expected<bool, CommandError> want;   // updateAvailable, or the error
    };
    // A 404 or 500 counts as unreachable even with a valid body. A 2xx answer whose body can't be
    // read, including an empty 204, counts as unreadable.
    const Case cases[] = {
        {"same version", {.body = R"({"version":"0.2.12"})"}, false},
        {"not found", {.status = 404, .body = "no such file"}, std::unexpected(cannot_reach)},
        {"server error", {.status = 500, .body = R"({"version":"9.9.9"})"}, std::unexpected(cannot_reach)},
        {"html page", {.body = "<html><body>Downloads</body></html>"}, std::unexpected(cannot_read)},
        {"duplicate version", {.body = R"({"version":"0.3.0","version":"0.4.0"})"}, std::unexpected(cannot_read)},
        {"two-part version", {.body = R"({"version":"0.3"})"}, std::unexpected(cannot_read)},
        {"further member", {.body = R"({"version":"0.3.0","channel":"stable"})"}, true},
        {"no content", {.status = 204}, std::unexpected(cannot_read)},
    };
    for (const auto& c : cases) {
        // A fresh server for each case; it is destroyed before the next iteration.
        UpdateServer server([&](const std::string&) { return c.answer; });
        auto got = check(source_for(server));
        if (c.want) {
            ASSERT_TRUE(got) << c.what << ": " << got.error().message;
            EXPECT_EQ(got->update_available, *c.want) << c.what;
        } else {
            ASSERT_FALSE(got) << c.what;
            EXPECT_EQ(got.error(), c.want.error()) << c.what;
        }
    }
}

TEST(UpdateCheck, FollowsRedirects) {
    FetchThreadsEnd fetch_threads_end;
    std::string base;
    UpdateServer server([&](const std::string& target) {
        // A relative Location on the same server; the second request fetches the file there.
        if (target == "/downloads/latest.json") return Answer{.status = 302, .headers = {"Location: /cdn/latest.json"}};
        return Answer{.body = R"({"version":"0.2.13"})"};
    });
    auto got = check(source_for(server));
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_TRUE(got->update_available);
    // Two heads: the redirected request and the one that followed it.
    EXPECT_EQ(server.heads().size(), 2u);
}

TEST(UpdateCheck, NoServerListening) {
    FetchThreadsEnd fetch_threads_end;
    std::uint16_t port;
    {
        asio::io_context context;
        // Binds a free port and releases it when the block ends, so the check is aimed at a port
        // with no listener.
        tcp::acceptor taken(context, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        port = taken.local_endpoint().port();
    }
    // Default limits apply, since no server will ever answer.
    UpdateSource source;
    source.manifest_url = fmt::format("http://127.0.0.1:{}/downloads/latest.json", port);
    EXPECT_EQ(check(source).error(), cannot_reach);
}

// No response head within the time limit: the site counts as unreachable. The head would come
// long after the limit (and the program's own limit) has passed.
TEST(UpdateCheck, SlowHeadIsUnreachable) {
    FetchThreadsEnd fetch_threads_end;
    // The head waits `patience`, far past `short_limit`. The server's destructor cuts that wait
    // short, so the test does not sit it out.
    UpdateServer server([](const std::string&) { return Answer{.body = R"({"version":"0.3.0"})", .head_delay = patience}; });
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(check(source_for(server, short_limit)).error(), cannot_reach);
    // The check must end at its own limit, well before the program's default limit.
    EXPECT_LT(std::chrono::steady_clock::now() - started, default_limit);
}

// The head in time, the body not (ever): the file counts as unreadable once the limit passed.
TEST(UpdateCheck, StalledBodyIsUnreadable) {
    FetchThreadsEnd fetch_threads_end;
    // Head plus the first 5 body bytes, then nothing until the client leaves.
    UpdateServer server([](const std::string&) { return Answer{.body = R"({"version":"0.3.0"})", .stall_after = 5}; });
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(check(source_for(server, short_limit)).error(), cannot_read);
    EXPECT_LT(std::chrono::steady_clock::now() - started, default_limit);
}

// The error status is known from the head: the check does not wait for the body (waiting until
// the time limit would make the file unreadable instead).
TEST(UpdateCheck, ErrorStatusWithAStalledBodyIsUnreachableAtOnce) {
    FetchThreadsEnd fetch_threads_end;
    // Only 2 body bytes arrive; the 503 status in the head is enough to decide.
    UpdateServer server([](const std::string&) { return Answer{.status = 503, .body = "down for maintenance", .stall_after = 2}; });
    const UpdateSource source = source_for(server);
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(check(source).error(), cannot_reach);
    // Finishing before the full time limit shows the check did not wait for the body.
    EXPECT_LT(std::chrono::steady_clock::now() - started, source.time_limit);
}

TEST(UpdateCheckCommand, RegisteredAsATaskAnsweringJson) {
    FetchThreadsEnd fetch_threads_end;
    UpdateServer server([](const std::string&) { return Answer{.body = R"({"version":"0.2.9"})"}; });
    shell::CommandTable table;
    register_update_commands(table, source_for(server));
    const auto* entry = table.find("check_for_update");
    ASSERT_NE(entry, nullptr);
    const auto& handler = std::get<shell::AsyncHandler>(entry->handler);

    asio::io_context context;
    // The handler runs here with a null app handle and is driven to completion on a local context.
    auto reply = asio::co_spawn(context, handler(shell::AppHandle(nullptr), "{}"), asio::use_future);
    context.run();
    auto answer = reply.get();
    ASSERT_TRUE(std::holds_alternative<shell::Resolve>(answer));
    // The command resolves with the same JSON that to_json produces; 0.2.9 is older than 0.2.12,
    // so no update is offered.
    EXPECT_EQ(std::get<shell::Resolve>(answer).json,
              R"({"currentVersion":"0.2.12","latestVersion":"0.2.9","updateAvailable":false,"downloadUrl":"https://quorvane.app/#download"})");
}

TEST(UpdateCheckCommand, FailureRejectsWithCodeAndMessage) {
    FetchThreadsEnd fetch_threads_end;
    UpdateServer server([](const std::string&) { return Answer{.status = 404}; });
    shell::CommandTable table;
    register_update_commands(table, source_for(server));
    const auto& handler = std::get<shell::AsyncHandler>(table.find("check_for_update")->handler);
    asio::io_context context;
    auto reply = asio::co_spawn(context, handler(shell::AppHandle(nullptr), "{}"), asio::use_future);
    context.run();
    auto answer = reply.get();
    ASSERT_TRUE(std::holds_alternative<shell::Reject>(answer));
    // The error code is passed as its camel-case name, and the message unchanged.
    EXPECT_EQ(std::get<shell::Reject>(answer).code, "updateCheckFailed");
    EXPECT_EQ(std::get<shell::Reject>(answer).message, "Couldn't reach 127.0.0.1 to check for updates.");
}

TEST(AppInfo, VersionAndPlatform) {
    EXPECT_EQ(app_info(), R"({"version":"0.2.12","platform":"linux"})");
    shell::CommandTable table;
    register_app_commands(table);
    const auto& handler = std::get<shell::SyncHandler>(table.find("app_info")->handler);
    // A synchronous handler, answering at once; members of the argument object are ignored.
    auto answer = handler(shell::AppHandle(nullptr), R"({"ignored":1})");
    ASSERT_TRUE(std::holds_alternative<shell::Resolve>(answer));
    EXPECT_EQ(std::get<shell::Resolve>(answer).json, R"({"version":"0.2.12","platform":"linux"})");
}

}  // namespace
}  // namespace quorvane::commands
