/*
 * Tests the JSON form of Example: a saved response with its request, status, headers, body text
 * and save time. It also tests the RFC 3339 functions behind "savedAt". The JSON tests build
 * object text around a fixed id, read it with read_example, write it with write_example and
 * compare. Each error message is checked from the text reader, which adds a position, and from the
 * value reader, which does not. The RFC 3339 tests pass text through parse_rfc3339 and
 * format_rfc3339. They show which spellings are accepted and how each normalizes to UTC, and they
 * require an exact round trip for dates from year 0 to 9999 and for the current clock.
 */
#include "model/example.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fmt/format.h>

namespace quorvane::model {
namespace {

// Placed first in every object example_text builds. Its first eight characters alone make the
// invalid-length case below.
constexpr std::string_view id = "0190c2b4-7e5f-7a3b-8c9d-0123456789ab";

std::string write_compact(const Example& example) {
    json::Writer w;
    write_example(w, example);
    return w.take();
}

// An example object with the given members after "id" (and before the closing brace).
std::string example_text(std::string_view members) {
    // Non-empty members must begin with a comma, since the id member is already written. Passing
    // "" yields an object holding only the id.
    return std::string(R"({"id":")") + std::string(id) + "\"" + std::string(members) + "}";
}

std::string read_error(std::string_view text) {
    auto r = json::from_text<Example>(text, read_example);
    // Reads straight from text, so any message ends with a line and column.
    return r ? "ok" : r.error().message;
}

// The value reader's outcome, which carries no position.
std::string value_error(std::string_view text) {
    auto parsed = json::parse(text);
    // The "parse: " prefix keeps a JSON syntax failure distinct from a reader message. No case
    // below expects it.
    if (!parsed) return "parse: " + parsed.error().message;
    auto r = json::from_value<Example>(*parsed, read_example);
    return r ? "ok" : r.error().message;
}

std::string reformat(std::string_view text) {
    auto t = parse_rfc3339(text);
    // Returns either the normalized UTC text or the parser's message, so one string comparison
    // covers both outcomes.
    return t ? format_rfc3339(*t) : t.error().message;
}

TEST(ExampleJson, MinimalExampleTakesDefaultsAndWritesEveryKey) {
    // Only id, name, request method and url, status and savedAt are given.
    const std::string text = example_text(
        R"(,"name":"","request":{"method":"GET","url":"http://x"},"status":200,"savedAt":"2024-03-05T07:08:09Z")");
    auto r = json::from_text<Example>(text, read_example);
    ASSERT_TRUE(r) << r.error().message;
    // The absent keys default: response and request headers to empty lists, the body text to "",
    // and the request body to mode none.
    EXPECT_TRUE(r->headers.empty());
    EXPECT_EQ(r->body, "");
    EXPECT_TRUE(r->request.headers.empty());
    EXPECT_EQ(r->request.body, Body{});
    // The writer emits every key, defaults included. It writes request headers and body after
    // method and url, then status, headers, body and savedAt.
    EXPECT_EQ(write_compact(*r),
              example_text(R"(,"name":"","request":{"method":"GET","url":"http://x","headers":[],)"
                           R"("body":{"mode":"none"}},"status":200,"headers":[],"body":"",)"
                           R"("savedAt":"2024-03-05T07:08:09Z")"));
}

TEST(ExampleJson, FullExampleRoundTripsInBothLayouts) {
    // Two Set-Cookie rows show that repeated header names are kept. The method "post" stays
    // lowercase as given.
    Example example{
        std::string(id),
        "created",
        ExampleRequest{"post", "{{base}}/users", {KeyValue{"Accept", "*/*", true, "", FormFieldKind::Text, ""}},
                       Body{Body::Raw{"{\"a\":1}", RawLanguage::Json}}},
        201,
        {KeyValue{"Set-Cookie", "a=1", true, "", FormFieldKind::Text, ""},
         KeyValue{"Set-Cookie", "b=2", true, "", FormFieldKind::Text, ""}},
        "{\"id\":7}",
        Timestamp{1709622489, 120000000},
    };
    // Both layouts must read back equal, so the whitespace added by Pretty never changes the data.
    for (auto layout : {json::Layout::Compact, json::Layout::Pretty}) {
        json::Writer w(layout);
        write_example(w, example);
        auto back = json::from_text<Example>(w.text(), read_example);
        ASSERT_TRUE(back) << back.error().message;
        EXPECT_EQ(*back, example);
    }
    // Fewer headers keep the expected text short. It shows two-space indents, ": " after keys, an
    // empty array as [], and 120000000 nanoseconds written as ".120".
    json::Writer w(json::Layout::Pretty);
    example.request.headers.clear();
    example.headers.resize(1);
    write_example(w, example);
    EXPECT_EQ(w.text(), std::string(R"({
  "id": "0190c2b4-7e5f-7a3b-8c9d-0123456789ab",
  "name": "created",
  "request": {
    "method": "post",
    "url": "{{base}}/users",
    "headers": [],
    "body": {
      "mode": "raw",
      "content": "{\"a\":1}",
      "language": "json"
    }
  },
  "status": 201,
  "headers": [
    {
      "key": "Set-Cookie",
      "value": "a=1",
      "enabled": true,
      "description": ""
    }
  ],
  "body": "{\"id\":7}",
  "savedAt": "2024-03-05T07:08:09.120Z"
})"));
}

TEST(ExampleJson, StatusIsAnUnsignedSixteenBitInteger) {
    struct Case {
        std::string_view status;
        std::string_view want;
    };
    // Only integers from 0 to 65535 pass. A whole-valued float is still refused, and "2e2" is
    // reported as floating point `200.0`. Null and numeric strings are type errors.
    const Case cases[] = {
        {"0", "ok"},
        {"65535", "ok"},
        {"65536", "invalid value: integer `65536`, expected u16"},
        {"70000", "invalid value: integer `70000`, expected u16"},
        {"-1", "invalid value: integer `-1`, expected u16"},
        {"200.0", "invalid type: floating point `200.0`, expected u16"},
        {"2e2", "invalid type: floating point `200.0`, expected u16"},
        {"null", "invalid type: null, expected u16"},
        {R"("200")", "invalid type: string \"200\", expected u16"},
    };
    for (const auto& c : cases) {
        const std::string text = example_text(R"(,"name":"n","request":{"method":"GET","url":""},"status":)" +
                                              std::string(c.status) + R"(,"savedAt":"2024-01-01T00:00:00Z")");
        EXPECT_EQ(value_error(text), c.want) << c.status;
        if (c.want == "ok") {
            auto r = json::from_text<Example>(text, read_example);
            ASSERT_TRUE(r);
            // For accepted values the written text must hold "status":N followed by a comma. For
            // example 65535 is written back as 65535, not as a float.
            EXPECT_NE(write_compact(*r).find("\"status\":" + std::string(c.status) + ","), std::string::npos);
        }
    }
}

TEST(ExampleJson, ReportsFaultsOfTheExampleAndItsRequest) {
    const std::string request = R"(,"request":{"method":"GET","url":""})";
    const std::string saved = R"(,"savedAt":"2024-01-01T00:00:00Z")";
    struct Case {
        std::string text;
        std::string_view want;
    };
    // Several cases omit more than one field, and they show which field is named. With name and
    // request present, `status` is reported before `savedAt`. Duplicate keys and a bad id are
    // reported even though required fields are also absent. A request body error carries the Body
    // reader's message, and an unparsable savedAt carries the RFC 3339 parser's message.
    const Case cases[] = {
        {R"("x")", "invalid type: string \"x\", expected struct Example"},
        {"null", "invalid type: null, expected struct Example"},
        {example_text(R"(,"name":"n")" + request + R"(,"status":200)"), "missing field `savedAt`"},
        {example_text(R"(,"name":"n")" + request), "missing field `status`"},
        {example_text(request + R"(,"status":200)" + saved), "missing field `name`"},
        {R"({"name":"n","status":200})", "missing field `id`"},
        {example_text(R"(,"name":"n","status":200)" + saved), "missing field `request`"},
        {example_text(R"(,"name":"n","request":{},"status":200)" + saved), "missing field `method`"},
        {example_text(R"(,"name":"n","request":{"method":"GET"},"status":200)" + saved), "missing field `url`"},
        {example_text(R"(,"name":"n","request":null,"status":200)" + saved),
         "invalid type: null, expected struct ExampleRequest"},
        {example_text(R"(,"name":"n","request":"GET /","status":200)" + saved),
         "invalid type: string \"GET /\", expected struct ExampleRequest"},
        {example_text(R"(,"name":"n","name":"m")"), "duplicate field `name`"},
        {example_text(R"(,"name":"n","request":{"url":"","url":""})"), "duplicate field `url`"},
        {example_text(R"(,"name":null)"), "invalid type: null, expected a string"},
        {example_text(R"(,"name":"n")" + request + R"(,"status":200,"body":{"mode":"none"})"),
         "invalid type: map, expected a string"},
        {example_text(R"(,"name":"n")" + request + R"(,"status":200,"headers":null)"),
         "invalid type: null, expected a sequence"},
        {example_text(R"(,"name":"n")" + request + R"(,"status":200,"headers":[{"value":"v"}])"),
         "missing field `key`"},
        {example_text(R"(,"name":"n","request":{"method":"GET","url":"","body":{"mode":"Raw"}})"),
         "unknown variant `Raw`, expected one of `none`, `raw`, `urlEncoded`, `formData`"},
        {example_text(R"(,"name":"n")" + request + R"(,"status":200,"savedAt":null)"),
         "invalid type: null, expected an RFC 3339 formatted date and time string"},
        {example_text(R"(,"name":"n")" + request + R"(,"status":200,"savedAt":"2024-01-01")"),
         "premature end of input"},
        {R"({"id":"0190c2b4","name":"n"})", "UUID parsing failed: invalid length: found 8"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(value_error(c.text), c.want) << c.text;
        // Only the prefix is checked, so the column is not pinned here.
        EXPECT_TRUE(read_error(c.text).starts_with(std::string(c.want) + " at line 1 column "))
            << c.text << ": " << read_error(c.text);
    }
}

TEST(ExampleJson, UnknownKeysAreDropped) {
    // "statusText" at the top level and "params" inside the request are unknown, so neither
    // survives a read and write.
    auto r = json::from_text<Example>(
        example_text(R"(,"statusText":"OK","name":"n","request":{"method":"GET","url":"","params":[]},)"
                     R"("status":200,"savedAt":"2024-01-01T00:00:00Z")"),
        read_example);
    ASSERT_TRUE(r) << r.error().message;
    std::string written = write_compact(*r);
    EXPECT_EQ(written.find("statusText"), std::string::npos);
    EXPECT_EQ(written.find("params"), std::string::npos);
}

TEST(Rfc3339, ReadsTheAcceptedFormsAndWritesUtcWithTheShortestExactFraction) {
    struct Case {
        std::string_view text;
        std::string_view want;
    };
    // Accepted forms: "T", "t" or a space between date and time; a zone of "Z", "z", "UTC", "utc",
    // or an offset with or without a colon. Whitespace may surround the zone. The offset is
    // subtracted: 07:08:09+0130 becomes 05:38:09Z. The fraction is written with 0, 3, 6 or 9
    // digits, the fewest that stay exact: .5 gives .500, and .1234567 gives .123456700.
    const Case cases[] = {
        {"2024-03-05T07:08:09Z", "2024-03-05T07:08:09Z"},
        {"2024-03-05 07:08:09.5+01:00", "2024-03-05T06:08:09.500Z"},
        {"2024-03-05t07:08:09UTC", "2024-03-05T07:08:09Z"},
        {"2024-03-05T07:08:09utc", "2024-03-05T07:08:09Z"},
        {"2024-03-05T07:08:09z", "2024-03-05T07:08:09Z"},
        {"2024-03-05T07:08:09 Z ", "2024-03-05T07:08:09Z"},
        {"2024-03-05T07:08:09\t+00:00\n", "2024-03-05T07:08:09Z"},
        {"2024-03-05T07:08:09+0130", "2024-03-05T05:38:09Z"},
        {"2024-03-05T07:08:09-05:00", "2024-03-05T12:08:09Z"},
        {"2024-03-05T07:08:09\xE2\x88\x92" "05:00", "2024-03-05T12:08:09Z"},
        {"2024-03-05T07:08:09-00:00", "2024-03-05T07:08:09Z"},
        // Fractions: the first nine digits count, the rest are passed over (never rounded up).
        {"2024-03-05T07:08:09.1Z", "2024-03-05T07:08:09.100Z"},
        {"2024-03-05T07:08:09.100Z", "2024-03-05T07:08:09.100Z"},
        {"2024-03-05T07:08:09.000Z", "2024-03-05T07:08:09Z"},
        {"2024-03-05T07:08:09.12Z", "2024-03-05T07:08:09.120Z"},
        {"2024-03-05T07:08:09.123456Z", "2024-03-05T07:08:09.123456Z"},
        {"2024-03-05T07:08:09.1234567Z", "2024-03-05T07:08:09.123456700Z"},
        {"2024-03-05T07:08:09.000001Z", "2024-03-05T07:08:09.000001Z"},
        {"2024-03-05T07:08:09.000000001Z", "2024-03-05T07:08:09.000000001Z"},
        {"2024-03-05T07:08:09.123456789123Z", "2024-03-05T07:08:09.123456789Z"},
        {"2024-12-31T23:59:59.9999999999Z", "2024-12-31T23:59:59.999999999Z"},
        // Offsets roll the date over, leap days included.
        {"2024-12-31T23:30:00-01:00", "2025-01-01T00:30:00Z"},
        {"2024-03-01T00:30:00+01:00", "2024-02-29T23:30:00Z"},
        {"2023-03-01T00:30:00+01:00", "2023-02-28T23:30:00Z"},
        {"2000-02-29T12:00:00Z", "2000-02-29T12:00:00Z"},
        // A leap second is the first second of the next minute.
        {"2016-12-31T23:59:60Z", "2017-01-01T00:00:00Z"},
        // The whole four-digit range, far past what 64-bit nanoseconds since 1970 can hold.
        {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z"},
        {"0000-01-01T00:30:00-01:00", "0000-01-01T01:30:00Z"},
        {"1677-09-21T00:12:43.145224191Z", "1677-09-21T00:12:43.145224191Z"},
        {"2262-04-11T23:47:16.854775808Z", "2262-04-11T23:47:16.854775808Z"},
        {"9999-12-31T23:59:59.999999999Z", "9999-12-31T23:59:59.999999999Z"},
        {"1969-12-31T23:59:59.999Z", "1969-12-31T23:59:59.999Z"},
    };
    for (const auto& c : cases) EXPECT_EQ(reformat(c.text), c.want) << c.text;
}

TEST(Rfc3339, RefusesMalformedText) {
    struct Case {
        std::string_view text;
        std::string_view want;
    };
    // Malformed text shows the separate messages. A dot needs a digit after it. Hours and offsets
    // need two digits. Month 13, hour 24 and offset +24:00 are out of range. Dates like 2023-02-29
    // pass the field checks but name no real day.
    const Case cases[] = {
        {"", "premature end of input"},
        {"2024-03-05", "premature end of input"},
        {"2024-03-05T07:08:09", "premature end of input"},
        {"2024-03-05T07:08:09.", "premature end of input"},
        {"2024-03-05T07:08:09+01", "premature end of input"},
        {"2024-03-05T07:08:09Z x", "trailing input"},
        {"2024-03-05T07:08:09ZZ", "trailing input"},
        {"2024-03-05_07:08:09Z", "input contains invalid characters"},
        {"2024-03-05T07:08:09.Z", "input contains invalid characters"},
        {"2024-03-05T07:08:09+1:00", "input contains invalid characters"},
        {"2024-03-05T07:08:09GMT", "input contains invalid characters"},
        {"2024-03-05T7:08:09Z", "input contains invalid characters"},
        {"24-03-05T07:08:09Z", "input contains invalid characters"},
        {"2024-13-05T07:08:09Z", "input is out of range"},
        {"2024-00-05T07:08:09Z", "input is out of range"},
        {"2024-03-05T24:00:00Z", "input is out of range"},
        {"2024-03-05T07:60:00Z", "input is out of range"},
        {"2024-03-05T07:08:09+24:00", "input is out of range"},
        {"2023-02-29T00:00:00Z", "no possible date and time matching input"},
        {"2024-04-31T00:00:00Z", "no possible date and time matching input"},
        // The offset would carry the instant past a four-digit year, which could not be written back.
        {"0000-01-01T00:30:00+01:00", "input is out of range"},
        {"9999-12-31T23:30:00-01:00", "input is out of range"},
    };
    for (const auto& c : cases) EXPECT_EQ(reformat(c.text), c.want) << c.text;
}

TEST(Rfc3339, DatesAcrossTheFourDigitYearsRoundTrip) {
    using namespace std::chrono;
    // Days since 1970 by the standard civil calendar, which is negative for the first day.
    const std::int64_t first = sys_days{year{0} / January / 1}.time_since_epoch().count();
    const std::int64_t last = sys_days{year{9999} / December / 31}.time_since_epoch().count();
    // Every eleventh day: about 33 dates in each year, on changing days of the month.
    for (std::int64_t day = first; day <= last; day += 11) {
        // A second of the day and a fraction that vary from one day to the next.
        auto spread = [day](std::int64_t factor, std::int64_t range) { return ((day * factor) % range + range) % range; };
        // spread keeps the remainder non-negative, because % on a negative day gives a negative
        // result. For day -1 with factor 7919 and range 86400, -7919 % 86400 is -7919, and adding
        // 86400 gives 78481. The fraction is whole milliseconds, 0 to 999, scaled to nanoseconds.
        const Timestamp t{day * 86400 + spread(7919, 86400), static_cast<std::uint32_t>(spread(104729, 1000)) * 1000000u};
        const std::string text = format_rfc3339(t);
        // The expected date comes from std::chrono, independent of format_rfc3339. Only the date
        // prefix is compared as text, and the full value is compared after parsing back.
        const year_month_day date{sys_days{days{day}}};
        const std::string want_date = fmt::format("{:04}-{:02}-{:02}T", static_cast<int>(date.year()),
                                                  static_cast<unsigned>(date.month()),
                                                  static_cast<unsigned>(date.day()));
        ASSERT_TRUE(text.starts_with(want_date)) << text << " for day " << day;
        auto back = parse_rfc3339(text);
        ASSERT_TRUE(back) << text << ": " << back.error().message;
        ASSERT_EQ(*back, t) << text;
    }
}

TEST(Rfc3339, TheClockReadsBackAsItWasWritten) {
    const Timestamp now = Timestamp::now();
    // Seconds must exceed the fixed bound, and nanoseconds must stay below one second.
    EXPECT_GT(now.seconds, 1'700'000'000);
    EXPECT_LT(now.nanoseconds, 1'000'000'000u);
    // Up to nine fraction digits are written, so a clock reading of any precision must survive the
    // round trip unchanged.
    auto back = parse_rfc3339(format_rfc3339(now));
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, now);
}

}  // namespace
}  // namespace quorvane::model
