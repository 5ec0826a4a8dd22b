// The records a run of requests produces and takes: one executed request (`RequestRun`), the
// totals of a project run (`RunSummary`), its progress events (`RunEvent`) and the options the
// page starts a run with (`RunOptions`), with their JSON forms.
//
// The forms are written compact, keys in the order of the fields below. Readers take keys in
// any order, skip unknown ones, and also accept the array of a record's values in field order.
// Server suite runs and saved examples carry the same `RequestRun` form, so it is read as well
// as written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "http/records.h"
#include "json/json.h"
#include "scripting/scripting.h"
#include "variables/scopes.h"

namespace quorvane::runner {

// One executed request. Fields that were not reached stay empty: a request stopped before
// sending keeps the request as the scripts left it in `prepared` and has no response.
struct RequestRun {
    // Canonical UUID text.
    std::string request_id;
    std::string request_name;
    // The request as sent; secret values are masked before the record leaves a run.
    http::PreparedRequest prepared;
    std::optional<http::HttpResponse> response;
    // What stopped the request: a preparation or send failure, or a refused form-data file.
    std::optional<std::string> error;
    // Of every script that ran for the request, in the order recorded.
    std::vector<scripting::TestResult> tests;
    std::vector<scripting::ConsoleLine> console;
    // "{label}: {error}" lines of the failed hooks of each phase, joined by line feeds.
    std::optional<std::string> pre_script_error;
    std::optional<std::string> test_script_error;

    bool operator==(const RequestRun&) const = default;
};

struct RunSummary {
    std::uint32_t total_requests = 0;
    // Requests with an error, a script error or at least one failed test.
    std::uint32_t failed_requests = 0;
    std::uint32_t total_tests = 0;
    std::uint32_t failed_tests = 0;
    std::uint64_t duration_ms = 0;

    bool operator==(const RunSummary&) const = default;
};

// One progress event of a project run. Written only: {"type": tag, "data": content}.
struct RunEvent {
    // "iterationStarted": the 0-based index of the iteration.
    struct IterationStarted {
        std::uint32_t iteration = 0;
        bool operator==(const IterationStarted&) const = default;
    };
    // "requestFinished": {"iteration", "run"}.
    struct RequestFinished {
        std::uint32_t iteration = 0;
        RequestRun run;
        bool operator==(const RequestFinished&) const = default;
    };
    // "finished": the summary of the whole run.
    struct Finished {
        RunSummary summary;
        bool operator==(const Finished&) const = default;
    };

    std::variant<IterationStarted, RequestFinished, Finished> kind;

    bool operator==(const RunEvent&) const = default;
};

// How the page asks for a project run. Read only.
struct RunOptions {
    // Absent: every request of the project. Present and empty: no request at all.
    std::optional<std::vector<std::string>> request_ids;
    // 0 leaves the count to the number of data rows; a missing key means 1, not 0.
    std::uint32_t iterations = 1;
    // Column name to text; row i is the iteration data of iteration i.
    std::vector<variables::VariableMap> data;
    // The pause before every request of the run but the first.
    std::uint64_t delay_ms = 0;

    bool operator==(const RunOptions&) const = default;
};

// Writers. They cannot fail.
void write_json(json::Writer& out, const RequestRun& run);
void write_json(json::Writer& out, const RunSummary& summary);
// A missing summary is written as null.
void write_json(json::Writer& out, const std::optional<RunSummary>& summary);
void write_json(json::Writer& out, const RunEvent& event);

std::string to_json(const RequestRun& run);
std::string to_json(const RunSummary& summary);
std::string to_json(const RunEvent& event);

// Readers for embedding in larger records. A wrong type for the whole record names it as
// "struct RequestRun", "struct RunSummary" or "struct RunOptions".
json::Result<RequestRun> read_request_run(json::Cursor& c);
json::Result<RunSummary> read_run_summary(json::Cursor& c);
// Null reads as no summary.
json::Result<std::optional<RunSummary>> read_optional_run_summary(json::Cursor& c);
json::Result<RunOptions> read_run_options(json::Cursor& c);

// Whole documents, from text (errors carry a position) or from a parsed value.
json::Result<RequestRun> request_run_from_json(std::string_view text);
json::Result<RequestRun> request_run_from_value(const json::Value& value);
json::Result<RunSummary> run_summary_from_json(std::string_view text);
json::Result<RunSummary> run_summary_from_value(const json::Value& value);
json::Result<std::optional<RunSummary>> optional_run_summary_from_json(std::string_view text);
json::Result<std::optional<RunSummary>> optional_run_summary_from_value(const json::Value& value);
json::Result<RunOptions> run_options_from_value(const json::Value& value);

}  // namespace quorvane::runner
