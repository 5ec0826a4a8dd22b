// The one unit that speaks to SpiderMonkey.
#include "scripting/detail/engine.h"

#include <jsapi.h>
#include <jsfriendapi.h>
#include <js/BuildId.h>
#include <js/CharacterEncoding.h>
#include <js/CompilationAndEvaluation.h>
#include <js/ContextOptions.h>
#include <js/Conversions.h>
#include <js/ErrorReport.h>
#include <js/Exception.h>
#include <js/GCAPI.h>
#include <js/Initialization.h>
#include <js/Modules.h>
#include <js/Promise.h>
#include <js/SourceText.h>
#include <js/Stack.h>
#include <js/Transcoding.h>
#include <js/experimental/JSStencil.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quorvane::scripting::engine {

namespace {

using Clock = std::chrono::steady_clock;

// Script threads have 8 MiB of stack; the engine may use all but the last MiB, which leaves
// room for the host's own frames, so deep recursion becomes a catchable "too much recursion".
constexpr std::size_t native_stack_quota = 7 * 1024 * 1024;
// How often a running script is asked to look at its memory while it is armed.
constexpr auto watchdog_tick = std::chrono::milliseconds(4);
// How long the exiting process waits for the last contexts to end.
constexpr auto exit_wait = std::chrono::seconds(3);

// Every context's global object is made from this class: the engine's standard global flags with
// its default class operations.
const JSClass global_class = {"global", JSCLASS_GLOBAL_FLAGS, &JS::DefaultGlobalClassOps};

// The engine's process-wide state: its one-time start, the count of live contexts (the engine
// may only be shut down once none is left), the self-hosted code written by the first context
// for all later ones, and the hooks run at exit. Never destroyed: script threads may still read
// it while the process exits.
struct EngineState {
    // Makes the initialisation in `start` run once; every later call only reads `start_error`.
    std::once_flag once;
    // Set only when initialisation failed; `start` answers the same text on every call after that.
    std::optional<std::string> start_error;
    // Set under `mutex` by `shut_down_at_exit`, but read without the lock by `stopping()` and by
    // the interrupt callback, hence atomic.
    std::atomic<bool> stopping{false};

    // Guards `live_contexts`, `exit_hooks` and the self-hosted cache.
    std::mutex mutex;
    // Notified whenever `live_contexts` drops, so that `shut_down_at_exit` can stop waiting as
    // soon as the count reaches zero.
    std::condition_variable contexts_changed;
    // Raised in `Context::create` before the engine context exists, lowered in `Impl`'s destructor
    // or when `JS_NewContext` fails.
    std::size_t live_contexts = 0;
    // Taken out whole and run once when the process begins to exit; hooks added after that run at
    // once in `on_exit`.
    std::vector<std::function<void()>> exit_hooks;
    // Written once by the first context, then only read; it must outlive every context.
    std::vector<std::uint8_t> self_hosted;
    // Only the first call of `write_self_hosted` fills the cache; later writes, for example from
    // two contexts created at the same time, are ignored.
    bool self_hosted_ready = false;
};

// A function-local static is initialised once even when several threads call this at the same
// time.
EngineState& engine_state() {
    static auto* state = new EngineState;
    return *state;
}

// Requests an interrupt from every armed context at its deadline and every few milliseconds
// while it runs: SpiderMonkey only consults the interrupt callback when asked to.
class Watchdog {
public:
    // The entry lives in the context's `Impl` (its `watch` field); the watchdog only keeps the
    // pointer, so the context must remove it before the entry goes away.
    struct Entry {
        JSContext* cx;
        Clock::time_point deadline;
    };

    // Built on first use (`start` calls this so the thread exists before any context is armed) and
    // never deleted, so its detached thread never sees a destroyed object.
    static Watchdog& get() {
        static auto* watchdog = new Watchdog;
        return *watchdog;
    }

    // The notification wakes the loop whether it sleeps on an empty list or until a later wake
    // time, so a near deadline is seen at once.
    void add(Entry* entry) {
        std::lock_guard lock(mutex_);
        entries_.push_back(entry);
        changed_.notify_one();
    }

    // After this returns the watchdog never touches the entry's context again.
    void remove(Entry* entry) {
        // The loop holds this same mutex while it requests interrupts, so removal waits out any
        // request in progress for this entry.
        std::lock_guard lock(mutex_);
        std::erase(entries_, entry);
    }

    // Used at exit so that every armed context reaches its interrupt callback promptly and sees
    // `stopping`.
    void interrupt_all() {
        std::lock_guard lock(mutex_);
        for (Entry* entry : entries_) JS_RequestInterruptCallback(entry->cx);
    }

private:
    // The thread is detached and loops forever, for the life of the process.
    Watchdog() { std::thread([this] { loop(); }).detach(); }

