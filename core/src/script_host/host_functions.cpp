/*
 * Implements the functions a script calls into the host: console lines, test results, variable
 * reads and writes, and requests sent out. install defines each as a global function bound to one
 * shared HostState. Each function checks its arguments, counts the bytes it stores against the
 * runtime's host memory, and forwards a message over the state's channel. A send creates a promise
 * kept in the state's pending map under a fresh id; settle_send settles it when the answer
 * arrives, and abort_sends rejects every one still waiting.
 */
#include "script_host/detail/host_functions.h"

#include <fmt/format.h>

namespace quorvane::script_host {

using Clock = std::chrono::steady_clock;
using engine::Call;
using engine::ValueKind;
namespace protocol = script_protocol;

namespace {

// Bookkeeping per stored entry, so that many tiny lines still count.
constexpr std::int64_t entry_overhead = 64;

// Send numbers, unique in the process.
std::uint64_t next_send_id() {
    // Starts at 1 and is never reset between scripts, so an answer that arrives for an ended
    // script's id does not match a later script's pending entry.
    static std::uint64_t next = 1;
    return next++;
}

// Arguments are taken as they come: no conversion, a missing or mistyped one refuses the call.
bool take_strings(Call& call, std::string_view function, std::size_t count) {
    // Only the first count arguments are checked; extra ones are ignored. Numbering in the
    // messages starts at 1: a missing second argument reports "argument 2 is missing".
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
    // For example, key "a" and value "bc" count 1 + 2 + 64 = 67 bytes.
    return static_cast<std::int64_t>(a.size() + b.size()) + entry_overhead;
}

void count(Call& call, std::int64_t bytes) { call.context().runtime().count_host_bytes(bytes); }

void console(Call& call, HostState& state) {
    if (!take_strings(call, "__qrv_console", 2)) return;
    protocol::ConsoleMessage line{call.string(0), call.string(1)};
    count(call, entry_size(line.level, line.message));
    state.channel.send(line);
}

void test(Call& call, HostState& state) {
    constexpr std::string_view name = "__qrv_test";
    // Names the first missing argument: with one argument given, count() + 1 reports argument 2.
    if (call.count() < 3) {
        call.fail(fmt::format("{}: argument {} is missing", name, call.count() + 1));
        return;
    }
    if (call.kind(0) != ValueKind::String) return call.fail(fmt::format("{}: argument 1 must be a string", name));
    if (call.kind(1) != ValueKind::Boolean) return call.fail(fmt::format("{}: argument 2 must be a boolean", name));
    ValueKind error_kind = call.kind(2);
    // Null and undefined both mean no error text; only a string is kept.
    if (error_kind != ValueKind::String && error_kind != ValueKind::Null && error_kind != ValueKind::Undefined) {
        return call.fail(fmt::format("{}: argument 3 must be a string, null or undefined", name));
    }
    protocol::TestMessage result{call.string(0), call.boolean(1), std::nullopt};
    if (error_kind == ValueKind::String) result.error = call.string(2);
    // A test without an error counts its name plus the 64 bytes of overhead.
    count(call, entry_size(result.name, result.error.value_or("")));
    state.channel.send(result);
}

void var_get(Call& call, const HostState& state) {
    if (!take_strings(call, "__qrv_var_get", 2)) return;
    auto value = protocol::read_variable(state.scopes, call.string(0), call.string(1));
    // An unknown scope or key leaves the call's result unset.
    if (value) call.set_result(*value);
}

void var_has(Call& call, const HostState& state) {
    if (!take_strings(call, "__qrv_var_has", 2)) return;
    call.set_result(protocol::read_variable(state.scopes, call.string(0), call.string(1)).has_value());
}

void var_set(Call& call, HostState& state) {
    if (!take_strings(call, "__qrv_var_set", 3)) return;
    std::string scope = call.string(0);
    variables::VariableMap* map = protocol::writable_scope(state.scopes, scope);
    // A scope that writable_scope does not return is ignored without an error, a count or a
    // message.
    if (!map) return;
    std::string key = call.string(1);
    std::string value = call.string(2);
    auto found = map->find(key);
    if (found == map->end()) {
        count(call, entry_size(key, value));
        found = map->emplace(key, value).first;
    } else {
        // Replacing counts only the change in the value's length: "abc" to "a" counts -2, because
        // the key and the overhead were counted when the entry was added.
        count(call, static_cast<std::int64_t>(value.size()) - static_cast<std::int64_t>(found->second.size()));
        found->second = value;
    }
    state.channel.send(protocol::SetVariable{std::move(scope), std::move(key), std::move(value)});
}

void var_unset(Call& call, HostState& state) {
    if (!take_strings(call, "__qrv_var_unset", 2)) return;
    std::string scope = call.string(0);
    variables::VariableMap* map = protocol::writable_scope(state.scopes, scope);
    if (!map) return;
    std::string key = call.string(1);
    auto found = map->find(key);
    // Unsetting a key that is not there counts nothing and sends nothing.
    if (found == map->end()) return;
    // Gives back exactly what adding the entry counted, overhead included.
    count(call, -entry_size(found->first, found->second));
    map->erase(found);
    state.channel.send(protocol::UnsetVariable{std::move(scope), std::move(key)});
}

void send(Call& call, HostState& state) {
    engine::Context& context = call.context();
    if (!take_strings(call, "__qrv_send", 1)) return;
    std::string text = call.string(0);
    auto promise = context.new_promise();
    if (!promise) return call.fail("__qrv_send: the promise could not be created");
    // The promise is returned to the script even when it is rejected at once below.
    call.set_result(*promise);
    // Past the deadline, or with the channel broken, the promise is rejected right away and
    // released, since no answer will ever settle it; no id is used.
    if (Clock::now() >= state.deadline || state.channel.broken()) {
        context.reject(*promise, engine::ErrorKind::Error, "qrv.sendRequest aborted: script time limit reached");
        context.release(*promise);
        return;
    }
    // The application reads the request, sends it through its executor and answers; the
    // promise settles when the answer is picked up while the script waits.
    std::uint64_t id = next_send_id();
    // The promise stays in pending until settle_send or abort_sends releases it.
    state.pending.emplace(id, *promise);
    state.channel.send(protocol::SendRequest{id, std::move(text)});
    // The request starts now, while the script goes on.
    state.channel.flush();
}

}  // namespace

engine::Outcome<void> install(engine::Context& context, std::shared_ptr<HostState> state) {
    using Fn = engine::HostFunction;
    struct Entry {
        std::string_view name;
        unsigned arity;
        Fn function;
    };
    const Entry entries[] = {
        {"__qrv_console", 2, [state](Call& call) { console(call, *state); }},
        {"__qrv_test", 3, [state](Call& call) { test(call, *state); }},
        {"__qrv_var_get", 2, [state](Call& call) { var_get(call, *state); }},
        {"__qrv_var_has", 2, [state](Call& call) { var_has(call, *state); }},
        {"__qrv_var_set", 3, [state](Call& call) { var_set(call, *state); }},
        {"__qrv_var_unset", 2, [state](Call& call) { var_unset(call, *state); }},
        {"__qrv_send", 1, [state](Call& call) { send(call, *state); }},
    };
    for (const auto& entry : entries) {
        // Returns at the first definition that fails; the functions defined before it stay
        // defined.
        auto defined = context.define_function(entry.name, entry.arity, entry.function);
        if (!defined) return defined;
    }
    return {};
}

void settle_send(engine::Context& context, HostState& state, const protocol::SendAnswer& answer) {
    auto found = state.pending.find(answer.id);
    // An answer whose id is not pending, already settled or aborted, is ignored.
    if (found == state.pending.end()) return;
    engine::Value promise = found->second;
    // Removed before settling, so a second answer with the same id finds nothing.
    state.pending.erase(found);
    switch (answer.kind) {
        case protocol::SendAnswer::Kind::Response: context.resolve(promise, answer.text); break;
        case protocol::SendAnswer::Kind::Failed:
            context.reject(promise, engine::ErrorKind::Error, "qrv.sendRequest failed: " + answer.text);
            break;
        case protocol::SendAnswer::Kind::Invalid:
            context.reject(promise, engine::ErrorKind::TypeError, "qrv.sendRequest: invalid request: " + answer.text);
            break;
    }
    context.release(promise);
}

void abort_sends(engine::Context& context, HostState& state) {
    // Moved out and then cleared: a moved-from map is valid but not guaranteed empty, and the
    // state must start empty for the next sends.
    auto pending = std::move(state.pending);
    state.pending.clear();
    for (auto& [id, promise] : pending) {
        context.reject(promise, engine::ErrorKind::Error, "qrv.sendRequest aborted: script time limit reached");
        context.release(promise);
    }
}

}  // namespace quorvane::script_host
