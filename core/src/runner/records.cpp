/*
 * Turns run records into compact JSON and back. Each writer emits one object with its keys in
 * field order, and `to_json` runs a writer on a fresh `json::Writer` and takes its text. Each
 * reader hands `json::read_record` four things: a shape (the record's name and the allowed length
 * of its array form), a key table whose index is the case number in the callback, a list of field
 * indices, and a callback that reads the value under the cursor for one index. The `_from_json`
 * and `_from_value` functions run the same readers on text or on a parsed value. `RunEvent` has no
 * reader and `RunOptions` has no writer.
 */
#include "runner/records.h"

#include <array>

#include <fmt/format.h>

#include "model/uuid.h"
#include "support/try.h"

namespace quorvane::runner {

using json::Cursor;
using json::Next;
using json::Result;

// ---------------------------------------------------------------------------------------------
// Writers

namespace {

// An empty optional is written as null, which `read_optional_text` turns back into an empty
// optional, so absent texts survive a round trip.
void write_optional_text(json::Writer& out, const std::optional<std::string>& text) {
    if (text) out.string(*text);
    else out.null();
}

}  // namespace

// Key names and their order must stay in step with the `keys` table in `read_request_run`. A
// renamed key would be skipped as unknown when read.
void write_json(json::Writer& out, const RequestRun& run) {
    out.begin_object();
    out.key("requestId").string(run.request_id);
    out.key("requestName").string(run.request_name);
    out.key("prepared");
    http::write_json(out, run.prepared);
    out.key("response");
    http::write_json(out, run.response);
    out.key("error");
    write_optional_text(out, run.error);
    out.key("tests");
    scripting::write_test_results(out, run.tests);
    out.key("console");
    scripting::write_console_lines(out, run.console);
    out.key("preScriptError");
    write_optional_text(out, run.pre_script_error);
    out.key("testScriptError");
    write_optional_text(out, run.test_script_error);
    out.end_object();
}

void write_json(json::Writer& out, const RunSummary& summary) {
    out.begin_object();
    // The counts are `uint32_t` and are widened for `number`; `duration_ms` is already 64-bit.
    out.key("totalRequests").number(static_cast<std::uint64_t>(summary.total_requests));
    out.key("failedRequests").number(static_cast<std::uint64_t>(summary.failed_requests));
    out.key("totalTests").number(static_cast<std::uint64_t>(summary.total_tests));
    out.key("failedTests").number(static_cast<std::uint64_t>(summary.failed_tests));
    out.key("durationMs").number(summary.duration_ms);
    out.end_object();
}

void write_json(json::Writer& out, const std::optional<RunSummary>& summary) {
    if (summary) write_json(out, *summary);
    else out.null();
}

// The visitor picks a branch by the alternative's type. The final `else` stands for `Finished`,
// the third of the variant's three alternatives. For example, `IterationStarted{2}` becomes
// {"type":"iterationStarted","data":2}.
void write_json(json::Writer& out, const RunEvent& event) {
    out.begin_object();
    std::visit(
        [&](const auto& kind) {
            using K = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<K, RunEvent::IterationStarted>) {
                out.key("type").string("iterationStarted");
                out.key("data").number(static_cast<std::uint64_t>(kind.iteration));
            } else if constexpr (std::is_same_v<K, RunEvent::RequestFinished>) {
                out.key("type").string("requestFinished");
                // Unlike the other two kinds, "requestFinished" nests an object that holds both
                // the iteration index and the whole run record.
                out.key("data").begin_object();
                out.key("iteration").number(static_cast<std::uint64_t>(kind.iteration));
                out.key("run");
                write_json(out, kind.run);
                out.end_object();
            } else {
                out.key("type").string("finished");
                out.key("data");
                write_json(out, kind.summary);
            }
        },
        event.kind);
    out.end_object();
}

std::string to_json(const RequestRun& run) {
    json::Writer out;
    write_json(out, run);
    return out.take();
}

std::string to_json(const RunSummary& summary) {
    json::Writer out;
    write_json(out, summary);
    return out.take();
}

std::string to_json(const RunEvent& event) {
    json::Writer out;
    write_json(out, event);
    return out.take();
}

// ---------------------------------------------------------------------------------------------
// Readers

namespace {

// The second text and the `Length` describe the array form: exactly 9 values for a run and exactly
// 5 for a summary.
constexpr json::RecordShape run_shape{"struct RequestRun", "struct RequestRun with 9 elements", json::Length::exactly(9)};
constexpr json::RecordShape summary_shape{"struct RunSummary", "struct RunSummary with 5 elements",
                                          json::Length::exactly(5)};
// Every value of the array form may be left out.
constexpr json::RecordShape options_shape{"struct RunOptions", "struct RunOptions with at most 4 elements",
                                          json::Length::at_most(4)};

// Null gives an empty optional; anything else must be a string.
Result<std::optional<std::string>> read_optional_text(Cursor& c) {
    if (TRY(json::take_null(c))) return std::optional<std::string>{};
    return std::optional<std::string>{TRY(json::read_string(c))};
}

Result<std::uint32_t> read_u32(Cursor& c) {
    // The value is read with `UINT32_MAX` as its limit and "u32" as its name before the narrowing
    // cast.
    return static_cast<std::uint32_t>(TRY(json::read_unsigned(c, UINT32_MAX, "u32")));
}

Result<std::uint64_t> read_u64(Cursor& c) { return json::read_unsigned(c, UINT64_MAX, "u64"); }

// One data row: every value a string; of a name given twice the last value counts.
Result<variables::VariableMap> read_data_row(Cursor& c) {
    variables::VariableMap row;
    TRY(json::enter_object(c, "a map"));
    while (auto name = TRY(c.key())) row.insert_or_assign(std::move(*name), TRY(json::read_string(c)));
    return row;
}

}  // namespace

