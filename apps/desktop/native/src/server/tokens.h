// Refresh tokens: one per server, kept in the system keyring (the Secret Service over D-Bus),
// never in a file of ours. A refresh token is the only long-lived credential the application
// holds.
//
// Every token-store call may block for a D-Bus round trip, or for as long as the keyring waits
// for the user at an unlock prompt. They run on a `TokenThread`, a thread of their own: never on
// the GTK main thread, and never holding a worker of the asynchronous runtime.
#pragma once

#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quorvane::server {

// The credential store's own text.
struct TokenStoreError {
    std::string message;

    bool operator==(const TokenStoreError&) const = default;
};

// The store of one server's refresh token: at most one token.
class TokenStore {
public:
    virtual ~TokenStore() = default;
    // The stored token, or none when nothing is stored.
    virtual std::expected<std::optional<std::string>, TokenStoreError> load() = 0;
    // Stores the token in place of any earlier one.
    virtual std::expected<void, TokenStoreError> save(std::string_view token) = 0;
    // Removes the stored token; nothing stored is success too.
    virtual std::expected<void, TokenStoreError> clear() = 0;
};

// The token in the keyring entry of (`service`, `account`). Holds nothing else: a second store
// for the same pair finds what the first saved.
class KeyringTokenStore final : public TokenStore {
public:
    KeyringTokenStore(std::string service, std::string account)
        : service_(std::move(service)), account_(std::move(account)) {}

    const std::string& service() const { return service_; }
    const std::string& account() const { return account_; }

    std::expected<std::optional<std::string>, TokenStoreError> load() override;
    std::expected<void, TokenStoreError> save(std::string_view token) override;
    std::expected<void, TokenStoreError> clear() override;

private:
    std::string service_;
    std::string account_;
};

// A server base URL to that server's token store. Any thread may call it.
using TokenStoreFactory = std::function<std::shared_ptr<TokenStore>(std::string_view base_url)>;

// "refresh-token@" and the base URL exactly as given: the keyring account of a server.
std::string keyring_account(std::string_view base_url);

// New `KeyringTokenStore`s under `service` (the application identifier), one per call.
TokenStoreFactory keyring_token_stores(std::string service);

// The one thread on which token-store calls run, in the order they were asked for.
class TokenThread {
public:
    TokenThread() : work_(io_.get_executor()), thread_([this] { io_.run(); }) {}
    // Runs what was already asked for, then ends the thread.
    ~TokenThread() {
        work_.reset();
        thread_.join();
    }
    TokenThread(const TokenThread&) = delete;
    TokenThread& operator=(const TokenThread&) = delete;

    // Runs `work()` on the thread; the calling coroutine is suspended meanwhile and resumes on
    // its own executor. A call that is running is not interrupted by a cancellation.
    template <typename F>
    boost::asio::awaitable<std::invoke_result_t<F&>> run(F work) {
        using R = std::invoke_result_t<F&>;
        // Named: GCC 12 destroys a capturing lambda twice when it is a temporary inside co_await.
        auto job = [work = std::move(work)]() mutable -> boost::asio::awaitable<R> { co_return work(); };
        co_return co_await boost::asio::co_spawn(io_.get_executor(), std::move(job), boost::asio::use_awaitable);
    }

    // Runs `work()` on the thread and blocks the calling thread until it is done: for the main
    // thread, which must not make keyring calls itself. Never call it from the token thread.
    template <typename F>
    std::invoke_result_t<F&> run_blocking(F work) {
        std::packaged_task<std::invoke_result_t<F&>()> task(std::move(work));
        auto done = task.get_future();
        // Wrapped: Asio would take a bare packaged_task for a completion token of its own.
        boost::asio::post(io_, [task = std::move(task)]() mutable { task(); });
        return done.get();
    }

    bool on_this_thread() const { return std::this_thread::get_id() == thread_.get_id(); }

private:
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::thread thread_;
};

}  // namespace quorvane::server
