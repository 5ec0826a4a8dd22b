// Refresh tokens in a real Secret Service keyring: the tests run inside scripts/with-keyring.sh,
// which starts a private session bus with an unlocked gnome-keyring-daemon.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "server/tokens.h"

namespace quorvane::server {
namespace {

// Every entry the tests write is filed under this service name. The account name is built from
// each server URL.
constexpr std::string_view service = "app.quorvane.desktop.tests";

using Loaded = std::expected<std::optional<std::string>, TokenStoreError>;

// Wraps an optional token as the success side of a load answer, so expected values compare
// directly with `load()`.
Loaded token(std::optional<std::string> text) { return Loaded(std::move(text)); }

// Clearing first removes anything left from an earlier run, and its failure points at a missing
// keyring. A new store from the factory finds each saved token, and a second save overwrites the
// first.
TEST(Keyring, StoresLoadsAndClearsATokenThatASecondStoreFinds) {
    auto stores = keyring_token_stores(std::string(service));
    auto first = stores("https://sync.example.com");
    ASSERT_TRUE(first->clear()) << "is the keyring running? (scripts/with-keyring.sh)";
    EXPECT_EQ(first->load(), token(std::nullopt));

    ASSERT_TRUE(first->save("rt-1"));
    EXPECT_EQ(first->load(), token("rt-1"));
    // Nothing is kept in the store itself.
    EXPECT_EQ(stores("https://sync.example.com")->load(), token("rt-1"));

    ASSERT_TRUE(first->save("rt-2"));
    EXPECT_EQ(stores("https://sync.example.com")->load(), token("rt-2"));

    ASSERT_TRUE(first->clear());
    EXPECT_EQ(first->load(), token(std::nullopt));
    EXPECT_TRUE(first->clear()) << "clearing nothing succeeds";
}

// The URLs differ only in host case, path or scheme, yet each keeps its own token. Clearing one
// URL leaves the others; the test checks "/sub" and then clears every URL.
TEST(Keyring, EveryServerURLHasAnEntryOfItsOwn) {
    auto stores = keyring_token_stores(std::string(service));
    const std::string urls[] = {"https://a.example", "https://A.example", "https://a.example/sub",
                                "http://a.example"};
    for (const auto& url : urls) ASSERT_TRUE(stores(url)->save("token of " + url)) << url;
    for (const auto& url : urls) EXPECT_EQ(stores(url)->load(), token("token of " + url)) << url;

    ASSERT_TRUE(stores("https://a.example")->clear());
    EXPECT_EQ(stores("https://a.example")->load(), token(std::nullopt));
    EXPECT_EQ(stores("https://a.example/sub")->load(), token("token of https://a.example/sub"));
    for (const auto& url : urls) ASSERT_TRUE(stores(url)->clear());

    // The account is "refresh-token@" followed by the URL exactly as given.
    auto store = std::dynamic_pointer_cast<KeyringTokenStore>(stores("https://a.example/sub"));
    ASSERT_TRUE(store);
    EXPECT_EQ(store->service(), service);
    EXPECT_EQ(store->account(), "refresh-token@https://a.example/sub");
}

// The way the client calls it: from a coroutine, on the token thread, never on the caller's.
TEST(Keyring, CallsRunOnTheTokenThread) {
    // Save and load are each awaited through `thread.run` inside a coroutine driven by `io`.
    // `clear` is run with `run_blocking` from plain code.
    TokenThread thread;
    auto store = keyring_token_stores(std::string(service))("https://thread.example");
    boost::asio::io_context io;
    auto done = boost::asio::co_spawn(io, [&]() -> boost::asio::awaitable<Loaded> {
        co_await thread.run([&] { return store->save("rt-thread"); });
        co_return co_await thread.run([&] {
            EXPECT_TRUE(thread.on_this_thread());
            return store->load();
        });
    }, boost::asio::use_future);
    io.run();
    // `io.run()` returns once the coroutine has finished, so the future is ready and holds the
    // token loaded on the token thread.
    EXPECT_EQ(done.get(), token("rt-thread"));
    EXPECT_EQ(thread.run_blocking([&] { return store->clear(); }), (std::expected<void, TokenStoreError>()));
}

}  // namespace
}  // namespace quorvane::server
