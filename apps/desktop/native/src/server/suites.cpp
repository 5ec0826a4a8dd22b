// Suites, their editable input, their last run, schedule previews and started runs.
#include "server/detail/wire.h"
#include "server/types.h"
#include "support/try.h"

namespace quorvane::server {

using json::Cursor;
using json::Result;
using namespace detail;

namespace {

// Positions must follow NotifyPolicy's enumerator order: notify_policy_text indexes this table by
// the enum value, and read_notify is given the same table.
constexpr std::array<std::string_view, 4> notify_texts{"everyFailure", "onChange", "always", "never"};
constexpr std::string_view notify_expected = "one of `everyFailure`, `onChange`, `always`, `never`";

Result<NotifyPolicy> read_notify(Cursor& c) { return read_enum<NotifyPolicy>(c, notify_texts, notify_expected); }

// These helpers live in this file's unnamed namespace, apart from suite_runs.cpp's own
// read_strings of the same name.
Result<std::vector<std::string>> read_strings(Cursor& c) { return json::read_list<std::string>(c, read_text); }

Result<std::vector<Uuid>> read_uuids(Cursor& c) { return json::read_list<Uuid>(c, read_uuid); }

// Every value a string; of a name given twice the last value counts.
Result<DataRow> read_data_row(Cursor& c) {
    DataRow row;
    // The row must be an object. c.key() yields an empty value at the object's end, which stops
    // the loop. A non-string value fails the whole row through read_text.
    TRY(json::enter_object(c, "a map"));
    while (auto name = TRY(c.key())) row.insert_or_assign(std::move(*name), TRY(read_text(c)));
    return row;
}

// Each array element becomes one DataRow; an empty array gives no rows.
Result<std::vector<DataRow>> read_data(Cursor& c) { return json::read_list<DataRow>(c, read_data_row); }

// Absent ids write null and an empty list writes [], so the two stay distinct on the wire.
void write_uuids(json::Writer& w, const std::optional<std::vector<Uuid>>& ids) {
    if (!ids) {
        w.null();
        return;
    }
    w.begin_array();
    for (const Uuid& id : *ids) write_uuid(w, id);
    w.end_array();
}

// Columns are written in the DataRow's own iteration order, one key per name, since read_data_row
// kept only one value for each name.
void write_data(json::Writer& w, const std::vector<DataRow>& data) {
    w.begin_array();
    for (const DataRow& row : data) {
        w.begin_object();
        for (const auto& [name, value] : row) w.key(name).string(value);
        w.end_object();
    }
    w.end_array();
}

// Writes the ten SuiteInput keys in the order of its reader's keys array and opens no object, so a
// Suite can place them between its head and tail.
void write_input_members(json::Writer& w, const SuiteInput& input) {
    w.key("name").string(input.name);
    w.key("environmentId");
    write_optional_uuid(w, input.environment_id);
    w.key("requestIds");
    write_uuids(w, input.request_ids);
    w.key("iterations").number(static_cast<std::uint64_t>(input.iterations));
    w.key("data");
    write_data(w, input.data);
    w.key("delayMs").number(static_cast<std::uint64_t>(input.delay_ms));
    w.key("schedule");
    write_optional_text(w, input.schedule);
    w.key("enabled").boolean(input.enabled);
    w.key("recipients");
    write_strings(w, input.recipients);
    w.key("notify").string(notify_policy_text(input.notify));
}

// A suite with no last run writes null.
void write_optional_last_run(json::Writer& w, const std::optional<LastRun>& run) {
    if (run) write_json(w, *run);
    else w.null();
}

// "id", "workspaceId", "projectId": how a suite and a listed suite begin.
template <typename S>
void write_suite_head(json::Writer& w, const S& suite) {
    // Any S with id, workspace_id and project_id fits; Suite and SuiteSummary both use it.
    w.key("id");
    write_uuid(w, suite.id);
    w.key("workspaceId");
    write_uuid(w, suite.workspace_id);
    w.key("projectId");
    write_uuid(w, suite.project_id);
}

// "nextRunAt" … "updatedAt": how they end.
template <typename S>
void write_suite_tail(json::Writer& w, const S& suite) {
    // Suite and SuiteSummary both end with these five keys.
    w.key("nextRunAt");
    write_optional_time(w, suite.next_run_at);
    w.key("lastRun");
    write_optional_last_run(w, suite.last_run);
    w.key("version").number(suite.version);
    w.key("updatedBy");
    write_uuid(w, suite.updated_by);
    w.key("updatedAt");
    write_time(w, suite.updated_at);
}

}  // namespace

// The policy's value must be 0 to 3 to index notify_texts.
std::string_view notify_policy_text(NotifyPolicy policy) { return notify_texts[static_cast<std::size_t>(policy)]; }

// Reading

Result<void> read_wire(Cursor& c, SuiteInput& out) {
    static constexpr std::array<std::string_view, 10> keys{"name",     "environmentId", "requestIds", "iterations",
                                                           "data",     "delayMs",       "schedule",   "enabled",
                                                           "recipients", "notify"};
    auto seen = TRY(json::read_fields(c, "struct SuiteInput", keys, [&](std::size_t field) -> Result<void> {
        switch (field) {
            case 0: out.name = TRY(read_text(c)); break;
            case 1: out.environment_id = TRY(read_optional(c, read_uuid)); break;
            // A null requestIds stays apart from an empty list, matching how write_uuids writes
            // them.
            case 2: out.request_ids = TRY(read_optional(c, read_uuids)); break;
            case 3: out.iterations = TRY(read_u32(c)); break;
            case 4: out.data = TRY(read_data(c)); break;
            case 5: out.delay_ms = TRY(read_u32(c)); break;
            case 6: out.schedule = TRY(read_optional(c, read_text)); break;
            case 7: out.enabled = TRY(read_flag(c)); break;
            case 8: out.recipients = TRY(read_strings(c)); break;
            case 9: out.notify = TRY(read_notify(c)); break;
        }
        return {};
    }));
    // Required: name, iterations, data, delayMs, enabled, recipients and notify. environmentId,
    // requestIds and schedule may be absent or null.
    return json::require(keys, seen, {0, 3, 4, 5, 7, 8, 9});
}

Result<void> read_wire(Cursor& c, LastRun& out) {
    static constexpr std::array<std::string_view, 4> keys{"id", "status", "finishedAt", "summary"};
    auto seen = TRY(json::read_fields(c, "struct LastRun", keys, [&](std::size_t field) -> Result<void> {
        switch (field) {
            case 0: out.id = TRY(read_uuid(c)); break;
            case 1: out.status = TRY(read_run_status(c)); break;
            case 2: out.finished_at = TRY(read_optional(c, read_time)); break;
            case 3: out.summary = TRY(runner::read_optional_run_summary(c)); break;
        }
        return {};
    }));
    // Only id and status are required; finishedAt and summary may be missing or null.
    return json::require(keys, seen, {0, 1});
}

namespace {

// Wraps read_wire for LastRun in the value-returning shape that read_optional takes.
Result<LastRun> read_last_run(Cursor& c) {
    LastRun run;
    TRY(read_wire(c, run));
    return run;
}

}  // namespace

// The suite's own keys are read at once; the rest wait, in order, for its input, which is read
// between the checks of the first three own keys and of the last three.
Result<void> read_wire(Cursor& c, Suite& out) {
    static constexpr std::array<std::string_view, 8> keys{"id",      "workspaceId", "projectId", "nextRunAt",
                                                          "lastRun", "version",     "updatedBy", "updatedAt"};
    auto [seen, set_aside] = TRY(read_flattened(c, "struct Suite", keys, [&](std::size_t field) -> Result<void> {
        switch (field) {
            case 0: out.id = TRY(read_uuid(c)); break;
            case 1: out.workspace_id = TRY(read_uuid(c)); break;
            case 2: out.project_id = TRY(read_uuid(c)); break;
            case 3: out.next_run_at = TRY(read_optional(c, read_time)); break;
            case 4: out.last_run = TRY(read_optional(c, read_last_run)); break;
            case 5: out.version = TRY(read_version(c)); break;
            case 6: out.updated_by = TRY(read_uuid(c)); break;
            case 7: out.updated_at = TRY(read_time(c)); break;
        }
        return {};
    }));
    // A missing id, workspaceId or projectId is reported before any error in the input.
    TRY(json::require(keys, seen, {0, 1, 2}));
    // The set-aside keys form one object read as SuiteInput, whose reader checks its own required
    // keys.
    out.input = TRY(read_value<SuiteInput>(json::Value(std::move(set_aside))));
    // version, updatedBy and updatedAt are checked only after the input has been read without
    // error; nextRunAt and lastRun may be missing.
    return json::require(keys, seen, {5, 6, 7});
}

Result<void> read_wire(Cursor& c, SuiteSummary& out) {
    // A listed suite is read flat in one pass. Its keys are a Suite's and its input's, minus data,
    // so nothing is set aside.
    static constexpr std::array<std::string_view, 17> keys{
        "id",       "workspaceId", "projectId",  "name",   "environmentId", "requestIds",
        "iterations", "delayMs",   "schedule",   "enabled", "recipients",   "notify",
        "nextRunAt", "lastRun",    "version",    "updatedBy", "updatedAt"};
    auto seen = TRY(json::read_fields(c, "struct SuiteSummary", keys, [&](std::size_t field) -> Result<void> {
        switch (field) {
            case 0: out.id = TRY(read_uuid(c)); break;
            case 1: out.workspace_id = TRY(read_uuid(c)); break;
            case 2: out.project_id = TRY(read_uuid(c)); break;
            case 3: out.name = TRY(read_text(c)); break;
            case 4: out.environment_id = TRY(read_optional(c, read_uuid)); break;
            case 5: out.request_ids = TRY(read_optional(c, read_uuids)); break;
            case 6: out.iterations = TRY(read_u32(c)); break;
            case 7: out.delay_ms = TRY(read_u32(c)); break;
            case 8: out.schedule = TRY(read_optional(c, read_text)); break;
            case 9: out.enabled = TRY(read_flag(c)); break;
            case 10: out.recipients = TRY(read_strings(c)); break;
            case 11: out.notify = TRY(read_notify(c)); break;
            case 12: out.next_run_at = TRY(read_optional(c, read_time)); break;
            case 13: out.last_run = TRY(read_optional(c, read_last_run)); break;
            case 14: out.version = TRY(read_version(c)); break;
            case 15: out.updated_by = TRY(read_uuid(c)); break;
            case 16: out.updated_at = TRY(read_time(c)); break;
        }
        return {};
    }));
    // Every key is required except environmentId, requestIds, schedule, nextRunAt and lastRun.
    return json::require(keys, seen, {0, 1, 2, 3, 6, 7, 9, 10, 11, 14, 15, 16});
}

Result<void> read_wire(Cursor& c, SchedulePreview& out) {
    static constexpr std::array<std::string_view, 2> keys{"timezone", "next"};
    auto seen = TRY(json::read_fields(c, "struct SchedulePreview", keys, [&](std::size_t field) -> Result<void> {
        switch (field) {
            case 0: out.timezone = TRY(read_text(c)); break;
            case 1: out.next = TRY(read_strings(c)); break;
        }
        return {};
    }));
    // Both keys are required; next is a list of strings.
    return json::require(keys, seen, {0, 1});
}

Result<void> read_wire(Cursor& c, RunStarted& out) {
    static constexpr std::array<std::string_view, 1> keys{"runId"};
    // With one key every call is for runId, so the field index goes unused.
    auto seen = TRY(json::read_fields(c, "struct RunStarted", keys, [&](std::size_t) -> Result<void> {
        out.run_id = TRY(read_uuid(c));
        return {};
    }));
    return json::require(keys, seen, {0});
}

// Writing

void write_json(json::Writer& w, const SuiteInput& input) {
    w.begin_object();
    write_input_members(w, input);
    w.end_object();
}

void write_json(json::Writer& w, const LastRun& run) {
    w.begin_object();
    w.key("id");
    write_uuid(w, run.id);
    w.key("status").string(run_status_text(run.status));
    w.key("finishedAt");
    write_optional_time(w, run.finished_at);
    w.key("summary");
    runner::write_json(w, run.summary);
    w.end_object();
}

void write_json(json::Writer& w, const Suite& suite) {
    w.begin_object();
    // Head, input members, tail in one flat object: the mirror of how read_wire for Suite splits
    // it.
    write_suite_head(w, suite);
    write_input_members(w, suite.input);
    write_suite_tail(w, suite);
    w.end_object();
}

void write_json(json::Writer& w, const SuiteSummary& suite) {
    w.begin_object();
    write_suite_head(w, suite);
    // The same members as write_input_members minus data, written directly because a listed suite
    // has no data rows.
    w.key("name").string(suite.name);
    w.key("environmentId");
    write_optional_uuid(w, suite.environment_id);
    w.key("requestIds");
    write_uuids(w, suite.request_ids);
    w.key("iterations").number(static_cast<std::uint64_t>(suite.iterations));
    w.key("delayMs").number(static_cast<std::uint64_t>(suite.delay_ms));
    w.key("schedule");
    write_optional_text(w, suite.schedule);
    w.key("enabled").boolean(suite.enabled);
    w.key("recipients");
    write_strings(w, suite.recipients);
    w.key("notify").string(notify_policy_text(suite.notify));
    write_suite_tail(w, suite);
    w.end_object();
}

void write_json(json::Writer& w, const SchedulePreview& preview) {
    w.begin_object();
    w.key("timezone").string(preview.timezone);
    w.key("next");
    write_strings(w, preview.next);
    w.end_object();
}

void write_json(json::Writer& w, const RunStarted& started) {
    w.begin_object();
    w.key("runId");
    write_uuid(w, started.run_id);
    w.end_object();
}

// Builds the input as a generic json::Value instead of streaming it through a Writer. An absent
// environment id, request id list or schedule becomes a null Value.
json::Value suite_input_value(const SuiteInput& input) {
    auto text_or_null = [](const std::optional<std::string>& text) { return text ? json::Value(*text) : json::Value(); };
    // Ids go in as their to_string text.
    auto uuid_or_null = [](const std::optional<Uuid>& id) { return id ? json::Value(id->to_string()) : json::Value(); };

    json::Array data;
    for (const DataRow& row : input.data) {
        json::Object columns;
        // Columns keep the DataRow's iteration order.
        for (const auto& [name, value] : row) columns.emplace_back(name, json::Value(value));
        data.emplace_back(std::move(columns));
    }
    // Left default-constructed, which is null, when request_ids is absent, so null and [] stay
    // distinct.
    json::Value request_ids;
    if (input.request_ids) {
        json::Array ids;
        for (const Uuid& id : *input.request_ids) ids.emplace_back(id.to_string());
        request_ids = json::Value(std::move(ids));
    }
    // Each recipient string becomes one array element.
    json::Array recipients(input.recipients.begin(), input.recipients.end());

    // Written here in ascending byte order of the keys, as a generic object keeps them.
    json::Object body;
    // A new key must go where byte order puts it. "enabled" precedes "environmentId" because 'a'
    // comes before 'v', and "recipients" precedes "requestIds" because 'c' comes before 'q'.
    body.emplace_back("data", json::Value(std::move(data)));
    body.emplace_back("delayMs", json::Value(static_cast<std::uint64_t>(input.delay_ms)));
    body.emplace_back("enabled", json::Value(input.enabled));
    body.emplace_back("environmentId", uuid_or_null(input.environment_id));
    body.emplace_back("iterations", json::Value(static_cast<std::uint64_t>(input.iterations)));
    body.emplace_back("name", json::Value(input.name));
    body.emplace_back("notify", json::Value(notify_policy_text(input.notify)));
    body.emplace_back("recipients", json::Value(std::move(recipients)));
    body.emplace_back("requestIds", std::move(request_ids));
    body.emplace_back("schedule", text_or_null(input.schedule));
    return json::Value(std::move(body));
}

}  // namespace quorvane::server
