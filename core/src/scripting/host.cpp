/*
 * Exposes host functions to a script engine: console and test records, reads and writes across
 * named variable scopes, and asynchronous HTTP sends that settle script promises. Each function
 * checks its arguments, fails the call on a mismatch, and charges or credits stored bytes through
 * count_host_bytes. A send's result arrives on another thread and is posted to a HostLoop queue,
 * which the script thread drains with run_ready and wait_until. It is settled there only while the
 * SendState is alive and the id is still pending. install defines the functions, install_inputs
 * sets the phase and JSON globals, and abort_sends rejects whatever is still pending.
 */
#include "scripting/detail/host.h"

#include <boost/asio/bind_executor.hpp>
#include <fmt/format.h>

#include "scripting/detail/bridge.h"

namespace quorvane::scripting {

using Clock = std::chrono::steady_clock;
using engine::Call;
using engine::ValueKind;

// The "variables" scope goes through scopes.get rather than a single map, while every other name
// reads exactly one map. An unknown scope name yields nullopt, the same as a missing key.
std::optional<std::string> read_variable(const variables::Scopes& scopes, std::string_view scope,
                                         std::string_view key) {
    auto in = [&](const variables::VariableMap& map) -> std::optional<std::string> {
        auto found = map.find(std::string(key));
        if (found == map.end()) return std::nullopt;
        return found->second;
    };
    if (scope == "variables") {
        auto found = scopes.get(key);
        if (!found) return std::nullopt;
        return std::string(*found);
    }
    if (scope == "globals") return in(scopes.globals);
    if (scope == "project") return in(scopes.project);
    if (scope == "environment") return in(scopes.environment);
    if (scope == "iterationData") return in(scopes.iteration_data);
    if (scope == "local") return in(scopes.local);
    return std::nullopt;
}

// iterationData can be read but never written here, and writes to "variables" land in the local
// map. A null return makes var_set and var_unset do nothing, without failing the call.
variables::VariableMap* writable_scope(variables::Scopes& scopes, std::string_view scope) {
    if (scope == "globals") return &scopes.globals;
    if (scope == "project") return &scopes.project;
    if (scope == "environment") return &scopes.environment;
    if (scope == "local" || scope == "variables") return &scopes.local;
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// HostLoop

void HostLoop::post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    // Wakes one thread blocked in wait_until.
    arrived_.notify_one();
}

bool HostLoop::run_ready() {
    std::deque<std::function<void()>> ready;
    {
        std::lock_guard lock(mutex_);
        // Swapping under the lock lets the tasks run unlocked. Tasks they post go into the fresh
        // queue and run in the next round. The return value tells whether any task ran.
        ready.swap(tasks_);
    }
    for (auto& task : ready) task();
    return !ready.empty();
}

void HostLoop::wait_until(Clock::time_point until) {
    std::unique_lock lock(mutex_);
    // The predicate returns at once if a task is already queued and guards against spurious
    // wakeups. Otherwise it sleeps until a post or the deadline.
    arrived_.wait_until(lock, until, [&] { return !tasks_.empty(); });
}

// ---------------------------------------------------------------------------------------------
// The host functions

namespace {

// Bookkeeping per stored entry, so that many tiny lines still count.
constexpr std::int64_t entry_overhead = 64;

// Arguments are taken as they come: no conversion, a missing or mistyped one refuses the call.
bool take_strings(Call& call, std::string_view function, std::size_t count) {
    // Only the first `count` arguments are checked, and extras are ignored. With count 2 and one
    // argument, the message reads "argument 2 is missing".
    for (std::size_t i = 0; i < count; ++i) {
        if (i >= call.count()) {
            call.fail(fmt::format("{}: argument {} is missing", function, i + 1));
            return false;
        }
        if (call.kind(i) != ValueKind::String) {
            call.fail(fmt::format("{}: argument {} must be a string", function, i + 1));
            return false;
        }
    }
    return true;
}

std::int64_t entry_size(std::string_view a, std::string_view b) {
    // For example, level "log" and message "hi" count 3 + 2 + 64 = 69 bytes.
    return static_cast<std::int64_t>(a.size() + b.size()) + entry_overhead;
}

void console(Call& call, HostState& state) {
    if (!take_strings(call, "__qrv_console", 2)) return;
    ConsoleLine line{call.string(0), call.string(1)};
    call.context().count_host_bytes(entry_size(line.level, line.message));
    state.console.push_back(std::move(line));
}

void test(Call& call, HostState& state) {
    constexpr std::string_view name = "__qrv_test";
    // The message names the first absent argument: with one argument it reports that argument 2 is
    // missing.
    if (call.count() < 3) {
        call.fail(fmt::format("{}: argument {} is missing", name, call.count() + 1));
        return;
    }
    if (call.kind(0) != ValueKind::String) return call.fail(fmt::format("{}: argument 1 must be a string", name));
    if (call.kind(1) != ValueKind::Boolean) return call.fail(fmt::format("{}: argument 2 must be a boolean", name));
    ValueKind error_kind = call.kind(2);
    if (error_kind != ValueKind::String && error_kind != ValueKind::Null && error_kind != ValueKind::Undefined) {
        return call.fail(fmt::format("{}: argument 3 must be a string, null or undefined", name));
    }
    TestResult result{call.string(0), call.boolean(1), std::nullopt};
    // A null or undefined error leaves `error` empty, and it is charged as an empty string.
    if (error_kind == ValueKind::String) result.error = call.string(2);
    call.context().count_host_bytes(entry_size(result.name, result.error.value_or("")));
    state.tests.push_back(std::move(result));
}

void var_get(Call& call, const HostState& state) {
    if (!take_strings(call, "__qrv_var_get", 2)) return;
    auto value = read_variable(state.scopes, call.string(0), call.string(1));
    // A missing variable leaves the call's result unset rather than failing.
    if (value) call.set_result(*value);
}

void var_has(Call& call, const HostState& state) {
    if (!take_strings(call, "__qrv_var_has", 2)) return;
    call.set_result(read_variable(state.scopes, call.string(0), call.string(1)).has_value());
}

void var_set(Call& call, HostState& state) {
    if (!take_strings(call, "__qrv_var_set", 3)) return;
    variables::VariableMap* map = writable_scope(state.scopes, call.string(0));
    // An unknown or read-only scope is ignored silently.
    if (!map) return;
    std::string key = call.string(1);
    std::string value = call.string(2);
    auto found = map->find(key);
    // A new entry is charged in full, overhead included. An overwrite is charged only the change
    // in value size, which can be negative: replacing "abc" with "a" counts -2. Either way, the
    // running charge for an entry stays equal to entry_size of its current key and value.
    if (found == map->end()) {
        call.context().count_host_bytes(entry_size(key, value));
        map->emplace(std::move(key), std::move(value));
    } else {
        call.context().count_host_bytes(static_cast<std::int64_t>(value.size()) -
                                        static_cast<std::int64_t>(found->second.size()));
        found->second = std::move(value);
    }
}

void var_unset(Call& call, HostState& state) {
    if (!take_strings(call, "__qrv_var_unset", 2)) return;
    variables::VariableMap* map = writable_scope(state.scopes, call.string(0));
    if (!map) return;
    auto found = map->find(call.string(1));
    if (found == map->end()) return;
    // Credits back exactly the entry's current charge, given the invariant kept by var_set.
    call.context().count_host_bytes(-entry_size(found->first, found->second));
    map->erase(found);
}

// Settles the send numbered `id` on the script thread, unless it was aborted meanwhile.
void finish_send(engine::Context& context, SendState& sends, std::uint64_t id, http::SendResult result) {
    auto found = sends.pending.find(id);
    // An id that is no longer pending was already aborted or settled, so the late result is
    // dropped.
    if (found == sends.pending.end()) return;
    // The promise is copied out before erase invalidates the iterator. It is released after
    // settling.
    engine::Value promise = found->second;
    sends.pending.erase(found);
    if (result) {
        context.resolve(promise, response_to_json(*result));
    } else {
        context.reject(promise, engine::ErrorKind::Error, "qrv.sendRequest failed: " + result.error().message);
    }
    context.release(promise);
}

void interrupt_send(engine::Context& context, SendState& sends, std::uint64_t id, std::string_view why) {
    auto found = sends.pending.find(id);
    if (found == sends.pending.end()) return;
    engine::Value promise = found->second;
    sends.pending.erase(found);
    context.reject(promise, engine::ErrorKind::Error, fmt::format("qrv.sendRequest was interrupted: {}", why));
    context.release(promise);
}

// The completion of a send started on the caller's run time. When that run time drops it
// without calling it (stopped or destroyed), the send ends as interrupted.
class CallerCompletion {
public:
    using Finish = std::function<void(std::optional<http::SendResult>)>;

