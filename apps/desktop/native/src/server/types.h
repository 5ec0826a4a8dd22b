// The records that travel between the application and a Quorvane server: accounts and sign-in
// tokens, workspaces, members, invitations, shared documents, error answers, suites, schedules
// and suite runs.
//
// Reading is lenient about order and strict about content: keys may come in any order and keys a
// record does not define are skipped, but a key given twice, a missing required key, null for a
// required key or a value of the wrong kind fails the whole read, and a body must be exactly one
// JSON value with nothing but whitespace after it. Records are read from objects only. Writing
// is complete: every key in the record's order, an absent optional value as null. UUIDs are read
// in any of their four text forms and written as 36 lower-case characters; times are read with
// any offset and written in UTC ending in "Z", with 3, 6 or 9 fraction digits only when there
// is a sub-second part.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "model/example.h"
#include "model/uuid.h"
#include "runner/records.h"

namespace quorvane::server {

using model::Timestamp;
using model::Uuid;

// ---------------------------------------------------------------------------------------------
// Accounts, workspaces and shared documents

struct UserInfo {
    Uuid id;
    std::string email;
    std::string name;
    std::string avatar_url;
    bool is_admin = false;

    bool operator==(const UserInfo&) const = default;
};

// The answer to a sign-in code exchange and to a token refresh.
struct TokenResponse {
    std::string access_token;
    std::string refresh_token;
    UserInfo user;

    bool operator==(const TokenResponse&) const = default;
};

struct Workspace {
    Uuid id;
    std::string name;
    std::string role;   // the signed-in user's role, free text
    Timestamp created_at;

    bool operator==(const Workspace&) const = default;
};

struct Member {
    Uuid user_id;
    std::string email;
    std::string name;
    std::string avatar_url;
    std::string role;

    bool operator==(const Member&) const = default;
};

// An invitation of an e-mail address; it has no id of its own.
struct Invite {
    std::string email;
    std::optional<Uuid> invited_by;
    Timestamp created_at;
    std::optional<Timestamp> accepted_at;   // none while pending

    bool operator==(const Invite&) const = default;
};

// The documents the server keeps one by one.
enum class DocKind { Project, Environment };

// "projects", "environments": the collection in server paths.
std::string_view path_word(DocKind kind);
// "project", "environment": the kind's JSON text and its word in messages.
std::string_view kind_word(DocKind kind);

// One shared document as a workspace lists it.
struct DocSummary {
    Uuid id;
    Uuid workspace_id;
    std::string name;
    std::int64_t version = 0;
    Timestamp updated_at;
    std::optional<Uuid> project_id;

    bool operator==(const DocSummary&) const = default;
};

// One shared document with its content. `doc` holds any JSON value, its objects' members in
// ascending byte order of their keys (of a key given twice, the last value).
struct RemoteDoc {
    Uuid id;
    Uuid workspace_id;
    std::int64_t version = 0;
    json::Value doc;

    bool operator==(const RemoteDoc&) const = default;
};

struct MovedDoc {
    Uuid id;
    std::int64_t version = 0;

    bool operator==(const MovedDoc&) const = default;
};

// The answer to moving a shared project into another workspace.
struct MovedProject {
    Uuid workspace_id;
    std::int64_t version = 0;
    std::vector<MovedDoc> environments;

    bool operator==(const MovedProject&) const = default;
};

// The body of an unsuccessful answer; every key may be absent.
struct ErrorBody {
    std::string code;
    std::string message;
    std::optional<std::int64_t> current_version;

