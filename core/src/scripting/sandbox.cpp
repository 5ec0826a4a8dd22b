#include "scripting/detail/sandbox.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <fmt/format.h>
#include <mutex>
#include <system_error>

#include "scripting/detail/bridge.h"
#include "scripting/detail/embedded.h"
#include "scripting/detail/host.h"

namespace quorvane::scripting {

namespace {

using Clock = std::chrono::steady_clock;
using engine::Stop;

constexpr std::size_t script_stack_bytes = 8 * 1024 * 1024;
// Waiting for promises and host calls may go on this long past the deadline.
constexpr auto outer_grace = std::chrono::milliseconds(1000);
// Promise jobs that may still run after the deadline: enough for the continuations of a send
// aborted at the deadline, too few for an endless chain of promises to matter.
constexpr std::size_t late_job_budget = 1000;
// Runtimes kept prepared for the next runs: a request runs up to three hooks in a row before it
// is sent and three after.
constexpr std::size_t spare_runtimes = 3;
// chai finds its global object through `self`, which a module does not have.
constexpr std::string_view chai_prefix = "var self = globalThis;\n";
// Run in every prepared runtime before its script is known: the first use of chai's assertions
// and of the engine's built-ins costs more than later ones, and this moves that cost off the
// caller's path. It leaves nothing behind that a script could see.
constexpr std::string_view warm_up_source = R"((() => {
    const expect = chai.expect;
    expect([1, 2, 3]).to.have.lengthOf(3);
    expect({ a: [1, "b"], c: { d: null } }).to.deep.equal({ a: [1, "b"], c: { d: null } });
    expect(200).to.equal(200);
    expect("text").to.be.a("string").that.includes("ex");
    expect({ a: 1 }).to.have.property("a").that.is.above(0);
    JSON.parse(JSON.stringify({ a: [1, { b: "c" }] }));
    [1, 2].map((x) => x).filter(Boolean).join(" ");
    "Content-Type".toLowerCase();
})())";

}  // namespace

std::string timed_out_text(std::uint64_t time_limit_ms) {
    return fmt::format("Script timed out after {} ms", time_limit_ms);
}

