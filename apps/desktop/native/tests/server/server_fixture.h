// What the server client's tests share: a token store in memory that can be made to fail, a
// runtime for the client's transfers and the tests' tasks, and the server double.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "server/client.h"
#include "server/tokens.h"
#include "server_double.h"

namespace quorvane::server::testing {

using quorvane::testing::ServerDouble;

// One server's refresh token in memory. Each operation can be made to fail with a text.
class MemoryTokenStore final : public TokenStore {
public:
    explicit MemoryTokenStore(std::optional<std::string> token = std::nullopt) : token_(std::move(token)) {}

    std::expected<std::optional<std::string>, TokenStoreError> load() override {
        std::lock_guard lock(mutex_);
        ++loads_;
        if (load_failure_) return std::unexpected(TokenStoreError{*load_failure_});
        return token_;
    }
    std::expected<void, TokenStoreError> save(std::string_view token) override {
        std::lock_guard lock(mutex_);
        ++saves_;
        if (save_failure_) return std::unexpected(TokenStoreError{*save_failure_});
        token_ = std::string(token);
        return {};
    }
    std::expected<void, TokenStoreError> clear() override {
        std::lock_guard lock(mutex_);
        ++clears_;
        if (clear_failure_) return std::unexpected(TokenStoreError{*clear_failure_});
        token_.reset();
        return {};
    }

    std::optional<std::string> token() const {
        std::lock_guard lock(mutex_);
        return token_;
    }
    void set(std::optional<std::string> token) {
        std::lock_guard lock(mutex_);
        token_ = std::move(token);
    }
    void fail_load(std::optional<std::string> text) {
        std::lock_guard lock(mutex_);
        load_failure_ = std::move(text);
    }
    void fail_save(std::optional<std::string> text) {
        std::lock_guard lock(mutex_);
        save_failure_ = std::move(text);
    }
    void fail_clear(std::optional<std::string> text) {
        std::lock_guard lock(mutex_);
        clear_failure_ = std::move(text);
    }
    int loads() const { std::lock_guard lock(mutex_); return loads_; }
    int saves() const { std::lock_guard lock(mutex_); return saves_; }
    int clears() const { std::lock_guard lock(mutex_); return clears_; }

private:
    mutable std::mutex mutex_;
    std::optional<std::string> token_;
    std::optional<std::string> load_failure_, save_failure_, clear_failure_;
    int loads_ = 0, saves_ = 0, clears_ = 0;
};

// The runtime first (it goes last), then the token thread, the double and a client of it
// signed in as the double's first user.
struct ClientWorld {
    explicit ClientWorld(bool signed_in = true, ClientOptions options = {}, ServerDouble::Options server_options = {})
        : server(ServerDouble::start(std::move(server_options))), tokens(std::make_shared<MemoryTokenStore>()) {
        if (signed_in) tokens->set(server->sign_in(server->user()));
        client = make_client(server->base_url(), options);
    }

    std::shared_ptr<ApiClient> make_client(const std::string& base_url, ClientOptions options = {}) {
        auto made = ApiClient::create(base_url, tokens, token_thread, runtime.get_executor(), options);
        EXPECT_TRUE(made) << made.error().message;
        return made ? *made : nullptr;
    }

    // Starts a task on the runtime; the test waits for it with get().
    template <typename T>
    std::future<T> start(boost::asio::awaitable<T> task) {
        return boost::asio::co_spawn(runtime, std::move(task), boost::asio::use_future);
    }
    template <typename T>
    T run(boost::asio::awaitable<T> task) {
        return start(std::move(task)).get();
    }

    boost::asio::thread_pool runtime{2};
    std::shared_ptr<TokenThread> token_thread = std::make_shared<TokenThread>();
    std::unique_ptr<ServerDouble> server;
    std::shared_ptr<MemoryTokenStore> tokens;
    std::shared_ptr<ApiClient> client;
};

inline std::string describe(const ApiClientError& error) {
    return error.message;
}
template <typename T>
std::string describe(const ApiResult<T>& result) {
    return result ? "ok" : result.error().message;
}

}  // namespace quorvane::server::testing