    void loop() {
        std::unique_lock lock(mutex_);
        // The lock is held throughout except while waiting, so `add` and `remove` only change the
        // list while the loop sleeps.
        for (;;) {
            if (entries_.empty()) {
                changed_.wait(lock);
                continue;
            }
            auto now = Clock::now();
            // Wakes at the earliest future deadline or one tick from now: with deadlines 2 ms and
            // 10 ms away it wakes after 2 ms; deadlines already passed are left to the tick.
            auto wake = now + watchdog_tick;
            for (Entry* entry : entries_) {
                if (entry->deadline > now) wake = std::min(wake, entry->deadline);
            }
            changed_.wait_until(lock, wake);
            // Every entry is interrupted on every wake, deadline or tick alike; the interrupt
            // callback itself decides whether to stop.
            for (Entry* entry : entries_) JS_RequestInterruptCallback(entry->cx);
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Entry*> entries_;
};

// The engine asks for this id when writing bytecode; the text is appended without its terminating
// NUL, and false reports only a failed append.
bool build_id(JS::BuildIdCharVector* id) {
    // Bytecode never leaves the process, so one fixed text identifies this build well enough.
    static constexpr char text[] = "quorvane-scripting";
    return id->append(text, sizeof text - 1);
}

// The engine calls this with the self-hosted code the first context compiled; the bytes are copied
// under the lock, and true tells the engine the write succeeded.
bool write_self_hosted(JSContext*, JS::SelfHostedCache cache) {
    EngineState& state = engine_state();
    std::lock_guard lock(state.mutex);
    if (!state.self_hosted_ready) {
        state.self_hosted.assign(cache.begin(), cache.end());
        state.self_hosted_ready = true;
    }
    return true;
}

// Runs when the process exits. SpiderMonkey crashes in its own static destructors unless it is
// shut down, and shutting down with a live context crashes too: so end every context first.
void shut_down_at_exit() {
    // Stopping is set and the hooks taken under one lock, so any `on_exit` after this runs its
    // hook itself and none is lost or run twice.
    EngineState& state = engine_state();
    std::vector<std::function<void()>> hooks;
    {
        std::lock_guard lock(state.mutex);
        state.stopping = true;
        hooks.swap(state.exit_hooks);
    }
    // Hooks run without the lock: ending a context takes `state.mutex` in `Impl`'s destructor.
    for (auto& hook : hooks) hook();
    // Running scripts reach their interrupt callback, see `stopping`, take `Stop::Exit` and
    // unwind, letting their threads end their contexts.
    Watchdog::get().interrupt_all();
    std::unique_lock lock(state.mutex);
    // Waits at most three seconds for the last context to end; the engine is shut down only when
    // none is left.
    if (state.contexts_changed.wait_for(lock, exit_wait, [&] { return state.live_contexts == 0; })) {
        lock.unlock();
        JS_ShutDown();
        return;
    }
    // A script thread is stuck inside the engine: letting the exit go on would crash it.
    std::fflush(nullptr);
    _exit(EXIT_FAILURE);
}

// Makes the string flat, measures its UTF-8 length and fills a buffer of exactly that size; when
// flattening fails the exception is cleared and an empty string is answered, the same as for an
// empty script string.
std::string to_utf8(JSContext* cx, JSString* string) {
    JS::RootedString rooted(cx, string);
    JSLinearString* linear = JS_EnsureLinearString(cx, rooted);
    if (!linear) {
        JS_ClearPendingException(cx);
        return {};
    }
    std::string out(JS::GetDeflatedUTF8StringLength(linear), '\0');
    JS::DeflateStringToUTF8Buffer(linear, mozilla::Span<char>(out.data(), out.size()));
    return out;
}

// Copies the UTF-8 text into a new engine string; null with an exception pending when it cannot be
// allocated.
JSString* new_string(JSContext* cx, std::string_view text) {
    return JS_NewStringCopyUTF8N(cx, JS::UTF8Chars(text.data(), text.size()));
}

// Builds an Error or TypeError with the message, an empty file name, line and column zero, no
// stack and no cause; false with the engine's exception pending when allocation fails.
bool make_error(JSContext* cx, ErrorKind kind, std::string_view message, JS::MutableHandleValue out) {
    JS::RootedString text(cx, new_string(cx, message));
    if (!text) return false;
    JS::RootedString file(cx, JS_GetEmptyString(cx));
    JS::Rooted<mozilla::Maybe<JS::Value>> cause(cx, mozilla::Nothing());
    return JS::CreateError(cx, kind == ErrorKind::TypeError ? JSEXN_TYPEERR : JSEXN_ERR, nullptr, file, 0, 0, nullptr,
                           text, cause, out);
}

void throw_error(JSContext* cx, ErrorKind kind, std::string_view message) {
    JS::RootedValue error(cx);
    // When the error cannot be made, the exception the failed allocation left pending is the one
    // thrown instead.
    if (make_error(cx, kind, message, &error)) JS_SetPendingException(cx, error);
}

// Promise jobs, run when the sandbox says so: between them it checks its deadline and its
// pending host calls.
class JobQueue final : public JS::JobQueue {
public:
    // Each job function stays rooted until it runs or `discard_jobs` clears the queue, so
    // collection cannot free a queued job.
    std::deque<std::unique_ptr<JS::PersistentRootedObject>> jobs;

    JSObject* getIncumbentGlobal(JSContext* cx) override { return JS::CurrentGlobalOrNull(cx); }

    // Only the job function is kept; the promise, allocation site and incumbent global are
    // ignored, so jobs run strictly in arrival order.
    bool enqueuePromiseJob(JSContext* cx, JS::HandleObject, JS::HandleObject job, JS::HandleObject,
                           JS::HandleObject) override {
        jobs.push_back(std::make_unique<JS::PersistentRootedObject>(cx, job));
        return true;
    }

    // Used when the engine drains the queue itself: runs until empty, including jobs enqueued by
    // earlier jobs, and drops each job's exception.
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
    // While saved, the queue is empty and its jobs are held aside; the destructor swaps them back
    // into the queue.
    class Saved final : public SavedJobQueue {
    public:
        Saved(JobQueue& queue) : queue_(queue) { held_.swap(queue.jobs); }
        ~Saved() override { queue_.jobs.swap(held_); }

    private:
        JobQueue& queue_;
        std::deque<std::unique_ptr<JS::PersistentRootedObject>> held_;
    };

    js::UniquePtr<SavedJobQueue> saveJobQueue(JSContext*) override { return js::MakeUnique<Saved>(*this); }
};

// Defined at the end of the file; `define_function` points every host function at it.
bool host_native(JSContext* cx, unsigned argc, JS::Value* vp);

}  // namespace

// The engine-side state of one context; the destructor tears it down in the order the engine
// requires.
struct Context::Impl {
    // Null until `JS_NewContext` succeeds; the destructor then does nothing, which is why `create`
    // gives back the count itself on that failure.
    JSContext* cx = nullptr;
    // The realm that was current before the global's realm was entered, restored in the
    // destructor.
    JS::Realm* outer_realm = nullptr;
    bool in_realm = false;
    // Installed as the engine's job queue; the destructor empties it before the engine context is
    // destroyed.
    JobQueue jobs;
    std::unique_ptr<JS::PersistentRootedObject> global;
    // Without a nursery every allocation is counted at once: the engine's counters do not see
    // the buffers of young objects, so an array of numbers could grow without bound unseen.
    std::optional<JS::AutoDisableGenerationalGC> no_nursery;
    // The engine's own memory counters, out of the scripts' reach.
    std::unique_ptr<JS::PersistentRootedObject> memory_info;
    // Held values by slot: a `Value` stores index plus one, so slot 0 means none; a released slot
    // is reset to null and its number kept for reuse.
    std::vector<std::unique_ptr<JS::PersistentRootedValue>> values;
    std::vector<std::uint32_t> free_values;
    // Loaded scripts, also index plus one; slots are never reused and stay rooted until the
    // context ends.
    std::vector<std::unique_ptr<JS::PersistentRooted<JSScript*>>> scripts;
    // Each native function's reserved slot points at one of these; `unique_ptr` keeps that address
    // fixed as the vector grows.
    std::vector<std::unique_ptr<HostFunction>> functions;

