// The JavaScript engine as the script host uses it. Everything engine-specific stays behind this
// header: the rest of the host sees a runtime, contexts, values held by a context, host
// functions and failures, never the engine's own API.
//
// The process starts the engine once (`start`). One runtime lives as long as the process, on
// the thread that created it. Each script gets a context of its own: a fresh global object in a
// zone of its own, so that nothing one script leaves behind reaches the next, and the garbage
// collector can drop the whole zone once the context is gone. Code compiled once in the runtime
// (`Compiled`) is instantiated into every context without being parsed again.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorvane::script_host::engine {

enum class EngineErrorKind { Start, Runtime, Context };

// A failure of the engine itself, apart from any script.
struct EngineError {
    EngineErrorKind kind;
    std::string message;
};

// Starts the engine for the process; later calls answer the first result. The host process
// never shuts the engine down (it leaves with `_exit`); a process that ends through exit(), as
// the tests do, shuts it down then, once no runtime is left.
std::expected<void, EngineError> start();

// Runtimes alive in the process, counted by Runtime itself.
void count_runtime(int change);

class Context;
class Runtime;

// A value held by a context, kept alive until the context ends or the value is released.
class Value {
public:
    Value() = default;
    explicit operator bool() const { return slot_ != 0; }

private:
    friend class Context;
    friend class Call;
    explicit Value(std::uint32_t slot) : slot_(slot) {}
    std::uint32_t slot_ = 0;
};

// Source compiled once, for every context of the runtime.
class Compiled {
public:
    Compiled();
    ~Compiled();
    Compiled(const Compiled&);
    Compiled& operator=(const Compiled&);

private:
    friend class Context;
    struct Stencil;
    std::shared_ptr<Stencil> stencil_;
};

// Why engine work failed: the value that was thrown, or, when nothing was thrown (the host
// stopped the execution, or the engine failed on its own), the engine's description.
struct Failure {
    std::optional<Value> thrown;
    std::string description;
};

template <typename T>
using Outcome = std::expected<T, Failure>;

// Why the host stopped script code. Once set it stays until the runtime is armed again: no more
// script code runs meanwhile.
enum class Stop { None, Deadline, Memory };

enum class ErrorKind { Error, TypeError };
enum class PromiseState { Pending, Fulfilled, Rejected };
enum class ValueKind { Undefined, Null, Boolean, Number, String, Symbol, BigInt, Object };

// One call of a host function: its arguments, taken as they come, and its result.
class Call {
public:
    std::size_t count() const { return count_; }
    // Undefined for an argument that was not passed.
    ValueKind kind(std::size_t index) const;
    // The argument as UTF-8 (lone surrogates become U+FFFD); it must be a string.
    std::string string(std::size_t index) const;
    // The argument's boolean value; it must be a boolean.
    bool boolean(std::size_t index) const;

    void set_result(std::string_view text);
    void set_result(bool value);
    void set_result(Value value);
    // The call throws a TypeError with this message instead of returning.
    void fail(std::string message);
    // The call ends as `failure` ended: throwing what was thrown, or stopped with the script.
    void rethrow(const Failure& failure);

    Context& context() const { return context_; }

private:
    friend struct HostCalls;
    Call(Context& context, void* args, std::size_t count) : context_(context), args_(args), count_(count) {}
    // Makes the rethrown value the engine's pending exception.
    void raise_rethrown() const;
    Context& context_;
    void* args_;
    std::size_t count_;
    std::optional<std::string> failure_;
    std::optional<Value> rethrown_;
    // The engine itself failed (out of memory) and left its exception pending, or the script was
    // stopped: the call ends without an exception of its own.
    bool engine_failed_ = false;
};

using HostFunction = std::function<void(Call&)>;

// The engine's runtime: one per process, used on the thread that created it.
class Runtime {
public:
    // Called on the runtime's thread when the engine runs out of memory, before anything else
    // happens; it must not allocate.
    using OutOfMemoryHook = void (*)(void* data);

