#include "scripting/scripting.h"

#include <fmt/format.h>
#include <future>
#include <mutex>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "scripting/detail/sandbox.h"
#include "support/try.h"
#include "text/unicode.h"

namespace quorvane::scripting {

std::string_view phase_text(ScriptPhase phase) {
    return phase == ScriptPhase::PreRequest ? "prerequest" : "test";
}

ScriptOutcome ScriptOutcome::failed(std::string message) {
    ScriptOutcome outcome;
    outcome.error = std::move(message);
    return outcome;
}

namespace {

// How long past the time limit the caller waits for a script thread before it answers on its
// own: the thread ends its run a second after the deadline at the latest, unless it is stuck
// inside the engine.
std::chrono::milliseconds caller_patience(const ScriptLimits& limits) {
    constexpr std::uint64_t longest = std::uint64_t{1} << 40;
    return std::chrono::milliseconds(std::min(limits.time_limit_ms, longest) + 2000);
}

ScriptDone abandoned(const ScriptLimits& limits) {
    ScriptOutcome outcome;
    outcome.timed_out = true;
    outcome.error = timed_out_text(limits.time_limit_ms);
    return ScriptDone{std::move(outcome), {}, {}};
}

ScriptJob make_job(ScriptLimits limits, std::string_view script, const http::PreparedRequest& request,
                   const variables::Scopes& scopes, const http::HttpExecutor& executor,
                   const http::HttpResponse* response, ScriptPhase phase) {
    return ScriptJob{
        executor,
        std::nullopt,
        std::string(script),
        request.clone(),
        response ? std::optional<http::HttpResponse>(*response) : std::nullopt,
        scopes,
        limits,
        phase,
    };
}

ScriptOutcome apply(ScriptDone done, http::PreparedRequest& request, variables::Scopes& scopes, ScriptPhase phase) {
    if (done.request && phase == ScriptPhase::PreRequest && !done.outcome.timed_out) request = std::move(*done.request);
    if (done.scopes) scopes = std::move(*done.scopes);
    return std::move(done.outcome);
}

bool blank(std::string_view script) { return text::trim_white_space(script).empty(); }

// The wait of one caller: the script thread's answer or the caller's own time-out, whichever
// comes first, delivered once through the caller's strand.
template <typename Handler>
struct Waiting : std::enable_shared_from_this<Waiting<Handler>> {
    using Strand = boost::asio::strand<boost::asio::any_io_executor>;

    Waiting(Handler h, Strand s) : handler(std::move(h)), strand(s), timer(s) {}

    void finish(ScriptDone done) {
        boost::asio::post(strand, [self = this->shared_from_this(), done = std::move(done)]() mutable {
            if (self->finished) return;
            self->finished = true;
            self->timer.cancel();
            auto work = boost::asio::get_associated_executor(self->handler, self->strand);
            boost::asio::post(work, [handler = std::move(self->handler), done = std::move(done)]() mutable {
                std::move(handler)(std::move(done));
            });
        });
    }

    Handler handler;
    Strand strand;
    boost::asio::steady_timer timer;
    bool finished = false;
};

}  // namespace

boost::asio::awaitable<ScriptOutcome> run_script(ScriptLimits limits, std::string script,
                                                 http::PreparedRequest& request, variables::Scopes& scopes,
                                                 const http::HttpExecutor& executor,
                                                 const http::HttpResponse* response, ScriptPhase phase) {
    if (blank(script)) co_return ScriptOutcome{};
    auto handle = co_await boost::asio::this_coro::executor;
    ScriptJob job = make_job(limits, script, request, scopes, executor, response, phase);
    job.handle = handle;
    auto patience = caller_patience(limits);

    ScriptDone done = co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(ScriptDone)>(
        [handle, patience, limits](auto handler, ScriptJob job) {
            using Handler = decltype(handler);
            auto waiting = std::make_shared<Waiting<Handler>>(std::move(handler), boost::asio::make_strand(handle));
            auto started = start_job(std::move(job), [waiting](ScriptDone done) { waiting->finish(std::move(done)); });
            if (!started) {
                waiting->finish(ScriptDone{ScriptOutcome::failed(started.error()), {}, {}});
                return;
            }
            boost::asio::post(waiting->strand, [waiting, patience, limits] {
                if (waiting->finished) return;
                waiting->timer.expires_after(patience);
                waiting->timer.async_wait([waiting, limits](boost::system::error_code error) {
                    if (!error) waiting->finish(abandoned(limits));
                });
            });
        },
        boost::asio::use_awaitable, std::move(job));
    co_return apply(std::move(done), request, scopes, phase);
}

void prepare_script_runtimes() { prepare_runtimes(); }

ScriptOutcome run_script_blocking(ScriptLimits limits, std::string_view script, http::PreparedRequest& request,
                                  variables::Scopes& scopes, const http::HttpExecutor& executor,
                                  const http::HttpResponse* response, ScriptPhase phase) {
    if (blank(script)) return ScriptOutcome{};
    auto answer = std::make_shared<std::promise<ScriptDone>>();
    std::future<ScriptDone> future = answer->get_future();
    auto started = start_job(make_job(limits, script, request, scopes, executor, response, phase),
                             [answer](ScriptDone done) { answer->set_value(std::move(done)); });
    if (!started) return ScriptOutcome::failed(started.error());
    if (future.wait_for(caller_patience(limits)) != std::future_status::ready) {
        return std::move(abandoned(limits).outcome);
    }
    return apply(future.get(), request, scopes, phase);
}

// ---------------------------------------------------------------------------------------------
// JSON forms

void write_test_result(json::Writer& out, const TestResult& result) {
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

json::Result<std::vector<TestResult>> read_test_results(json::Cursor& c) {
    return json::read_list<TestResult>(c, read_test_result);
}

json::Result<std::vector<ConsoleLine>> read_console_lines(json::Cursor& c) {
    return json::read_list<ConsoleLine>(c, read_console_line);
}

}  // namespace quorvane::scripting