namespace {

std::string out_of_memory_text(std::size_t limit) {
    constexpr std::size_t mib = 1024 * 1024;
    if (limit % mib == 0) return fmt::format("Script ran out of memory (limit {} MiB)", limit / mib);
    return fmt::format("Script ran out of memory (limit {} bytes)", limit);
}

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

// ---------------------------------------------------------------------------------------------
// Code compiled once per process

namespace {

// Compiles in a context of its own, apart from any run and without limits. A context must be
// alone on its thread, so this runs before the run's own context exists.
std::expected<std::string, std::string> compile_once(std::string_view source, std::string_view file_name,
                                                     bool module) {
    if (auto started = engine::start(); !started) return std::unexpected(started.error());
    auto context = engine::Context::create();
    if (!context) return std::unexpected(fmt::format("could not compile {}: {}", file_name, context.error().description));
    auto bytes = module ? (*context)->compile_module(source, file_name) : (*context)->compile_script(source, file_name);
    if (!bytes) return std::unexpected(describe_error(**context, bytes.error()));
    return std::move(*bytes);
}

// A process-wide cell set at most once: the bytecode, or the text of the failure to make it.
// Set under the once-initialisation's own lock and only read afterwards.
struct CompiledCell {
    std::once_flag once;
    std::expected<std::string, std::string> content = std::unexpected(std::string());
};

std::expected<std::string_view, std::string> read_cell(CompiledCell& cell) {
    if (!cell.content) return std::unexpected(cell.content.error());
    return std::string_view(*cell.content);
}

}  // namespace

std::expected<std::string_view, std::string> chai_bytecode() {
    static auto* cell = new CompiledCell;
    std::call_once(cell->once, [] {
        std::string source(chai_prefix);
        source += chai_bundle();
        cell->content = compile_once(source, "chai.js", true);
    });
    return read_cell(*cell);
}

namespace {

std::expected<std::string_view, std::string> prelude_bytecode() {
    static auto* cell = new CompiledCell;
    std::call_once(cell->once, [] { cell->content = compile_once(prelude_source(), "prelude.js", false); });
    return read_cell(*cell);
}

// ---------------------------------------------------------------------------------------------
// Driving a context

enum class Pumped { Done, Stopped, OuterTimeout };

// Runs promise jobs and the results of host calls until `done` holds, the context is stopped,
// or the outer time-out passes. Sends still in flight at the deadline are aborted; jobs after
// the deadline get a small budget.
template <typename Done>
Pumped pump(engine::Context& context, SendState& sends, Clock::time_point deadline, Clock::time_point outer,
            Done&& done) {
    std::size_t late_jobs = 0;
    for (;;) {
        if (done()) return Pumped::Done;
        if (context.stop() != Stop::None || engine::stopping()) return Pumped::Stopped;
        auto now = Clock::now();
        if (now >= outer) return Pumped::OuterTimeout;
        if (sends.loop->run_ready()) continue;
        if (now >= deadline && !sends.pending.empty()) {
            abort_sends(context, sends);
            continue;
        }
        if (context.has_jobs()) {
            if (now >= deadline && ++late_jobs > late_job_budget) context.discard_jobs();
            else context.run_job();
            continue;
        }
        auto wake = outer;
        if (!sends.pending.empty()) wake = std::min(wake, deadline);
        // Short slices, so that a process that begins to exit is noticed.
        sends.loop->wait_until(std::min(wake, now + std::chrono::milliseconds(100)));
    }
}

// A runtime made ready before its job is known.
struct Prepared {
    std::unique_ptr<engine::Context> context;
    std::shared_ptr<HostState> state = std::make_shared<HostState>();
    std::shared_ptr<SendState> sends = std::make_shared<SendState>();
    engine::Script prelude;
    // The first failure while preparing, as the run reports it.
    std::optional<std::string> failure;
};

Prepared prepare() {
    Prepared prepared;
    if (auto started = engine::start(); !started) {
        prepared.failure = fmt::format("could not create the script runtime: {}", started.error());
        return prepared;
    }
    // Both before the run's context: compiling uses a context of its own on this thread.
    auto chai = chai_bytecode();
    auto prelude = prelude_bytecode();

    auto created = engine::Context::create();
    if (!created) {
        const auto& error = created.error();
        prepared.failure = fmt::format("could not create the script {}: {}", error.runtime ? "runtime" : "context",
                                       error.description);
        return prepared;
    }
    prepared.context = std::move(*created);
    engine::Context& context = *prepared.context;
    if (auto installed = install(context, prepared.state, prepared.sends); !installed) {
        prepared.failure = describe_error(context, installed.error());
        return prepared;
    }
    if (!chai) {
        prepared.failure = chai.error();
        return prepared;
    }
    auto evaluation = context.evaluate_module(*chai);
    if (!evaluation) {
        prepared.failure = describe_error(context, evaluation.error());
        return prepared;
    }
    if (context.is_promise(*evaluation)) {
        while (context.promise_state(*evaluation) == engine::PromiseState::Pending && context.run_job()) {
        }
        switch (context.promise_state(*evaluation)) {
            case engine::PromiseState::Fulfilled: break;
            case engine::PromiseState::Rejected:
                prepared.failure = describe_error(context, {context.promise_result(*evaluation), {}});
                return prepared;
            case engine::PromiseState::Pending: prepared.failure = "chai.js did not finish loading"; return prepared;
        }
    }
    if (!prelude) {
        prepared.failure = prelude.error();
        return prepared;
    }
    auto script = context.load_script(*prelude);
    if (!script) {
        prepared.failure = describe_error(context, script.error());
        return prepared;
    }
    prepared.prelude = *script;
    // Only the speed of the run depends on the warm-up, so its outcome does not matter.
    (void)context.evaluate(warm_up_source, "warm-up.js");
    context.discard_jobs();
    // Start the script with a compact heap: a collection in the middle of a short script would
    // cost it more than all its own work.
    context.collect_garbage();
    return prepared;
}

struct Evaluation {
    std::optional<std::string> error;
    std::optional<http::PreparedRequest> exported;
    bool outer_timeout = false;
};

std::expected<http::PreparedRequest, std::string> export_request(engine::Context& context, engine::Value function) {
    auto result = context.call(function);
    if (!result) return std::unexpected(describe_error(context, result.error()));
    auto text = context.string(*result);
    if (!text) return std::unexpected(std::string("the export function did not return a string"));
    return request_from_json(*text);
}

Evaluation evaluate(Prepared& prepared, const ScriptJob& job, Clock::time_point deadline) {
    engine::Context& context = *prepared.context;
    SendState& sends = *prepared.sends;
    const auto outer = deadline + outer_grace;
    Evaluation result;

    std::optional<std::string> response_json;
    if (job.response) response_json = response_to_json(*job.response);
    auto inputs = install_inputs(context, phase_text(job.phase), request_to_json(job.request),
                                 response_json ? std::optional<std::string_view>(*response_json) : std::nullopt);
    if (!inputs) {
        result.error = describe_error(context, inputs.error());
        return result;
    }

    auto completion = context.execute(prepared.prelude);
    if (!completion) {
        result.error = describe_error(context, completion.error());
        return result;
    }
    if (!context.is_function(*completion)) {
        result.error = "the prelude did not complete with its export function";
        return result;
    }
    engine::Value export_function = *completion;

    std::string wrapped = "(async () => {\n";
    wrapped += job.script;
    wrapped += "\n})()";
    auto promise = context.evaluate(wrapped, "script.js");
    if (!promise) {
        result.error = describe_error(context, promise.error());
    } else if (!context.is_promise(*promise)) {
        result.error = "the script did not evaluate to a promise";
    } else {
        auto settled = [&] { return context.promise_state(*promise) != engine::PromiseState::Pending; };
        switch (pump(context, sends, deadline, outer, settled)) {
            case Pumped::Done:
                if (context.promise_state(*promise) == engine::PromiseState::Rejected) {
                    result.error = describe_error(context, {context.promise_result(*promise), {}});
                }
                break;
            case Pumped::Stopped: result.error = describe_error(context, {std::nullopt, "the script was stopped"}); break;
            case Pumped::OuterTimeout: result.outer_timeout = true; return result;
        }
    }

    // Work the script left behind (sends it did not await, asynchronous tests, callbacks) still
    // completes, within the limits.
    auto idle = [&] { return !context.has_jobs() && sends.pending.empty(); };
    if (pump(context, sends, deadline, outer, idle) == Pumped::OuterTimeout) {
        result.outer_timeout = true;
        return result;
    }

    if (job.phase == ScriptPhase::PreRequest && context.stop() == Stop::None) {
        auto exported = export_request(context, export_function);
        if (exported) {
            result.exported = std::move(*exported);
        } else if (!result.error) {
            result.error = fmt::format("qrv.request could not be applied: {}", exported.error());
        }
    }
    return result;
}

ScriptDone run_job(Prepared& prepared, ScriptJob job, Clock::time_point deadline) {
    ScriptDone done;
    if (prepared.failure) {
        done.outcome = ScriptOutcome::failed(*prepared.failure);
        return done;
    }
    engine::Context& context = *prepared.context;
    HostState& state = *prepared.state;
    SendState& sends = *prepared.sends;
    state.scopes = std::move(job.scopes);
    sends.executor = job.executor;
    sends.handle = job.handle;
    sends.deadline = deadline;
    context.arm(deadline, job.limits.memory_limit_bytes);

    Evaluation evaluation = evaluate(prepared, job, deadline);

    ScriptOutcome& outcome = done.outcome;
    if (context.stop() == Stop::Memory) {
        outcome.error = out_of_memory_text(job.limits.memory_limit_bytes);
    } else if (evaluation.outer_timeout || Clock::now() >= deadline) {
        outcome.timed_out = true;
        outcome.error = timed_out_text(job.limits.time_limit_ms);
    } else {
        outcome.error = std::move(evaluation.error);
    }
    outcome.console = std::move(state.console);
    outcome.tests = std::move(state.tests);
    done.scopes = std::move(state.scopes);
    if (!outcome.timed_out && !evaluation.outer_timeout) done.request = std::move(evaluation.exported);
    return done;
}

// ---------------------------------------------------------------------------------------------
// Script threads

struct Handoff {
    ScriptJob job;
    Reply reply;
    Clock::time_point deadline;
};

// The meeting point of a script thread and the run that claims it.
class RuntimeSlot {
public:
    void give(Handoff handoff) {
        std::lock_guard lock(mutex_);
        handoff_.emplace(std::move(handoff));
        changed_.notify_one();
    }

