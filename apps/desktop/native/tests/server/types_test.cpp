// The server's records: what reads, what fails, and what is written back, key for key.
#include "server/types.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvane::server {
namespace {

// A complete user record with every key present. It is the first table row, and the failing bodies
// below are variations of it.
constexpr std::string_view user_json =
    R"({"id":"0190a0c2-0000-7000-8000-000000000001","email":"ada@example.com","name":"Ada","avatarUrl":"https://a/p.png","isAdmin":false})";

// Reads the body as T and writes it back, so a whole record is compared as one string. A failed
// read becomes "error: " plus the message, which lets failures sit in the same table as successes
// and be compared exactly, position included.
template <typename T>
std::string reread(std::string_view body) {
    auto read = read_body<T>(body);
    if (!read) return "error: " + read.error().message;
    return to_json(*read);
}

// Only whether the body reads as T; the value and any error message are dropped.
template <typename T>
bool reads(std::string_view body) {
    return read_body<T>(body).has_value();
}

TEST(ServerRecords, AccountRecordsReadLenientlyAndFailStrictly) {
    struct Case {
        std::string_view body;
        bool reads;
    };
    // Expected to read: unknown keys, even nested ones; an upper-case id without hyphens; a braced
    // id; and whitespace around the object. Expected to fail: an empty object; a missing isAdmin;
    // a null avatarUrl; a repeated name; text after the object; an id that is not a UUID; and an
    // array carrying the values by position.
    const Case users[] = {
        {user_json, true},
        {"{}", false},
        {R"({"id":"0190a0c2-0000-7000-8000-000000000001","email":"a","name":"A","avatarUrl":"x"})", false},
        {R"({"id":"0190a0c2-0000-7000-8000-000000000001","email":"a","name":"A","avatarUrl":null,"isAdmin":true})",
         false},
        {R"({"id":"0190a0c2-0000-7000-8000-000000000001","email":"a","name":"A","name":"B","avatarUrl":"","isAdmin":true})",
         false},
        {R"({"id":"0190A0C2000070008000000000000001","email":"","name":"","avatarUrl":"","isAdmin":true,"x":{"y":[1,{}]}})",
         true},
        {std::string_view(R"( {"id":"{0190a0c2-0000-7000-8000-000000000001}","email":"","name":"","avatarUrl":"","isAdmin":true} )"
                          "\n\t"),
         true},
        {R"({"id":"0190a0c2-0000-7000-8000-000000000001","email":"","name":"","avatarUrl":"","isAdmin":true} x)",
         false},
        {R"({"id":"not-a-uuid","email":"","name":"","avatarUrl":"","isAdmin":true})", false},
        {R"(["0190a0c2-0000-7000-8000-000000000001","a","b","c",true])", false},
    };
    // The body goes into the failure message so a mismatch names its row.
    for (const auto& [body, want] : users) EXPECT_EQ(reads<UserInfo>(body), want) << body;

    // Member is keyed by userId rather than id and carries a role string. As with UserInfo, a null
    // avatarUrl is refused, so the field must be a string, possibly empty.
    EXPECT_TRUE(reads<Member>(R"({"userId":"0190a0c2-0000-7000-8000-000000000001","email":"e","name":"n","avatarUrl":"","role":"owner"})"));
    EXPECT_FALSE(reads<Member>(R"({"userId":"0190a0c2-0000-7000-8000-000000000001","email":"e","name":"n","avatarUrl":null,"role":"owner"})"));
}

TEST(ServerRecords, WrittenFormsCarryEveryKeyInOrder) {
    struct Case {
        std::string_view what;
        std::string written;
        std::string_view want;
    };
    // Whatever order the input keys arrive in, keys are written in the record's own order. Unknown
    // keys are dropped. Ids come out lower-case and hyphenated, here with their urn:uuid: prefix
    // removed. Times are moved to UTC, so 12:00+01:00 becomes 11:00Z. Absent optional keys are
    // written as null. A half second is padded to .500, while micro- and nanosecond fractions keep
    // their digits. A list fails whole on one bad element, with the position of the missing key.
    const Case cases[] = {
        {"user with an upper-case, braced id",
         reread<UserInfo>(R"({"isAdmin":true,"avatarUrl":"p","name":"N","email":"e","id":"urn:uuid:0190A0C2-0000-7000-8000-00000000000A"})"),
         R"({"id":"0190a0c2-0000-7000-8000-00000000000a","email":"e","name":"N","avatarUrl":"p","isAdmin":true})"},
        {"workspace with an extra nested key and an offset",
         reread<Workspace>(R"({"id":"0190a0c2-0000-7000-8000-000000000001","extra":{"a":[1,2]},"name":"W","role":"editor","createdAt":"2024-05-01T12:00:00+01:00"})"),
         R"({"id":"0190a0c2-0000-7000-8000-000000000001","name":"W","role":"editor","createdAt":"2024-05-01T11:00:00Z"})"},
        {"invite without its optional keys",
         reread<Invite>(R"({"email":"x@y","createdAt":"2024-05-01T12:00:00.5Z"})"),
         R"({"email":"x@y","invitedBy":null,"createdAt":"2024-05-01T12:00:00.500Z","acceptedAt":null})"},
        {"times: micro- and nanoseconds",
         reread<Invite>(R"({"email":"","createdAt":"2024-05-01T12:00:00.000001Z","acceptedAt":"2024-05-01T12:00:00.000000001Z"})"),
         R"({"email":"","invitedBy":null,"createdAt":"2024-05-01T12:00:00.000001Z","acceptedAt":"2024-05-01T12:00:00.000000001Z"})"},
        {"a list", reread<std::vector<Member>>("[]"), "[]"},
        {"a list with one bad element",
         reread<std::vector<Workspace>>(R"([{"id":"0190a0c2-0000-7000-8000-000000000001","name":"W","role":"r","createdAt":"2024-05-01T12:00:00Z"},{}])"),
         "error: missing field `id` at line 1 column 106"},
    };
    // Each written form was already computed when the table was built, so this loop only compares
    // strings.
    for (const auto& [what, written, want] : cases) EXPECT_EQ(written, want) << what;
}

TEST(ServerRecords, VersionsAndErrorBodies) {
    // Builds a RemoteDoc body around the given version text. Its doc object repeats key b, which
    // the document value accepts: the check on version 1 expects the later b and the keys written
    // sorted.
    auto doc = [](std::string_view version) {
        return read_body<RemoteDoc>(
            std::string(R"({"id":"0190a0c2-0000-7000-8000-000000000001","workspaceId":"0190a0c2-0000-7000-8000-000000000002","version":)") +
            std::string(version) + R"(,"doc":{"b":1,"a":[true],"b":2}})");
    };
    // INT64_MAX is accepted, while one more, a decimal point, an exponent, a string or null all
    // fail. So version must be a JSON integer that fits in a signed 64-bit value.
    ASSERT_TRUE(doc("9223372036854775807"));
    EXPECT_EQ(doc("9223372036854775807")->version, INT64_MAX);
    EXPECT_EQ(doc("-7")->version, -7);
    EXPECT_EQ(json::write(doc("1")->doc), R"({"a":[true],"b":2})");
    for (auto bad : {"9223372036854775808", "3.0", "1e3", "\"3\"", "null"}) EXPECT_FALSE(doc(bad)) << bad;

    // A null doc reads and is kept as JSON null, yet leaving doc out fails. Null and absent are
    // therefore not the same here.
    auto null_doc = read_body<RemoteDoc>(
        R"({"id":"0190a0c2-0000-7000-8000-000000000001","workspaceId":"0190a0c2-0000-7000-8000-000000000002","version":1,"doc":null})");
    ASSERT_TRUE(null_doc);
    EXPECT_TRUE(null_doc->doc.is_null());
    EXPECT_FALSE(reads<RemoteDoc>(
        R"({"id":"0190a0c2-0000-7000-8000-000000000001","workspaceId":"0190a0c2-0000-7000-8000-000000000002","version":1})"));

    // Every ErrorBody key may be left out, and a null currentVersion counts as absent. A string
    // currentVersion still fails. The braced value lists code, message and currentVersion in that
    // order.
    EXPECT_EQ(read_body<ErrorBody>("{}"), (ErrorBody{}));
    EXPECT_EQ(read_body<ErrorBody>(R"({"currentVersion":null})"), (ErrorBody{}));
    EXPECT_EQ(read_body<ErrorBody>(R"({"code":"x","message":"y","currentVersion":12})"), (ErrorBody{"x", "y", 12}));
    EXPECT_FALSE(reads<ErrorBody>(R"({"currentVersion":"12"})"));

    // An empty environments array reads as an empty list rather than failing.
    auto moved = read_body<MovedProject>(R"({"workspaceId":"0190a0c2-0000-7000-8000-000000000002","version":4,"environments":[]})");
    ASSERT_TRUE(moved);
    EXPECT_TRUE(moved->environments.empty());

    // For both kinds, path_word gives the plural and kind_word the singular.
    EXPECT_EQ(path_word(DocKind::Environment), "environments");
    EXPECT_EQ(kind_word(DocKind::Environment), "environment");
    EXPECT_EQ(path_word(DocKind::Project), "projects");
    EXPECT_EQ(kind_word(DocKind::Project), "project");
}

// ---------------------------------------------------------------------------------------------
// Suite runs

constexpr std::string_view summary_required =
    R"("id":"0190A0C2-0000-7000-8000-00000000000A","suiteId":"0190a0c2-0000-7000-8000-00000000000b","trigger":"manual","status":"running","startedAt":"2024-05-01T12:00:00+02:00","warnings":[])";
// The summary keys as written back: optional keys absent from summary_required appear as null in
// record order. The upper-case id is lower-cased, and a 12:00+02:00 start becomes 10:00Z.
constexpr std::string_view summary_written =
    R"("id":"0190a0c2-0000-7000-8000-00000000000a","suiteId":"0190a0c2-0000-7000-8000-00000000000b","trigger":"manual","triggeredBy":null,"status":"running","scheduledFor":null,"startedAt":"2024-05-01T10:00:00Z","finishedAt":null,"summary":null,"error":null,"warnings":[],"notification":null,"notificationError":null)";
// The keys a full run has beyond its summary. projectVersion and environmentName are left out and
// are written as null.
constexpr std::string_view run_own =
    R"("workspaceId":"0190a0c2-0000-7000-8000-000000000001","projectId":"0190a0c2-0000-7000-8000-000000000002","results":[])";

// Joins key-value fragments with commas inside one pair of braces, so a test can place a record's
// keys in any order. Once out holds more than the opening brace, a comma goes before the next
// fragment.
std::string object(std::initializer_list<std::string_view> parts) {
    std::string out = "{";
    for (auto part : parts) {
        if (out.size() > 1) out += ",";
        out += part;
    }
    return out + "}";
}

TEST(SuiteRunRecords, ARunIsFlatAndItsSummaryKeysMayStandAnywhere) {
    // The written run puts its summary keys first, then its own, whatever the input order.
    const std::string want = std::string("{") + std::string(summary_written) +
                             R"(,"workspaceId":"0190a0c2-0000-7000-8000-000000000001","projectId":"0190a0c2-0000-7000-8000-000000000002","projectVersion":null,"environmentName":null,"results":[]})";
    EXPECT_EQ(reread<SuiteRun>(object({summary_required, run_own})), want);
    // Summary and run keys interleaved, and an unknown nested key, all give the same written form;
    // the unknown key is dropped.
    EXPECT_EQ(reread<SuiteRun>(object({run_own, summary_required, R"("newKey":{"a":1})"})), want);
    EXPECT_EQ(reread<SuiteRun>(object({R"("warnings":[])", run_own,
                                       R"("id":"0190A0C2-0000-7000-8000-00000000000A","suiteId":"0190a0c2-0000-7000-8000-00000000000b","trigger":"manual","status":"running","startedAt":"2024-05-01T12:00:00+02:00")"})),
              want);

    struct Case {
        std::string body;
        std::string_view error;
    };
    // A run's summary and own keys share one flat object. So an id or results given twice is a
    // duplicate even when the two copies fall in different parts. Key names are case-sensitive,
    // and warnings is required: an empty array reads but null does not. Only the listed status
    // words are accepted, and an array is the wrong type.
    const Case failures[] = {
        {object({summary_required}), "missing field `workspaceId`"},
        {object({R"("suiteId":"0190a0c2-0000-7000-8000-00000000000b")", R"("projectId":"0190a0c2-0000-7000-8000-000000000002","results":[])"}),
         "missing field `workspaceId`"},
        {object({summary_required, run_own, R"("id":"0190a0c2-0000-7000-8000-00000000000a")"}), "duplicate field `id`"},
        {object({summary_required, run_own, R"("results":[])"}), "duplicate field `results`"},
        {object({run_own, R"("id":"0190a0c2-0000-7000-8000-00000000000a","suiteId":"0190a0c2-0000-7000-8000-00000000000b","trigger":"manual","status":"running","startedAt":"2024-05-01T12:00:00Z")"}),
         "missing field `warnings`"},
        {object({run_own, R"("id":"0190a0c2-0000-7000-8000-00000000000a","suiteId":"0190a0c2-0000-7000-8000-00000000000b","trigger":"manual","status":"running","startedAt":"2024-05-01T12:00:00Z","warnings":null)"}),
         "invalid type"},
        {object({run_own, R"("id":"0190a0c2-0000-7000-8000-00000000000a","suiteid":"0190a0c2-0000-7000-8000-00000000000b","trigger":"manual","status":"running","startedAt":"2024-05-01T12:00:00Z","warnings":[])"}),
         "missing field `suiteId`"},
        {object({run_own, R"("id":"0190a0c2-0000-7000-8000-00000000000a","suiteId":"0190a0c2-0000-7000-8000-00000000000b","trigger":"manual","status":"queued","startedAt":"2024-05-01T12:00:00Z","warnings":[])"}),
         "unknown variant `queued`"},
        {"[]", "invalid type"},
    };
    // Only a substring is checked, because the messages also carry a position.
    for (const auto& [body, error] : failures) {
        auto read = read_body<SuiteRun>(body);
        ASSERT_FALSE(read) << body;
        EXPECT_NE(read.error().message.find(error), std::string::npos) << read.error().message << "\n" << body;
    }
}

TEST(SuiteRunRecords, StoredResultsAndPages) {
    // A run record as the runner writes it.
    runner::RequestRun written;
    // The run is written by runner::write_json, so the stored result embeds exactly the form the
    // runner produces.
    written.request_id = "0190a0c2-0000-7000-8000-000000000003";
    written.request_name = "r";
    written.prepared.method = "GET";
    written.prepared.url = "http://x/";
    json::Writer w;
    runner::write_json(w, written);
    const std::string run = w.take();
    // Wraps the runner's record in a StoredResult with the given iteration text.
    auto result = [&](std::string_view iteration) {
        return read_body<StoredResult>(R"({"iteration":)" + std::string(iteration) + R"(,"run":)" + run +
                                       R"(,"bodyTruncated":false})");
    };
    // iteration must be a whole number in unsigned 32-bit range: 4294967295 reads, while -1,
    // 4294967296 and 1.0 fail.
    EXPECT_TRUE(result("4294967295"));
    for (auto bad : {"-1", "4294967296", "1.0"}) EXPECT_FALSE(result(bad)) << bad;
    // An embedded run lacking its required keys fails the whole stored result.
    EXPECT_FALSE(read_body<StoredResult>(R"({"iteration":0,"run":{"requestId":"x"},"bodyTruncated":false})"));

    // A page without nextBefore writes it as null.
    EXPECT_EQ(reread<RunsPage>(R"({"runs":[]})"), R"({"runs":[],"nextBefore":null})");
    // The page's run carries a summary, and its nextBefore is an upper-case id without hyphens;
    // the written form lower-cases and hyphenates it.
    const std::string page = std::string(R"({"runs":[{)") + std::string(summary_required) +
                             R"(,"summary":{"totalRequests":1,"failedRequests":0,"totalTests":2,"failedTests":1,"durationMs":120}}],"nextBefore":"0190A0C2000070008000000000000009"})";
    EXPECT_EQ(reread<RunsPage>(page),
              std::string(R"({"runs":[{)") +
                  R"("id":"0190a0c2-0000-7000-8000-00000000000a","suiteId":"0190a0c2-0000-7000-8000-00000000000b","trigger":"manual","triggeredBy":null,"status":"running","scheduledFor":null,"startedAt":"2024-05-01T10:00:00Z","finishedAt":null,"summary":{"totalRequests":1,"failedRequests":0,"totalTests":2,"failedTests":1,"durationMs":120},"error":null,"warnings":[],"notification":null,"notificationError":null}],"nextBefore":"0190a0c2-0000-7000-8000-000000000009"})");
    // One unknown status fails the whole page.
    EXPECT_FALSE(reads<RunsPage>(R"({"runs":[{"id":"0190a0c2-0000-7000-8000-00000000000a","suiteId":"0190a0c2-0000-7000-8000-00000000000b","trigger":"manual","status":"paused","startedAt":"2024-05-01T12:00:00Z","warnings":[]}]})"));
}

// ---------------------------------------------------------------------------------------------
// Suites

constexpr std::string_view suite_own_first =
    R"("id":"0190a0c2-0000-7000-8000-000000000010","workspaceId":"0190a0c2-0000-7000-8000-000000000001","projectId":"0190a0c2-0000-7000-8000-000000000002")";
// A suite's own keys fall in two groups: id, workspaceId and projectId before the input keys, then
// version, updatedBy and updatedAt after them, matching the written order.
constexpr std::string_view suite_own_last =
    R"("version":3,"updatedBy":"0190a0c2-0000-7000-8000-000000000005","updatedAt":"2024-05-01T12:00:00.120Z")";
// Every SuiteInput key except schedule. The repeated request id is kept, and iterations is the
// unsigned 32-bit maximum. The first data row repeats b and is written back with the later value
// and its keys sorted.
constexpr std::string_view input_keys =
    R"("name":"Nightly","environmentId":null,"requestIds":["0190a0c2-0000-7000-8000-000000000003","0190a0c2-0000-7000-8000-000000000003"],"iterations":4294967295,"data":[{"b":"2","a":"1","b":"3"},{}],"delayMs":0,"enabled":true,"recipients":["x@y"],"notify":"always")";

TEST(SuiteRecords, ASuiteIsFlatWithItsInputBetweenItsOwnKeys) {
    // Keys given out of order come back in record order, with schedule, nextRunAt and lastRun
    // written as null.
    EXPECT_EQ(reread<Suite>(object({input_keys, suite_own_last, suite_own_first})),
              R"({"id":"0190a0c2-0000-7000-8000-000000000010","workspaceId":"0190a0c2-0000-7000-8000-000000000001","projectId":"0190a0c2-0000-7000-8000-000000000002","name":"Nightly","environmentId":null,"requestIds":["0190a0c2-0000-7000-8000-000000000003","0190a0c2-0000-7000-8000-000000000003"],"iterations":4294967295,"data":[{"a":"1","b":"3"},{}],"delayMs":0,"schedule":null,"enabled":true,"recipients":["x@y"],"notify":"always","nextRunAt":null,"lastRun":null,"version":3,"updatedBy":"0190a0c2-0000-7000-8000-000000000005","updatedAt":"2024-05-01T12:00:00.120Z"})");

    struct Case {
        std::string body;
        std::string_view error;
    };
    // Input keys without data, environmentId or requestIds; the failure expected for it names
    // data.
    const std::string no_data = R"("name":"N","iterations":1,"delayMs":0,"enabled":true,"recipients":[],"notify":"never")";
    // Each error is looked for as a substring. The cases expect: a duplicate name between input
    // and own keys; notify variants matched case-sensitively; data values that must be strings;
    // iterations limited to 32 bits ("invalid value" rather than "invalid type"); and an array
    // being refused as a struct.
    const Case failures[] = {
        {object({suite_own_first, no_data, suite_own_last}), "missing field `data`"},
        {object({no_data, suite_own_last}), "missing field `id`"},
        {object({suite_own_first, input_keys, R"("name":"again")", suite_own_last}), "duplicate field `name`"},
        {object({suite_own_first, input_keys, suite_own_last, R"("id":"0190a0c2-0000-7000-8000-000000000010")"}),
         "duplicate field `id`"},
        {object({suite_own_first, R"("name":"N","iterations":1,"data":[],"delayMs":0,"enabled":true,"recipients":[],"notify":"Always")",
                 suite_own_last}),
         "unknown variant `Always`"},
        {object({suite_own_first, input_keys}), "missing field `version`"},
        {object({suite_own_first, R"("name":"N","iterations":1,"data":[{"a":1}],"delayMs":0,"enabled":true,"recipients":[],"notify":"never")",
                 suite_own_last}),
         "invalid type"},
        {object({suite_own_first, R"("name":"N","iterations":4294967296,"data":[],"delayMs":0,"enabled":true,"recipients":[],"notify":"never")",
                 suite_own_last}),
         "invalid value"},
        {"[]", "expected struct Suite"},
    };
    // As with runs, only part of each message is matched, since positions follow it.
    for (const auto& [body, error] : failures) {
        auto read = read_body<Suite>(body);
        ASSERT_FALSE(read) << body;
        EXPECT_NE(read.error().message.find(error), std::string::npos) << read.error().message << "\n" << body;
    }
}

TEST(SuiteRecords, ListedSuitesDropTheirDataAndTheBodyHasEveryKeySorted) {
    // A listed suite that also carries a lastRun with only its id and status.
    const std::string listed = "[" + object({suite_own_first, input_keys, suite_own_last,
                                             R"("lastRun":{"id":"0190a0c2-0000-7000-8000-000000000009","status":"passed"})"}) + "]";
    // A SuiteSummary drops data. Its lastRun gains finishedAt and summary as null, and the rest
    // follows the full suite's order.
    EXPECT_EQ(reread<std::vector<SuiteSummary>>(listed),
              R"([{"id":"0190a0c2-0000-7000-8000-000000000010","workspaceId":"0190a0c2-0000-7000-8000-000000000001","projectId":"0190a0c2-0000-7000-8000-000000000002","name":"Nightly","environmentId":null,"requestIds":["0190a0c2-0000-7000-8000-000000000003","0190a0c2-0000-7000-8000-000000000003"],"iterations":4294967295,"delayMs":0,"schedule":null,"enabled":true,"recipients":["x@y"],"notify":"always","nextRunAt":null,"lastRun":{"id":"0190a0c2-0000-7000-8000-000000000009","status":"passed","finishedAt":null,"summary":null},"version":3,"updatedBy":"0190a0c2-0000-7000-8000-000000000005","updatedAt":"2024-05-01T12:00:00.120Z"}])");
    EXPECT_EQ(reread<std::vector<SuiteSummary>>("[]"), "[]");

    // read_value reads from an already parsed json::Value rather than from text. An empty schedule
    // is kept as an empty string, not turned into null.
    auto input = read_value<SuiteInput>(*json::parse(object({input_keys, R"("schedule":"")"})));
    ASSERT_TRUE(input) << input.error().message;
    // suite_input_value writes every key in alphabetical order, unlike the record order of the
    // read-back forms.
    EXPECT_EQ(json::write(suite_input_value(*input)),
              R"({"data":[{"a":"1","b":"3"},{}],"delayMs":0,"enabled":true,"environmentId":null,"iterations":4294967295,"name":"Nightly","notify":"always","recipients":["x@y"],"requestIds":["0190a0c2-0000-7000-8000-000000000003","0190a0c2-0000-7000-8000-000000000003"],"schedule":""})");
    // Without environmentId or schedule, both are written as null. A null requestIds reads and
    // stays null.
    auto bare = read_value<SuiteInput>(*json::parse(R"({"name":"N","iterations":0,"data":[],"delayMs":0,"enabled":false,"recipients":[],"notify":"never","requestIds":null})"));
    ASSERT_TRUE(bare);
    EXPECT_EQ(json::write(suite_input_value(*bare)),
              R"({"data":[],"delayMs":0,"enabled":false,"environmentId":null,"iterations":0,"name":"N","notify":"never","recipients":[],"requestIds":null,"schedule":null})");
    // A JSON string is not an object and fails to read as SuiteInput.
    EXPECT_FALSE(read_value<SuiteInput>(json::Value("text")));

    // timezone is written before next whatever the input order. The next entries are kept as the
    // given strings, even one that is not a time.
    EXPECT_EQ(reread<SchedulePreview>(R"({"next":["soon","2024-05-01T12:00:00+02:00"],"timezone":"Europe/Berlin"})"),
              R"({"timezone":"Europe/Berlin","next":["soon","2024-05-01T12:00:00+02:00"]})");
    // A braced, upper-case runId is written plain and lower-case.
    EXPECT_EQ(reread<RunStarted>(R"({"runId":"{0190A0C2-0000-7000-8000-000000000009}"})"),
              R"({"runId":"0190a0c2-0000-7000-8000-000000000009"})");
}

}  // namespace
}  // namespace quorvane::server
