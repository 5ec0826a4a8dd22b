/*
 * Runs a single request, or a whole project run, through a fixed sequence. A script view is built
 * from the stored request, and the pre-request hooks run on it. A file the scripts added is
 * refused. The view is turned back into a request item, prepared with the effective auth and the
 * current scopes, and sent. The test hooks then run against the response. One Scopes object is
 * passed by reference to every hook and, in a project run, to every request, so a script's changes
 * reach later requests and iterations. run_project sends events to the sink in order:
 * IterationStarted, one RequestFinished per request, and a single Finished.
 */
#include "runner/pipeline.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <set>
#include <utility>

#include <fmt/format.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "http/prepare.h"
#include "text/unicode.h"
#include "text/utf8.h"

namespace quorvane::runner {

namespace asio = boost::asio;

namespace {

constexpr std::uint32_t u32_max = std::numeric_limits<std::uint32_t>::max();

// Saturates rather than truncates: a count of 5,000,000,000 becomes 4,294,967,295.
std::uint32_t capped(std::size_t count) { return static_cast<std::uint32_t>(std::min<std::size_t>(count, u32_max)); }

// Counters stop at their largest value instead of wrapping to a small one.
void add_to(std::uint32_t& counter, std::uint32_t amount) {
    // Comparing against the headroom avoids the overflow itself. With counter at u32_max - 1 and
    // amount 3, the headroom is 1, which is less than 3, so the result is u32_max.
    counter = amount > u32_max - counter ? u32_max : counter + amount;
}

// The error text a record gets when the script view names a file that was not chosen in the stored
// form-data body.
std::string file_refused(std::string_view path) {
    return fmt::format(
        "A pre-request script cannot add the file `{}` to the form data; choose files in the request's Body tab.", path);
}

// Runs the hooks one after the other; each sees the request and scopes the ones before left.
asio::awaitable<void> run_hooks(const std::vector<Hook>& hooks, RequestRun& record, std::vector<std::string>& errors,
                                http::PreparedRequest& request, variables::Scopes& scopes,
                                const http::HttpExecutor& executor, const http::HttpResponse* response,
                                scripting::ScriptPhase phase) {
    // The caller decides the order. Each hook's console lines and tests are appended to the
    // record, and each error is labeled and kept in `errors`.
    for (const Hook& hook : hooks) {
        // Blank scripts run nothing and report nothing; skipping them here saves a copy.
        if (text::trim_white_space(hook.script).empty()) continue;
        // co_await suspends until this script's outcome is ready, so no two hooks of one request
        // run at once.
        scripting::ScriptOutcome outcome = co_await scripting::run_script(
            hook_limits, std::string(hook.script), request, scopes, executor, response, phase);
        collect(record, errors, hook.label, outcome);
    }
}

RequestRun record_for(std::string id, std::string name) {
    RequestRun record;
    record.request_id = std::move(id);
    record.request_name = std::move(name);
    // An empty request until something is prepared: no method, no URL, no headers, no body.
    record.prepared = http::PreparedRequest{};
    return record;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// One request

asio::awaitable<RequestRun> execute_found_request(const RunSources& sources, const model::RequestItem& request,
                                                  const model::FolderChain& folders, variables::Scopes& scopes,
                                                  const http::HttpExecutor& executor) {
    // The record is made first so that every early return still carries the request's id and name.
    RequestRun record = record_for(request.id, request.name);
    // What the scripts see and may edit: the method, the URL, only the enabled headers, and the
    // body.
    http::PreparedRequest view = script_view(request);

    std::vector<std::string> pre_errors;
    co_await run_hooks(pre_request_hooks(sources.project, folders, request), record, pre_errors, view, scopes,
                       executor, nullptr, scripting::ScriptPhase::PreRequest);
    // Pre-request errors are recorded but do not stop the request; tally later counts the request
    // as failed.
    record.pre_script_error = join_errors(std::move(pre_errors));

    // Checked before preparing. The record keeps the script view as its request, so the report
    // shows what the scripts produced.
    if (auto path = file_added_by_script(request, view)) {
        record.error = file_refused(*path);
        record.prepared = std::move(view);
        co_return record;
    }

    // Variables are resolved in what the scripts left. Auth and the TLS choice still come from the
    // stored request.
    model::RequestItem applied = apply_script_view(request, view);
    model::Auth auth = model::effective_auth(sources.project, folders, request);
    // The scopes are used as the pre-request hooks left them.
    auto prepared = http::prepare(applied, auth, scopes);
    if (!prepared) {
        record.error = std::move(prepared.error().message);
        record.prepared = std::move(view);
        co_return record;
    }
    // A copy is kept because `*prepared` is moved into the executor. The test hooks then get this
    // copy as their request.
    record.prepared = *prepared;

    // Combines the request's own TLS setting with the active environment, which may be absent.
    bool verify = model::effective_verify_tls(request.tls_verification, sources.environment);
    http::SendResult sent = co_await executor.execute_with(std::move(*prepared), verify, asio::use_awaitable);
    // When sending fails, no test hooks run and the record has no response.
    if (!sent) {
        record.error = std::move(sent.error().message);
        co_return record;
    }

    std::vector<std::string> test_errors;
    // The hooks get a pointer into `sent`, so the response is moved into the record only after
    // they finish.
    co_await run_hooks(test_hooks(sources.project, folders, request), record, test_errors, record.prepared, scopes,
                       executor, &*sent, scripting::ScriptPhase::Test);
    record.test_script_error = join_errors(std::move(test_errors));
    record.response = std::move(*sent);
    co_return record;
}

asio::awaitable<RequestRun> execute_request(const RunSources& sources, std::string_view request_id,
                                            variables::Scopes& scopes, const http::HttpExecutor& executor) {
    auto found = model::find_request(sources.project, request_id);
    if (!found) {
        // An unknown id gives a record with an empty name and only an error; no script runs.
        RequestRun record = record_for(std::string(request_id), "");
        record.error = fmt::format("request {} not found", request_id);
        co_return record;
    }
    co_return co_await execute_found_request(sources, *found->request, found->folders, scopes, executor);
}

asio::awaitable<SentRequest> run_request(const RunSources& sources, std::string_view request_id,
                                         const http::HttpExecutor& executor) {
    // Starts from fresh scopes. The changes the scripts made are returned with the record rather
    // than kept.
    variables::Scopes scopes = initial_scopes(sources);
    RequestRun run = co_await execute_request(sources, request_id, scopes, executor);
    co_return SentRequest{std::move(run), variable_changes(scopes)};
}

// ---------------------------------------------------------------------------------------------
// A project run

asio::awaitable<ProjectRun> run_project(const RunSources& sources, const RunOptions& options,
                                        const http::HttpExecutor& executor, EventSink sink) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    // The tree order of the project, narrowed to the requested ids if any were given.
    const std::vector<model::RequestInTree> requests = requests_to_run(sources.project, options.request_ids);
    variables::Scopes scopes = initial_scopes(sources);
    const std::uint32_t iterations = iteration_count(options);
    // A delay beyond the timer's range waits as long as the timer can.
    const auto delay = std::chrono::milliseconds(static_cast<std::int64_t>(
        std::min<std::uint64_t>(options.delay_ms, std::numeric_limits<std::int64_t>::max() / 1'000'000)));
    asio::steady_timer timer(co_await asio::this_coro::executor);
    // `first` is never reset, so the delay is skipped only before the run's very first request. It
    // also falls between iterations.
    bool first = true;

    RunSummary summary;
    for (std::uint32_t iteration = 0; iteration < iterations; ++iteration) {
        // Each iteration replaces the iteration-data scope, while the other scopes carry over from
        // the iteration before.
        scopes.iteration_data = data_row(options.data, iteration);
        sink(RunEvent{RunEvent::IterationStarted{iteration}});
        for (const model::RequestInTree& entry : requests) {
            if (!first && delay.count() > 0) {
                timer.expires_after(delay);
                co_await timer.async_wait(asio::use_awaitable);
            }
            first = false;
            RequestRun record = co_await execute_found_request(sources, *entry.request, entry.folders, scopes, executor);
            // Tallied before the record is moved into the event.
            tally(summary, record);
            sink(RunEvent{RunEvent::RequestFinished{iteration, std::move(record)}});
        }
    }

    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    // A negative elapsed time is reported as zero.
    summary.duration_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed, 0));
    sink(RunEvent{RunEvent::Finished{summary}});
    co_return ProjectRun{summary, variable_changes(scopes)};
}

