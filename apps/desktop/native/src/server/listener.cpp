#include "server/listener.h"

#include <sys/random.h>

#include <cerrno>
#include <set>
#include <system_error>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "http/base64_field.h"
#include "url/url.h"

namespace quorvane::server {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

// ---------------------------------------------------------------------------------------------
// One request line

CallbackOutcome classify_callback(std::string_view line, std::string_view expected_nonce) {
    // Exactly three parts at single spaces: a doubled or trailing space makes a fourth.
    std::vector<std::string_view> parts;
    // Each pass takes the text up to the next space, and when none is left the rest of the line is
    // the last part, so an empty line yields one empty part and is Malformed.
    for (std::size_t start = 0;;) {
        std::size_t space = line.find(' ', start);
        parts.push_back(line.substr(start, space == std::string_view::npos ? std::string_view::npos : space - start));
        if (space == std::string_view::npos) break;
        start = space + 1;
    }
    if (parts.size() != 3) return {CallbackKind::Malformed, {}};
    const std::string_view method = parts[0], target = parts[1], version = parts[2];
    // Only the prefix is checked, so any version text after "HTTP/" is accepted.
    if (!version.starts_with("HTTP/")) return {CallbackKind::Malformed, {}};
    if (target.empty() || target.front() != '/') return {CallbackKind::Malformed, {}};

    const std::size_t question = target.find('?');
    // Without a '?' the path is the whole target and the query is empty; "/auth?code=a&nonce=b"
    // gives path "/auth" and query "code=a&nonce=b".
    const std::string_view path = target.substr(0, question);
    const std::string_view query = question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
    // The path must match exactly, so "/auth/" or "/Auth" are NotCallback, as is a POST to
    // "/auth".
    if (method != "GET" || path != "/auth") return {CallbackKind::NotCallback, {}};

    // Of a name given twice, the last value counts.
    std::optional<std::string> code, nonce;
    for (auto& [name, value] : url::form_decode(query)) {
        if (name == "code") code = std::move(value);
        else if (name == "nonce") nonce = std::move(value);
    }
    // The code is checked before the nonce, so a query lacking both reports MissingCode.
    if (!code || code->empty()) return {CallbackKind::MissingCode, {}};
    // The nonce is compared as url::form_decode returned it.
    if (!nonce || *nonce != expected_nonce) return {CallbackKind::WrongNonce, {}};
    return {CallbackKind::Code, std::move(*code)};
}

namespace {

// The sentence is inserted without escaping; every caller here passes fixed text.
std::string page(std::string_view sentence) {
    return fmt::format(
        "<!doctype html><html><head><meta charset=\"utf-8\"><title>Quorvane</title></head><body><p>{}</p></body></html>",
        sentence);
}

// content_type_line must be empty or end in CRLF; Content-Length is the body's byte count, so the
// bare 404 sends "Content-Length: 0".
std::string reply(std::string_view status, std::string_view content_type_line, std::string_view body) {
    return fmt::format("HTTP/1.1 {}\r\n{}Content-Length: {}\r\nConnection: close\r\nCache-Control: no-store\r\n\r\n{}",
                       status, content_type_line, body.size(), body);
}

constexpr std::string_view html_type = "Content-Type: text/html; charset=utf-8\r\n";

}  // namespace

std::string callback_reply(const CallbackOutcome& outcome) {
    switch (outcome.kind) {
        case CallbackKind::Code:
            return reply("200 OK", html_type, page("Signed in to Quorvane. You can close this tab."));
        case CallbackKind::MissingCode:
        case CallbackKind::WrongNonce:
            return reply("400 Bad Request", html_type,
                         page("This sign-in link doesn't match the one Quorvane started. Start the sign-in again "
                              "from the app."));
        case CallbackKind::NotCallback:
        // Malformed and NotCallback fall through to a 404 with no Content-Type header and no body.
        case CallbackKind::Malformed: break;
    }
    return reply("404 Not Found", "", "");
}

std::string new_nonce() {
    unsigned char bytes[32];
    std::size_t filled = 0;
    // A call may fill fewer bytes than asked, so the loop continues from where the last call
    // stopped; an EINTR is retried without counting anything.
    while (filled < sizeof bytes) {
        ssize_t n = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (n < 0 && errno == EINTR) continue;
        // getrandom(2) only fails for bad arguments, or on kernels older than 3.17.
        assert(n > 0 && "the system's secure random generator failed");
        filled += static_cast<std::size_t>(n);
    }
    // Base64 of 32 bytes is 44 characters ending in one '='; swapping '+' and '/' for '-' and '_'
    // and stripping the padding leaves 43 characters that need no percent-encoding in a query.
    std::string text = http::base64_field::encode(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
    for (char& ch : text) {
        if (ch == '+') ch = '-';
        else if (ch == '/') ch = '_';
    }
    while (!text.empty() && text.back() == '=') text.pop_back();
    return text;
}

// ---------------------------------------------------------------------------------------------
// The listener task

namespace detail {

// Everything of one sign-in's listener. All but the channel is touched on the strand only.
struct LoginState {
    // The acceptor and the channel are built on the strand so their handlers run there; the
    // channel buffers one value, so try_send of the first code succeeds even with no receiver
    // waiting.
    LoginState(asio::any_io_executor executor, ListenerOptions options_)
        : strand(asio::make_strand(std::move(executor))), acceptor(strand), codes(strand, 1), options(options_) {}

    asio::strand<asio::any_io_executor> strand;
    tcp::acceptor acceptor;
    asio::experimental::concurrent_channel<void(boost::system::error_code, std::string)> codes;
    ListenerOptions options;
    std::string nonce;
    // Set once by end; listen, serve and end all check it, so the sockets are closed and a code is
    // sent at most once.
    bool ended = false;
    // Open connections, kept so end can close them; serve removes its own socket after replying.
    std::set<std::shared_ptr<tcp::socket>> connections;

    // Closes the port at once and drops every connection still being served.
    void end(bool delivered) {
        if (ended) return;
        ended = true;
        boost::system::error_code ignored;
        acceptor.close(ignored);
        for (const auto& socket : connections) socket->close(ignored);
        connections.clear();
        // After a delivery the channel stays open so the buffered code can still be received;
        // otherwise closing it makes a pending or later receive fail, which receive turns into
        // nullopt.
        if (!delivered) codes.close();
    }
};

}  // namespace detail

using detail::LoginState;

namespace {

// Reads until the head's blank line, 8192 bytes, the peer's end or an error.
asio::awaitable<void> read_request(tcp::socket& socket, std::string& buffer) {
    // min(n, max_size - buffer.size()) trims the last chunk, so the buffer never exceeds 8192
    // bytes and the subtraction cannot underflow.
    constexpr std::size_t chunk_size = 1024, max_size = 8192;
    char chunk[chunk_size];
    for (;;) {
        auto [error, n] = co_await socket.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
        if (error || n == 0) co_return;
        buffer.append(chunk, std::min(n, max_size - buffer.size()));
        // The whole buffer is searched, so a blank line split across two reads is still found.
        if (buffer.find("\r\n\r\n") != std::string::npos || buffer.size() >= max_size) co_return;
    }
}

asio::awaitable<void> serve(std::shared_ptr<LoginState> state, std::shared_ptr<tcp::socket> socket) {
    std::string buffer;
    buffer.reserve(1024);
    // The timer runs on the strand; if it fires first, the || operator cancels the read and the
    // partial buffer is judged.
    asio::steady_timer limit(state->strand, state->options.read_limit);
    // Whatever arrived by the limit is judged.
    co_await (read_request(*socket, buffer) || limit.async_wait(asio::as_tuple(asio::use_awaitable)));

    // Bytes that are not UTF-8 cannot make "GET", "/auth" or the ASCII nonce match, and the form
    // decoder replaces them in the code: the line is classified as it came.
    const std::size_t end_of_line = buffer.find("\r\n");
    // With no CRLF, find gives npos and the whole buffer becomes the line, so a head cut short by
    // the limit or the 8192-byte cap is classified as it stands, and a bare LF is not treated as a
    // line end.
    const CallbackOutcome outcome =
        classify_callback(std::string_view(buffer).substr(0, end_of_line), state->nonce);
    const std::string answer = callback_reply(outcome);
    // A failed write is ignored; the socket is shut down and closed either way.
    co_await asio::async_write(*socket, asio::buffer(answer), asio::as_tuple(asio::use_awaitable));
    boost::system::error_code ignored;
    socket->shutdown(tcp::socket::shutdown_send, ignored);
    socket->close(ignored);
    // After end has cleared the set this erase does nothing; the coroutine's own shared_ptr keeps
    // the socket alive until serve returns.
    state->connections.erase(socket);

    // The ended check stops a second code once the first has ended the listener, and stops any
    // code after an abort.
    if (outcome.kind == CallbackKind::Code && !state->ended) {
        // The receiver may already be gone; then the code is dropped with the channel.
        (void)state->codes.try_send(boost::system::error_code(), outcome.code);
        state->end(true);
    }
}

asio::awaitable<void> listen(std::shared_ptr<LoginState> state) {
    while (!state->ended) {
        auto [error, socket] = co_await state->acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
        // end closes the acceptor, which completes a pending accept with an error; checking ended
        // first stops the loop instead of pausing on that error.
        if (state->ended) break;
        if (error) {
            // A failed accept is ignored, after a pause so that a lasting failure (no file
            // descriptors left) does not spin.
            asio::steady_timer pause(state->strand, std::chrono::milliseconds(50));
            co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
            continue;
        }
        auto connection = std::make_shared<tcp::socket>(std::move(socket));
        state->connections.insert(connection);
        // Each serve holds the state by shared_ptr, so the state outlives the receiver while any
        // coroutine still runs.
        asio::co_spawn(state->strand, serve(state, std::move(connection)), asio::detached);
    }
}

}  // namespace

void ListenerHandle::abort() const {
    if (!state_) return;
    // LoginState is touched only on the strand, so end is posted there; the lambda's copy of the
    // pointer keeps the state alive until it runs.
    asio::post(state_->strand, [state = state_] { state->end(false); });
}

LoginReceiver& LoginReceiver::operator=(LoginReceiver&& other) noexcept {
    if (this != &other) {
        // The listener this receiver held is aborted before it takes the other's; the moved-from
        // pointer is left null, so the other's destructor does nothing.
        ListenerHandle(state_).abort();
        state_ = std::move(other.state_);
    }
    return *this;
}

LoginReceiver::~LoginReceiver() { ListenerHandle(state_).abort(); }

asio::awaitable<std::optional<std::string>> LoginReceiver::receive() {
    if (!state_) co_return std::nullopt;
    // A delivered code sits in the channel buffer, so it is returned even when receive is called
    // after the listener ended; an error means the channel was closed without a code.
    auto [error, code] = co_await state_->codes.async_receive(asio::as_tuple(asio::use_awaitable));
    if (error) co_return std::nullopt;
    co_return std::move(code);
}

std::expected<LoginStart, std::string> start_login_listener(asio::any_io_executor executor, ListenerOptions options) {
    auto state = std::make_shared<LoginState>(std::move(executor), options);
    boost::system::error_code error;
    // Port 0 lets the system pick a free port, read back below with local_endpoint.
    const tcp::endpoint loopback(asio::ip::make_address_v4("127.0.0.1"), 0);
    state->acceptor.open(loopback.protocol(), error);
    if (!error) state->acceptor.bind(loopback, error);
    if (!error) state->acceptor.listen(asio::socket_base::max_listen_connections, error);
    // Each step runs only after the previous one succeeded; on the first error its message is
    // returned and the state is dropped with nothing spawned.
    if (error) return std::unexpected(error.message());
    const tcp::endpoint bound = state->acceptor.local_endpoint(error);
    if (error) return std::unexpected(error.message());

    // The nonce is set before listen is spawned, so every serve compares against it.
    state->nonce = new_nonce();
    asio::co_spawn(state->strand, listen(state), asio::detached);
    return LoginStart{state->nonce, bound.port(), LoginReceiver(state), ListenerHandle(state)};
}

}  // namespace quorvane::server
