// Short propagation over std::expected: `auto x = TRY(f());` returns f's error from the
// enclosing function, or yields the value (nothing for expected<void>).
#pragma once

#include <expected>
#include <utility>

#define TRY(...)                                                        \
    ({                                                                  \
        auto&& try_result_ = (__VA_ARGS__);                             \
        if (!try_result_) return std::unexpected(std::move(try_result_).error()); \
        std::move(try_result_).value();                                 \
    })