// ---------------------------------------------------------------------------------------------
// Rules

std::vector<Hook> pre_request_hooks(const model::Project& project, const model::FolderChain& folders,
                                    const model::RequestItem& request) {
    // Outermost first: the project, then each folder in chain order, then the request. Folder
    // labels read like "folder Auth".
    std::vector<Hook> hooks;
    hooks.reserve(folders.size() + 2);
    hooks.push_back({"project", project.scripts.pre_request});
    for (const model::Folder* folder : folders) hooks.push_back({"folder " + folder->name, folder->scripts.pre_request});
    hooks.push_back({"request", request.scripts.pre_request});
    return hooks;
}

// The reverse of the pre-request order: the request first, then the folders from the end of the
// chain, then the project.
std::vector<Hook> test_hooks(const model::Project& project, const model::FolderChain& folders,
                             const model::RequestItem& request) {
    std::vector<Hook> hooks;
    hooks.reserve(folders.size() + 2);
    hooks.push_back({"request", request.scripts.test});
    for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder)
        hooks.push_back({"folder " + (*folder)->name, (*folder)->scripts.test});
    hooks.push_back({"project", project.scripts.test});
    return hooks;
}

void collect(RequestRun& record, std::vector<std::string>& errors, std::string_view label,
             const scripting::ScriptOutcome& outcome) {
    record.console.insert(record.console.end(), outcome.console.begin(), outcome.console.end());
    record.tests.insert(record.tests.end(), outcome.tests.begin(), outcome.tests.end());
    // The label prefixes the script's error, for example "request: boom".
    if (outcome.error) errors.push_back(fmt::format("{}: {}", label, *outcome.error));
}

