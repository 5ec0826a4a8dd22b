// Saved examples: a response the user kept, with the request it answered, and the RFC 3339
// time stamps they carry.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "model/body.h"
#include "model/key_value.h"

namespace quorvane::model {

// A UTC instant with nanosecond precision. Seconds and nanoseconds are kept apart because 64-bit
// nanoseconds since 1970 reach only 1677–2262, and every time stamp from year 0000 to 9999 must
// come back as it was written.
struct Timestamp {
    std::int64_t seconds = 0;       // since 1970-01-01T00:00:00Z
    std::uint32_t nanoseconds = 0;  // 0 to 999,999,999

    // The system clock, in UTC.
    static Timestamp now();

    auto operator<=>(const Timestamp&) const = default;
};

// The earliest and latest instants the text form can carry (a four-digit year).
inline constexpr Timestamp min_timestamp{-62167219200, 0};            // 0000-01-01T00:00:00Z
inline constexpr Timestamp max_timestamp{253402300799, 999999999};    // 9999-12-31T23:59:59.999999999Z

// "YYYY-MM-DDTHH:MM:SS" in UTC, then ".mmm", ".uuuuuu" or ".nnnnnnnnn" (the shortest of the
// three that is exact, none for a whole second), then "Z".
std::string format_rfc3339(Timestamp t);

// Why a text is no date and time; the message is the reason alone, one fixed text per kind.
enum class TimeErrorKind {
    InvalidCharacters,   // "input contains invalid characters"
    PrematureEnd,        // "premature end of input"
    TrailingInput,       // "trailing input"
    OutOfRange,          // "input is out of range"
    Impossible,          // "no possible date and time matching input"
};

struct TimeError {
    TimeErrorKind kind;
    std::string message;

    // The error of `kind` with its text; the only place the texts are built.
    static TimeError make(TimeErrorKind kind);
    bool operator==(const TimeError&) const = default;
};

// Reads an RFC 3339 date and time: "T", "t" or a space between date and time; a fraction of
// which the first nine digits count; the zone "Z", "UTC" (any case) or an offset with "+", "-"
// or U+2212 and optional colon, with whitespace allowed around the zone. The offset is applied
// and dropped.
std::expected<Timestamp, TimeError> parse_rfc3339(std::string_view text);

// The request an example answered, as it was sent.
struct ExampleRequest {
    std::string method;
    std::string url;
    std::vector<KeyValue> headers;
    Body body;

    bool operator==(const ExampleRequest&) const = default;
};

struct Example {
    std::string id;
    std::string name;
    ExampleRequest request;
    std::uint16_t status = 0;
    std::vector<KeyValue> headers;
    std::string body;  // the response body as text
    Timestamp saved_at;

    bool operator==(const Example&) const = default;
};

json::Result<ExampleRequest> read_example_request(json::Cursor& c);
void write_example_request(json::Writer& w, const ExampleRequest& request);

json::Result<Example> read_example(json::Cursor& c);
void write_example(json::Writer& w, const Example& example);

}  // namespace quorvane::model
