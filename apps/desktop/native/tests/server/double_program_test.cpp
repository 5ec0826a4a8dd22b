// The server double as the end-to-end suite starts it: a program that prints its port, takes
// faults through its control routes and ends on SIGTERM.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <cstdio>
#include <string>

#include "server_double.h"

namespace quorvane::testing {
namespace {

namespace asio = boost::asio;

// One request on a fresh connection; the whole answer as text.
std::string http(std::uint16_t port, const std::string& method, const std::string& target, const std::string& body = {}) {
    // Each call uses its own context and connection, one request per connection.
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address_v4("127.0.0.1"), port});
    // Connection: close makes the server end the connection after answering, which is what ends
    // the read below.
    const std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                                "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                                "\r\n\r\n" + body;
    asio::write(socket, asio::buffer(request));
    std::string answer;
    boost::system::error_code ignored;
    // Reading to end of stream reports eof as an error. That error is ignored because the text
    // read so far is the whole answer.
    asio::read(socket, asio::dynamic_buffer(answer), ignored);
    return answer;
}

TEST(ServerDoubleProgram, PrintsItsPortTakesFaultsAndEndsOnSigterm) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    // The child runs the double program with its stdout sent into the pipe, so the parent can read
    // the port it prints.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        execl(QUORVANE_SERVER_DOUBLE_PROGRAM, "server_double", static_cast<char*>(nullptr));
        // Reached only if execl fails; _exit keeps the child from running the parent's test code.
        _exit(127);
    }
    // The parent closes its write end, so its read sees end of file if the child exits without
    // printing.
    close(out[1]);
    FILE* printed = fdopen(out[0], "r");
    unsigned port = 0;
    // The first thing the program prints is its port, as a decimal number.
    ASSERT_EQ(std::fscanf(printed, "%u", &port), 1);

    // The fault's own body is a JSON string nested inside the fault, hence the escaped quotes.
    const std::string fault = R"({"method":"GET","path":"/api/v1/me","status":503,"body":"{\"code\":\"down\"}"})";
    EXPECT_TRUE(http(port, "POST", "/_double/fail", fault).starts_with("HTTP/1.1 204"));
    const std::string answer = http(port, "GET", "/api/v1/me");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 503")) << answer;
    EXPECT_TRUE(answer.ends_with(R"({"code":"down"})")) << answer;
    // Without the fault, an unauthenticated me() gets 401, which shows the fault applied to one
    // request only.
    EXPECT_TRUE(http(port, "GET", "/api/v1/me").starts_with("HTTP/1.1 401")) << "the fault was for one request";
    const std::string log = http(port, "GET", "/_double/log");
    // Headers that were not sent are logged as null, and a missing body as an empty string.
    EXPECT_NE(log.find(R"({"method":"GET","target":"/api/v1/me","authorization":null,"ifMatch":null,"body":""})"),
              std::string::npos)
        << log;

    kill(child, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // SIGTERM must end the program with a normal exit and status 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::fclose(printed);
}

TEST(ServerDoubleRoutes, PatternsMatchWholeSegments) {
    std::vector<std::string> params;
    // {} matches exactly one segment; the segments it matches are collected in order into params.
    EXPECT_TRUE(Router::matches("/api/v1/projects/{}", "/api/v1/projects/abc", &params));
    EXPECT_EQ(params, (std::vector<std::string>{"abc"}));
    EXPECT_TRUE(Router::matches("/api/v1/workspaces/{}/{}", "/api/v1/workspaces/w/environments", &params));
    EXPECT_EQ(params, (std::vector<std::string>{"w", "environments"}));
    // An extra segment, an empty segment and a longer final segment all fail, so a pattern matches
    // whole segments only.
    EXPECT_FALSE(Router::matches("/api/v1/projects/{}", "/api/v1/projects/abc/move", nullptr));
    EXPECT_FALSE(Router::matches("/api/v1/projects/{}", "/api/v1/projects/", nullptr));
    EXPECT_FALSE(Router::matches("/api/v1/me", "/api/v1/mex", nullptr));
}

}  // namespace
}  // namespace quorvane::testing