// With no errors the record field stays unset. Two errors, "project: a" and "request: b", become
// one text with a newline between them.
std::optional<std::string> join_errors(std::vector<std::string> errors) {
    if (errors.empty()) return std::nullopt;
    return fmt::format("{}", fmt::join(errors, "\n"));
}

http::PreparedRequest script_view(const model::RequestItem& request) {
    http::PreparedRequest view;
    view.method = request.method;
    view.url = request.url;
    view.headers = http::enabled_pairs(request.headers, http::copy_text);
    std::visit(
        [&](const auto& body) {
            using T = std::decay_t<decltype(body)>;
            if constexpr (std::is_same_v<T, model::Body::None>) {
                view.body.kind = http::PreparedBody::None{};
            } else if constexpr (std::is_same_v<T, model::Body::Raw>) {
                // The raw body gets the content type that its language maps to.
                view.body.kind = http::PreparedBody::Bytes{body.content, std::string(http::raw_content_type(body.language))};
            } else if constexpr (std::is_same_v<T, model::Body::UrlEncoded>) {
                view.body.kind = http::PreparedBody::Form{http::enabled_pairs(body.fields, http::copy_text)};
            } else {
                view.body.kind = http::PreparedBody::Multipart{http::multipart_fields(body.fields, http::copy_text)};
            }
        },
        request.body.variant);
    return view;
}

std::optional<std::string> file_added_by_script(const model::RequestItem& request,
                                                const http::PreparedRequest& view) {
    // The sources of the enabled file rows that have a non-blank key. The views point into
    // `request`, which outlives the set.
    std::set<std::string_view> chosen;
    if (const auto* form = std::get_if<model::Body::FormData>(&request.body.variant)) {
        for (const model::KeyValue& row : form->fields) {
            if (row.enabled && row.type == model::FormFieldKind::File && !text::trim_white_space(row.key).empty())
                chosen.insert(row.src);
        }
    }
    // Returns the source of a file in the view that is not among those chosen.
    if (const auto* file = http::file_not_chosen(view.body, chosen)) return file->src;
    return std::nullopt;
}