    void discard() {
        std::lock_guard lock(mutex_);
        discarded_ = true;
        changed_.notify_one();
    }

    // The job, or nothing when the runtime is no longer wanted.
    std::optional<Handoff> wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return handoff_.has_value() || discarded_; });
        if (!handoff_) return std::nullopt;
        return std::move(handoff_);
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<Handoff> handoff_;
    bool discarded_ = false;
};

// Answers "the script thread stopped unexpectedly" when the thread drops the reply unused.
class GuardedReply {
public:
    explicit GuardedReply(Reply reply) : reply_(std::move(reply)) {}
    GuardedReply(GuardedReply&&) = default;
    ~GuardedReply() {
        if (reply_) reply_(ScriptDone{ScriptOutcome::failed("the script thread stopped unexpectedly"), {}, {}});
    }

    void operator()(ScriptDone done) {
        Reply reply = std::move(reply_);
        reply_ = nullptr;
        reply(std::move(done));
    }

private:
    Reply reply_;
};

void refill_pool();

void script_thread(const std::shared_ptr<RuntimeSlot>& slot) {
    pthread_setname_np(pthread_self(), "qrv-script");
    {
        Prepared prepared;
        try {
            prepared = prepare();
        } catch (const std::exception& e) {
            prepared.failure = fmt::format("internal error: {}", e.what());
        }
        std::optional<Handoff> handoff = slot->wait();
        if (!handoff) return;
        GuardedReply reply(std::move(handoff->reply));
        try {
            ScriptDone done = run_job(prepared, std::move(handoff->job), handoff->deadline);
            reply(std::move(done));
        } catch (const std::exception& e) {
            reply(ScriptDone{ScriptOutcome::failed(fmt::format("internal error: {}", e.what())), {}, {}});
        }
        // The context ends here, after the caller has its answer.
    }
    // Runtimes for the next runs are prepared now, while the caller goes on with its request.
    try {
        refill_pool();
    } catch (const std::exception&) {
        // The next run starts a thread of its own.
    }
}