    bool operator==(const ErrorBody&) const = default;
};

// ---------------------------------------------------------------------------------------------
// Suite runs

enum class RunStatus { Running, Passed, Failed, Error, Interrupted };
enum class RunTrigger { Schedule, Manual };
enum class NotificationStatus { Sent, NotNeeded, Failed, Disabled, Throttled };

// One run as a suite's run history lists it.
struct SuiteRunSummary {
    Uuid id;
    Uuid suite_id;
    RunTrigger trigger = RunTrigger::Manual;
    std::optional<Uuid> triggered_by;
    RunStatus status = RunStatus::Running;
    std::optional<Timestamp> scheduled_for;
    Timestamp started_at;
    std::optional<Timestamp> finished_at;
    std::optional<runner::RunSummary> summary;
    std::optional<std::string> error;
    std::vector<std::string> warnings;
    std::optional<NotificationStatus> notification;
    std::optional<std::string> notification_error;
};

// The stored result of one request of a run.
struct StoredResult {
    std::uint32_t iteration = 0;
    runner::RequestRun run;
    bool body_truncated = false;
};

// One run in full. On the wire the summary's keys stand directly in the run's object.
struct SuiteRun {
    SuiteRunSummary summary;
    Uuid workspace_id;
    Uuid project_id;
    std::optional<std::int64_t> project_version;
    std::optional<std::string> environment_name;
    std::vector<StoredResult> results;
};

// One page of a suite's run history; `next_before` fetches the next one.
struct RunsPage {
    std::vector<SuiteRunSummary> runs;
    std::optional<Uuid> next_before;
};

// ---------------------------------------------------------------------------------------------
// Suites and schedules

enum class NotifyPolicy { EveryFailure, OnChange, Always, Never };

// One row of iteration data: column name to value, names in ascending byte order.
using DataRow = std::map<std::string, std::string>;

// The part of a suite the user edits.
struct SuiteInput {
    std::string name;
    std::optional<Uuid> environment_id;
    std::optional<std::vector<Uuid>> request_ids;   // none: every request of the project
    std::uint32_t iterations = 0;
    std::vector<DataRow> data;
    std::uint32_t delay_ms = 0;
    std::optional<std::string> schedule;   // a cron expression, passed on unchecked
    bool enabled = false;
    std::vector<std::string> recipients;
    NotifyPolicy notify = NotifyPolicy::EveryFailure;

