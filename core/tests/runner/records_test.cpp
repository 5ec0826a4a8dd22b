/*
 * Tests the JSON form of the runner's records (RequestRun, RunSummary, RunEvent and RunOptions) by
 * comparing the exact written text and the exact error messages. RequestRun and RunSummary are
 * read through two entry points: one takes raw text and one takes an already parsed json value.
 * read_both and read_error run every case through both readers and require them to agree, so each
 * case checks both paths at once. Records can be read from a keyed object or from a positional
 * array, and each test covers both forms and their length limits.
 */
#include "runner/records.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quorvane::runner {
namespace {

// A lowercase id. The tests feed the same id in uppercase and expect to read back exactly this
// string.
constexpr std::string_view id = "01890a5d-ac96-774b-bcce-b302099a8057";
// The prepared request that a RequestRun built from only an id and a name writes, as the first
// test checks. It is reused wherever a case needs a valid but empty "prepared" value.
constexpr std::string_view empty_prepared = R"({"method":"","url":"","headers":[],"body":{"mode":"none"}})";

// The message of a read that must fail both from text and from a parsed value; the text form
// adds its position.
template <typename FromText, typename FromValue>
std::string read_error(std::string_view text, FromText from_text, FromValue from_value) {
    // Parsing first means a case whose text is not JSON at all reports a "parse: " message instead
    // of dereferencing a failed parse below.
    auto parsed = json::parse(text);
    if (!parsed) return "parse: " + parsed.error().message;
    auto as_text = from_text(text);
    auto as_value = from_value(*parsed);
    // If either reader succeeded, a marker string is returned that matches no expected message, so
    // the caller's EXPECT_EQ fails and shows which situation occurred.
    if (as_text || as_value) return as_text && as_value ? "ok" : "only one form failed";
    // The text reader must give the value reader's message plus a position suffix. Returning the
    // value reader's message lets the case tables list errors without positions.
    EXPECT_THAT(as_text.error().message, ::testing::StartsWith(as_value.error().message + " at line "));
    return as_value.error().message;
}

// Reads `text` from text and from a parsed value; both must give the same record.
template <typename T, typename FromText, typename FromValue>
T read_both(std::string_view text, FromText from_text, FromValue from_value) {
    auto a = from_text(text);
    EXPECT_TRUE(a) << text << ": " << a.error().message;
    auto parsed = json::parse(text);
    EXPECT_TRUE(parsed) << text;
    auto b = from_value(*parsed);
    EXPECT_TRUE(b) << text << ": " << b.error().message;
    // The records are compared only when both reads succeeded. Otherwise the failures above are
    // already reported.
    if (a && b) {
        EXPECT_EQ(*a, *b) << text;
    }
    // On failure a default T is returned, so the caller's equality check fails too instead of
    // touching an error result.
    return a ? *a : T{};
}

RequestRun read_run(std::string_view text) {
    return read_both<RequestRun>(text, request_run_from_json, request_run_from_value);
}

std::string run_error(std::string_view text) {
    return read_error(text, request_run_from_json, request_run_from_value);
}

std::string summary_error(std::string_view text) {
    return read_error(text, run_summary_from_json, run_summary_from_value);
}

// Builds a minimal object that has only the five keys a RequestRun needs. `rest` is spliced in
// before the closing brace, so it must be empty or start with a comma. Braces are doubled because
// fmt treats single braces as fields.
std::string run_json(std::string_view rest) {
    return fmt::format(R"({{"requestId":"{}","requestName":"n","prepared":{},"tests":[],"console":[]{}}})", id,
                       empty_prepared, rest);
}

// A record with every optional field set, used to check the full key order and binary encodings.
RequestRun full_run() {
    RequestRun run;
    run.request_id = std::string(id);
    run.request_name = "Get user";
    // Two headers with the same name stay as separate pairs in order. The binary body "\x89PNG" is
    // written in base64 as "iVBORw==".
    run.prepared = {"GET", "http://x/u", {{"a", "1"}, {"a", "2"}}, {http::PreparedBody::Bytes{"\x89PNG", "image/png"}}};
    // The response body "hi" is written in base64 as "aGk=".
    run.response = http::HttpResponse{200, "OK", {{"content-type", "text/plain"}}, "hi", 12, 2};
    run.error = "boom";
    run.tests = {{"ok", true, std::nullopt}, {"bad", false, "expected 1 to equal 2"}};
    run.console = {{"log", "hello"}};
    run.pre_script_error = "project: x\nrequest: y";
    run.test_script_error = "folder A: z";
    return run;
}

// Absent optional fields are written as explicit nulls, not dropped, and the keys come out in a
// fixed order.
TEST(RequestRunJson, WritesEveryKeyWithNullForWhatIsAbsent) {
    RequestRun run{std::string(id), "n"};
    std::string want = fmt::format(
        R"({{"requestId":"{}","requestName":"n","prepared":{},"response":null,"error":null,"tests":[],)"
        R"("console":[],"preScriptError":null,"testScriptError":null}})",
        id, empty_prepared);
    EXPECT_EQ(to_json(run), want);
    EXPECT_EQ(read_run(want), run);
}

TEST(RequestRunJson, WritesAFullRecordInFieldOrderAndReadsItBack) {
    RequestRun run = full_run();
    std::string want = fmt::format(
        R"({{"requestId":"{}","requestName":"Get user",)"
        R"("prepared":{{"method":"GET","url":"http://x/u","headers":[["a","1"],["a","2"]],)"
        R"("body":{{"mode":"bytes","value":{{"content":"iVBORw==","contentType":"image/png"}}}}}},)"
        R"("response":{{"status":200,"statusText":"OK","headers":[["content-type","text/plain"]],"body":"aGk=",)"
        R"("timeMs":12,"sizeBytes":2}},"error":"boom",)"
        R"("tests":[{{"name":"ok","passed":true,"error":null}},{{"name":"bad","passed":false,"error":"expected 1 to equal 2"}}],)"
        R"("console":[{{"level":"log","message":"hello"}}],)"
        R"("preScriptError":"project: x\nrequest: y","testScriptError":"folder A: z"}})",
        id);
    EXPECT_EQ(to_json(run), want);
    EXPECT_EQ(read_run(want), run);
}

// Whether an optional key is left out or given as null, it reads back the same way.
TEST(RequestRunJson, ReadsMissingOrNullOptionalKeysAsAbsent) {
    RequestRun want{std::string(id), "n"};
    EXPECT_EQ(read_run(run_json("")), want);
    EXPECT_EQ(read_run(run_json(R"(,"response":null,"error":null,"preScriptError":null,"testScriptError":null)")), want);
    // Unknown keys are skipped, whatever they hold; key order does not matter.
    EXPECT_EQ(read_run(run_json(R"(,"extra":{"deep":[1,{"x":null}]})")), want);
    // The same required keys, in reverse order, still read as the same record.
    auto reordered = read_run(fmt::format(R"({{"console":[],"tests":[],"prepared":{},"requestName":"n","requestId":"{}"}})",
                                          empty_prepared, id));
    EXPECT_EQ(reordered, want);
    // Ids are kept in their canonical form.
    auto upper = read_run(fmt::format(R"({{"requestId":"{}","requestName":"n","prepared":{},"tests":[],"console":[]}})",
                                      "01890A5D-AC96-774B-BCCE-B302099A8057", empty_prepared));
    // An uppercase request id is stored in its lowercase form.
    EXPECT_EQ(upper.request_id, id);
}

// The array form is positional: id, name, prepared, response, error, tests, console,
// preScriptError, testScriptError. Here the 5th and 9th values are the only optional ones that are
// set.
TEST(RequestRunJson, ReadsTheArrayOfAllNineValues) {
    std::string array = fmt::format(R"(["{}","n",{},null,"e",[],[],null,"t"])", id, empty_prepared);
    RequestRun want{std::string(id), "n"};
    want.error = "e";
    want.test_script_error = "t";
    EXPECT_EQ(read_run(array), want);
}

TEST(RequestRunJson, RejectsWhatItCannotRead) {
    struct Case {
        std::string text;
        std::string_view want;
    };
    // Each reader reports the first problem as an exact message. The array form needs exactly nine
    // values, so arrays of 8 and 10 both fail.
    const Case cases[] = {
        {fmt::format(R"({{"requestId":"{}","requestName":"n","prepared":{},"console":[]}})", id, empty_prepared),
         "missing field `tests`"},
        {fmt::format(R"({{"requestName":"n","prepared":{},"tests":[],"console":[]}})", empty_prepared),
         "missing field `requestId`"},
        {run_json(R"(,"error":null,"error":"x")"), "duplicate field `error`"},
        {run_json(R"(,"error":5)"), "invalid type: integer `5`, expected a string"},
        {run_json(R"(,"response":{"status":70000,"statusText":"","headers":[],"body":"","timeMs":0,"sizeBytes":0})"),
         "invalid value: integer `70000`, expected u16"},
        {R"({"requestId":"nope","requestName":"n","prepared":{},"tests":[],"console":[]})",
         "UUID parsing failed: invalid length: found 4"},
        {"[]", "invalid length 0, expected struct RequestRun with 9 elements"},
        {fmt::format(R"(["{}","n",{},null,null,[],[],null])", id, empty_prepared),
         "invalid length 8, expected struct RequestRun with 9 elements"},
        {fmt::format(R"(["{}","n",{},null,null,[],[],null,null,null])", id, empty_prepared),
         "invalid length 10, expected struct RequestRun with 9 elements"},
        {"null", "invalid type: null, expected struct RequestRun"},
        {"\"run\"", "invalid type: string \"run\", expected struct RequestRun"},
    };
    // Every case must fail in both readers with the same message.
    for (const auto& [text, want] : cases) EXPECT_EQ(run_error(text), want) << text;
}

TEST(RunSummaryJson, WritesAndReadsTheFiveCounters) {
    // The largest u32 (totalTests) and u64 (durationMs) values check that the counters are written
    // and read back digit for digit.
    RunSummary summary{3, 1, 4294967295u, 2, 18446744073709551615ull};
    std::string want =
        R"({"totalRequests":3,"failedRequests":1,"totalTests":4294967295,"failedTests":2,"durationMs":18446744073709551615})";
    EXPECT_EQ(to_json(summary), want);
    EXPECT_EQ((read_both<RunSummary>(want, run_summary_from_json, run_summary_from_value)), summary);
    EXPECT_EQ((read_both<RunSummary>("[3,1,4294967295,2,18446744073709551615]", run_summary_from_json,
                                     run_summary_from_value)),
              summary);
}

TEST(RunSummaryJson, RejectsWhatItCannotRead) {
    struct Case {
        std::string_view text;
        std::string_view want;
    };
    // The counters accept only non-negative integers in range. Even 1.0 is refused as a
    // floating-point value, and the array form needs exactly five values.
    constexpr Case cases[] = {
        {R"({"totalRequests":0,"failedRequests":0,"totalTests":0,"failedTests":0})", "missing field `durationMs`"},
        {R"({"totalRequests":4294967296,"failedRequests":0,"totalTests":0,"failedTests":0,"durationMs":0})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"totalRequests":0,"failedRequests":0,"totalTests":0,"failedTests":0,"durationMs":-1})",
         "invalid value: integer `-1`, expected u64"},
        {R"({"totalRequests":0,"failedRequests":0,"totalTests":1.0,"failedTests":0,"durationMs":0})",
         "invalid type: floating point `1.0`, expected u32"},
        {R"({"totalRequests":0,"totalRequests":0})", "duplicate field `totalRequests`"},
        {"[0,0,0,0]", "invalid length 4, expected struct RunSummary with 5 elements"},
        {"[0,0,0,0,0,0]", "invalid length 6, expected struct RunSummary with 5 elements"},
        {"true", "invalid type: boolean `true`, expected struct RunSummary"},
    };
    for (auto [text, want] : cases) EXPECT_EQ(summary_error(text), want) << text;
}

TEST(RunSummaryJson, OptionalSummaryIsNullWhenAbsent) {
    json::Writer out;
    write_json(out, std::optional<RunSummary>{});
    EXPECT_EQ(out.text(), "null");
    // Whitespace around the null is accepted, and the result is a successful read holding an empty
    // optional.
    auto none = optional_run_summary_from_json(" null ");
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    // A present summary reads from the array form like a plain RunSummary.
    auto some = optional_run_summary_from_value(*json::parse("[1,0,2,0,9]"));
    ASSERT_TRUE(some);
    EXPECT_EQ(*some, (RunSummary{1, 0, 2, 0, 9}));
}

// Each event is written as a "type" tag followed by "data". requestFinished nests the iteration
// and the run's own JSON, and finished embeds the summary's JSON unchanged.
TEST(RunEventJson, WritesTypeThenDataForEachVariant) {
    RunSummary summary{2, 1, 3, 1, 40};
    RequestRun run{std::string(id), "n"};
    struct Case {
        RunEvent event;
        std::string want;
    };
    const Case cases[] = {
        {{RunEvent::IterationStarted{0}}, R"({"type":"iterationStarted","data":0})"},
        {{RunEvent::RequestFinished{4294967295u, run}},
         R"({"type":"requestFinished","data":{"iteration":4294967295,"run":)" + to_json(run) + "}}"},
        {{RunEvent::Finished{summary}}, R"({"type":"finished","data":)" + to_json(summary) + "}"},
    };
    for (const auto& [event, want] : cases) EXPECT_EQ(to_json(event), want);
}

// Options are read only from a parsed value. A parse failure is recorded but still dereferenced.
json::Result<RunOptions> options(std::string_view text) {
    auto value = json::parse(text);
    EXPECT_TRUE(value) << text;
    return run_options_from_value(*value);
}

TEST(RunOptionsJson, MissingKeysTakeTheirDefaults) {
    auto empty = options("{}");
    ASSERT_TRUE(empty);
    // The defaults are no request list, one iteration, no data rows and zero delay, in the
    // aggregate order request_ids, iterations, data, delay_ms.
    EXPECT_EQ(*empty, (RunOptions{std::nullopt, 1, {}, 0}));
    // A missing "iterations" is one, even with data rows; an explicit 0 stays 0.
    auto with_rows = options(R"({"data":[{"a":"1"},{"a":"2"}]})");
    ASSERT_TRUE(with_rows);
    EXPECT_EQ(with_rows->iterations, 1u);
    EXPECT_EQ(options(R"({"iterations":0})")->iterations, 0u);
}

// An empty list and a null list must stay distinct: [] gives a present but empty list, while null
// gives none.
TEST(RunOptionsJson, TellsAnEmptyRequestListFromNone) {
    auto empty_list = options(R"({"requestIds":[]})");
    ASSERT_TRUE(empty_list);
    ASSERT_TRUE(empty_list->request_ids);
    EXPECT_TRUE(empty_list->request_ids->empty());
    auto null_list = options(R"({"requestIds":null})");
    ASSERT_TRUE(null_list);
    EXPECT_FALSE(null_list->request_ids);
}

TEST(RunOptionsJson, ReadsEveryField) {
    auto read = options(fmt::format(
        R"({{"delayMs":500,"data":[{{"b":"2","a":"1"}},{{}}],"iterations":4294967295,"requestIds":["{}"],"x":null}})",
        "01890A5D-AC96-774B-BCCE-B302099A8057"));
    ASSERT_TRUE(read) << read.error().message;
    // A row written as b then a equals one built as a then b. The uppercase id is lowercased, and
    // the unknown key "x" is ignored.
    RunOptions want{std::vector<std::string>{std::string(id)}, 4294967295u, {{{"a", "1"}, {"b", "2"}}, {}}, 500};
    EXPECT_EQ(*read, want);
    // The array form may leave trailing values out.
    auto short_array = options(R"([null,3])");
    ASSERT_TRUE(short_array) << short_array.error().message;
    EXPECT_EQ(*short_array, (RunOptions{std::nullopt, 3, {}, 0}));
    auto empty_array = options("[]");
    ASSERT_TRUE(empty_array);
    EXPECT_EQ(*empty_array, RunOptions{});
}

TEST(RunOptionsJson, RejectsNullAndOutOfRangeValues) {
    struct Case {
        std::string_view text;
        std::string_view want;
    };
    // Apart from requestIds, an explicit null is refused for these keys. Only a missing key takes
    // the default. The array form allows at most four values.
    constexpr Case cases[] = {
        {R"({"delayMs":null})", "invalid type: null, expected u64"},
        {R"({"data":null})", "invalid type: null, expected a sequence"},
        {R"({"iterations":null})", "invalid type: null, expected u32"},
        {R"({"iterations":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"iterations":1.5})", "invalid type: floating point `1.5`, expected u32"},
        {R"({"delayMs":-1})", "invalid value: integer `-1`, expected u64"},
        {R"({"data":[{"a":1}]})", "invalid type: integer `1`, expected a string"},
        {R"({"data":[["a"]]})", "invalid type: sequence, expected a map"},
        {R"({"requestIds":["x"]})", "UUID parsing failed: invalid length: found 1"},
        {R"({"requestIds":[null]})", "invalid type: null, expected a formatted UUID string"},
        {"[null,1,[],0,0]", "invalid length 5, expected struct RunOptions with at most 4 elements"},
        {"5", "invalid type: integer `5`, expected struct RunOptions"},
    };
    for (auto [text, want] : cases) {
        auto read = options(text);
        ASSERT_FALSE(read) << text;
        EXPECT_EQ(read.error().message, want) << text;
    }
}

}  // namespace
}  // namespace quorvane::runner
