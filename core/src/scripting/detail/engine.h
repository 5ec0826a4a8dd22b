// The JavaScript engine as the sandbox uses it. Everything engine-specific stays behind this
// header: the rest of the scripting module sees contexts, values held by a context, host
// functions and failures, never the engine's own API.
//
// A context is single-threaded: it is created, used and destroyed on one thread. Values and
// scripts are handles into their context and die with it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::scripting::engine {

// Starts the engine for the process; later calls answer the first result. The engine is shut
// down when the process exits, once no context is left (see `stopping`).
std::expected<void, std::string> start();

// True once the process has begun to exit: contexts stop running script code at once, and
// whoever waits on behalf of a context should stop waiting.
bool stopping();

// Runs `hook` when the process begins to exit, before the engine waits for the last contexts
// to end (idle prepared contexts use it to end themselves).
void on_exit(std::function<void()> hook);

class Context;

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

// A compiled global script instantiated in a context, ready to run.
class Script {
public:
    Script() = default;
    explicit operator bool() const { return slot_ != 0; }

private:
    friend class Context;
    explicit Script(std::uint32_t slot) : slot_(slot) {}
    std::uint32_t slot_ = 0;
};

// Why engine work failed: the value that was thrown, or, when nothing was thrown (the host
// stopped the execution, or the engine failed on its own), the engine's description.
struct Failure {
    std::optional<Value> thrown;
    std::string description;
};

template <typename T>
using Outcome = std::expected<T, Failure>;

// Why the host stopped script code. Once set it stays: the context runs no more script code.
enum class Stop { None, Deadline, Memory, Exit };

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

    Context& context() const { return context_; }

private:
    friend class Context;
    Call(Context& context, void* args, std::size_t count) : context_(context), args_(args), count_(count) {}
    Context& context_;
    void* args_;
    std::size_t count_;
    std::optional<std::string> failure_;
    // The engine itself failed (out of memory) and left its exception pending.
    bool engine_failed_ = false;

    friend struct HostCalls;
};

using HostFunction = std::function<void(Call&)>;

class Context {
public:
    // Which of the two creation steps failed, with the engine's description.
    struct CreateError {
        bool runtime;
        std::string description;
    };

    // Creates an engine runtime and, in it, a context with the full standard set of built-ins
    // and no WebAssembly. `start` must have succeeded.
    static std::expected<std::unique_ptr<Context>, CreateError> create();
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // From now on script code stops at `deadline`, and as soon as the memory held by the
    // runtime (the engine's heap, the memory its values own, and the bytes the host counts
    // through `count_host_bytes`) exceeds `memory_limit_bytes`.
    void arm(std::chrono::steady_clock::time_point deadline, std::size_t memory_limit_bytes);
    Stop stop() const { return stop_; }
    // A full collection that keeps the freed memory for the next allocations.
    void collect_garbage();
    // Memory the host keeps on the script's behalf (console lines, test results, variables);
    // negative to give some back.
    void count_host_bytes(std::int64_t bytes) { host_bytes_ += bytes; }
    // The memory held right now, as the limit counts it.
    std::size_t memory_in_use();

    Outcome<void> define_function(std::string_view name, unsigned arity, HostFunction function);
    // Sets a global property to a string, or to undefined for nullopt.
    Outcome<void> set_global(std::string_view name, std::optional<std::string_view> text);

    // Compiles without running and answers the engine's bytecode.
    Outcome<std::string> compile_module(std::string_view source, std::string_view file_name);
    Outcome<std::string> compile_script(std::string_view source, std::string_view file_name);
    // Reads a module's bytecode back, links and evaluates it; answers the evaluation's promise.
    // The bytes must outlive the context.
    Outcome<Value> evaluate_module(std::string_view bytecode);
    // Reads a global script's bytecode back, ready to `execute`. The bytes must outlive the context.
    Outcome<Script> load_script(std::string_view bytecode);
    // Runs a loaded global script; answers its completion value.
    Outcome<Value> execute(Script script);
    // Compiles and runs `source` as global script code (not strict); answers its completion value.
    Outcome<Value> evaluate(std::string_view source, std::string_view file_name);
    // Calls a function without arguments and with `this` undefined.
    Outcome<Value> call(Value function);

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
    explicit Context(std::unique_ptr<Impl> impl);
    Failure failure();
    Outcome<std::string> compile(std::string_view source, std::string_view file_name, bool module);
    // Roots a value of the engine (a `const JS::Value*`).
    Value hold(const void* value);

    std::unique_ptr<Impl> impl_;
    Stop stop_ = Stop::None;
    std::int64_t host_bytes_ = 0;

    friend class Call;
    friend struct Interrupts;
};

}  // namespace quorvane::scripting::engine