Result<RequestRun> read_request_run(Cursor& c) {
    // The position of each key is the case number that reads it in the callback below. The order
    // also matches the writer's key order.
    static constexpr std::array<std::string_view, 9> keys{
        "requestId", "requestName", "prepared", "response", "error", "tests", "console", "preScriptError", "testScriptError"};
    RequestRun run;
    // The index list names id, name, prepared, tests and console, the fields whose types are not
    // optional. The four `std::optional` fields are left out of it. For `RunSummary` the list
    // holds all five fields, and for `RunOptions` it is empty.
    TRY(json::read_record(c, run_shape, keys, {0, 1, 2, 5, 6},
                    [&](std::size_t field) -> Result<void> {
                        switch (field) {
                            case 0: run.request_id = TRY(model::read_id(c)); break;
                            case 1: run.request_name = TRY(json::read_string(c)); break;
                            case 2: run.prepared = TRY(http::read_prepared_request(c)); break;
                            case 3: run.response = TRY(http::read_optional_http_response(c)); break;
                            case 4: run.error = TRY(read_optional_text(c)); break;
                            case 5: run.tests = TRY(scripting::read_test_results(c)); break;
                            case 6: run.console = TRY(scripting::read_console_lines(c)); break;
                            case 7: run.pre_script_error = TRY(read_optional_text(c)); break;
                            case 8: run.test_script_error = TRY(read_optional_text(c)); break;
                        }
                        return {};
                    }));
    return run;
}

Result<RunSummary> read_run_summary(Cursor& c) {
    static constexpr std::array<std::string_view, 5> keys{"totalRequests", "failedRequests", "totalTests",
                                                          "failedTests", "durationMs"};
    RunSummary summary;
    TRY(json::read_record(c, summary_shape, keys, {0, 1, 2, 3, 4},
                    [&](std::size_t field) -> Result<void> {
                        switch (field) {
                            case 0: summary.total_requests = TRY(read_u32(c)); break;
                            case 1: summary.failed_requests = TRY(read_u32(c)); break;
                            case 2: summary.total_tests = TRY(read_u32(c)); break;
                            case 3: summary.failed_tests = TRY(read_u32(c)); break;
                            case 4: summary.duration_ms = TRY(read_u64(c)); break;
                        }
                        return {};
                    }));
    return summary;
}

Result<std::optional<RunSummary>> read_optional_run_summary(Cursor& c) {
    if (TRY(json::take_null(c))) return std::optional<RunSummary>{};
    return std::optional<RunSummary>{TRY(read_run_summary(c))};
}

Result<RunOptions> read_run_options(Cursor& c) {
    static constexpr std::array<std::string_view, 4> keys{"requestIds", "iterations", "data", "delayMs"};
    RunOptions options;
    // With an empty index list, every options field may be absent and then keeps the default set
    // in `RunOptions`.
    TRY(json::read_record(c, options_shape, keys, {}, [&](std::size_t field) -> Result<void> {
        switch (field) {
            case 0:
                // Null only here: it asks for every request, like a missing key.
                if (TRY(json::take_null(c))) options.request_ids.reset();
                else options.request_ids = TRY(json::read_list<std::string>(c, model::read_id));
                break;
            // A missing key leaves `iterations` at 1. Only an explicit 0 hands the count to the
            // number of data rows.
            case 1: options.iterations = TRY(read_u32(c)); break;
            // Each row is read by `read_data_row`, so every cell must be a string.
            case 2: options.data = TRY(json::read_list<variables::VariableMap>(c, read_data_row)); break;
            case 3: options.delay_ms = TRY(read_u64(c)); break;
        }
        return {};
    }));
    return options;
}

Result<RequestRun> request_run_from_json(std::string_view text) {
    return json::from_text<RequestRun>(text, read_request_run);
}
Result<RequestRun> request_run_from_value(const json::Value& value) {
    return json::from_value<RequestRun>(value, read_request_run);
}
Result<RunSummary> run_summary_from_json(std::string_view text) {
    return json::from_text<RunSummary>(text, read_run_summary);
}
Result<RunSummary> run_summary_from_value(const json::Value& value) {
    return json::from_value<RunSummary>(value, read_run_summary);
}
Result<std::optional<RunSummary>> optional_run_summary_from_json(std::string_view text) {
    return json::from_text<std::optional<RunSummary>>(text, read_optional_run_summary);
}
Result<std::optional<RunSummary>> optional_run_summary_from_value(const json::Value& value) {
    return json::from_value<std::optional<RunSummary>>(value, read_optional_run_summary);
}
// Options are read only from a parsed value; there is no text reader for them.
Result<RunOptions> run_options_from_value(const json::Value& value) {
    return json::from_value<RunOptions>(value, read_run_options);
}

}  // namespace quorvane::runner
