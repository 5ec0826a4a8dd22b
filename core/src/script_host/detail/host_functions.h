// The host functions through which script code reaches the program: console lines, test
// results, variables and requests. Each crosses to the application as a message, in the order
// the script calls them; variables are also kept here, so that reading one needs no round trip.
// The prelude captures the functions and removes the globals.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

#include "script_host/detail/channel.h"
#include "script_host/detail/engine.h"
#include "script_protocol/protocol.h"
#include "variables/scopes.h"

namespace quorvane::script_host {

// What the host functions of one context work with.
struct HostState {
    explicit HostState(Channel& channel) : channel(channel) {}

    Channel& channel;
    // The job's scopes as the script changes them; the application applies the same changes.
    variables::Scopes scopes;
    std::chrono::steady_clock::time_point deadline;
    // The promises of sends in flight, by send number. Numbers are never reused in a process,
    // so a late answer for a send of an earlier job finds nothing.
    std::map<std::uint64_t, engine::Value> pending;
};

// Defines the seven host functions as globals, in this order: __qrv_console, __qrv_test,
// __qrv_var_get, __qrv_var_has, __qrv_var_set, __qrv_var_unset, __qrv_send.
engine::Outcome<void> install(engine::Context& context, std::shared_ptr<HostState> state);

// Settles the send the answer is for, unless it was aborted meanwhile.
void settle_send(engine::Context& context, HostState& state, const script_protocol::SendAnswer& answer);

// Rejects every send still in flight with "qrv.sendRequest aborted: script time limit reached".
void abort_sends(engine::Context& context, HostState& state);

}  // namespace quorvane::script_host
