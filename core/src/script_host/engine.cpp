// The one unit that speaks to SpiderMonkey's runtime and its contexts.
#include "script_host/detail/engine.h"

#include <jsapi.h>
#include <jsfriendapi.h>
#include <js/CharacterEncoding.h>
#include <js/CompilationAndEvaluation.h>
#include <js/ContextOptions.h>
#include <js/Conversions.h>
#include <js/ErrorReport.h>
#include <js/Exception.h>
#include <js/GCAPI.h>
#include <js/Initialization.h>
#include <js/MemoryCallbacks.h>
#include <js/Promise.h>
#include <js/SourceText.h>
#include <js/experimental/JSStencil.h>

#include <cassert>
#include <deque>
#include <vector>

#include "script_host/detail/watchdog.h"

namespace quorvane::script_host::engine {

namespace {

using Clock = std::chrono::steady_clock;

// Scripts run on a thread with 8 MiB of stack; the engine may use all but the last MiB, which
// leaves room for the host's own frames, so deep recursion becomes a catchable "too much
// recursion".
constexpr std::size_t native_stack_quota = 7 * 1024 * 1024;
// The engine's own cap on its heap. The process's data limit is what holds a script to its
// memory limit; the heap only has to stay below it.
constexpr std::uint32_t heap_max_bytes = 0xffff'ffff;

// How often a running script's memory is looked at.
constexpr auto memory_look_interval = std::chrono::milliseconds(4);

// JSCLASS_GLOBAL_FLAGS reserves the slots a global object needs, and the default class ops resolve
// standard built-ins when they are first named.
const JSClass global_class = {"global", JSCLASS_GLOBAL_FLAGS, &JS::DefaultGlobalClassOps};

// Flattens the string to a linear one before measuring it. If flattening fails, the pending
// exception is cleared and an empty string comes back rather than an error.
std::string to_utf8(JSContext* cx, JSString* string) {
    JS::RootedString rooted(cx, string);
    JSLinearString* linear = JS_EnsureLinearString(cx, rooted);
    if (!linear) {
        JS_ClearPendingException(cx);
        return {};
    }
    // The UTF-8 length is measured first, so the deflate call fills a buffer of exactly that size
    // with no terminator.
    std::string out(JS::GetDeflatedUTF8StringLength(linear), '\0');
    JS::DeflateStringToUTF8Buffer(linear, mozilla::Span<char>(out.data(), out.size()));
    return out;
}

JSString* new_string(JSContext* cx, std::string_view text) {
    return JS_NewStringCopyUTF8N(cx, JS::UTF8Chars(text.data(), text.size()));
}

// Builds an Error or TypeError with an empty file name, line and column 0, no stack and no cause.
// It answers false when the message string or the error object cannot be created.
bool make_error(JSContext* cx, ErrorKind kind, std::string_view message, JS::MutableHandleValue out) {
    JS::RootedString text(cx, new_string(cx, message));
    if (!text) return false;
    JS::RootedString file(cx, JS_GetEmptyString(cx));
    JS::Rooted<mozilla::Maybe<JS::Value>> cause(cx, mozilla::Nothing());
    return JS::CreateError(cx, kind == ErrorKind::TypeError ? JSEXN_TYPEERR : JSEXN_ERR, nullptr, file, 0, 0, nullptr,
                           text, cause, out);
}

// When the error cannot be made, nothing new is set here. The caller returns false either way.
void throw_error(JSContext* cx, ErrorKind kind, std::string_view message) {
    JS::RootedValue error(cx);
    if (make_error(cx, kind, message, &error)) JS_SetPendingException(cx, error);
}

// Promise jobs, run when the host says so: between them it checks its deadline and its
// pending sends.
class JobQueue final : public JS::JobQueue {
public:
    // Each job is held by a persistent root so that collections keep it. The front is the oldest
    // job, and both runJobs and Context::run_job take from the front.
    std::deque<std::unique_ptr<JS::PersistentRootedObject>> jobs;

    // Only one context exists at a time, so the current global is the running script's global.
    JSObject* getIncumbentGlobal(JSContext* cx) override { return JS::CurrentGlobalOrNull(cx); }

    // Only the job function is kept; the promise, allocation site and incumbent global are
    // ignored.
    bool enqueuePromiseJob(JSContext* cx, JS::HandleObject, JS::HandleObject job, JS::HandleObject,
                           JS::HandleObject) override {
        jobs.push_back(std::make_unique<JS::PersistentRootedObject>(cx, job));
        return true;
    }

