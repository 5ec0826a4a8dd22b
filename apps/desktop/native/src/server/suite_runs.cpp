// Suite runs: the run history's pages, one run in full with its stored results, and their
// enumerations.
#include "server/detail/wire.h"
#include "server/types.h"
#include "support/try.h"

namespace quorvane::server {

using json::Cursor;
using json::Result;
using namespace detail;

namespace {

// Each table's positions must follow its enum's enumerator order. Writers index a table by
// static_cast of the enum value, and read_enum is given the same table. A new enumerator needs its
// text at the same position.
constexpr std::array<std::string_view, 5> run_status_texts{"running", "passed", "failed", "error", "interrupted"};
constexpr std::array<std::string_view, 2> trigger_texts{"schedule", "manual"};
constexpr std::array<std::string_view, 5> notification_texts{"sent", "notNeeded", "failed", "disabled", "throttled"};

// These texts go into read errors and must list the same words as the tables above.
constexpr std::string_view run_status_expected =
    "one of `running`, `passed`, `failed`, `error`, `interrupted`";
constexpr std::string_view trigger_expected = "one of `schedule`, `manual`";
constexpr std::string_view notification_expected =
    "one of `sent`, `notNeeded`, `failed`, `disabled`, `throttled`";

// read_enum receives the trigger table and its error text; the other enum readers follow the same
// pattern.
Result<RunTrigger> read_trigger(Cursor& c) { return read_enum<RunTrigger>(c, trigger_texts, trigger_expected); }
Result<NotificationStatus> read_notification(Cursor& c) {
    return read_enum<NotificationStatus>(c, notification_texts, notification_expected);
}

// Each element is read by read_text, so one non-string element fails the whole list.
Result<std::vector<std::string>> read_strings(Cursor& c) { return json::read_list<std::string>(c, read_text); }

// A key's index here is the field number read_summary_field switches on, and write_summary_members
// writes the keys in this order.
constexpr std::array<std::string_view, 13> summary_keys{
    "id",      "suiteId",   "trigger", "triggeredBy", "status",       "scheduledFor",     "startedAt",
    "finishedAt", "summary", "error",   "warnings",    "notification", "notificationError"};

// Optional members take JSON null through read_optional. An index past 12 matches no case.
Result<void> read_summary_field(Cursor& c, SuiteRunSummary& out, std::size_t field) {
    switch (field) {
        case 0: out.id = TRY(read_uuid(c)); break;
        case 1: out.suite_id = TRY(read_uuid(c)); break;
        case 2: out.trigger = TRY(read_trigger(c)); break;
        case 3: out.triggered_by = TRY(read_optional(c, read_uuid)); break;
        case 4: out.status = TRY(read_run_status(c)); break;
        case 5: out.scheduled_for = TRY(read_optional(c, read_time)); break;
        case 6: out.started_at = TRY(read_time(c)); break;
        case 7: out.finished_at = TRY(read_optional(c, read_time)); break;
        case 8: out.summary = TRY(runner::read_optional_run_summary(c)); break;
        case 9: out.error = TRY(read_optional(c, read_text)); break;
        case 10: out.warnings = TRY(read_strings(c)); break;
        case 11: out.notification = TRY(read_optional(c, read_notification)); break;
        case 12: out.notification_error = TRY(read_optional(c, read_text)); break;
    }
    return {};
}

// Writes all thirteen keys, nulls included, without opening an object. That lets the same members
// fill a SuiteRunSummary's object and also head a SuiteRun's.
void write_summary_members(json::Writer& w, const SuiteRunSummary& run) {
    w.key("id");
    write_uuid(w, run.id);
    w.key("suiteId");
    write_uuid(w, run.suite_id);
    w.key("trigger").string(trigger_texts[static_cast<std::size_t>(run.trigger)]);
    w.key("triggeredBy");
    write_optional_uuid(w, run.triggered_by);
    w.key("status").string(run_status_text(run.status));
    w.key("scheduledFor");
    write_optional_time(w, run.scheduled_for);
    w.key("startedAt");
    write_time(w, run.started_at);
    w.key("finishedAt");
    write_optional_time(w, run.finished_at);
    w.key("summary");
    runner::write_json(w, run.summary);
    w.key("error");
    write_optional_text(w, run.error);
    w.key("warnings");
    write_strings(w, run.warnings);
    w.key("notification");
    // An absent notification status is written as null; a present one as its text from
    // notification_texts.
    if (run.notification) w.string(notification_texts[static_cast<std::size_t>(*run.notification)]);
    else w.null();
    w.key("notificationError");
    write_optional_text(w, run.notification_error);
}

}  // namespace

Result<RunStatus> detail::read_run_status(Cursor& c) {
    return read_enum<RunStatus>(c, run_status_texts, run_status_expected);
}

// The write-side counterpart of read_run_status, used by both the SuiteRunSummary and LastRun
// writers.
std::string_view run_status_text(RunStatus status) { return run_status_texts[static_cast<std::size_t>(status)]; }

// Reading

Result<void> read_wire(Cursor& c, SuiteRunSummary& out) {
    auto seen = TRY(json::read_fields(c, "struct SuiteRunSummary", summary_keys,
                                      [&](std::size_t field) { return read_summary_field(c, out, field); }));
    // Required: id, suiteId, trigger, status, startedAt and warnings. An absent optional key
    // leaves out's member as it was.
    return json::require(summary_keys, seen, {0, 1, 2, 4, 6, 10});
}

Result<void> read_wire(Cursor& c, StoredResult& out) {
    static constexpr std::array<std::string_view, 3> keys{"iteration", "run", "bodyTruncated"};
    auto seen = TRY(json::read_fields(c, "struct StoredResult", keys, [&](std::size_t field) -> Result<void> {
        switch (field) {
            case 0: out.iteration = TRY(read_u32(c)); break;
            case 1: out.run = TRY(runner::read_request_run(c)); break;
            case 2: out.body_truncated = TRY(read_flag(c)); break;
        }
        return {};
    }));
    // All three keys are required.
    return json::require(keys, seen, {0, 1, 2});
}

// The run's own keys are read at once; every other key waits, in order, for the summary, which
// is read from them once the run's own required keys are known to be there.
Result<void> read_wire(Cursor& c, SuiteRun& out) {
    static constexpr std::array<std::string_view, 5> keys{"workspaceId", "projectId", "projectVersion",
                                                          "environmentName", "results"};
    auto [seen, set_aside] = TRY(read_flattened(c, "struct SuiteRun", keys, [&](std::size_t field) -> Result<void> {
        switch (field) {
            case 0: out.workspace_id = TRY(read_uuid(c)); break;
            case 1: out.project_id = TRY(read_uuid(c)); break;
            case 2: out.project_version = TRY(read_optional(c, read_version)); break;
            case 3: out.environment_name = TRY(read_optional(c, read_text)); break;
            // results is read straight into the run's member by its own read_wire overload.
            case 4: TRY(read_wire(c, out.results)); break;
        }
        return {};
    }));
    // Only workspaceId, projectId and results are required; projectVersion and environmentName may
    // be missing.
    TRY(json::require(keys, seen, {0, 1, 4}));
    // The set-aside members become one JSON object that goes through SuiteRunSummary's reader, so
    // the summary's required keys are checked there.
    out.summary = TRY(read_value<SuiteRunSummary>(json::Value(std::move(set_aside))));
    return {};
}

Result<void> read_wire(Cursor& c, RunsPage& out) {
    static constexpr std::array<std::string_view, 2> keys{"runs", "nextBefore"};
    auto seen = TRY(json::read_fields(c, "struct RunsPage", keys, [&](std::size_t field) -> Result<void> {
        switch (field) {
            case 0: TRY(read_wire(c, out.runs)); break;
            case 1: out.next_before = TRY(read_optional(c, read_uuid)); break;
        }
        return {};
    }));
    // Only runs is required; nextBefore may be missing or null.
    return json::require(keys, seen, {0});
}

// Writing

void write_json(json::Writer& w, const SuiteRunSummary& run) {
    w.begin_object();
    write_summary_members(w, run);
    w.end_object();
}

void write_json(json::Writer& w, const StoredResult& result) {
    w.begin_object();
    // The 32-bit iteration is widened to the writer's unsigned 64-bit number.
    w.key("iteration").number(static_cast<std::uint64_t>(result.iteration));
    w.key("run");
    runner::write_json(w, result.run);
    w.key("bodyTruncated").boolean(result.body_truncated);
    w.end_object();
}

void write_json(json::Writer& w, const SuiteRun& run) {
    w.begin_object();
    // The summary's members come first and the run's own after, in one flat object, the shape
    // read_wire for SuiteRun splits apart again.
    write_summary_members(w, run.summary);
    w.key("workspaceId");
    write_uuid(w, run.workspace_id);
    w.key("projectId");
    write_uuid(w, run.project_id);
    w.key("projectVersion");
    // An absent project version is written as null, which read_optional accepts when it is read
    // back.
    if (run.project_version) w.number(*run.project_version);
    else w.null();
    w.key("environmentName");
    write_optional_text(w, run.environment_name);
    w.key("results");
    write_json(w, run.results);
    w.end_object();
}

void write_json(json::Writer& w, const RunsPage& page) {
    w.begin_object();
    w.key("runs");
    write_json(w, page.runs);
    w.key("nextBefore");
    write_optional_uuid(w, page.next_before);
    w.end_object();
}

}  // namespace quorvane::server
