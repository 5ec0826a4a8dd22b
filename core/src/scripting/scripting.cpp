/*
 * Runs a request's script for a caller, either as a coroutine on a Boost.Asio executor or
 * blocking, and writes and reads the JSON forms of test results and console lines. A script of
 * only white space returns an empty outcome without starting any job. Otherwise make_job builds a
 * ScriptJob, start_job runs it, and apply writes the returned request and scopes back into the
 * caller's objects. In the coroutine path, a WaitService on the caller's execution context holds a
 * Waits table keyed by token. The job's reply calls deliver with that token, which posts the
 * handler to the caller's executor; once the context has shut down, a later reply finds no entry
 * and is dropped.
 */
#include "scripting/scripting.h"

#include <fmt/format.h>
#include <future>
#include <map>
#include <mutex>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "scripting/detail/host_pool.h"
#include "support/try.h"
#include "text/unicode.h"

namespace quorvane::scripting {

// Any phase other than PreRequest is reported as "test".
std::string_view phase_text(ScriptPhase phase) {
    return phase == ScriptPhase::PreRequest ? "prerequest" : "test";
}

ScriptOutcome ScriptOutcome::failed(std::string message) {
    ScriptOutcome outcome;
    outcome.error = std::move(message);
    return outcome;
}

ScriptError ScriptError::host_missing(std::string_view why) {
    return {ScriptErrorKind::HostMissing, fmt::format("could not start the script host: {}", why)};
}

ScriptError ScriptError::host_start(std::string_view why) {
    return {ScriptErrorKind::HostStart, fmt::format("could not start the script host: {}", why)};
}

ScriptError ScriptError::host_lost(std::string_view why) {
    return {ScriptErrorKind::HostLost, fmt::format("the script host stopped unexpectedly ({})", why)};
}

namespace {

namespace asio = boost::asio;

// The job gets its own string of the script, request.clone(), a copy of the response when one is
// given, and the scopes, so it does not point into the caller's arguments while it runs.
ScriptJob make_job(ScriptLimits limits, std::string_view script, const http::PreparedRequest& request,
                   const variables::Scopes& scopes, const http::HttpExecutor& executor,
                   const http::HttpResponse* response, ScriptPhase phase) {
    return ScriptJob{
        executor,
        std::string(script),
        request.clone(),
        response ? std::optional<http::HttpResponse>(*response) : std::nullopt,
        scopes,
        limits,
        phase,
    };
}

// The request is replaced only when the job returned one, the phase is PreRequest and the run did
// not time out. Scopes are replaced whenever the job returned them; otherwise both stay as the
// caller had them.
ScriptOutcome apply(ScriptDone done, http::PreparedRequest& request, variables::Scopes& scopes, ScriptPhase phase) {
    if (done.request && phase == ScriptPhase::PreRequest && !done.outcome.timed_out) request = std::move(*done.request);
    if (done.scopes) scopes = std::move(*done.scopes);
    return std::move(done.outcome);
}

// This check lets run_script and run_script_blocking skip the job entirely, for example for a
// script of just newlines.
bool blank(std::string_view script) { return text::trim_white_space(script).empty(); }

// The callers waiting on one execution context (an io_context) for their scripts. The pool's
// thread delivers an outcome by posting to the caller's executor; when the context shuts down
// first (it is being destroyed), the waits are dropped there, handlers and work guards with
// them, while the context still exists, and a later outcome finds nothing to deliver to.
class Waits {
public:
    using Deliver = std::move_only_function<void(ScriptDone)>;

    // Tokens start at 1 and only increase. After shut_down the token is still returned but nothing
    // is stored, so a later deliver for it finds no entry and does nothing.
    std::uint64_t add(Deliver deliver) {
        std::lock_guard lock(mutex_);
        std::uint64_t token = ++next_;
        if (!shut_down_) waits_.emplace(token, std::move(deliver));
        return token;
    }

    void deliver(std::uint64_t token, ScriptDone done) {
        // Under the lock, so that the context cannot finish shutting down while the outcome is
        // being posted to it: its shutdown then destroys the posted handler like any other.
        std::lock_guard lock(mutex_);
        auto found = waits_.find(token);
        // Unknown or already delivered tokens end here, so each wait is delivered at most once.
        if (found == waits_.end()) return;
        // The entry is moved out and erased before it is called, so the same token cannot be
        // delivered twice.
        Deliver deliver = std::move(found->second);
        waits_.erase(found);
        deliver(std::move(done));
    }

    void shut_down() {
        std::map<std::uint64_t, Deliver> dropped;
        {
            std::lock_guard lock(mutex_);
            shut_down_ = true;
            dropped.swap(waits_);
        }
        // Destroyed outside the lock: a waiting coroutine's frame goes with its handler.
    }

private:
    std::mutex mutex_;
    std::map<std::uint64_t, Deliver> waits_;
    std::uint64_t next_ = 0;
    bool shut_down_ = false;
};

// use_service creates one of these per execution context. Asio calls shutdown on it when that
// context shuts down, which drops every wait still open there.
class WaitService : public asio::execution_context::service {
public:
    static inline asio::execution_context::id id;

    explicit WaitService(asio::execution_context& owner) : service(owner) {}
    const std::shared_ptr<Waits>& waits() const { return waits_; }

private:
    void shutdown() override { waits_->shut_down(); }

