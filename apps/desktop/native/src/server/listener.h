// The browser sign-in listener: a one-shot HTTP listener on the loopback interface that takes
// the server's redirect back to the application, checks that it carries the nonce of the sign-in
// that started it, and hands its code to the waiting sign-in.
//
// Requests are read as bytes and classified by hand, so that what a lenient HTTP parser would
// quietly mend (bare line feeds, doubled spaces) is answered as the sign-in expects. Each
// connection is served by its own task, so a silent client never holds up the others.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace quorvane::server {

enum class CallbackKind {
    Code,          // GET /auth with a non-empty code and the expected nonce: 200, the success page
    NotCallback,   // a well-formed request line for anything else: 404, empty
    MissingCode,   // GET /auth without a code or with an empty one: 400, the mismatch page
    WrongNonce,    // GET /auth whose nonce is missing or different: 400, the mismatch page
    Malformed,     // not three parts, or a version or target of the wrong form: 404, empty
};

struct CallbackOutcome {
    CallbackKind kind;
    std::string code;   // Code only: the decoded code

    bool operator==(const CallbackOutcome&) const = default;
};

// Classifies one request line against the nonce the sign-in expects.
CallbackOutcome classify_callback(std::string_view request_line, std::string_view expected_nonce);

// The whole reply, status line to body, for an outcome.
std::string callback_reply(const CallbackOutcome& outcome);

// 32 random bytes from the system's secure generator in URL-safe base64 without padding: 43
// letters, digits, "-" and "_".
std::string new_nonce();

struct ListenerOptions {
    // How long one connection may take to send its request head; then what arrived is judged.
    std::chrono::milliseconds read_limit{5000};
};

namespace detail {
struct LoginState;
}

// Aborts a listener. Aborting one that has ended does nothing. Any thread may call it.
class ListenerHandle {
public:
    ListenerHandle() = default;
    explicit ListenerHandle(std::shared_ptr<detail::LoginState> state) : state_(std::move(state)) {}
    void abort() const;

private:
    std::shared_ptr<detail::LoginState> state_;
};

// The waiting side of one sign-in. Dropping it ends the listener and closes its port.
class LoginReceiver {
public:
    explicit LoginReceiver(std::shared_ptr<detail::LoginState> state) : state_(std::move(state)) {}
    LoginReceiver(LoginReceiver&&) noexcept = default;
    LoginReceiver& operator=(LoginReceiver&&) noexcept;
    ~LoginReceiver();

    // The accepted code, or none once the listener has ended without one (aborted by a newer
    // sign-in). Waits as long as it takes: the caller sets the time limit by giving up.
    boost::asio::awaitable<std::optional<std::string>> receive();

private:
    std::shared_ptr<detail::LoginState> state_;
};

struct LoginStart {
    std::string nonce;
    std::uint16_t port = 0;
    LoginReceiver receiver;
    ListenerHandle listener;
};

// Binds 127.0.0.1 port 0 and starts the listener task on `executor`. The error is the system's
// text for a failed bind or a failed read of the chosen port.
std::expected<LoginStart, std::string> start_login_listener(boost::asio::any_io_executor executor,
                                                            ListenerOptions options = {});

}  // namespace quorvane::server
