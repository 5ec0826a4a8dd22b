// The browser sign-in listener over raw TCP: its exact replies to good, bad and silent clients,
// the code it delivers, and the port it closes.
#include "server/listener.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <future>

#include "eventually.h"
#include "closed_port.h"

namespace quorvane::server {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using testing::port_closes;

const std::string success_page =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Quorvane</title></head><body><p>Signed in to "
    "Quorvane. You can close this tab.</p></body></html>";
const std::string mismatch_page =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Quorvane</title></head><body><p>This sign-in link "
    "doesn't match the one Quorvane started. Start the sign-in again from the app.</p></body></html>";
const std::string ok_reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 152\r\n"
                             "Connection: close\r\nCache-Control: no-store\r\n\r\n" + success_page;
const std::string mismatch_reply = "HTTP/1.1 400 Bad Request\r\nContent-Type: text/html; charset=utf-8\r\n"
                                   "Content-Length: 201\r\nConnection: close\r\nCache-Control: no-store\r\n\r\n" +
                                   mismatch_page;
const std::string not_found_reply =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\nCache-Control: no-store\r\n\r\n";

// new_nonce must give 43 characters drawn only from letters, digits, '-' and '_', and two calls in
// a row must differ. The two size checks at the end keep the Content-Length headers in ok_reply
// and mismatch_reply equal to the pages they carry.
TEST(SignInListener, TheNonceIs43UrlSafeCharactersAndNewEachTime) {
    const std::string nonce = new_nonce();
    EXPECT_EQ(nonce.size(), 43u);
    EXPECT_EQ(nonce.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    EXPECT_NE(new_nonce(), nonce);
    EXPECT_EQ(success_page.size(), 152u);
    EXPECT_EQ(mismatch_page.size(), 201u);
}

TEST(SignInListener, ClassifiesRequestLines) {
    using enum CallbackKind;
    const std::string nonce = "n0nce_-";
    struct Case {
        std::string line;
        CallbackOutcome want;
    };
    // Traced rules: values are percent-decoded and '+' becomes a space ("a%2Fb+c%C3%A9" gives "a/b
    // cé"). For a repeated key the last value wins, so "nonce=x&nonce=n0nce_-" passes. A code
    // without the matching nonce is WrongNonce, while an empty or absent code is MissingCode even
    // with no nonce. Method and path must match exactly, with no case folding or path decoding.
    // Doubled or trailing spaces, a non-HTTP version, a relative path, a line feed and an empty
    // line are all Malformed.
    const Case cases[] = {
        {"GET /auth?code=abc&nonce=n0nce_- HTTP/1.1", {Code, "abc"}},
        {"GET /auth?nonce=n0nce_-&code=a%2Fb+c%C3%A9 HTTP/1.0", {Code, "a/b c\u00e9"}},
        {"GET /auth?code=first&code=last&nonce=x&nonce=n0nce_- HTTP/1.1", {Code, "last"}},
        {"GET /auth?code=abc&nonce=other HTTP/1.1", {WrongNonce, ""}},
        {"GET /auth?code=abc HTTP/1.1", {WrongNonce, ""}},
        {"GET /auth?code=&nonce=n0nce_- HTTP/1.1", {MissingCode, ""}},
        {"GET /auth HTTP/1.1", {MissingCode, ""}},
        {"GET /favicon.ico HTTP/1.1", {NotCallback, ""}},
        {"POST /auth?code=abc&nonce=n0nce_- HTTP/1.1", {NotCallback, ""}},
        {"get /auth?code=abc&nonce=n0nce_- HTTP/1.1", {NotCallback, ""}},
        {"GET /Auth?code=abc&nonce=n0nce_- HTTP/1.1", {NotCallback, ""}},
        {"GET /%61uth?code=abc&nonce=n0nce_- HTTP/1.1", {NotCallback, ""}},
        {"GET  /auth?code=abc&nonce=n0nce_- HTTP/1.1", {Malformed, ""}},
        {"GET /auth?code=abc&nonce=n0nce_- HTTP/1.1 ", {Malformed, ""}},
        {"GET /auth?code=abc&nonce=n0nce_- SPDY/3", {Malformed, ""}},
        {"GET auth?code=abc&nonce=n0nce_- HTTP/1.1", {Malformed, ""}},
        {"GET /auth?code=abc&nonce=n0nce_- HTTP/1.1\nHost: 127.0.0.1", {Malformed, ""}},
        {"", {Malformed, ""}},
    };
    // Streaming the line names the case that failed.
    for (const auto& [line, want] : cases) EXPECT_EQ(classify_callback(line, nonce), want) << line;
}

// Sends `request` on a fresh connection and reads the reply to its end.
std::string round_trip(std::uint16_t port, std::string_view request, bool close_sending = false) {
    // The socket calls below are blocking, so this io_context is never run.
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
    asio::write(socket, asio::buffer(request));
    // Shutting down the sending half makes the listener see end of input at once instead of
    // waiting for its read limit.
    if (close_sending) socket.shutdown(tcp::socket::shutdown_send);
    std::string reply;
    boost::system::error_code error;
    // Reads until the listener closes the connection. End of file arrives as an error, which is
    // left unchecked, so `reply` holds every byte sent before the close.
    asio::read(socket, asio::dynamic_buffer(reply), error);
    return reply;
}

std::string request_for(std::string_view query) {
    // A complete head: the request line, one header, and the blank line that ends it, all with
    // CRLF.
    return "GET /auth?" + std::string(query) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

// Starts a listener on its own two-thread pool. `start` is declared after `runtime`, so it is
// destroyed first and the listener goes while its executor still exists.
struct Listening {
    Listening(ListenerOptions options = {}) {
        auto started = start_login_listener(runtime.get_executor(), options);
        // Reports start_login_listener's error text if it refuses to start.
        EXPECT_TRUE(started) << started.error();
        start.emplace(std::move(*started));
    }
    // Runs the receiver's wait on the pool. The future yields the delivered code, or nullopt once
    // the channel is closed (see the abort case below).
    std::future<std::optional<std::string>> receive() {
        return asio::co_spawn(runtime, start->receiver.receive(), asio::use_future);
    }
    asio::thread_pool runtime{2};
    std::optional<LoginStart> start;
};

TEST(SignInListener, AnswersBadClientsAndKeepsListeningUntilTheRightCodeArrives) {
    // Long enough for every client that sends its request at once to be read in full on a busy
    // machine; the silent ones below wait for it to pass.
    Listening listening({.read_limit = 1s});
    const std::uint16_t port = listening.start->port;
    const std::string nonce = listening.start->nonce;
    // The receiver waits from here on and must stay unresolved through every rejected client that
    // follows.
    auto code = listening.receive();

    EXPECT_EQ(round_trip(port, "GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n"), not_found_reply);
    // Only GET is a callback: a POST with the right nonce and code still gets 404.
    EXPECT_EQ(round_trip(port, "POST /auth?code=c&nonce=" + nonce + " HTTP/1.1\r\n\r\n"), not_found_reply);
    // A wrong nonce, an empty code and a bare /auth all get the 400 page, and the listener keeps
    // serving.
    EXPECT_EQ(round_trip(port, request_for("code=c&nonce=wrong")), mismatch_reply);
    EXPECT_EQ(round_trip(port, request_for("code=&nonce=" + nonce)), mismatch_reply);
    EXPECT_EQ(round_trip(port, "GET /auth HTTP/1.1\r\n\r\n"), mismatch_reply);
    // Bare line feeds: the whole text is the request line, and it has more than three parts.
    EXPECT_EQ(round_trip(port, "GET /auth?code=c&nonce=" + nonce + " HTTP/1.1\nHost: x\n\n", true), not_found_reply);
    // A client that sends nothing is judged when the read limit passes.
    EXPECT_EQ(round_trip(port, ""), not_found_reply);
    // Half a head, then silence.
    EXPECT_EQ(round_trip(port, "GET /auth?code=c&nonce=" + nonce + " HTTP/1.1\r\nHost:"), ok_reply)
        << "the line was complete; only the rest of the head was missing";

    // The half-head client is the one that delivered "c"; its reply was ok_reply above.
    EXPECT_EQ(code.wait_for(patience), std::future_status::ready);
    EXPECT_EQ(code.get(), std::optional<std::string>("c"));
    EXPECT_TRUE(port_closes(port));
}

// Two codes are sent: "one two three" is dropped because the last one wins. "4%2B5" decodes to
// "4+5", since %2B is a literal plus and not a space.
TEST(SignInListener, DeliversTheDecodedCodeOnceAndClosesItsPort) {
    Listening listening;
    const std::uint16_t port = listening.start->port;
    auto code = listening.receive();
    EXPECT_EQ(round_trip(port, request_for("code=one%20two+three&code=4%2B5&nonce=" + listening.start->nonce)), ok_reply);
    EXPECT_EQ(code.get(), std::optional<std::string>("4+5"));
    EXPECT_TRUE(port_closes(port));
}

// A slow client on one connection does not hold up the one that brings the code.
TEST(SignInListener, ServesEachConnectionOnItsOwn) {
    // The silent connection is still waiting for its request when the code arrives.
    Listening listening({.read_limit = patience});
    // The read limit is as long as the wait for the code, so the silent connection below is still
    // unread when the good request arrives.
    const std::uint16_t port = listening.start->port;
    asio::io_context io;
    tcp::socket silent(io);
    silent.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
    auto code = listening.receive();
    EXPECT_EQ(round_trip(port, request_for("code=c&nonce=" + listening.start->nonce)), ok_reply);
    EXPECT_EQ(code.get(), std::optional<std::string>("c"));
    // The silent connection was dropped with the listener.
    std::string rest;
    boost::system::error_code error;
    // Reads until the peer closes; the error is ignored because only the bytes matter.
    asio::read(silent, asio::dynamic_buffer(rest), error);
    // Empty: the silent client got no reply at all, not even the 404 that an expired read limit
    // would bring.
    EXPECT_TRUE(rest.empty());
}

TEST(SignInListener, AbortingOrDroppingTheReceiverEndsItAndClosesThePort) {
    {
        Listening listening;
        auto code = listening.receive();
        // Aborting closes the channel, so the pending receive resolves to nullopt rather than
        // hanging.
        listening.start->listener.abort();
        EXPECT_EQ(code.get(), std::nullopt) << "the receiver sees its channel closed";
        EXPECT_TRUE(port_closes(listening.start->port));
    }
    {
        Listening listening;
        const std::uint16_t port = listening.start->port;
        { LoginReceiver dropped = std::move(listening.start->receiver); }
        EXPECT_TRUE(port_closes(port));
    }
}

}  // namespace
}  // namespace quorvane::server