    // This is shared, so the reply callback's copy keeps the table alive even after the service
    // and its context are gone.
    std::shared_ptr<Waits> waits_ = std::make_shared<Waits>();
};

}  // namespace

boost::asio::awaitable<ScriptOutcome> run_script(ScriptLimits limits, std::string script,
                                                 http::PreparedRequest& request, variables::Scopes& scopes,
                                                 const http::HttpExecutor& executor,
                                                 const http::HttpResponse* response, ScriptPhase phase) {
    if (blank(script)) co_return ScriptOutcome{};
    ScriptJob job = make_job(limits, script, request, scopes, executor, response, phase);
    // The initiation lambda receives the coroutine's completion handler and the moved job. The
    // coroutine resumes only when that handler is posted from the deliver function below.
    ScriptDone done = co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(ScriptDone)>(
        [](auto handler, ScriptJob job) {
            auto caller = asio::get_associated_executor(handler);
            // The context behind the handler's executor picks the WaitService, so waits are
            // grouped by the io_context they must resume on.
            auto& context = asio::query(caller, asio::execution::context);
            std::shared_ptr<Waits> waits = asio::use_service<WaitService>(context).waits();
            // The work guard keeps the caller's run time from running out of work while it waits.
            auto token = waits->add([handler = std::move(handler), work = asio::make_work_guard(caller)](
                                        ScriptDone done) mutable {
                asio::post(work.get_executor(), [handler = std::move(handler), done = std::move(done)]() mutable {
                    std::move(handler)(std::move(done));
                });
                // The guard is released only after the handler is posted, so the context does not
                // run out of work between the reply and the resumption.
                work.reset();
            });
            // The reply captures only the shared table and the token, never the handler itself. A
            // reply arriving after shutdown therefore touches nothing that the context destroyed.
            start_job(std::move(job), [waits, token](ScriptDone done) { waits->deliver(token, std::move(done)); });
        },
        asio::use_awaitable, std::move(job));
    // This runs back on the caller's executor, so request and scopes are written on the
    // coroutine's own thread.
    co_return apply(std::move(done), request, scopes, phase);
}

void prepare_script_runtimes() { start_hosts(); }

ScriptOutcome run_script_blocking(ScriptLimits limits, std::string_view script, http::PreparedRequest& request,
                                  variables::Scopes& scopes, const http::HttpExecutor& executor,
                                  const http::HttpResponse* response, ScriptPhase phase) {
    if (blank(script)) return ScriptOutcome{};
    // The promise is moved into the reply; future.get blocks the calling thread until that reply
    // sets the value.
    std::promise<ScriptDone> answer;
    std::future<ScriptDone> future = answer.get_future();
    // The pool answers every job: with its outcome, with the host's end, or at the latest when
    // the host is killed for not answering past the deadline.
    start_job(make_job(limits, script, request, scopes, executor, response, phase),
              [answer = std::move(answer)](ScriptDone done) mutable { answer.set_value(std::move(done)); });
    return apply(future.get(), request, scopes, phase);
}

// ---------------------------------------------------------------------------------------------
// JSON forms

void write_test_result(json::Writer& out, const TestResult& result) {
    // A missing error is written as JSON null rather than left out, so every object has all three
    // keys.
    out.begin_object();
    out.key("name").string(result.name);
    out.key("passed").boolean(result.passed);
    out.key("error");
    if (result.error) out.string(*result.error);
    else out.null();
    out.end_object();
}

void write_console_line(json::Writer& out, const ConsoleLine& line) {
    out.begin_object();
    out.key("level").string(line.level);
    out.key("message").string(line.message);
    out.end_object();
}

void write_test_results(json::Writer& out, const std::vector<TestResult>& results) {
    out.begin_array();
    for (const auto& result : results) write_test_result(out, result);
    out.end_array();
}

void write_console_lines(json::Writer& out, const std::vector<ConsoleLine>& lines) {
    out.begin_array();
    for (const auto& line : lines) write_console_line(out, line);
    out.end_array();
}

json::Result<TestResult> read_test_result(json::Cursor& c) {
    // A key's position in this array is the field number used by the switch below.
    static constexpr std::array<std::string_view, 3> keys{"name", "passed", "error"};
    TestResult result;
    static constexpr json::RecordShape shape{"struct TestResult", "struct TestResult with 3 elements",
                                             json::Length::exactly(3)};
    TRY(json::read_record(c, shape, keys, {0, 1},
                    [&](std::size_t field) -> json::Result<void> {
                        switch (field) {
                            case 0: result.name = TRY(json::read_string(c)); break;
                            case 1: result.passed = TRY(json::read_bool(c)); break;
                            case 2:
                                // A null error leaves the optional empty; any other value must be
                                // a string.
                                if (!TRY(json::take_null(c))) result.error = TRY(json::read_string(c));
                                break;
                        }
                        return {};
                    }));
    return result;
}

json::Result<ConsoleLine> read_console_line(json::Cursor& c) {
    static constexpr std::array<std::string_view, 2> keys{"level", "message"};
    ConsoleLine line;
    static constexpr json::RecordShape shape{"struct ConsoleLine", "struct ConsoleLine with 2 elements",
                                             json::Length::exactly(2)};
    TRY(json::read_record(c, shape, keys, {0, 1},
                    [&](std::size_t field) -> json::Result<void> {
                        (field == 0 ? line.level : line.message) = TRY(json::read_string(c));
                        return {};
                    }));
    return line;
}

// Each element of the list is read with read_test_result, the inverse of write_test_results.
json::Result<std::vector<TestResult>> read_test_results(json::Cursor& c) {
    return json::read_list<TestResult>(c, read_test_result);
}

json::Result<std::vector<ConsoleLine>> read_console_lines(json::Cursor& c) {
    return json::read_list<ConsoleLine>(c, read_console_line);
}

}  // namespace quorvane::scripting