std::string system_error_text(int code) {
    return fmt::format("{} (os error {})", std::system_category().message(code), code);
}

// Starts a detached thread with the script stack size that prepares a runtime for `slot`.
std::expected<void, std::string> spawn(std::shared_ptr<RuntimeSlot> slot) {
    pthread_attr_t attributes;
    if (int rc = pthread_attr_init(&attributes); rc != 0) return std::unexpected(system_error_text(rc));
    pthread_attr_setstacksize(&attributes, script_stack_bytes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    auto argument = std::make_unique<std::shared_ptr<RuntimeSlot>>(std::move(slot));
    pthread_t thread;
    int rc = pthread_create(
        &thread, &attributes,
        [](void* raw) -> void* {
            std::unique_ptr<std::shared_ptr<RuntimeSlot>> slot(static_cast<std::shared_ptr<RuntimeSlot>*>(raw));
            script_thread(*slot);
            return nullptr;
        },
        argument.get());
    pthread_attr_destroy(&attributes);
    if (rc != 0) return std::unexpected(system_error_text(rc));
    argument.release();  // the thread owns it now
    return {};
}

// The prepared runtimes waiting for a run: process-wide, so that the next script finds one ready.
// Runs take them; runs that end prepare new ones. At exit the waiting ones end, so that the
// engine can shut down.
class RuntimePool {
public:
    static RuntimePool& get() {
        static auto* pool = new RuntimePool;
        return *pool;
    }

    // A prepared runtime, or a new one that prepares itself for this run.
    std::expected<std::shared_ptr<RuntimeSlot>, std::string> claim() {
        std::lock_guard lock(mutex_);
        if (!spare_.empty()) {
            auto slot = std::move(spare_.front());
            spare_.pop_front();
            return slot;
        }
        auto slot = std::make_shared<RuntimeSlot>();
        if (auto started = spawn(slot); !started) return std::unexpected(started.error());
        return slot;
    }

    void refill() {
        std::lock_guard lock(mutex_);
        while (!closed_ && spare_.size() < spare_runtimes) {
            auto slot = std::make_shared<RuntimeSlot>();
            if (!spawn(slot)) break;
            spare_.push_back(std::move(slot));
        }
    }

private:
    RuntimePool() {
        engine::on_exit([this] {
            std::lock_guard lock(mutex_);
            closed_ = true;
            for (auto& slot : spare_) slot->discard();
            spare_.clear();
        });
    }

    std::mutex mutex_;
    std::deque<std::shared_ptr<RuntimeSlot>> spare_;
    bool closed_ = false;
};

void refill_pool() { RuntimePool::get().refill(); }

}  // namespace

void prepare_runtimes() { refill_pool(); }

std::expected<void, std::string> start_job(ScriptJob job, Reply reply) {
    auto deadline = Clock::now() + std::chrono::milliseconds(job.limits.time_limit_ms);
    auto slot = RuntimePool::get().claim();
    if (!slot) return std::unexpected(fmt::format("could not start the script thread: {}", slot.error()));
    (*slot)->give(Handoff{std::move(job), std::move(reply), deadline});
    return {};
}

}  // namespace quorvane::scripting