    // Holding the callback in a unique_ptr leaves a moved-from object empty, so only the last
    // owner can fire it.
    explicit CallerCompletion(Finish finish) : finish_(std::make_unique<Finish>(std::move(finish))) {}
    CallerCompletion(CallerCompletion&&) = default;
    CallerCompletion& operator=(CallerCompletion&&) = default;
    // Runs only if the completion was never invoked. The nullopt tells deliver to report the send
    // as interrupted.
    ~CallerCompletion() {
        if (finish_) (*finish_)(std::nullopt);
    }

    void operator()(http::SendResult result) {
        // Moving the callback out first empties finish_, so the destructor does not call it a
        // second time.
        auto finish = std::move(finish_);
        (*finish)(std::move(result));
    }

private:
    std::unique_ptr<Finish> finish_;
};

void send(Call& call, const std::shared_ptr<SendState>& shared) {
    SendState& sends = *shared;
    engine::Context& context = call.context();
    if (!take_strings(call, "__qrv_send", 1)) return;
    std::string text = call.string(0);
    auto promise = context.new_promise();
    // The promise is returned to the script before the request is validated, so later refusals
    // arrive as rejections rather than call failures.
    if (!promise) return call.fail("__qrv_send: the promise could not be created");
    call.set_result(*promise);

    auto request = request_from_json(text);
    if (!request) {
        context.reject(*promise, engine::ErrorKind::TypeError, "qrv.sendRequest: invalid request: " + request.error());
        context.release(*promise);
        return;
    }
    // Without an executor, or once the deadline has passed, the promise is rejected immediately
    // and nothing is recorded as pending.
    if (!sends.executor || Clock::now() >= sends.deadline) {
        context.reject(*promise, engine::ErrorKind::Error, "qrv.sendRequest aborted: script time limit reached");
        context.release(*promise);
        return;
    }
    // Ids increase per SendState, so each pending entry has a unique key.
    std::uint64_t id = sends.next_send++;
    sends.pending.emplace(id, *promise);

    // The result comes back on another thread; it is settled on the script thread, where the
    // context lives. A run that ended meanwhile never picks it up.
    std::weak_ptr<SendState> weak = shared;
    auto loop = sends.loop;
    // The context is captured by reference, and its use is guarded only by the weak SendState
    // check on the script thread.
    auto deliver = [loop, weak, id, &context](std::optional<http::SendResult> result) {
        loop->post([weak, id, &context, result = std::move(result)]() mutable {
            auto sends = weak.lock();
            if (!sends) return;
            if (result) finish_send(context, *sends, id, std::move(*result));
            else interrupt_send(context, *sends, id, "the task was cancelled before it finished");
        });
    };
    // With a handle, the completion is bound to that handle's executor, and a dropped completion
    // becomes an interruption. Without one, start always receives a result and calls deliver with
    // it.
    if (sends.handle) {
        sends.executor->execute(std::move(*request),
                                boost::asio::bind_executor(*sends.handle, CallerCompletion(deliver)));
    } else {
        sends.executor->start(std::move(*request), true,
                              [deliver](http::SendResult result) mutable { deliver(std::move(result)); });
    }
}

}  // namespace

engine::Outcome<void> install(engine::Context& context, std::shared_ptr<HostState> state,
                              std::shared_ptr<SendState> sends) {
    using Fn = engine::HostFunction;
    struct Entry {
        std::string_view name;
        unsigned arity;
        Fn function;
    };
    // Each entry passes its arity to define_function. The state and send pointers are shared into
    // the closures, which keeps them alive as long as the functions are.
    const Entry entries[] = {
        {"__qrv_console", 2, [state](Call& call) { console(call, *state); }},
        {"__qrv_test", 3, [state](Call& call) { test(call, *state); }},
        {"__qrv_var_get", 2, [state](Call& call) { var_get(call, *state); }},
        {"__qrv_var_has", 2, [state](Call& call) { var_has(call, *state); }},
        {"__qrv_var_set", 3, [state](Call& call) { var_set(call, *state); }},
        {"__qrv_var_unset", 2, [state](Call& call) { var_unset(call, *state); }},
        {"__qrv_send", 1, [sends](Call& call) { send(call, sends); }},
    };
    for (const auto& entry : entries) {
        // Stops at the first failure and returns it. Functions defined before the failure remain
        // defined.
        auto defined = context.define_function(entry.name, entry.arity, entry.function);
        if (!defined) return defined;
    }
    return {};
}

engine::Outcome<void> install_inputs(engine::Context& context, std::string_view phase, std::string_view request_json,
                                     std::optional<std::string_view> response_json) {
    // Each global is set in turn, and the first error is returned. The response JSON is optional
    // and is passed through unchanged.
    if (auto r = context.set_global("__qrv_phase", phase); !r) return r;
    if (auto r = context.set_global("__qrv_request_json", request_json); !r) return r;
    return context.set_global("__qrv_response_json", response_json);
}

void abort_sends(engine::Context& context, SendState& sends) {
    // The map is moved out and then cleared, which leaves it empty even after the move. Every
    // pending promise is then rejected with the time-limit message and released.
    auto pending = std::move(sends.pending);
    sends.pending.clear();
    for (auto& [id, promise] : pending) {
        context.reject(promise, engine::ErrorKind::Error, "qrv.sendRequest aborted: script time limit reached");
        context.release(promise);
    }
}

}  // namespace quorvane::scripting