    bool operator==(const SuiteInput&) const = default;
};

struct LastRun {
    Uuid id;
    RunStatus status = RunStatus::Running;
    std::optional<Timestamp> finished_at;
    std::optional<runner::RunSummary> summary;
};

// A suite as the server keeps it; on the wire the input's keys stand directly in its object.
struct Suite {
    Uuid id;
    Uuid workspace_id;
    Uuid project_id;
    SuiteInput input;
    std::optional<Timestamp> next_run_at;
    std::optional<LastRun> last_run;
    std::int64_t version = 0;
    Uuid updated_by;
    Timestamp updated_at;
};

// A suite as the list call gives it: no data rows.
struct SuiteSummary {
    Uuid id;
    Uuid workspace_id;
    Uuid project_id;
    std::string name;
    std::optional<Uuid> environment_id;
    std::optional<std::vector<Uuid>> request_ids;
    std::uint32_t iterations = 0;
    std::uint32_t delay_ms = 0;
    std::optional<std::string> schedule;
    bool enabled = false;
    std::vector<std::string> recipients;
    NotifyPolicy notify = NotifyPolicy::EveryFailure;
    std::optional<Timestamp> next_run_at;
    std::optional<LastRun> last_run;
    std::int64_t version = 0;
    Uuid updated_by;
    Timestamp updated_at;
};

// The server's reading of a cron expression; `next` is passed on as the server wrote it.
struct SchedulePreview {
    std::string timezone;
    std::vector<std::string> next;
};

struct RunStarted {
    Uuid run_id;
};

// ---------------------------------------------------------------------------------------------
// Reading

// One record from a cursor standing at its value.
json::Result<void> read_wire(json::Cursor& c, UserInfo& out);
json::Result<void> read_wire(json::Cursor& c, TokenResponse& out);
json::Result<void> read_wire(json::Cursor& c, Workspace& out);
json::Result<void> read_wire(json::Cursor& c, Member& out);
json::Result<void> read_wire(json::Cursor& c, Invite& out);
json::Result<void> read_wire(json::Cursor& c, DocSummary& out);
json::Result<void> read_wire(json::Cursor& c, RemoteDoc& out);
json::Result<void> read_wire(json::Cursor& c, MovedDoc& out);
json::Result<void> read_wire(json::Cursor& c, MovedProject& out);
json::Result<void> read_wire(json::Cursor& c, ErrorBody& out);
json::Result<void> read_wire(json::Cursor& c, SuiteRunSummary& out);
json::Result<void> read_wire(json::Cursor& c, StoredResult& out);
json::Result<void> read_wire(json::Cursor& c, SuiteRun& out);
json::Result<void> read_wire(json::Cursor& c, RunsPage& out);
json::Result<void> read_wire(json::Cursor& c, SuiteInput& out);
json::Result<void> read_wire(json::Cursor& c, LastRun& out);
json::Result<void> read_wire(json::Cursor& c, Suite& out);
json::Result<void> read_wire(json::Cursor& c, SuiteSummary& out);
json::Result<void> read_wire(json::Cursor& c, SchedulePreview& out);
json::Result<void> read_wire(json::Cursor& c, RunStarted& out);

// A JSON array of records, in array order; one bad element fails the whole list.
template <typename T>
json::Result<void> read_wire(json::Cursor& c, std::vector<T>& out) {
    auto list = json::read_list<T>(c, [](json::Cursor& element) -> json::Result<T> {
        T one;
        if (auto r = read_wire(element, one); !r) return std::unexpected(std::move(r.error()));
        return one;
    });
    if (!list) return std::unexpected(std::move(list.error()));
    out = std::move(*list);
    return {};
}

// The whole body of an answer as one record (or list of records).
template <typename T>
json::Result<T> read_body(std::string_view body) {
    return json::from_text<T>(body, [](json::Cursor& c) -> json::Result<T> {
        T out;
        if (auto r = read_wire(c, out); !r) return std::unexpected(std::move(r.error()));
        return out;
    });
}

// A record from a value parsed before (a command's argument).
template <typename T>
json::Result<T> read_value(const json::Value& value) {
    return json::from_value<T>(value, [](json::Cursor& c) -> json::Result<T> {
        T out;
        if (auto r = read_wire(c, out); !r) return std::unexpected(std::move(r.error()));
        return out;
    });
}

// null for none, else a user.
json::Result<std::optional<UserInfo>> read_optional_user(json::Cursor& c);

// ---------------------------------------------------------------------------------------------
// Writing

void write_json(json::Writer& w, const UserInfo& user);
void write_json(json::Writer& w, const std::optional<UserInfo>& user);
void write_json(json::Writer& w, const Workspace& workspace);
void write_json(json::Writer& w, const Member& member);
void write_json(json::Writer& w, const Invite& invite);
void write_json(json::Writer& w, const SuiteRunSummary& run);
void write_json(json::Writer& w, const StoredResult& result);
void write_json(json::Writer& w, const SuiteRun& run);
void write_json(json::Writer& w, const RunsPage& page);
void write_json(json::Writer& w, const SuiteInput& input);
void write_json(json::Writer& w, const LastRun& run);
void write_json(json::Writer& w, const Suite& suite);
void write_json(json::Writer& w, const SuiteSummary& suite);
void write_json(json::Writer& w, const SchedulePreview& preview);
void write_json(json::Writer& w, const RunStarted& started);

template <typename T>
void write_json(json::Writer& w, const std::vector<T>& list) {
    w.begin_array();
    for (const T& one : list) write_json(w, one);
    w.end_array();
}

// The compact JSON text of a record or a list: a command's result.
template <typename T>
std::string to_json(const T& record) {
    json::Writer w;
    write_json(w, record);
    return w.take();
}

// The suite create and update body: all ten keys, as a generic object whose keys are in
// ascending byte order ("data" … "schedule").
json::Value suite_input_value(const SuiteInput& input);

std::string_view run_status_text(RunStatus status);
std::string_view notify_policy_text(NotifyPolicy policy);

}  // namespace quorvane::server
