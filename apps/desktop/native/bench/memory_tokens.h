// A refresh token held in memory, for benchmarks that sign in to the server double.
#pragma once

#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "server/tokens.h"

namespace quorvane::bench {

// Keeps the token in an optional string behind a mutex, so load, save and clear can be called from
// different threads; nothing is written anywhere else.
class MemoryTokens final : public server::TokenStore {
public:
    explicit MemoryTokens(std::string token) : token_(std::move(token)) {}
    std::expected<std::optional<std::string>, server::TokenStoreError> load() override {
        std::lock_guard lock(mutex_);
        // Answers a copy of the current token, or an empty optional once clear has run.
        return token_;
    }
    std::expected<void, server::TokenStoreError> save(std::string_view token) override {
        std::lock_guard lock(mutex_);
        token_ = std::string(token);
        return {};
    }
    std::expected<void, server::TokenStoreError> clear() override {
        std::lock_guard lock(mutex_);
        // Clearing cannot fail here, so it always answers success.
        token_.reset();
        return {};
    }

private:
    std::mutex mutex_;
    std::optional<std::string> token_;
};

}  // namespace quorvane::bench
