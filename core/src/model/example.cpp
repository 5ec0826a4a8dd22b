/*
 * Converts between RFC 3339 text and Timestamp, and reads and writes the Example and
 * ExampleRequest records. Parsing takes two passes: scan checks only the text's shape with a
 * Scanner and fills Fields, then parse_rfc3339 range-checks those fields, turns the date into days
 * since 1970 with days_from_civil and applies the offset. format_rfc3339 runs the other way
 * through floor_div and civil_from_days. The example reader parses savedAt with parse_rfc3339 and
 * the writer formats it with format_rfc3339, so both directions share one text form.
 */
#include "model/example.h"

#include <array>
#include <cassert>
#include <chrono>
#include <fmt/format.h>

#include "model/uuid.h"
#include "support/try.h"

namespace quorvane::model {

// ---------------------------------------------------------------------------------------------
// Time stamps

namespace {

constexpr std::int64_t seconds_per_day = 86400;

constexpr TimeErrorKind invalid_characters = TimeErrorKind::InvalidCharacters;
constexpr TimeErrorKind premature_end = TimeErrorKind::PrematureEnd;
constexpr TimeErrorKind trailing_input = TimeErrorKind::TrailingInput;
constexpr TimeErrorKind out_of_range = TimeErrorKind::OutOfRange;
constexpr TimeErrorKind impossible = TimeErrorKind::Impossible;

// Division that rounds toward negative infinity, unlike C++'s truncation. floor_div(-1, 86400) has
// q = 0 and a nonzero remainder with a sign unlike the divisor's, so it gives -1, the day before
// 1970-01-01, and the matching remainder is never negative.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The Gregorian rule: 2000 and 2024 are leap years, 1900 is not.
bool is_leap_year(std::int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// m must be 1 to 12; parse_rfc3339 range-checks the month before calling.
int days_in_month(std::int64_t y, int m) {
    constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap_year(y) ? 29 : days[m - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date (era arithmetic, valid for any year).
std::int64_t days_from_civil(std::int64_t y, int m, int d) {
    // Years are counted from March so that the leap day falls last. For 1970-01-01, y becomes
    // 1969, era 4, yoe 369, doy (153*10+2)/5 = 306 and doe 135080, and 4*146097 + 135080 - 719468
    // = 0.
    y -= m <= 2;
    std::int64_t era = floor_div(y, 400);
    std::int64_t yoe = y - era * 400;
    std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

struct CivilDate {
    std::int64_t year;
    int month;
    int day;
};

CivilDate civil_from_days(std::int64_t z) {
    // The inverse of days_from_civil. Day 0 gives era 4, doe 135080, yoe 369, doy 306 and mp 10,
    // so month 1, day 1 and year 369 + 1600 + 1 = 1970; the month <= 2 term undoes the March-based
    // year.
    z += 719468;
    std::int64_t era = floor_div(z, 146097);
    std::int64_t doe = z - era * 146097;
    std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    std::int64_t mp = (5 * doy + 2) / 153;
    int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    return {yoe + era * 400 + (month <= 2), month, day};
}

// A forward-only cursor over the text. peek needs !at_end() first, while rest at the end is empty.
// A failing read leaves the position at the character that failed.
class Scanner {
public:
    explicit Scanner(std::string_view text) : text_(text) {}

    bool at_end() const { return pos_ >= text_.size(); }
    char peek() const { return text_[pos_]; }
    void advance(std::size_t n = 1) { pos_ += n; }
    std::string_view rest() const { return text_.substr(pos_); }

    // Reads exactly count ASCII digits; at most four are asked for, so value stays within 9999 and
    // cannot overflow.
    std::expected<int, TimeErrorKind> digits(int count) {
        int value = 0;
        for (int k = 0; k < count; ++k) {
            if (at_end()) return std::unexpected(premature_end);
            char ch = peek();
            if (ch < '0' || ch > '9') return std::unexpected(invalid_characters);
            value = value * 10 + (ch - '0');
            advance();
        }
        return value;
    }

    std::expected<void, TimeErrorKind> expect(char want) {
        if (at_end()) return std::unexpected(premature_end);
        if (peek() != want) return std::unexpected(invalid_characters);
        advance();
        return {};
    }

    std::expected<void, TimeErrorKind> expect_either_case(char upper) {
        if (at_end()) return std::unexpected(premature_end);
        // upper - 'A' + 'a' is the lower-case ASCII letter, so 'T' also accepts 't'.
        if (peek() != upper && peek() != upper - 'A' + 'a') return std::unexpected(invalid_characters);
        advance();
        return {};
    }

    // Accepts a space and '\t' through '\r': tab, line feed, vertical tab, form feed and carriage
    // return.
    void skip_white_space() {
        while (!at_end() && (peek() == ' ' || (peek() >= '\t' && peek() <= '\r'))) advance();
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// The numbers as written, not yet range-checked; offset_sign is +1 or -1, and a Z or UTC zone
// leaves the offset at zero.
struct Fields {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    std::uint32_t nanoseconds = 0;
    int offset_sign = 1, offset_hours = 0, offset_minutes = 0;
};

// The text's shape first; its values are checked once the whole text has been read.
std::expected<Fields, TimeErrorKind> scan(std::string_view text) {
    Scanner s(text);
    Fields f;
    f.year = TRY(s.digits(4));
    TRY(s.expect('-'));
    f.month = TRY(s.digits(2));
    TRY(s.expect('-'));
    f.day = TRY(s.digits(2));
    // Exactly one separator character must follow the date, so a date alone is a premature end.
    if (s.at_end()) return std::unexpected(premature_end);
    if (s.peek() != 'T' && s.peek() != 't' && s.peek() != ' ') return std::unexpected(invalid_characters);
    s.advance();
    f.hour = TRY(s.digits(2));
    TRY(s.expect(':'));
    f.minute = TRY(s.digits(2));
    TRY(s.expect(':'));
    f.second = TRY(s.digits(2));
    if (!s.at_end() && s.peek() == '.') {
        s.advance();
        if (s.at_end()) return std::unexpected(premature_end);
        if (s.peek() < '0' || s.peek() > '9') return std::unexpected(invalid_characters);
        // Digits past the ninth are passed over: the fraction is truncated, not rounded.
        int count = 0;
        while (!s.at_end() && s.peek() >= '0' && s.peek() <= '9') {
            if (count < 9) f.nanoseconds = f.nanoseconds * 10 + static_cast<std::uint32_t>(s.peek() - '0');
            ++count;
            s.advance();
        }
        // Pads the fraction to nine places: ".5" reads 5, then eight multiplications give
        // 500,000,000 ns.
        for (; count < 9; ++count) f.nanoseconds *= 10;
    }
    s.skip_white_space();
    if (s.at_end()) return std::unexpected(premature_end);
    // U+2212 is three bytes in UTF-8, so it is found by prefix and skipped by its size; its first
    // byte is neither '+' nor '-', which makes the sign -1.
    constexpr std::string_view minus_sign = "\xE2\x88\x92";  // U+2212
    char ch = s.peek();
    if (ch == 'Z' || ch == 'z') {
        s.advance();
    } else if (ch == 'U' || ch == 'u') {
        s.advance();
        TRY(s.expect_either_case('T'));
        TRY(s.expect_either_case('C'));
    } else if (ch == '+' || ch == '-' || s.rest().starts_with(minus_sign)) {
        f.offset_sign = ch == '+' ? 1 : -1;
        s.advance(ch == '+' || ch == '-' ? 1 : minus_sign.size());
        f.offset_hours = TRY(s.digits(2));
        // The colon is optional but the minutes are not: "+0530" and "+05:30" both read, while
        // "+05" ends prematurely.
        if (!s.at_end() && s.peek() == ':') s.advance();
        f.offset_minutes = TRY(s.digits(2));
    } else {
        return std::unexpected(invalid_characters);
    }
    s.skip_white_space();
    if (!s.at_end()) return std::unexpected(trailing_input);
    return f;
}

}  // namespace

Timestamp Timestamp::now() {
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    // floor_div keeps the nanosecond part non-negative for clock values before 1970: -1 ns gives
    // seconds -1 and 999,999,999 ns.
    std::int64_t seconds = floor_div(ns, 1'000'000'000);
    return {seconds, static_cast<std::uint32_t>(ns - seconds * 1'000'000'000)};
}

TimeError TimeError::make(TimeErrorKind kind) {
    auto message = [&]() -> std::string_view {
        switch (kind) {
            case TimeErrorKind::InvalidCharacters: return "input contains invalid characters";
            case TimeErrorKind::PrematureEnd: return "premature end of input";
            case TimeErrorKind::TrailingInput: return "trailing input";
            case TimeErrorKind::OutOfRange: return "input is out of range";
            case TimeErrorKind::Impossible: return "no possible date and time matching input";
        }
        // Reached only with a value outside the listed enumerators.
        assert(false && "every kind has its text");
        return "";
    };
    return {kind, std::string(message())};
}

std::expected<Timestamp, TimeError> parse_rfc3339(std::string_view text) {
    auto fail = [](TimeErrorKind kind) { return std::unexpected(TimeError::make(kind)); };
    auto scanned = scan(text);
    if (!scanned) return fail(scanned.error());
    const Fields& f = *scanned;
    // A second of 60 (a leap second) is taken as the first second of the next minute.
    if (f.month < 1 || f.month > 12 || f.day < 1 || f.day > 31 || f.hour > 23 || f.minute > 59 || f.second > 60 ||
        f.offset_hours > 23 || f.offset_minutes > 59) {
        return fail(out_of_range);
    }
    // A day past 31 is out of range, but 30 February passes that check and is caught here as
    // impossible, because the month's length depends on the year.
    if (f.day > days_in_month(f.year, f.month)) return fail(impossible);
    std::int64_t local = days_from_civil(f.year, f.month, f.day) * seconds_per_day + f.hour * 3600 + f.minute * 60 +
                         f.second;
    // UTC is local time minus the offset: 2000-01-01T00:30:00+01:00 becomes 1999-12-31T23:30:00Z.
    Timestamp t{local - f.offset_sign * (f.offset_hours * 3600 + f.offset_minutes * 60), f.nanoseconds};
    // An offset may carry a date past either end of the four-digit years, which could not be
    // written back.
    if (t < min_timestamp || t > max_timestamp) return fail(out_of_range);
    return t;
}

std::string format_rfc3339(Timestamp t) {
    // Only the reader and the clock make time stamps, and both stay within the range.
    assert(t >= min_timestamp && t <= max_timestamp && t.nanoseconds < 1'000'000'000);
    // With assertions disabled, values outside the range are clamped into what the four-digit form
    // can carry.
    if (t < min_timestamp) t = min_timestamp;
    if (t > max_timestamp) t = max_timestamp;
    if (t.nanoseconds >= 1'000'000'000) t.nanoseconds = 999'999'999;
    // floor_div keeps second_of_day within 0 to 86399 for instants before 1970, so seconds -1
    // formats as 1969-12-31T23:59:59Z.
    std::int64_t days = floor_div(t.seconds, seconds_per_day);
    std::int64_t second_of_day = t.seconds - days * seconds_per_day;
    CivilDate date = civil_from_days(days);
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", date.year, date.month, date.day,
                                  second_of_day / 3600, second_of_day / 60 % 60, second_of_day % 60);
    if (t.nanoseconds == 0) {
        // a whole second: no fraction
    } else if (t.nanoseconds % 1'000'000 == 0) {
        out += fmt::format(".{:03}", t.nanoseconds / 1'000'000);
    } else if (t.nanoseconds % 1'000 == 0) {
        out += fmt::format(".{:06}", t.nanoseconds / 1'000);
    } else {
        out += fmt::format(".{:09}", t.nanoseconds);
    }
    out += 'Z';
    return out;
}

// ---------------------------------------------------------------------------------------------
// Records

namespace {

json::Result<Timestamp> read_timestamp(json::Cursor& c) {
    std::string text = TRY(json::read_string(c, "an RFC 3339 formatted date and time string"));
    auto t = parse_rfc3339(text);
    // Only the parse error's message text is carried into the JSON error.
    if (!t) return json::fail(std::move(t.error().message));
    return *t;
}

}  // namespace

json::Result<ExampleRequest> read_example_request(json::Cursor& c) {
    static constexpr std::array<std::string_view, 4> keys{"method", "url", "headers", "body"};
    ExampleRequest request;
    // Each case number is the position of its key in keys, so reordering one means reordering the
    // other.
    auto seen =
        TRY(json::read_fields(c, "struct ExampleRequest", keys, [&](std::size_t field) -> json::Result<void> {
            switch (field) {
                case 0: request.method = TRY(json::read_string(c)); break;
                case 1: request.url = TRY(json::read_string(c)); break;
                case 2: request.headers = TRY(read_key_values(c)); break;
                case 3: request.body = TRY(read_body(c)); break;
            }
            return {};
        }));
    // Only method and url are required; missing headers stay empty and a missing body stays None,
    // the variant's first alternative.
    TRY(json::require(keys, seen, {0, 1}));
    return request;
}

void write_example_request(json::Writer& w, const ExampleRequest& request) {
    // All four keys are always written, so a written request reads back with every field.
    w.begin_object();
    w.key("method").string(request.method);
    w.key("url").string(request.url);
    w.key("headers");
    write_key_values(w, request.headers);
    w.key("body");
    write_body(w, request.body);
    w.end_object();
}

json::Result<Example> read_example(json::Cursor& c) {
    static constexpr std::array<std::string_view, 7> keys{"id",      "name", "request", "status",
                                                          "headers", "body", "savedAt"};
    Example example;
    auto seen = TRY(json::read_fields(c, "struct Example", keys, [&](std::size_t field) -> json::Result<void> {
        switch (field) {
            case 0: example.id = TRY(read_id(c)); break;
            case 1: example.name = TRY(json::read_string(c)); break;
            case 2: example.request = TRY(read_example_request(c)); break;
            // read_unsigned is capped at 65535, so the narrowing cast loses nothing.
            case 3: example.status = static_cast<std::uint16_t>(TRY(json::read_unsigned(c, 65535, "u16"))); break;
            case 4: example.headers = TRY(read_key_values(c)); break;
            case 5: example.body = TRY(json::read_string(c)); break;
            case 6: example.saved_at = TRY(read_timestamp(c)); break;
        }
        return {};
    }));
    // id, name, request, status and savedAt are required; headers and body default to empty.
    TRY(json::require(keys, seen, {0, 1, 2, 3, 6}));
    return example;
}

void write_example(json::Writer& w, const Example& example) {
    w.begin_object();
    w.key("id").string(example.id);
    w.key("name").string(example.name);
    w.key("request");
    write_example_request(w, example.request);
    w.key("status").number(static_cast<std::uint64_t>(example.status));
    w.key("headers");
    write_key_values(w, example.headers);
    w.key("body").string(example.body);
    // The time is written in UTC, so an offset given when reading is not kept, only the instant it
    // names.
    w.key("savedAt").string(format_rfc3339(example.saved_at));
    w.end_object();
}

}  // namespace quorvane::model
