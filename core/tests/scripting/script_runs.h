// Runs scripts the way the runner does, for the tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "scripting/scripting.h"

namespace quorvane::scripting::support {

// Builds one HttpExecutor on first use and gives the same one to every run, even when runs start
// on several threads at once. If create fails, the runtime_error leaves the static unset, so the
// next call tries again.
inline const http::HttpExecutor& executor() {
    static const http::HttpExecutor instance = [] {
        auto created = http::HttpExecutor::create({});
        if (!created) throw std::runtime_error(created.error().message);
        return std::move(*created);
    }();
    return instance;
}

// The outcome held next to the request and scopes that the script edited in place.
struct RunResult {
    ScriptOutcome outcome;
    http::PreparedRequest request;
    variables::Scopes scopes;
};

// The baseline request that tests compare against to show a run changed nothing.
inline http::PreparedRequest plain_request() {
    return http::PreparedRequest{"GET", "http://example.com/items", {{"Content-Type", "application/json"}},
                                 http::PreparedBody{}};
}

// The request and scopes are moved into run before the call, so the script edits run's copies,
// which are then returned whole. No response is passed in this phase.
inline RunResult pre_request(std::string_view script, variables::Scopes scopes = {},
                       http::PreparedRequest request = plain_request(), ScriptLimits limits = {}) {
    RunResult run{{}, std::move(request), std::move(scopes)};
    run.outcome = run_script_blocking(limits, script, run.request, run.scopes, executor(), nullptr,
                                      ScriptPhase::PreRequest);
    return run;
}

// Always starts from plain_request. The response is passed by address and is only read during this
// blocking call.
inline RunResult test_phase(std::string_view script, const http::HttpResponse& response, variables::Scopes scopes = {},
                      ScriptLimits limits = {}) {
    RunResult run{{}, plain_request(), std::move(scopes)};
    run.outcome = run_script_blocking(limits, script, run.request, run.scopes, executor(), &response, ScriptPhase::Test);
    return run;
}

inline http::HttpResponse response(std::uint16_t status, std::string status_text, http::Pairs headers,
                                   std::string body, std::uint64_t time_ms = 120) {
    http::HttpResponse r;
    r.status = status;
    r.status_text = std::move(status_text);
    r.headers = std::move(headers);
    r.body = std::move(body);
    // size_bytes follows the body, so an empty body gives 0.
    r.size_bytes = r.body.size();
    r.time_ms = time_ms;
    return r;
}

// The messages of the run's console lines, in order.
inline std::vector<std::string> messages(const ScriptOutcome& outcome) {
    std::vector<std::string> out;
    for (const auto& line : outcome.console) out.push_back(line.message);
    return out;
}

}  // namespace quorvane::scripting::support