    static std::expected<std::unique_ptr<Runtime>, EngineError> create();
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // A fresh global with the full standard set of built-ins and no WebAssembly. At most one
    // context exists at a time.
    std::expected<std::unique_ptr<Context>, EngineError> new_context();

    // Reads the memory the process holds now (what its memory cap counts), without allocating.
    using MemoryProbe = std::optional<std::size_t> (*)(void* data);

    // From now on script code stops at `deadline`; when the engine runs out of memory; when the
    // bytes the host counts through `count_host_bytes` exceed `memory_limit_bytes`; and, with a
    // probe, when the process's memory passes `memory_ceiling` (looked at every few
    // milliseconds, so that a script growing step by step stops before the kernel's cap refuses
    // an allocation). Clears an earlier stop.
    void arm(std::chrono::steady_clock::time_point deadline, std::size_t memory_limit_bytes,
             std::optional<std::size_t> memory_ceiling = std::nullopt);
    void probe_memory(MemoryProbe probe, void* data);
    // Script code runs without limits again (preparing the next context).
    void disarm();
    Stop stop() const { return stop_; }
    // The engine reported running out of memory since the runtime was armed.
    bool ran_out_of_memory() const { return out_of_memory_; }
    void on_out_of_memory(OutOfMemoryHook hook, void* data);

    // Memory the host keeps or sends on the script's behalf (console lines, test results,
    // variables); it counts toward the script's limit.
    void count_host_bytes(std::int64_t bytes);

    // Frees the zones of the contexts that are gone (everything, when there are none).
    void collect_garbage();

    struct Impl;

private:
    friend class Context;
    friend struct Interrupts;
    friend struct HostCalls;
    Runtime() = default;
    std::unique_ptr<Impl> impl_;
    Stop stop_ = Stop::None;
    bool out_of_memory_ = false;
};

// One script's global object and everything held for it.
class Context {
public:
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    Runtime& runtime() const { return runtime_; }
    Stop stop() const { return runtime_.stop(); }

    Outcome<void> define_function(std::string_view name, unsigned arity, HostFunction function);

    // Compiles without running, for every context of the runtime. Code compiled ahead is parsed
    // whole: left lazy, every context would parse its functions again on first use.
    Outcome<Compiled> compile_script(std::string_view source, std::string_view file_name);
    // Instantiates compiled global script code in this context and runs it; answers its
    // completion value.
    Outcome<Value> run(const Compiled& script);
    // Compiles and runs `source` as global script code (not strict); answers its completion value.
    Outcome<Value> evaluate(std::string_view source, std::string_view file_name);
    // Calls a function with `this` undefined; each argument is a string, or undefined for nullopt.
    Outcome<Value> call(Value function, std::span<const std::optional<std::string_view>> arguments = {});

    ValueKind kind(Value value) const;
    bool is_function(Value value) const;
    bool is_promise(Value value) const;
    PromiseState promise_state(Value promise) const;
    Value promise_result(Value promise);
    // The value itself when it is a string, as UTF-8.
    std::optional<std::string> string(Value value) const;
    // The property `name` of an object (own or inherited) when it is a string; nothing when it
    // is not, or when reading it throws.
    std::optional<std::string> string_property(Value object, std::string_view name);
    // The engine's ToString of any value; nothing when the conversion throws.
    std::optional<std::string> to_string(Value value);

    // A new pending promise for a host function to settle later.
    Outcome<Value> new_promise();
    void resolve(Value promise, std::string_view text);
    void reject(Value promise, ErrorKind kind, std::string_view message);

    // Runs the oldest pending promise job; false when there was none. A job's exception is
    // dropped.
    bool run_job();
    bool has_jobs() const;
    // Drops every pending job unrun.
    void discard_jobs();

    void release(Value value);

    struct Impl;

private:
    friend class Runtime;
    friend class Call;
    friend struct HostCalls;
    Context(Runtime& runtime, std::unique_ptr<Impl> impl);
    Failure failure();
    // Roots a value of the engine (a `const JS::Value*`).
    Value hold(const void* value);

    Runtime& runtime_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace quorvane::script_host::engine
