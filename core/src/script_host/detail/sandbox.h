// One script in the host: the context prepared ahead (host functions, the prelude, chai), the
// steps inside it, the wait for its promises and sends, and the export of the request.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "script_host/detail/channel.h"
#include "script_host/detail/engine.h"
#include "script_host/detail/host_functions.h"
#include "script_host/script_host.h"
#include "script_protocol/protocol.h"

namespace quorvane::script_host {

// chai and the prelude, compiled once per host; the text of the failure to compile either.
// A failure stays: every script of the host then fails with that text (for chai, every script
// that uses it).
struct CompiledSources {
    std::expected<engine::Compiled, HostError> chai = std::unexpected(HostError{HostErrorKind::Compile, {}});
    std::expected<engine::Compiled, HostError> prelude = std::unexpected(HostError{HostErrorKind::Compile, {}});
};

CompiledSources compile_sources(engine::Runtime& runtime);

// A context made ready before its job is known.
struct Prepared {
    std::unique_ptr<engine::Context> context;
    std::shared_ptr<HostState> state;
    // The prelude's start function: installs the API for the job's inputs.
    engine::Value start;
    // The first failure while preparing, as the script reports it.
    std::optional<std::string> failure;
};

// What a context is prepared for. chai is the dearest part of a context and pre-request scripts
// seldom assert: contexts for them load it when a script first uses it, while contexts for test
// scripts load it ahead. Either runs any script.
enum class ContextKind { PreRequest, Test };

// The phase's name in jobs: "prerequest" or "test".
std::string_view phase_of(ContextKind kind);

// `sources` must outlive the context.
Prepared prepare(engine::Runtime& runtime, const CompiledSources& sources, Channel& channel, ContextKind kind);

// Scripts compiled before, by their text: a run's scripts come back in every iteration, and a
// compiled script is only instantiated again.
class CompiledScripts {
public:
    // `source` compiled, from before when it was compiled already.
    engine::Outcome<engine::Compiled> get(engine::Context& context, const std::string& source);

private:
    std::unordered_map<std::string, engine::Compiled> compiled_;
    std::size_t bytes_ = 0;
};

// Runs the job in the prepared context, streaming what the script records over the channel,
// and answers how it ended. The context is used up. With a ceiling, the script also stops once
// the runtime's memory probe reads more.
script_protocol::Done run(engine::Runtime& runtime, Prepared& prepared, script_protocol::RunJob job,
                          std::optional<std::size_t> memory_ceiling, CompiledScripts& scripts);

// The text of an engine failure: a thrown value as scripts would describe it (null and
// undefined with a note on memory), otherwise the engine's own description.
std::string describe_error(engine::Context& context, const engine::Failure& failure);

}  // namespace quorvane::script_host
