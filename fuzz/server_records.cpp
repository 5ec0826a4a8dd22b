// The server's answers: every input goes to the reader of every record (and of the lists the
// client reads), as an answer's body and as a value parsed before.
#include <concepts>
#include <string>
#include <vector>

#include "fuzz.h"
#include "json/json.h"
#include "samples.h"
#include "server/types.h"

namespace quorvane::fuzz {

namespace {

// A list's traits are its element's: the vector's own operators say yes to any element.
template <typename T>
struct Element {
    using type = T;
};
// Unwraps a vector to its element type, so the checks below look at what the list holds.
template <typename T>
struct Element<std::vector<T>> {
    using type = T;
};

// True when server::write_json accepts the record, or a list's element; only such types get the
// write-and-read-back check.
template <typename T>
concept Writable = requires(json::Writer& w, const typename Element<T>::type& record) { server::write_json(w, record); };

// Records without a comparison are compared by what they write, which is complete.
template <typename T>
bool same(const T& a, const T& b) {
    // A type with == is compared directly, and for a list the vector's == compares element by
    // element. Any other type is compared by the text to_json writes.
    if constexpr (std::equality_comparable<typename Element<T>::type>) return a == b;
    else return server::to_json(a) == server::to_json(b);
}

// Reads one input as T in both ways and requires the readers to agree on acceptance, on the error
// and on the record. When T can be written, it then round-trips what was read.
template <typename T>
void check_record(std::string_view input) {
    auto by_text = server::read_body<T>(input);
    auto parsed = json::parse(input);
    // When the input does not parse, the body reader has to refuse too, and no value reader runs.
    if (!parsed) {
        if (by_text) fail("the body reader accepted what the parser refuses", parsed.error().message);
        return;
    }
    auto by_value = server::read_value<T>(*parsed);
    // The message reported is the refusing reader's; the other reader holds a value, so its error
    // is never read.
    if (by_text.has_value() != by_value.has_value()) {
        fail("the body and value readers disagree",
             by_text ? by_value.error().message : by_text.error().message);
    }
    if (!by_text) {
        // The body reader's message must be the value reader's message with a position added. A
        // value error such as "missing key" must come from the body reader as "missing key at line
        // …".
        if (!by_text.error().message.starts_with(by_value.error().message + " at line "))
            fail("the readers report different errors", by_text.error().message + " / " + by_value.error().message);
        return;
    }
    expect(same(*by_text, *by_value), "the readers read different records");

    // What the application writes of a record (to the page, in the same keys) reads back as the
    // same record and writes the same text again.
    if constexpr (Writable<T>) {
        // The written text must be valid UTF-8, read back as an equal record, and write again to
        // the same bytes, so writing is stable after one round.
        const std::string written = server::to_json(*by_text);
        expect(json::valid_utf8(written), "the writer made invalid UTF-8", excerpt(written));
        auto again = server::read_body<T>(written);
        if (!again) fail("what the writer made does not read back", again.error().message + " in " + excerpt(written));
        expect(same(*again, *by_text), "the record read back differs", excerpt(written));
        const std::string rewritten = server::to_json(*again);
        if (rewritten != written) fail("writing the record read back gives other text", excerpt(written) + " / " + excerpt(rewritten));
    }
}

// Runs check_record for each listed type in turn on the same input, through a comma fold.
template <typename... T>
void check_records(std::string_view input) {
    (check_record<T>(input), ...);
}

// Two fixed ids spliced into several seeds.
constexpr std::string_view id_a = "0190a0c2-0000-7000-8000-000000000001";
constexpr std::string_view id_b = "0190a0c2-0000-7000-8000-000000000002";

}  // namespace

std::vector<std::string> seeds() {
    // The user record is a seed on its own and again nested in the token response.
    const std::string user = R"({"id":"0190a0c2-0000-7000-8000-000000000001","email":"ada@example.com","name":"Ada","avatarUrl":"https://a/p.png","isAdmin":false})";
    const std::string summary = runner::to_json(sample_run_summary());
    // A key list without braces, so one text can begin several seeds. It has an upper-case id, an
    // offset time and fractional seconds.
    const std::string run_summary =
        R"("id":"0190A0C2-0000-7000-8000-00000000000A","suiteId":"0190a0c2-0000-7000-8000-00000000000b","trigger":"schedule","triggeredBy":null,"status":"failed","scheduledFor":"2024-05-01T12:00:00+02:00","startedAt":"2024-05-01T10:00:00.5Z","finishedAt":"2024-05-01T10:00:01Z","summary":)" +
        summary + R"(,"error":null,"warnings":["slow"],"notification":"sent","notificationError":null)";
    // Shared by two seeds: one adds only data, the other adds data and the stored suite's keys.
    const std::string suite_input =
        R"("name":"Nightly","environmentId":null,"requestIds":["0190a0c2-0000-7000-8000-000000000003"],"iterations":2,"delayMs":10,"schedule":"0 3 * * *","enabled":true,"recipients":["ops@example.com"],"notify":"onChange")";
    return {
        user,
        R"({"accessToken":"a.b.c","refreshToken":"r","user":)" + user + "}",
        R"([{"id":"0190a0c2-0000-7000-8000-000000000001","name":"W","role":"editor","createdAt":"2024-05-01T12:00:00+01:00"}])",
        R"([{"userId":"0190a0c2-0000-7000-8000-000000000001","email":"e","name":"n","avatarUrl":"","role":"owner"}])",
        R"([{"email":"x@y","invitedBy":"0190a0c2-0000-7000-8000-000000000002","createdAt":"2024-05-01T12:00:00.000001Z","acceptedAt":null}])",
        std::string(R"([{"id":")") + std::string(id_a) + R"(","workspaceId":")" + std::string(id_b) +
            R"(","name":"Shop","version":3,"updatedAt":"2024-05-01T12:00:00Z","projectId":null}])",
        std::string(R"({"id":")") + std::string(id_a) + R"(","workspaceId":")" + std::string(id_b) +
            R"(","version":1,"doc":{"b":1,"a":[true,null,{"z":"1"}],"b":2}})",
        std::string(R"({"workspaceId":")") + std::string(id_b) + R"(","version":4,"environments":[{"id":")" +
            std::string(id_a) + R"(","version":2}]})",
        R"({"code":"version_conflict","message":"stale","currentVersion":12})",
        "{" + run_summary + "}",
        "{" + run_summary + R"(,"workspaceId":"0190a0c2-0000-7000-8000-000000000001","projectId":"0190a0c2-0000-7000-8000-000000000002","projectVersion":7,"environmentName":"Prod","results":[{"iteration":0,"run":)" +
            runner::to_json(sample_request_run()) + R"(,"bodyTruncated":true}]})",
        R"({"runs":[{)" + run_summary + R"(}],"nextBefore":"0190a0c2-0000-7000-8000-000000000009"})",
        "{" + suite_input + R"(,"data":[{"a":"1","b":"2"}]})",
        "{" + suite_input + R"(,"data":[],"id":"0190a0c2-0000-7000-8000-000000000004","workspaceId":"0190a0c2-0000-7000-8000-000000000001","projectId":"0190a0c2-0000-7000-8000-000000000002","nextRunAt":"2024-05-02T03:00:00Z","lastRun":{"id":"0190a0c2-0000-7000-8000-00000000000a","status":"passed","finishedAt":null,"summary":null},"version":5,"updatedBy":"0190a0c2-0000-7000-8000-000000000001","updatedAt":"2024-05-01T12:00:00Z"})",
        R"([{"id":"0190a0c2-0000-7000-8000-000000000004","workspaceId":"0190a0c2-0000-7000-8000-000000000001","projectId":"0190a0c2-0000-7000-8000-000000000002","name":"N","environmentId":null,"requestIds":null,"iterations":1,"delayMs":0,"schedule":null,"enabled":false,"recipients":[],"notify":"never","nextRunAt":null,"lastRun":null,"version":1,"updatedBy":"0190a0c2-0000-7000-8000-000000000001","updatedAt":"2024-05-01T12:00:00Z"}])",
        R"({"timezone":"Europe/Berlin","next":["2024-05-02T03:00:00+02:00"]})",
        R"({"runId":"0190a0c2-0000-7000-8000-00000000000a"})",
    };
}

// Every record type and every list gets the same input, so an input seeded for one record also
// tests all the others.
void test_one(std::string_view input) {
    using namespace server;
    check_records<UserInfo, TokenResponse, Workspace, Member, Invite, DocSummary, RemoteDoc, MovedDoc, MovedProject,
                  ErrorBody, SuiteRunSummary, StoredResult, SuiteRun, RunsPage, SuiteInput, LastRun, Suite,
                  SuiteSummary, SchedulePreview, RunStarted>(input);
    // The lists are read as whole arrays; their elements decide comparison and writing through
    // Element.
    check_records<std::vector<Workspace>, std::vector<Member>, std::vector<Invite>, std::vector<DocSummary>,
                  std::vector<SuiteSummary>, std::vector<SuiteRunSummary>>(input);
}

}  // namespace quorvane::fuzz
