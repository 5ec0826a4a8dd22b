#include "script_host/detail/sandbox.h"

#include <array>
#include <fmt/format.h>

#include "script_host/detail/embedded.h"

namespace quorvane::script_host {

namespace {

using Clock = std::chrono::steady_clock;
using engine::Stop;
namespace protocol = script_protocol;

// What the compiled scripts kept may hold; past either, they are all dropped. A script larger
// than the whole is compiled each time.
constexpr std::size_t kept_scripts = 256;
constexpr std::size_t kept_script_bytes = 4 * 1024 * 1024;
// Waiting for promises and sends may go on this long past the deadline.
constexpr auto outer_grace = std::chrono::milliseconds(1000);
// Promise jobs that may still run after the deadline: enough for the continuations of a send
// aborted at the deadline, too few for an endless chain of promises to matter.
constexpr std::size_t late_job_budget = 1000;
// While promise jobs keep running, answers to sends are looked for after this many of them.
constexpr std::size_t jobs_between_looks = 64;
// chai's bundle runs inside a function that answers what it exports. Its universal module
// wrapper looks for a module system and a global object by name; here it finds none of the
// names a script may have defined, only `self`, which receives chai. One line, so that chai's
// own line numbers stay one off as ever.
constexpr std::string_view chai_prefix =
    "(function () { \"use strict\"; var self = {}, exports, module, define, window, global;\n";
constexpr std::string_view chai_suffix = "\n;return self.chai;\n})";

}  // namespace

std::string describe_error(engine::Context& context, const engine::Failure& failure) {
    if (!failure.thrown) return failure.description;
    engine::Value thrown = *failure.thrown;
    switch (context.kind(thrown)) {
        case engine::ValueKind::Null: return "Script threw null (this can also mean the script ran out of memory)";
        case engine::ValueKind::Undefined:
            return "Script threw undefined (this can also mean the script ran out of memory)";
        case engine::ValueKind::Object:
            if (auto message = context.string_property(thrown, "message")) {
                auto name = context.string_property(thrown, "name");
                if (name && !name->empty()) return fmt::format("{}: {}", *name, *message);
                return *message;
            }
            break;
        default: break;
    }
    return context.to_string(thrown).value_or("unknown script error");
}

CompiledSources compile_sources(engine::Runtime& runtime) {
    CompiledSources sources;
    auto failed = [](std::string message) { return std::unexpected(HostError{HostErrorKind::Compile, std::move(message)}); };
    auto context = runtime.new_context();
    if (!context) {
        sources.chai = failed(fmt::format("could not compile chai.js: {}", context.error().message));
        sources.prelude = failed(fmt::format("could not compile prelude.js: {}", context.error().message));
        return sources;
    }
    std::string chai(chai_prefix);
    chai += chai_bundle();
    chai += chai_suffix;
    if (auto compiled = (*context)->compile_script(chai, "chai.js")) sources.chai = std::move(*compiled);
    else sources.chai = failed(describe_error(**context, compiled.error()));
    if (auto compiled = (*context)->compile_script(prelude_source(), "prelude.js")) sources.prelude = std::move(*compiled);
    else sources.prelude = failed(describe_error(**context, compiled.error()));
    return sources;
}

namespace {

// Instantiates chai in the calling context and answers what it exports.
engine::Outcome<engine::Value> load_chai(engine::Context& context, const engine::Compiled& chai) {
    auto factory = context.run(chai);
    if (!factory) return std::unexpected(factory.error());
    auto exported = context.call(*factory);
    context.release(*factory);
    return exported;
}

}  // namespace

std::string_view phase_of(ContextKind kind) { return kind == ContextKind::PreRequest ? "prerequest" : "test"; }

Prepared prepare(engine::Runtime& runtime, const CompiledSources& sources, Channel& channel, ContextKind kind) {
    Prepared prepared;
    prepared.state = std::make_shared<HostState>(channel);
    auto created = runtime.new_context();
    if (!created) {
        prepared.failure = fmt::format("could not create the script context: {}", created.error().message);
        return prepared;
    }
    prepared.context = std::move(*created);
    engine::Context& context = *prepared.context;
    if (auto installed = install(context, prepared.state); !installed) {
        prepared.failure = describe_error(context, installed.error());
        return prepared;
    }
    // The prelude takes this one away from the global with the other host functions.
    auto loader = context.define_function("__qrv_load_chai", 0, [&sources](engine::Call& call) {
        if (!sources.chai) return call.fail(sources.chai.error().message);
        auto exported = load_chai(call.context(), *sources.chai);
        if (!exported) return call.rethrow(exported.error());
        call.set_result(*exported);
        call.context().release(*exported);
    });
    if (!loader) {
        prepared.failure = describe_error(context, loader.error());
        return prepared;
    }
    if (!sources.prelude) {
        prepared.failure = sources.prelude.error().message;
        return prepared;
    }
    auto completion = context.run(*sources.prelude);
    if (!completion) {
        prepared.failure = describe_error(context, completion.error());
        return prepared;
    }
    if (!context.is_function(*completion)) {
        prepared.failure = "the prelude did not complete with its start function";
        return prepared;
    }
    prepared.start = *completion;
    if (kind == ContextKind::Test) {
        // Test scripts assert: chai is loaded now rather than while the script waits.
        if (!sources.chai) {
            prepared.failure = sources.chai.error().message;
            return prepared;
        }
        auto loaded = context.evaluate("chai", "prepare.js");
        if (!loaded) {
            prepared.failure = describe_error(context, loaded.error());
            return prepared;
        }
        context.release(*loaded);
    }
    return prepared;
}

namespace {

enum class Pumped { Done, Stopped, OuterTimeout };

// Runs promise jobs and settles sends as their answers arrive, until `done` holds, the script is
// stopped, or the outer time-out passes. Sends still in flight at the deadline are aborted; jobs
// after the deadline get a small budget.
template <typename Done>
Pumped pump(engine::Context& context, HostState& state, Clock::time_point outer, Done&& done) {
    Channel& channel = state.channel;
    std::size_t late_jobs = 0;
    std::size_t jobs_since_look = 0;
    for (;;) {
        if (done()) return Pumped::Done;
        if (context.stop() != Stop::None) return Pumped::Stopped;
        auto now = Clock::now();
        if (now >= outer) return Pumped::OuterTimeout;
        // Answers that have arrived are taken without waiting: between jobs now and then, and
        // whenever no job is left.
        if (!state.pending.empty() && (!context.has_jobs() || ++jobs_since_look >= jobs_between_looks)) {
            jobs_since_look = 0;
            if (auto message = channel.receive(now)) {
                if (auto* answer = std::get_if<protocol::SendAnswer>(&*message)) settle_send(context, state, *answer);
                continue;
            }
        }
        if (now >= state.deadline && !state.pending.empty()) {
            abort_sends(context, state);
            continue;
        }
        if (context.has_jobs()) {
            if (now >= state.deadline && ++late_jobs > late_job_budget) context.discard_jobs();
            else context.run_job();
            continue;
        }
        if (state.pending.empty() || channel.broken()) {
            // Nothing can settle the script's promises any more: only the outer time-out ends
            // the wait. Sleep through it in short slices, so that a stop is still noticed.
            channel.flush();
            struct timespec slice{0, 10'000'000};
            if (now + std::chrono::milliseconds(10) < outer) nanosleep(&slice, nullptr);
            else return Pumped::OuterTimeout;
            continue;
        }
        if (auto message = channel.receive(std::min(outer, state.deadline))) {
            if (auto* answer = std::get_if<protocol::SendAnswer>(&*message)) settle_send(context, state, *answer);
        }
    }
}

std::expected<std::string, HostError> export_request(engine::Context& context, engine::Value function) {
    auto result = context.call(function);
    if (!result) return std::unexpected(HostError{HostErrorKind::Export, describe_error(context, result.error())});
    auto text = context.string(*result);
    if (!text) return std::unexpected(HostError{HostErrorKind::Export, "the export function did not return a string"});
    return std::move(*text);
}

struct Evaluation {
    std::optional<std::string> error;
    std::optional<std::string> exported;
    std::optional<std::string> export_error;
    bool outer_timeout = false;
};

Evaluation evaluate(Prepared& prepared, const protocol::RunJob& job, CompiledScripts& scripts) {
    engine::Context& context = *prepared.context;
    HostState& state = *prepared.state;
    const auto outer = state.deadline + outer_grace;
    Evaluation result;

    std::optional<std::string_view> response_json;
    if (job.response_json) response_json = *job.response_json;
    const std::array<std::optional<std::string_view>, 3> inputs{job.phase, job.request_json, response_json};
    auto started = context.call(prepared.start, inputs);
    if (!started) {
        result.error = describe_error(context, started.error());
        return result;
    }
    if (!context.is_function(*started)) {
        result.error = "the prelude did not start with its export function";
        return result;
    }
    engine::Value export_function = *started;

    std::string wrapped = "(async () => {\n";
    wrapped += job.script;
    wrapped += "\n})()";
    auto promise = [&]() -> engine::Outcome<engine::Value> {
        auto compiled = scripts.get(context, wrapped);
        if (!compiled) return std::unexpected(compiled.error());
        return context.run(*compiled);
    }();
    if (!promise) {
        result.error = describe_error(context, promise.error());
    } else if (!context.is_promise(*promise)) {
        result.error = "the script did not evaluate to a promise";
    } else {
        auto settled = [&] { return context.promise_state(*promise) != engine::PromiseState::Pending; };
        switch (pump(context, state, outer, settled)) {
            case Pumped::Done:
                if (context.promise_state(*promise) == engine::PromiseState::Rejected) {
                    result.error = describe_error(context, {context.promise_result(*promise), {}});
                }
                break;
            case Pumped::Stopped: result.error = "the script was stopped"; break;
            case Pumped::OuterTimeout: result.outer_timeout = true; return result;
        }
    }

    // Work the script left behind (sends it did not await, asynchronous tests, callbacks) still
    // completes, within the limits.
    auto idle = [&] { return !context.has_jobs() && state.pending.empty(); };
    if (pump(context, state, outer, idle) == Pumped::OuterTimeout) {
        result.outer_timeout = true;
        return result;
    }

    if (job.phase == phase_of(ContextKind::PreRequest) && context.stop() == Stop::None) {
        auto exported = export_request(context, export_function);
        if (exported) result.exported = std::move(*exported);
        else result.export_error = std::move(exported.error().message);
    }
    return result;
}

}  // namespace

engine::Outcome<engine::Compiled> CompiledScripts::get(engine::Context& context, const std::string& source) {
    if (auto found = compiled_.find(source); found != compiled_.end()) return found->second;
    auto compiled = context.compile_script(source, "script.js");
    if (!compiled || source.size() > kept_script_bytes) return compiled;
    if (compiled_.size() >= kept_scripts || bytes_ + source.size() > kept_script_bytes) {
        compiled_.clear();
        bytes_ = 0;
    }
    compiled_.emplace(source, *compiled);
    bytes_ += source.size();
    return compiled;
}

protocol::Done run(engine::Runtime& runtime, Prepared& prepared, protocol::RunJob job,
                   std::optional<std::size_t> memory_ceiling, CompiledScripts& scripts) {
    auto deadline = Clock::time_point(std::chrono::nanoseconds(job.deadline_ns));
    runtime.arm(deadline, job.memory_limit_bytes, memory_ceiling);
    protocol::Done done;
    if (prepared.failure) {
        done.error = *prepared.failure;
    } else {
        HostState& state = *prepared.state;
        state.scopes = std::move(job.scopes);
        state.deadline = deadline;
        Evaluation evaluation = evaluate(prepared, job, scripts);
        done.out_of_memory = runtime.stop() == Stop::Memory || runtime.ran_out_of_memory();
        done.timed_out = !done.out_of_memory && (evaluation.outer_timeout || Clock::now() >= deadline);
        done.error = std::move(evaluation.error);
        if (!done.timed_out && !done.out_of_memory) {
            done.exported_json = std::move(evaluation.exported);
            done.export_error = std::move(evaluation.export_error);
        }
    }
    runtime.disarm();
    return done;
}

}  // namespace quorvane::script_host