    Watchdog::Entry watch{};
    bool armed = false;
    std::size_t memory_limit = 0;
    // Memory measured after the last collection the check forced; a new collection is forced only
    // when use exceeds it by an eighth of the limit.
    std::size_t memory_after_gc = 0;
    // Set while `check` measures and collects, so an interrupt taken during that work passes
    // without checking again.
    bool checking = false;

    ~Impl() {
        if (!cx) return;
        // Removing the entry first guarantees the watchdog never requests an interrupt on a
        // destroyed engine context.
        if (armed) Watchdog::get().remove(&watch);
        // Every persistent root is dropped before `JS_DestroyContext`, and before the nursery
        // guard is undone.
        values.clear();
        scripts.clear();
        jobs.jobs.clear();
        memory_info.reset();
        global.reset();
        no_nursery.reset();
        if (in_realm) JS::LeaveRealm(cx, outer_realm);
        JS_DestroyContext(cx);
        EngineState& state = engine_state();
        std::lock_guard lock(state.mutex);
        // Lowered only after the engine context is gone, so exit never shuts the engine down while
        // this one still exists.
        --state.live_contexts;
        state.contexts_changed.notify_all();
    }
};

// The interrupt callback's view of a context.
struct Interrupts {
    // Returning false ends script code with an uncatchable stop; a context whose private pointer
    // is not yet set always continues.
    static bool on_interrupt(JSContext* cx) {
        auto* context = static_cast<Context*>(JS_GetContextPrivate(cx));
        return context ? check(*context) : true;
    }