    // Drains the whole queue, oldest first, and clears each job's exception so that one failing
    // job does not keep the rest from running. Context::run_job runs them one at a time instead.
    void runJobs(JSContext* cx) override {
        while (!jobs.empty()) {
            JS::RootedObject job(cx, *jobs.front());
            jobs.pop_front();
            JS::RootedValue ignored(cx);
            if (!JS::Call(cx, JS::UndefinedHandleValue, job, JS::HandleValueArray::empty(), &ignored)) {
                JS_ClearPendingException(cx);
            }
        }
    }

    bool empty() const override { return jobs.empty(); }

private:
    // While the engine holds a Saved, the pending jobs are swapped out of the queue. When it ends,
    // they are swapped back in their original order.
    class Saved final : public SavedJobQueue {
    public:
        Saved(JobQueue& queue) : queue_(queue) { held_.swap(queue.jobs); }
        ~Saved() override { queue_.jobs.swap(held_); }

    private:
        JobQueue& queue_;
        std::deque<std::unique_ptr<JS::PersistentRootedObject>> held_;
    };

    // The engine owns the returned Saved, and destroying it restores the jobs.
    js::UniquePtr<SavedJobQueue> saveJobQueue(JSContext*) override { return js::MakeUnique<Saved>(*this); }
};

// Declared ahead because define_function installs it, while its body needs HostCalls, which is
// defined further down.
bool host_native(JSContext* cx, unsigned argc, JS::Value* vp);

// A value matching none of the tests is an object, so functions and promises both report Object.
ValueKind kind_of(const JS::Value& v) {
    if (v.isUndefined()) return ValueKind::Undefined;
    if (v.isNull()) return ValueKind::Null;
    if (v.isBoolean()) return ValueKind::Boolean;
    if (v.isNumber()) return ValueKind::Number;
    if (v.isString()) return ValueKind::String;
    if (v.isSymbol()) return ValueKind::Symbol;
    if (v.isBigInt()) return ValueKind::BigInt;
    return ValueKind::Object;
}

}  // namespace

// Copies of a Compiled share one refcounted stencil through the shared_ptr, so copying never
// compiles again.
struct Compiled::Stencil {
    RefPtr<JS::Stencil> stencil;
};

Compiled::Compiled() = default;
Compiled::~Compiled() = default;
Compiled::Compiled(const Compiled&) = default;
Compiled& Compiled::operator=(const Compiled&) = default;

struct Runtime::Impl {
    JSContext* cx = nullptr;
    JobQueue jobs;
    // Without a nursery nothing is moved during a collection, so a collection never needs
    // memory of its own: with a nursery, the engine aborts when it cannot find room for the
    // objects it moves out of it, which a script near its memory limit could cause at will.
    std::optional<JS::AutoDisableGenerationalGC> no_nursery;

    // The entry the watchdog polls while the runtime is armed. Its data is this runtime's
    // JSContext, which request() receives.
    Watchdog::Entry watch{};
    // True exactly while `watch` is registered with the watchdog, so arm, disarm and the
    // destructor remove it only when it is there.
    bool armed = false;
    std::size_t memory_limit = 0;
    // Signed because count_host_bytes also takes negative amounts for memory given back.
    std::int64_t host_bytes = 0;
    MemoryProbe memory_probe = nullptr;
    void* memory_probe_data = nullptr;
    // Read by on_interrupt only when a probe is also set.
    std::optional<std::size_t> memory_ceiling;
    OutOfMemoryHook out_of_memory_hook = nullptr;
    void* out_of_memory_data = nullptr;
    // The single live context, set by new_context and cleared by ~Context. Host calls find their
    // Context through it.
    Context* context = nullptr;
    // The zones of contexts that are gone, until a collection frees them.
    std::vector<JS::Zone*> dead_zones;
};

// `values` roots held values under 1-based slots, so slot 0 means an empty Value. `free_values`
// lists released slots for reuse. `functions` owns the host functions whose addresses sit in the
// JS functions' reserved slots, so these must live as long as the context.
struct Context::Impl {
    JSContext* cx = nullptr;
    // The realm that was current before the global's realm was entered; ~Context returns to it.
    JS::Realm* outer_realm = nullptr;
    std::unique_ptr<JS::PersistentRootedObject> global;
    std::vector<std::unique_ptr<JS::PersistentRootedValue>> values;
    std::vector<std::uint32_t> free_values;
    std::vector<std::unique_ptr<HostFunction>> functions;
};

// The interrupt and out-of-memory callbacks' view of the runtime.
struct Interrupts {
    // Runs on the watchdog thread and only requests the callback; on_interrupt itself runs later
    // on the runtime's thread.
    static void request(void* cx) { JS_RequestInterruptCallback(static_cast<JSContext*>(cx)); }