// Id, name, auth and TLS choice come from the stored request; the rest comes from the script view.
model::RequestItem apply_script_view(const model::RequestItem& request, const http::PreparedRequest& view) {
    model::RequestItem applied;
    applied.id = request.id;
    applied.name = request.name;
    applied.method = view.method;
    applied.url = view.url;
    applied.headers = key_values(view.headers);
    applied.auth = request.auth;
    applied.tls_verification = request.tls_verification;
    std::visit(
        [&](const auto& body) {
            using T = std::decay_t<decltype(body)>;
            if constexpr (std::is_same_v<T, http::PreparedBody::None>) {
                applied.body.variant = model::Body::None{};
            } else if constexpr (std::is_same_v<T, http::PreparedBody::Form>) {
                applied.body.variant = model::Body::UrlEncoded{key_values(body.pairs)};
            } else if constexpr (std::is_same_v<T, http::PreparedBody::Multipart>) {
                std::vector<model::KeyValue> rows;
                rows.reserve(body.fields.size());
                for (const http::MultipartField& field : body.fields) {
                    if (const auto* text = std::get_if<http::MultipartField::Text>(&field.field)) {
                        rows.push_back({.key = text->key, .value = text->value});
                    } else {
                        const auto& file = std::get<http::MultipartField::File>(field.field);
                        rows.push_back({.key = file.key, .type = model::FormFieldKind::File, .src = file.src});
                    }
                }
                applied.body.variant = model::Body::FormData{std::move(rows)};
            } else {
                // The language is taken from the view's content type when one is set, then from
                // the stored raw body, and is otherwise Text. A form body that a script made into
                // bytes without a content type therefore becomes Text.
                model::RawLanguage language = model::RawLanguage::Text;
                if (body.content_type) {
                    language = model::raw_language::from_content_type(*body.content_type);
                } else if (const auto* raw = std::get_if<model::Body::Raw>(&request.body.variant)) {
                    language = raw->language;
                }
                // Bytes that are not valid UTF-8 are decoded lossily, since a raw body holds text.
                applied.body.variant = model::Body::Raw{text::decode_utf8_lossy(body.content), language};
            }
        },
        view.body.kind);
    return applied;
}

std::vector<model::KeyValue> key_values(const http::Pairs& pairs) {
    std::vector<model::KeyValue> rows;
    rows.reserve(pairs.size());
    // Each pair becomes a row with only key and value set; the other fields keep their defaults.
    for (const auto& [key, value] : pairs) rows.push_back({.key = key, .value = value});
    return rows;
}

void tally(RunSummary& summary, const RequestRun& record) {
    std::size_t failed_tests = std::ranges::count_if(record.tests, [](const auto& test) { return !test.passed; });
    add_to(summary.total_requests, 1);
    add_to(summary.total_tests, capped(record.tests.size()));
    add_to(summary.failed_tests, capped(failed_tests));
    // Any request error, failed test or script error counts the request as failed once. All the
    // counters saturate.
    if (record.error || failed_tests > 0 || record.pre_script_error || record.test_script_error)
        add_to(summary.failed_requests, 1);
}

std::uint32_t iteration_count(const RunOptions& options) {
    // An explicit count wins. Otherwise the count is the number of data rows, at least 1: 0 rows
    // give 1 iteration, and 3 rows give 3.
    if (options.iterations != 0) return options.iterations;
    return std::max<std::uint32_t>(capped(options.data.size()), 1);
}

variables::VariableMap data_row(const std::vector<variables::VariableMap>& rows, std::uint32_t iteration) {
    if (rows.empty()) return {};
    // Past the last row, the last row is reused: with 2 rows and 5 iterations, iterations 2 to 4
    // all get rows[1].
    return iteration < rows.size() ? rows[iteration] : rows.back();
}

std::vector<model::RequestInTree> requests_to_run(const model::Project& project,
                                                  const std::optional<std::vector<std::string>>& request_ids) {
    std::vector<model::RequestInTree> all = model::requests_with_folders(project);
    // With no id list, every request runs. With a list, tree order is kept and unknown or repeated
    // ids have no effect, so an empty list runs nothing.
    if (!request_ids) return all;
    const std::set<std::string_view> wanted(request_ids->begin(), request_ids->end());
    std::erase_if(all, [&](const model::RequestInTree& entry) { return !wanted.contains(entry.request->id); });
    return all;
}

variables::Scopes initial_scopes(const RunSources& sources) {
    // A static empty list, so the reference passed on stays valid when there is no environment.
    static const std::vector<model::Variable> none;
    return variables::Scopes::from_sources(sources.globals, sources.project.variables,
                                           sources.environment ? sources.environment->variables : none);
}

VariableChanges variable_changes(const variables::Scopes& scopes) {
    // Reports the environment, project and global scopes as they ended; the iteration data is not
    // included.
    return VariableChanges{scopes.environment, scopes.project, scopes.globals};
}

}  // namespace quorvane::runner
