// The value forms every server record shares: UUIDs, times, versions, optional values and the
// enumerations, read and written one way.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/json.h"
#include "model/example.h"
#include "model/uuid.h"
#include "server/types.h"
#include "support/try.h"

namespace quorvane::server::detail {

using json::Cursor;
using json::Result;

inline Result<model::Uuid> read_uuid(Cursor& c) { return model::read_uuid(c); }

inline Result<model::Timestamp> read_time(Cursor& c) {
    std::string text = TRY(json::read_string(c, "an RFC 3339 date and time"));
    auto time = model::parse_rfc3339(text);
    if (!time) return json::fail("invalid RFC 3339 time: " + time.error().message);
    return *time;
}

inline Result<std::string> read_text(Cursor& c) { return json::read_string(c); }
inline Result<bool> read_flag(Cursor& c) { return json::read_bool(c); }
inline Result<std::int64_t> read_version(Cursor& c) { return json::read_signed(c, "i64"); }
inline Result<std::uint32_t> read_u32(Cursor& c) {
    return static_cast<std::uint32_t>(TRY(json::read_unsigned(c, UINT32_MAX, "u32")));
}

// null (or, through the callers, an absent key) is none; anything else goes to `read`.
template <typename F>
auto read_optional(Cursor& c, F&& read) -> Result<std::optional<typename std::invoke_result_t<F&, Cursor&>::value_type>> {
    using T = typename std::invoke_result_t<F&, Cursor&>::value_type;
    if (TRY(json::take_null(c))) return std::optional<T>();
    return std::optional<T>(TRY(read(c)));
}

// An enumeration written as one of `texts`, compared exactly.
template <typename E, std::size_t N>
Result<E> read_enum(Cursor& c, const std::array<std::string_view, N>& texts, std::string_view expected) {
    std::string text = TRY(json::read_string(c, expected));
    for (std::size_t i = 0; i < N; ++i) {
        if (texts[i] == text) return static_cast<E>(i);
    }
    return std::unexpected(json::unknown_variant(text, expected));
}

// A record whose object also carries the keys of a record inside it (flattened): its own `keys`
// are read at once through `on_field(index)`, a second one fails "duplicate field"; every other
// key is set aside with its value, in order, for the inner record. Answers which own keys were
// seen and the keys set aside.
template <std::size_t N, typename F>
Result<std::pair<std::array<bool, N>, json::Object>> read_flattened(Cursor& c, std::string_view expected,
                                                                     const std::array<std::string_view, N>& keys,
                                                                     F&& on_field) {
    std::array<bool, N> seen{};
    json::Object set_aside;
    TRY(json::enter_object(c, expected));
    while (auto key = TRY(c.key())) {
        std::size_t field = 0;
        while (field < N && keys[field] != *key) ++field;
        if (field == N) {
            set_aside.emplace_back(std::move(*key), TRY(c.capture()));
            continue;
        }
        if (seen[field]) return std::unexpected(json::duplicate_field(keys[field]));
        seen[field] = true;
        TRY(on_field(field));
    }
    return std::pair(seen, std::move(set_aside));
}

// "running", "passed", "failed", "error", "interrupted".
Result<RunStatus> read_run_status(Cursor& c);

inline void write_uuid(json::Writer& w, const model::Uuid& id) { w.string(id.to_string()); }
inline void write_time(json::Writer& w, const model::Timestamp& t) { w.string(model::format_rfc3339(t)); }

template <typename T, typename F>
void write_optional(json::Writer& w, const std::optional<T>& value, F&& write) {
    if (value) write(w, *value);
    else w.null();
}

inline void write_optional_uuid(json::Writer& w, const std::optional<model::Uuid>& id) {
    write_optional(w, id, write_uuid);
}
inline void write_optional_time(json::Writer& w, const std::optional<model::Timestamp>& t) {
    write_optional(w, t, write_time);
}
inline void write_optional_text(json::Writer& w, const std::optional<std::string>& text) {
    if (text) w.string(*text);
    else w.null();
}
inline void write_strings(json::Writer& w, const std::vector<std::string>& texts) {
    w.begin_array();
    for (const auto& text : texts) w.string(text);
    w.end_array();
}

}  // namespace quorvane::server::detail