    static bool check(Context& context) {
        // A stop already taken answers false again, so the context never resumes script code.
        if (context.stop_ != Stop::None) return false;
        if (engine_state().stopping) {
            context.stop_ = Stop::Exit;
            return false;
        }
        Context::Impl& impl = *context.impl_;
        // An unarmed context only stops for exit, never for a deadline or memory.
        if (!impl.armed || impl.checking) return true;
        if (Clock::now() >= impl.watch.deadline) {
            context.stop_ = Stop::Deadline;
            return false;
        }
        if (impl.memory_limit == 0) return true;
        impl.checking = true;
        std::size_t used = context.memory_in_use();
        // Example: limit 64 MiB, 60 MiB after the last collection: a collection is forced only
        // above 68 MiB; at 66 MiB the context stops without one. Right after `arm` the base is 0,
        // so any use over the limit collects first.
        if (used > impl.memory_limit && used > impl.memory_after_gc + impl.memory_limit / 8) {
            // Much of it may be garbage: collect before judging.
            JS::PrepareForFullGC(impl.cx);
            // A shrinking collection also gives unused memory back, so the second measure is the
            // lowest the engine can reach.
            JS::NonIncrementalGC(impl.cx, JS::GCOptions::Shrink, JS::GCReason::API);
            used = context.memory_in_use();
            impl.memory_after_gc = used;
        }
        impl.checking = false;
        if (used > impl.memory_limit) {
            context.stop_ = Stop::Memory;
            return false;
        }
        return true;
    }
};

namespace {

// Host natives only run in contexts made by `create`, which always sets the private pointer before
// any script code exists.
Context& context_of(JSContext* cx) { return *static_cast<Context*>(JS_GetContextPrivate(cx)); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Process

std::expected<void, std::string> start() {
    EngineState& state = engine_state();
    // Every later call returns at once with the stored result, even when the first call failed.
    std::call_once(state.once, [&] {
        // No JIT: each runtime would have to generate its trampolines again, which costs more
        // than short scripts gain; this also leaves WebAssembly out.
        JS::DisableJitBackend();
        if (!JS_Init()) {
            state.start_error = "the script engine could not be initialised";
            return;
        }
        // Writing bytecode needs a build id.
        JS::SetProcessBuildIdOp(build_id);
        // Registered only after a successful initialisation, so `JS_ShutDown` is never reached
        // without `JS_Init`.
        std::atexit(shut_down_at_exit);
        // Starts the watchdog thread before any context can be armed.
        Watchdog::get();
    });
    if (state.start_error) return std::unexpected(*state.start_error);
    return {};
}

bool stopping() { return engine_state().stopping; }

// Once stopping, the queued hooks have already been taken and run, so a new hook runs at once on
// the caller's thread.
void on_exit(std::function<void()> hook) {
    EngineState& state = engine_state();
    std::unique_lock lock(state.mutex);
    if (state.stopping) {
        lock.unlock();
        hook();
        return;
    }
    state.exit_hooks.push_back(std::move(hook));
}

// ---------------------------------------------------------------------------------------------
// Context

Context::Context(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Defined here, where `Impl` is complete, so `unique_ptr<Impl>` can destroy it.
Context::~Context() = default;

// Steps in order: count the context, create the engine context, set its stack quota, turn off the
// nursery, turn off WebAssembly and asm.js, load the self-hosted code, install the job queue and
// interrupt callback, then make the global, enter its realm and add the standard built-ins.
std::expected<std::unique_ptr<Context>, Context::CreateError> Context::create() {
    EngineState& state = engine_state();
    {
        // Counted before it exists, so that an exit never shuts the engine down under it.
        std::lock_guard lock(state.mutex);
        if (state.stopping) return std::unexpected(CreateError{true, "the application is closing"});
        ++state.live_contexts;
    }
    auto impl = std::make_unique<Impl>();
    JSContext* cx = JS_NewContext(JS::DefaultHeapMaxBytes);
    // `impl` has no engine context yet, so its destructor would not lower the count: it is done
    // here.
    if (!cx) {
        std::lock_guard lock(state.mutex);
        --state.live_contexts;
        state.contexts_changed.notify_all();
        return std::unexpected(CreateError{true, "the engine could not allocate a runtime"});
    }
    impl->cx = cx;
    JS_SetNativeStackQuota(cx, native_stack_quota);
    // Emplaced right after creation, before any object is allocated.
    impl->no_nursery.emplace(cx);
    JS::ContextOptionsRef(cx).setWasm(false).setAsmJS(false);

    JS::SelfHostedCache cache;
    {
        std::lock_guard lock(state.mutex);
        // The cache only borrows the shared bytes, which live as long as the never-destroyed
        // state.
        if (state.self_hosted_ready) cache = JS::SelfHostedCache(state.self_hosted.data(), state.self_hosted.size());
    }
    // The first context compiles the self-hosted code and hands it to `write_self_hosted`; later
    // contexts load it from the shared cache.
    bool self_hosted = cache.empty() ? JS::InitSelfHostedCode(cx, nullptr, write_self_hosted)
                                     : JS::InitSelfHostedCode(cx, cache);
    if (!self_hosted) {
        // From here on `impl` holds the engine context, so every failure return destroys it
        // through `Impl`'s destructor, which gives back the count.
        return std::unexpected(CreateError{true, "the engine could not load its built-in library code"});
    }
    JS::SetJobQueue(cx, &impl->jobs);
    JS_AddInterruptCallback(cx, &Interrupts::on_interrupt);

    std::unique_ptr<Context> context(new Context(std::move(impl)));
    // The interrupt callback and host natives find the `Context` through this pointer.
    JS_SetContextPrivate(cx, context.get());
    Impl& self = *context->impl_;

    JS::RealmOptions options;
    JS::RootedObject global(cx, JS_NewGlobalObject(cx, &global_class, nullptr, JS::FireOnNewGlobalHook, options));
    if (!global) {
        JS_ClearPendingException(cx);
        return std::unexpected(CreateError{false, "the engine could not create a global object"});
    }
    self.global = std::make_unique<JS::PersistentRootedObject>(cx, global);
    // The realm stays entered for the context's whole life; the destructor leaves it.
    self.outer_realm = JS::EnterRealm(cx, global);
    self.in_realm = true;
    if (!JS::InitRealmStandardClasses(cx)) {
        JS_ClearPendingException(cx);
        return std::unexpected(CreateError{false, "the engine could not create the standard built-in objects"});
    }
    // `memory_in_use` reads `gcBytes` and `mallocBytes` from this object.
    JS::RootedObject memory_info(cx, js::gc::NewMemoryInfoObject(cx));
    if (!memory_info) {
        JS_ClearPendingException(cx);
        return std::unexpected(CreateError{false, "the engine could not read its memory counters"});
    }
    self.memory_info = std::make_unique<JS::PersistentRootedObject>(cx, memory_info);
    return context;
}

void Context::arm(std::chrono::steady_clock::time_point deadline, std::size_t memory_limit_bytes) {
    Impl& impl = *impl_;
    impl.memory_limit = memory_limit_bytes;
    impl.memory_after_gc = 0;
    // A limit of zero changes neither the engine's heap limit nor the host check; only the
    // deadline is armed.
    if (memory_limit_bytes > 0) {
        // The engine's own heap limit stays above the host's, so that the host's accounting,
        // which also sees strings, array elements and buffers, decides first.
        std::size_t heap_limit = std::min<std::size_t>(memory_limit_bytes + memory_limit_bytes / 2, UINT32_MAX);
        JS_SetGCParameter(impl.cx, JSGC_MAX_BYTES, static_cast<std::uint32_t>(heap_limit));
    }
    // Re-arming takes the old entry out before rewriting it, since the watchdog reads entries
    // under its own lock.
    if (impl.armed) Watchdog::get().remove(&impl.watch);
    impl.watch = {impl.cx, deadline};
    impl.armed = true;
    Watchdog::get().add(&impl.watch);
}

void Context::collect_garbage() {
    JS::PrepareForFullGC(impl_->cx);
    // Unlike the memory check's shrinking collection, a normal one keeps freed memory for reuse.
    JS::NonIncrementalGC(impl_->cx, JS::GCOptions::Normal, JS::GCReason::API);
}

std::size_t Context::memory_in_use() {
    Impl& impl = *impl_;
    JSContext* cx = impl.cx;
    // Saving the exception state keeps any pending exception intact across the property reads
    // below.
    JS::AutoSaveExceptionState saved(cx);
    JS::RootedObject info(cx, *impl.memory_info);
    auto read = [&](const char* name) -> double {
        JS::RootedValue value(cx);
        if (!JS_GetProperty(cx, info, name, &value) || !value.isNumber()) return 0;
        return value.toNumber();
    };
    // Example: 5 MiB of heap, 2 MiB owned by values and 1 MiB counted by the host give 8 MiB; a
    // negative host count adds nothing.
    double bytes = read("gcBytes") + read("mallocBytes");
    if (host_bytes_ > 0) bytes += static_cast<double>(host_bytes_);
    return static_cast<std::size_t>(bytes);
}

// A pending exception wins, then a stop, then the generic text; the exception is always cleared,
// so the context is free to run again.
Failure Context::failure() {
    JSContext* cx = impl_->cx;
    if (JS_IsExceptionPending(cx)) {
        JS::RootedValue thrown(cx);
        bool got = JS_GetPendingException(cx, &thrown);
        JS_ClearPendingException(cx);
        if (got) return Failure{hold(thrown.address()), {}};
        return Failure{std::nullopt, "the thrown value could not be read"};
    }
    if (stop_ != Stop::None) return Failure{std::nullopt, "the script was stopped"};
    return Failure{std::nullopt, "the script engine failed without an error"};
}

// Reuses the most recently freed slot first: with three slots held, releasing slot 2 and holding
// again answers slot 2.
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

// A null `Value` is ignored; otherwise the root is dropped so the value may be collected, and the
// slot number becomes free.
void Context::release(Value value) {
    if (!value) return;
    impl_->values[value.slot_ - 1].reset();
    impl_->free_values.push_back(value.slot_);
}

namespace {
// The slot must be live: neither 0 nor released.
const JS::Value& get(const std::vector<std::unique_ptr<JS::PersistentRootedValue>>& values, std::uint32_t slot) {
    return values[slot - 1]->get();
}
}  // namespace

// The function is stored before the engine function is made, and its address goes into reserved
// slot 0, where `host_native` reads it back on every call.
Outcome<void> Context::define_function(std::string_view name, unsigned arity, HostFunction function) {
    JSContext* cx = impl_->cx;
    std::string name_text(name);
    impl_->functions.push_back(std::make_unique<HostFunction>(std::move(function)));
    // A failure here still leaves the function stored in `functions` until the context ends.
    JSFunction* fun = js::NewFunctionWithReserved(cx, host_native, arity, 0, name_text.c_str());
    if (!fun) return std::unexpected(failure());
    JS::RootedObject object(cx, JS_GetFunctionObject(fun));
    js::SetFunctionNativeReserved(object, 0, JS::PrivateValue(impl_->functions.back().get()));
    JS::RootedValue value(cx, JS::ObjectValue(*object));
    JS::RootedObject global(cx, *impl_->global);
    if (!JS_SetProperty(cx, global, name_text.c_str(), value)) return std::unexpected(failure());
    return {};
}

// With nullopt the value stays the rooted default, undefined, and the property is still set.
Outcome<void> Context::set_global(std::string_view name, std::optional<std::string_view> text) {
    JSContext* cx = impl_->cx;
    JS::RootedValue value(cx);
    if (text) {
        JSString* string = new_string(cx, *text);
        if (!string) return std::unexpected(failure());
        value.setString(string);
    }
    JS::RootedObject global(cx, *impl_->global);
    std::string name_text(name);
    if (!JS_SetProperty(cx, global, name_text.c_str(), value)) return std::unexpected(failure());
    return {};
}

namespace {

// Code compiled ahead (chai, the prelude) is compiled whole: left lazy, every run would parse
// its functions again on first use.
void compile_options(JS::CompileOptions& options, const char* file_name, bool ahead) {
    // Line numbers in errors count from 1 of the given source.
    options.setFileAndLine(file_name, 1);
    if (ahead) options.setForceFullParse();
}

// Copies the encoded bytes into a string the caller owns.
std::string encoded(const JS::TranscodeBuffer& buffer) {
    return std::string(reinterpret_cast<const char*>(buffer.begin()), buffer.length());
}

}  // namespace

Outcome<std::string> Context::compile(std::string_view source, std::string_view file_name, bool module) {
    JSContext* cx = impl_->cx;
    std::string file(file_name);
    JS::CompileOptions options(cx);
    // Always compiled as ahead-of-time code, whole, since the bytes are decoded in later runs.
    compile_options(options, file.c_str(), true);
    JS::SourceText<mozilla::Utf8Unit> text;
    // The source is borrowed, not copied; it only needs to live until this call returns.
    if (!text.init(cx, source.data(), source.size(), JS::SourceOwnership::Borrowed)) return std::unexpected(failure());
    RefPtr<JS::Stencil> stencil = module ? JS::CompileModuleScriptToStencil(cx, options, text)
                                         : JS::CompileGlobalScriptToStencil(cx, options, text);
    if (!stencil) return std::unexpected(failure());
    JS::TranscodeBuffer buffer;
    // Encoding can fail without an exception, hence the fallback text below.
    if (JS::EncodeStencil(cx, stencil, buffer) != JS::TranscodeResult::Ok) {
        if (JS_IsExceptionPending(cx)) return std::unexpected(failure());
        return std::unexpected(Failure{std::nullopt, module ? "the engine could not write the compiled module"
                                                            : "the engine could not write the compiled script"});
    }
    return encoded(buffer);
}

Outcome<std::string> Context::compile_module(std::string_view source, std::string_view file_name) {
    return compile(source, file_name, true);
}

Outcome<std::string> Context::compile_script(std::string_view source, std::string_view file_name) {
    return compile(source, file_name, false);
}

namespace {

// Reads bytecode back without copying it: the caller keeps the bytes alive.
already_AddRefed<JS::Stencil> decode(JSContext* cx, std::string_view bytecode, JS::DecodeOptions& options) {
    // The decoded stencil points into `bytecode` instead of copying it, which is why the header
    // asks the bytes to outlive the context.
    options.borrowBuffer = true;
    JS::TranscodeRange range(reinterpret_cast<const std::uint8_t*>(bytecode.data()), bytecode.size());
    JS::Stencil* stencil = nullptr;
    if (JS::DecodeStencil(cx, options, range, &stencil) != JS::TranscodeResult::Ok) return nullptr;
    // Adopts the reference `DecodeStencil` returned, so the stencil is freed when the caller's
    // `RefPtr` goes.
    return already_AddRefed<JS::Stencil>(stencil);
}

}  // namespace

Outcome<Value> Context::evaluate_module(std::string_view bytecode) {
    JSContext* cx = impl_->cx;
    JS::DecodeOptions decode_options;
    RefPtr<JS::Stencil> stencil = decode(cx, bytecode, decode_options);
    if (!stencil) {
        if (JS_IsExceptionPending(cx)) return std::unexpected(failure());
        return std::unexpected(Failure{std::nullopt, "the engine could not read the compiled module"});
    }
    JS::InstantiateOptions instantiate_options;
    // Instantiating makes the module object in the current realm, that of the context's global.
    JS::RootedObject module(cx, JS::InstantiateModuleStencil(cx, instantiate_options, stencil));
    if (!module) return std::unexpected(failure());
    if (!JS::ModuleInstantiate(cx, module)) return std::unexpected(failure());
    JS::RootedValue result(cx);
    // The result is held in a new slot; the caller releases it.
    if (!JS::ModuleEvaluate(cx, module, &result)) return std::unexpected(failure());
    return hold(result.address());
}

Outcome<Script> Context::load_script(std::string_view bytecode) {
    JSContext* cx = impl_->cx;
    JS::DecodeOptions decode_options;
    RefPtr<JS::Stencil> stencil = decode(cx, bytecode, decode_options);
    if (!stencil) {
        if (JS_IsExceptionPending(cx)) return std::unexpected(failure());
        return std::unexpected(Failure{std::nullopt, "the engine could not read the compiled script"});
    }
    JS::InstantiateOptions instantiate_options;
    JS::RootedScript script(cx, JS::InstantiateGlobalStencil(cx, instantiate_options, stencil));
    if (!script) return std::unexpected(failure());
    impl_->scripts.push_back(std::make_unique<JS::PersistentRooted<JSScript*>>(cx, script));
    // The handle is the index plus one; the script stays rooted until the context ends.
    return Script(static_cast<std::uint32_t>(impl_->scripts.size()));
}

Outcome<Value> Context::execute(Script script) {
    JSContext* cx = impl_->cx;
    // Once stopped, the engine is not entered; the failure then reads "the script was stopped".
    if (stop_ != Stop::None) return std::unexpected(failure());
    JS::RootedScript rooted(cx, *impl_->scripts[script.slot_ - 1]);
    JS::RootedValue result(cx);
    if (!JS_ExecuteScript(cx, rooted, &result)) return std::unexpected(failure());
    return hold(result.address());
}

Outcome<Value> Context::evaluate(std::string_view source, std::string_view file_name) {
    JSContext* cx = impl_->cx;
    if (stop_ != Stop::None) return std::unexpected(failure());
    std::string file(file_name);
    JS::CompileOptions options(cx);
    // Not compiled ahead: this source runs once, so functions stay lazily parsed.
    compile_options(options, file.c_str(), false);
    JS::SourceText<mozilla::Utf8Unit> text;
    if (!text.init(cx, source.data(), source.size(), JS::SourceOwnership::Borrowed)) return std::unexpected(failure());
    JS::RootedValue result(cx);
    if (!JS::Evaluate(cx, options, text, &result)) return std::unexpected(failure());
    return hold(result.address());
}

// The value must be callable; a non-callable value fails with the engine's TypeError.
Outcome<Value> Context::call(Value function) {
    JSContext* cx = impl_->cx;
    if (stop_ != Stop::None) return std::unexpected(failure());
    JS::RootedValue callee(cx, get(impl_->values, function.slot_));
    JS::RootedValue result(cx);
    if (!JS::Call(cx, JS::UndefinedHandleValue, callee, JS::HandleValueArray::empty(), &result)) {
        return std::unexpected(failure());
    }
    return hold(result.address());
}

ValueKind Context::kind(Value value) const {
    const JS::Value& v = get(impl_->values, value.slot_);
    if (v.isUndefined()) return ValueKind::Undefined;
    if (v.isNull()) return ValueKind::Null;
    if (v.isBoolean()) return ValueKind::Boolean;
    // Integers and doubles both answer Number.
    if (v.isNumber()) return ValueKind::Number;
    if (v.isString()) return ValueKind::String;
    if (v.isSymbol()) return ValueKind::Symbol;
    if (v.isBigInt()) return ValueKind::BigInt;
    return ValueKind::Object;
}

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

// The value must be a promise object; the final return is reached only if the engine's state
// matches no case.
PromiseState Context::promise_state(Value promise) const {
    JSContext* cx = impl_->cx;
    JS::RootedObject object(cx, &get(impl_->values, promise.slot_).toObject());
    switch (JS::GetPromiseState(object)) {
        case JS::PromiseState::Pending: return PromiseState::Pending;
        case JS::PromiseState::Fulfilled: return PromiseState::Fulfilled;
        case JS::PromiseState::Rejected: return PromiseState::Rejected;
    }
    return PromiseState::Pending;
}

Value Context::promise_result(Value promise) {
    JSContext* cx = impl_->cx;
    JS::RootedObject object(cx, &get(impl_->values, promise.slot_).toObject());
    JS::RootedValue result(cx, JS::GetPromiseResult(object));
    // Every call holds the result in a new slot; the caller releases it.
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
    // A getter may throw; its exception is cleared and nothing is answered.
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
    // ToString may run script code such as a `toString` method, which can throw or be stopped.
    JSString* string = JS::ToString(cx, v);
    if (!string) {
        JS_ClearPendingException(cx);
        return std::nullopt;
    }
    return to_utf8(cx, string);
}

Outcome<Value> Context::new_promise() {
    JSContext* cx = impl_->cx;
    // A promise without an executor stays pending until `resolve` or `reject` settles it.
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
    // The comma expression stores the string in `value` before it is passed to `ResolvePromise`.
    if (!string || !JS::ResolvePromise(cx, object, (value.setString(string), value))) {
        // Out of memory: the promise is rejected with the engine's error instead.
        JS::RootedValue error(cx);
        if (JS_GetPendingException(cx, &error)) {
            JS_ClearPendingException(cx);
            JS::RejectPromise(cx, object, error);
        }
        // Any exception left, including one from a failed rejection, is cleared, so the caller
        // never sees a pending exception.
        JS_ClearPendingException(cx);
    }
}

void Context::reject(Value promise, ErrorKind kind, std::string_view message) {
    JSContext* cx = impl_->cx;
    JS::RootedObject object(cx, &get(impl_->values, promise.slot_).toObject());
    JS::RootedValue error(cx);
    // When the error itself cannot be made, the pending exception, or undefined, becomes the
    // rejection reason.
    if (!make_error(cx, kind, message, &error)) {
        if (!JS_GetPendingException(cx, &error)) error.setUndefined();
        JS_ClearPendingException(cx);
    }
    if (!JS::RejectPromise(cx, object, error)) JS_ClearPendingException(cx);
}

// Runs a single job so the sandbox can check its deadline and host tasks between jobs; refuses
// once the context is stopped.
bool Context::run_job() {
    if (stop_ != Stop::None) return false;
    JSContext* cx = impl_->cx;
    auto& jobs = impl_->jobs.jobs;
    if (jobs.empty()) return false;
    JS::RootedObject job(cx, *jobs.front());
    jobs.pop_front();
    JS::RootedValue ignored(cx);
    if (!JS::Call(cx, JS::UndefinedHandleValue, job, JS::HandleValueArray::empty(), &ignored)) {
        JS_ClearPendingException(cx);
    }
    return true;
}

bool Context::has_jobs() const { return !impl_->jobs.jobs.empty(); }

// Dropping the roots lets the jobs' functions be collected.
void Context::discard_jobs() { impl_->jobs.jobs.clear(); }

// ---------------------------------------------------------------------------------------------
// Host calls

ValueKind Call::kind(std::size_t index) const {
    const JS::CallArgs& args = *static_cast<const JS::CallArgs*>(args_);
    // `get` answers undefined for an index past the arguments passed.
    JS::Value v = args.get(static_cast<unsigned>(index));
    if (v.isUndefined()) return ValueKind::Undefined;
    if (v.isNull()) return ValueKind::Null;
    if (v.isBoolean()) return ValueKind::Boolean;
    if (v.isNumber()) return ValueKind::Number;
    if (v.isString()) return ValueKind::String;
    if (v.isSymbol()) return ValueKind::Symbol;
    if (v.isBigInt()) return ValueKind::BigInt;
    return ValueKind::Object;
}

std::string Call::string(std::size_t index) const {
    const JS::CallArgs& args = *static_cast<const JS::CallArgs*>(args_);
    // The index must be below `count()` and the argument a string, or `toString()` is invalid.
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
        // The allocation left its exception pending; `HostCalls::run` then returns false so the
        // engine throws it.
        engine_failed_ = true;
        return;
    }
    args.rval().setString(string);
}

void Call::set_result(bool value) { static_cast<JS::CallArgs*>(args_)->rval().setBoolean(value); }

void Call::set_result(Value value) {
    // Copies the held value into the return slot; the held slot stays until released.
    static_cast<JS::CallArgs*>(args_)->rval().set(get(context_.impl_->values, value.slot_));
}

// Only recorded here; the TypeError is thrown after the host function returns, and a result set
// alongside it never reaches the script.
void Call::fail(std::string message) { failure_ = std::move(message); }

// Runs one host call: C++ exceptions never cross into the engine, and a refused argument
// becomes a TypeError.
struct HostCalls {
    static bool run(JSContext* cx, HostFunction& function, void* args, std::size_t count) {
        Call call(context_of(cx), args, count);
        try {
            function(call);
        } catch (const std::exception& e) {
            throw_error(cx, ErrorKind::Error, std::string("internal error: ") + e.what());
            return false;
        } catch (...) {
            throw_error(cx, ErrorKind::Error, "internal error");
            return false;
        }
        // An engine failure wins over a refusal: its pending exception is the one thrown.
        if (call.engine_failed_) return false;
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
    auto* function = static_cast<HostFunction*>(js::GetFunctionNativeReserved(&args.callee(), 0).toPrivate());
    // Host functions that set no result return undefined.
    args.rval().setUndefined();
    return HostCalls::run(cx, *function, &args, args.length());
}

}  // namespace

}  // namespace quorvane::scripting::engine