    // Returning false ends the running script code; returning true lets it continue. The checks go
    // in order: no runtime, already stopped, not armed, deadline, memory. For example, with a
    // ceiling of 200 MiB and a probe that reads 201 MiB, stop_ becomes Memory.
    static bool on_interrupt(JSContext* cx) {
        auto* runtime = static_cast<Runtime*>(JS_GetContextPrivate(cx));
        if (!runtime) return true;
        // Once a stop is set, every later interrupt refuses too, so script code stays stopped
        // until arm or disarm clears stop_.
        if (runtime->stop_ != Stop::None) return false;
        Runtime::Impl& impl = *runtime->impl_;
        if (!impl.armed) return true;
        if (Clock::now() >= impl.watch.deadline) {
            runtime->stop_ = Stop::Deadline;
            return false;
        }
        if (impl.memory_ceiling && impl.memory_probe) {
            auto held = impl.memory_probe(impl.memory_probe_data);
            if (held && *held > *impl.memory_ceiling) {
                runtime->stop_ = Stop::Memory;
                return false;
            }
        }
        return true;
    }

    // The flag is set whether or not the runtime is armed, but a stop only while armed. The
    // interrupt request makes the next check refuse continuation. The hook runs last and must not
    // allocate.
    static void on_out_of_memory(JSContext* cx, void* data) {
        auto* runtime = static_cast<Runtime*>(data);
        runtime->out_of_memory_ = true;
        Runtime::Impl& impl = *runtime->impl_;
        if (impl.armed && runtime->stop_ == Stop::None) runtime->stop_ = Stop::Memory;
        JS_RequestInterruptCallback(cx);
        if (impl.out_of_memory_hook) impl.out_of_memory_hook(impl.out_of_memory_data);
    }
};

// ---------------------------------------------------------------------------------------------
// Runtime

std::expected<std::unique_ptr<Runtime>, EngineError> Runtime::create() {
    // start answers its first result on later calls, so each runtime may call it.
    if (auto started = start(); !started) return std::unexpected(started.error());
    std::unique_ptr<Runtime> runtime(new Runtime);
    runtime->impl_ = std::make_unique<Impl>();
    // Counted before anything can fail. impl_ is already set, so the destructor's
    // count_runtime(-1) balances it even when an early return below destroys the runtime.
    count_runtime(1);
    Impl& impl = *runtime->impl_;
    impl.cx = JS_NewContext(heap_max_bytes);
    if (!impl.cx) return std::unexpected(EngineError{EngineErrorKind::Runtime, "the engine could not allocate a runtime"});
    JSContext* cx = impl.cx;
    // Lets on_interrupt and HostCalls get back to this Runtime from a bare JSContext.
    JS_SetContextPrivate(cx, runtime.get());
    JS_SetNativeStackQuota(cx, native_stack_quota);
    JS::ContextOptionsRef(cx).setWasm(false).setAsmJS(false);
    // Must succeed before any global object is created.
    if (!JS::InitSelfHostedCode(cx)) {
        return std::unexpected(EngineError{EngineErrorKind::Runtime, "the engine could not load its built-in library code"});
    }
    // Kept in an optional so that the destructor can end this guard before JS_DestroyContext,
    // while the context still exists.
    impl.no_nursery.emplace(cx);
    // Contexts that are gone are collected whenever the engine is short of memory, however
    // recently it last tried.
    JS_SetGCParameter(cx, JSGC_MIN_LAST_DITCH_GC_PERIOD, 0);
    // Compacting moves cells, which needs memory of its own.
    JS_SetGCParameter(cx, JSGC_COMPACTING_ENABLED, 0);
    // With this queue installed, promise reactions wait until the host runs them instead of
    // running on their own.
    JS::SetJobQueue(cx, &impl.jobs);
    JS_AddInterruptCallback(cx, &Interrupts::on_interrupt);
    // runtime.get() comes back as `data` in on_out_of_memory.
    JS::SetOutOfMemoryCallback(cx, &Interrupts::on_out_of_memory, runtime.get());
    impl.watch.interrupt = &Interrupts::request;
    impl.watch.data = cx;
    return runtime;
}

Runtime::~Runtime() {
    if (!impl_) return;
    count_runtime(-1);
    if (!impl_->cx) return;
    assert(!impl_->context && "contexts end before their runtime");
    // Removed first: once remove returns, the watchdog thread never requests an interrupt on the
    // context that is about to be destroyed.
    if (impl_->armed) Watchdog::get().remove(&impl_->watch);
    // Persistent roots must be dropped while the JSContext they belong to still exists.
    impl_->jobs.jobs.clear();
    impl_->no_nursery.reset();
    JS::SetJobQueue(impl_->cx, nullptr);
    JS_DestroyContext(impl_->cx);
}

void Runtime::arm(std::chrono::steady_clock::time_point deadline, std::size_t memory_limit_bytes,
                  std::optional<std::size_t> memory_ceiling) {
    Impl& impl = *impl_;
    stop_ = Stop::None;
    out_of_memory_ = false;
    impl.memory_limit = memory_limit_bytes;
    impl.host_bytes = 0;
    impl.memory_ceiling = memory_ceiling;
    // Removing before changing the deadline and interval keeps the watchdog from reading the entry
    // mid-update and from holding it twice.
    if (impl.armed) Watchdog::get().remove(&impl.watch);
    impl.watch.deadline = deadline;
    // Periodic asks happen only when both a ceiling and a probe exist, so probe_memory must come
    // before arm. Without them, the interval is zero and the watchdog asks only from the deadline
    // on.
    impl.watch.interval = memory_ceiling && impl.memory_probe ? memory_look_interval : Clock::duration::zero();
    impl.armed = true;
    Watchdog::get().add(&impl.watch);
}

// Clears the stop but not out_of_memory_, which stays readable until the next arm.
void Runtime::disarm() {
    Impl& impl = *impl_;
    if (impl.armed) Watchdog::get().remove(&impl.watch);
    impl.armed = false;
    stop_ = Stop::None;
}

void Runtime::probe_memory(MemoryProbe probe, void* data) {
    impl_->memory_probe = probe;
    impl_->memory_probe_data = data;
}

void Runtime::on_out_of_memory(OutOfMemoryHook hook, void* data) {
    impl_->out_of_memory_hook = hook;
    impl_->out_of_memory_data = data;
}

// A memory_limit of 0 means host bytes are never limited. With a limit of 1000000 and 999000
// counted, adding 2000 gives 1001000, which sets Memory and requests an interrupt. An earlier
// Deadline stop is never overwritten.
void Runtime::count_host_bytes(std::int64_t bytes) {
    Impl& impl = *impl_;
    impl.host_bytes += bytes;
    if (impl.armed && impl.memory_limit > 0 && impl.host_bytes > static_cast<std::int64_t>(impl.memory_limit) &&
        stop_ == Stop::None) {
        stop_ = Stop::Memory;
        JS_RequestInterruptCallback(impl.cx);
    }
}

void Runtime::collect_garbage() {
    Impl& impl = *impl_;
    // Only the zones of contexts that are gone: the engine's own zones (its built-in library
    // above all) are large and live as long as the runtime.
    if (impl.dead_zones.empty()) JS::PrepareForFullGC(impl.cx);
    for (JS::Zone* zone : impl.dead_zones) JS::PrepareZoneForGC(impl.cx, zone);
    impl.dead_zones.clear();
    // Non-incremental, so the zones are freed before the call returns.
    JS::NonIncrementalGC(impl.cx, JS::GCOptions::Normal, JS::GCReason::API);
}

std::expected<std::unique_ptr<Context>, EngineError> Runtime::new_context() {
    Impl& impl = *impl_;
    // Only one context may exist at a time, because Runtime::Impl::context and the job queue are
    // shared.
    assert(!impl.context && "one context at a time");
    JSContext* cx = impl.cx;
    auto context_impl = std::make_unique<Context::Impl>();
    context_impl->cx = cx;
    JS::RealmOptions options;
    // A zone of its own, so that a collection frees all of it once the context is gone.
    options.creationOptions().setNewCompartmentAndZone();
    // FireOnNewGlobalHook lets the engine's new-global hooks see this global.
    JS::RootedObject global(cx, JS_NewGlobalObject(cx, &global_class, nullptr, JS::FireOnNewGlobalHook, options));
    if (!global) {
        // Cleared so that no exception is left pending for whatever runs next.
        JS_ClearPendingException(cx);
        return std::unexpected(EngineError{EngineErrorKind::Context, "the engine could not create a global object"});
    }
    context_impl->global = std::make_unique<JS::PersistentRootedObject>(cx, global);
    // Every later call on this context runs inside the global's realm until ~Context leaves it.
    context_impl->outer_realm = JS::EnterRealm(cx, global);
    std::unique_ptr<Context> context(new Context(*this, std::move(context_impl)));
    impl.context = context.get();
    // The standard built-ins are made when a script first names them (the global class resolves
    // them), which spares each global those its script never uses.
    return context;
}

// ---------------------------------------------------------------------------------------------
// Context

Context::Context(Runtime& runtime, std::unique_ptr<Impl> impl) : runtime_(runtime), impl_(std::move(impl)) {}

// The order matters. Held values and queued jobs are dropped first, since they root objects in
// this zone. The zone is then recorded for the next collect_garbage, the global's root is dropped,
// the realm is left, and the runtime's pointer is cleared so that new_context may run again.
Context::~Context() {
    JSContext* cx = impl_->cx;
    impl_->values.clear();
    runtime_.impl_->jobs.jobs.clear();
    runtime_.impl_->dead_zones.push_back(JS::GetObjectZone(*impl_->global));
    impl_->global.reset();
    JS::LeaveRealm(cx, impl_->outer_realm);
    runtime_.impl_->context = nullptr;
}

// Takes the pending exception, roots it and clears it, so the context can be used again. Without
// an exception, it tells a host stop apart from a bare engine failure.
Failure Context::failure() {
    JSContext* cx = impl_->cx;
    if (JS_IsExceptionPending(cx)) {
        JS::RootedValue thrown(cx);
        bool got = JS_GetPendingException(cx, &thrown);
        JS_ClearPendingException(cx);
        if (got) return Failure{hold(thrown.address()), {}};
        return Failure{std::nullopt, "the thrown value could not be read"};
    }
    if (stop() != Stop::None) return Failure{std::nullopt, "the script was stopped"};
    return Failure{std::nullopt, "the script engine failed without an error"};
}

// Prefers a released slot. For example, if slot 2 was released, the value goes to index 1 and
// comes back as slot 2. Otherwise it is appended, and the new size is its 1-based slot.
Value Context::hold(const void* value) {
    Impl& impl = *impl_;
    const JS::Value& v = *static_cast<const JS::Value*>(value);
    if (!impl.free_values.empty()) {
        std::uint32_t slot = impl.free_values.back();
        impl.free_values.pop_back();
        impl.values[slot - 1] = std::make_unique<JS::PersistentRootedValue>(impl.cx, v);
        return Value(slot);
    }
    impl.values.push_back(std::make_unique<JS::PersistentRootedValue>(impl.cx, v));
    return Value(static_cast<std::uint32_t>(impl.values.size()));
}

// An empty Value is ignored. Resetting drops the root, and the slot number becomes free for the
// next hold.
void Context::release(Value value) {
    if (!value) return;
    impl_->values[value.slot_ - 1].reset();
    impl_->free_values.push_back(value.slot_);
}

namespace {
const JS::Value& get(const std::vector<std::unique_ptr<JS::PersistentRootedValue>>& values, std::uint32_t slot) {
    assert(slot > 0 && slot <= values.size() && values[slot - 1] && "a held value");
    return values[slot - 1]->get();
}
}  // namespace

// Each HostFunction gets its own heap allocation, so its address stays valid as `functions` grows.
// That address goes into reserved slot 0 as a private value, where host_native reads it back.
Outcome<void> Context::define_function(std::string_view name, unsigned arity, HostFunction function) {
    JSContext* cx = impl_->cx;
    // Copied into a std::string because the engine wants a NUL-terminated name, which a
    // string_view does not guarantee.
    std::string name_text(name);
    impl_->functions.push_back(std::make_unique<HostFunction>(std::move(function)));
    JSFunction* fun = js::NewFunctionWithReserved(cx, host_native, arity, 0, name_text.c_str());
    if (!fun) return std::unexpected(failure());
    JS::RootedObject object(cx, JS_GetFunctionObject(fun));
    js::SetFunctionNativeReserved(object, 0, JS::PrivateValue(impl_->functions.back().get()));
    JS::RootedValue value(cx, JS::ObjectValue(*object));
    JS::RootedObject global(cx, *impl_->global);
    if (!JS_SetProperty(cx, global, name_text.c_str(), value)) return std::unexpected(failure());
    return {};
}

// The file name is copied for NUL termination. The source is only borrowed, which holds because
// compilation finishes before the call returns.
Outcome<Compiled> Context::compile_script(std::string_view source, std::string_view file_name) {
    JSContext* cx = impl_->cx;
    std::string file(file_name);
    JS::CompileOptions options(cx);
    options.setFileAndLine(file.c_str(), 1);
    options.setForceFullParse();
    JS::SourceText<mozilla::Utf8Unit> text;
    if (!text.init(cx, source.data(), source.size(), JS::SourceOwnership::Borrowed)) return std::unexpected(failure());
    RefPtr<JS::Stencil> stencil = JS::CompileGlobalScriptToStencil(cx, options, text);
    if (!stencil) return std::unexpected(failure());
    Compiled compiled;
    compiled.stencil_ = std::make_shared<Compiled::Stencil>(Compiled::Stencil{std::move(stencil)});
    return compiled;
}

Outcome<Value> Context::run(const Compiled& script) {
    assert(script.stencil_);
    JSContext* cx = impl_->cx;
    // A stopped runtime refuses at once, and failure() then reports "the script was stopped".
    if (stop() != Stop::None) return std::unexpected(failure());
    JS::InstantiateOptions options;
    // Builds a fresh script in this context's realm from the shared stencil, without parsing it
    // again.
    JS::RootedScript instance(cx, JS::InstantiateGlobalStencil(cx, options, script.stencil_->stencil));
    if (!instance) return std::unexpected(failure());
    JS::RootedValue result(cx);
    if (!JS_ExecuteScript(cx, instance, &result)) return std::unexpected(failure());
    return hold(result.address());
}

Outcome<Value> Context::evaluate(std::string_view source, std::string_view file_name) {
    JSContext* cx = impl_->cx;
    if (stop() != Stop::None) return std::unexpected(failure());
    std::string file(file_name);
    JS::CompileOptions options(cx);
    options.setFileAndLine(file.c_str(), 1);
    JS::SourceText<mozilla::Utf8Unit> text;
    if (!text.init(cx, source.data(), source.size(), JS::SourceOwnership::Borrowed)) return std::unexpected(failure());
    JS::RootedValue result(cx);
    if (!JS::Evaluate(cx, options, text, &result)) return std::unexpected(failure());
    return hold(result.address());
}

Outcome<Value> Context::call(Value function, std::span<const std::optional<std::string_view>> arguments) {
    JSContext* cx = impl_->cx;
    if (stop() != Stop::None) return std::unexpected(failure());
    JS::RootedValue callee(cx, get(impl_->values, function.slot_));
    JS::RootedValueVector values(cx);
    // Reserving first means infallibleAppend below cannot fail. The vector roots each string as it
    // is added.
    if (!values.reserve(arguments.size())) {
        JS_ReportOutOfMemory(cx);
        return std::unexpected(failure());
    }
    // A nullopt argument becomes undefined. For example, {"a", nullopt} calls f("a", undefined).
    for (const auto& argument : arguments) {
        JS::Value value = JS::UndefinedValue();
        if (argument) {
            JSString* string = new_string(cx, *argument);
            if (!string) return std::unexpected(failure());
            value.setString(string);
        }
        values.infallibleAppend(value);
    }
    JS::RootedValue result(cx);
    if (!JS::Call(cx, JS::UndefinedHandleValue, callee, JS::HandleValueArray(values), &result)) {
        return std::unexpected(failure());
    }
    return hold(result.address());
}

ValueKind Context::kind(Value value) const { return kind_of(get(impl_->values, value.slot_)); }

bool Context::is_function(Value value) const {
    const JS::Value& v = get(impl_->values, value.slot_);
    return v.isObject() && JS::IsCallable(&v.toObject());
}

bool Context::is_promise(Value value) const {
    JSContext* cx = impl_->cx;
    const JS::Value& v = get(impl_->values, value.slot_);
    if (!v.isObject()) return false;
    JS::RootedObject object(cx, &v.toObject());
    return JS::IsPromiseObject(object);
}

PromiseState Context::promise_state(Value promise) const {
    JSContext* cx = impl_->cx;
    JS::RootedObject object(cx, &get(impl_->values, promise.slot_).toObject());
    switch (JS::GetPromiseState(object)) {
        case JS::PromiseState::Pending: return PromiseState::Pending;
        case JS::PromiseState::Fulfilled: return PromiseState::Fulfilled;
        case JS::PromiseState::Rejected: return PromiseState::Rejected;
    }
    // Not reached for the three engine states handled above.
    return PromiseState::Pending;
}

Value Context::promise_result(Value promise) {
    JSContext* cx = impl_->cx;
    JS::RootedObject object(cx, &get(impl_->values, promise.slot_).toObject());
    JS::RootedValue result(cx, JS::GetPromiseResult(object));
    return hold(result.address());
}

std::optional<std::string> Context::string(Value value) const {
    const JS::Value& v = get(impl_->values, value.slot_);
    if (!v.isString()) return std::nullopt;
    return to_utf8(impl_->cx, v.toString());
}

std::optional<std::string> Context::string_property(Value object, std::string_view name) {
    JSContext* cx = impl_->cx;
    const JS::Value& v = get(impl_->values, object.slot_);
    if (!v.isObject()) return std::nullopt;
    JS::RootedObject rooted(cx, &v.toObject());
    JS::RootedValue property(cx);
    std::string name_text(name);
    // A getter can throw; the exception is cleared so that it does not leak into later calls.
    if (!JS_GetProperty(cx, rooted, name_text.c_str(), &property)) {
        JS_ClearPendingException(cx);
        return std::nullopt;
    }
    if (!property.isString()) return std::nullopt;
    return to_utf8(cx, property.toString());
}

std::optional<std::string> Context::to_string(Value value) {
    JSContext* cx = impl_->cx;
    JS::RootedValue v(cx, get(impl_->values, value.slot_));
    // ToString may run script code such as toString, and it throws for symbols. Either case yields
    // nothing.
    JSString* string = JS::ToString(cx, v);
    if (!string) {
        JS_ClearPendingException(cx);
        return std::nullopt;
    }
    return to_utf8(cx, string);
}

Outcome<Value> Context::new_promise() {
    JSContext* cx = impl_->cx;
    JS::RootedObject promise(cx, JS::NewPromiseObject(cx, nullptr));
    if (!promise) return std::unexpected(failure());
    JS::RootedValue value(cx, JS::ObjectValue(*promise));
    return hold(value.address());
}

void Context::resolve(Value promise, std::string_view text) {
    JSContext* cx = impl_->cx;
    JS::RootedObject object(cx, &get(impl_->values, promise.slot_).toObject());
    JS::RootedValue value(cx);
    JSString* string = new_string(cx, text);
    // The comma expression stores the string in `value` before passing it. If making the string or
    // resolving fails, the pending exception becomes the rejection. With nothing pending, the
    // promise is left unsettled.
    if (!string || !JS::ResolvePromise(cx, object, (value.setString(string), value))) {
        // Out of memory: the promise is rejected with the engine's error instead.
        JS::RootedValue error(cx);
        if (JS_GetPendingException(cx, &error)) {
            JS_ClearPendingException(cx);
            JS::RejectPromise(cx, object, error);
        }
        JS_ClearPendingException(cx);
    }
}

void Context::reject(Value promise, ErrorKind kind, std::string_view message) {
    JSContext* cx = impl_->cx;
    JS::RootedObject object(cx, &get(impl_->values, promise.slot_).toObject());
    JS::RootedValue error(cx);
    if (!make_error(cx, kind, message, &error)) {
        // With no error object, the rejection value is the pending exception, or undefined when
        // none is pending.
        if (!JS_GetPendingException(cx, &error)) error.setUndefined();
        JS_ClearPendingException(cx);
    }
    if (!JS::RejectPromise(cx, object, error)) JS_ClearPendingException(cx);
}

bool Context::run_job() {
    // A stopped runtime runs no jobs and answers false even when jobs remain, so the host's
    // waiting loops end.
    if (stop() != Stop::None) return false;
    JSContext* cx = impl_->cx;
    auto& jobs = runtime_.impl_->jobs.jobs;
    if (jobs.empty()) return false;
    JS::RootedObject job(cx, *jobs.front());
    jobs.pop_front();
    JS::RootedValue ignored(cx);
    if (!JS::Call(cx, JS::UndefinedHandleValue, job, JS::HandleValueArray::empty(), &ignored)) {
        JS_ClearPendingException(cx);
    }
    return true;
}

bool Context::has_jobs() const { return !runtime_.impl_->jobs.jobs.empty(); }

void Context::discard_jobs() { runtime_.impl_->jobs.jobs.clear(); }

// ---------------------------------------------------------------------------------------------
// Host calls

ValueKind Call::kind(std::size_t index) const {
    const JS::CallArgs& args = *static_cast<const JS::CallArgs*>(args_);
    // get() answers undefined past the argument count, unlike operator[] below.
    return kind_of(args.get(static_cast<unsigned>(index)));
}

std::string Call::string(std::size_t index) const {
    const JS::CallArgs& args = *static_cast<const JS::CallArgs*>(args_);
    // The index must be below count(), and the argument must already be a string.
    return to_utf8(context_.impl_->cx, args[static_cast<unsigned>(index)].toString());
}

bool Call::boolean(std::size_t index) const {
    const JS::CallArgs& args = *static_cast<const JS::CallArgs*>(args_);
    return args[static_cast<unsigned>(index)].toBoolean();
}

void Call::set_result(std::string_view text) {
    JS::CallArgs& args = *static_cast<JS::CallArgs*>(args_);
    JSString* string = new_string(context_.impl_->cx, text);
    if (!string) {
        // The engine's out-of-memory exception is left pending, and HostCalls returns false
        // without an exception of its own.
        engine_failed_ = true;
        return;
    }
    args.rval().setString(string);
}

void Call::set_result(bool value) { static_cast<JS::CallArgs*>(args_)->rval().setBoolean(value); }

void Call::set_result(Value value) {
    // Copies the held value into the return slot; the slot itself stays held until it is released.
    static_cast<JS::CallArgs*>(args_)->rval().set(get(context_.impl_->values, value.slot_));
}

void Call::fail(std::string message) { failure_ = std::move(message); }

void Call::rethrow(const Failure& failure) {
    // Without a thrown value, the failure was a stop or an engine failure, so the call ends
    // without an exception.
    if (failure.thrown) rethrown_ = *failure.thrown;
    else engine_failed_ = true;
}

void Call::raise_rethrown() const {
    JSContext* cx = context_.impl_->cx;
    JS::RootedValue thrown(cx, get(context_.impl_->values, rethrown_->slot_));
    JS_SetPendingException(cx, thrown);
}

// Runs one host call: C++ exceptions never cross into the engine, and a refused argument
// becomes a TypeError.
struct HostCalls {
    // After the function returns, an engine failure wins over a rethrow, and a rethrow wins over
    // fail(). A function that calls both fail() and rethrow() with a thrown value therefore
    // rethrows instead of raising a TypeError.
    static bool run(JSContext* cx, HostFunction& function, void* args, std::size_t count) {
        auto* runtime = static_cast<Runtime*>(JS_GetContextPrivate(cx));
        // The call uses the runtime's current context, the one host functions were defined in.
        Call call(*runtime->impl_->context, args, count);
        try {
            function(call);
        } catch (const std::bad_alloc&) {
            // The host's own memory counts toward the script's limit: this is the script
            // running out of memory like any allocation of the engine.
            JS_ReportOutOfMemory(cx);
            // Handled like the engine's own exhaustion: the flag is set, an armed script is
            // stopped, and the out-of-memory hook runs.
            Interrupts::on_out_of_memory(cx, runtime);
            return false;
        } catch (const std::exception& e) {
            throw_error(cx, ErrorKind::Error, std::string("internal error: ") + e.what());
            return false;
        } catch (...) {
            throw_error(cx, ErrorKind::Error, "internal error");
            return false;
        }
        if (call.engine_failed_) return false;
        if (call.rethrown_) {
            call.raise_rethrown();
            return false;
        }
        if (call.failure_) {
            throw_error(cx, ErrorKind::TypeError, *call.failure_);
            return false;
        }
        return true;
    }
};

namespace {

bool host_native(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    // Reads back the address that define_function stored in reserved slot 0.
    auto* function = static_cast<HostFunction*>(js::GetFunctionNativeReserved(&args.callee(), 0).toPrivate());
    // Defaults to undefined, so a host function that sets no result returns undefined.
    args.rval().setUndefined();
    return HostCalls::run(cx, *function, &args, args.length());
}

}  // namespace

}  // namespace quorvane::script_host::engine
