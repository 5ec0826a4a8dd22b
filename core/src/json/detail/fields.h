// Template bodies of the record helpers declared in json.h.
#pragma once

#include <array>
#include <initializer_list>

namespace quorvane::json {

// Reads one JSON object from the cursor and calls on_field with the index in keys of each listed
// key; on_field has to consume that key's value. Keys not listed are skipped with their values, a
// listed key seen a second time fails with duplicate_field, and the returned flags, one per key,
// are what require checks.
template <std::size_t N, typename F>
Result<std::array<bool, N>> read_fields(Cursor& c, std::string_view expected,
                                        const std::array<std::string_view, N>& keys, F&& on_field) {
    std::array<bool, N> seen{};
    if (auto r = enter_object(c, expected); !r) return std::unexpected(r.error());
    for (;;) {
        auto k = c.key();
        if (!k) return std::unexpected(k.error());
        if (!*k) return seen;
        std::size_t index = N;
        for (std::size_t i = 0; i < N; ++i) {
            if (keys[i] == **k) { index = i; break; }
        }
        if (index == N) {
            if (auto r = c.skip(); !r) return std::unexpected(r.error());
            continue;
        }
        if (seen[index]) return std::unexpected(duplicate_field(keys[index]));
        seen[index] = true;
        Result<void> r = on_field(index);
        if (!r) return std::unexpected(r.error());
    }
}

// Goes through required in the order given and reports the first index whose key was not seen;
// with keys {"id","name"}, nothing seen and required {1, 0}, the fault is "missing field `name`".
template <std::size_t N>
Result<void> require(const std::array<std::string_view, N>& keys, const std::array<bool, N>& seen,
                     std::initializer_list<std::size_t> required) {
    for (std::size_t i : required) {
        if (!seen[i]) return std::unexpected(missing_field(keys[i]));
    }
    return {};
}

}  // namespace quorvane::json
