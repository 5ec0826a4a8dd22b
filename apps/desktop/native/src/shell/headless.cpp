/*
 * Builds a windowless Runtime whose link opener always fails, then passes calls and outbound reads
 * straight through to that runtime.
 */
#include "shell/headless.h"

#include <utility>

#include "shell/detail/runtime.h"

namespace quorvane::shell {

// The opener never starts a program, so every open_url on this runtime returns an error.
Headless::Headless(CommandTable commands, Config config, std::size_t worker_threads)
    : runtime_(std::make_shared<detail::Runtime>(
          std::move(config), std::move(commands),
          [](const std::string&) -> LinkResult { return std::unexpected(std::string("a headless shell opens no links")); },
          worker_threads)) {}

void Headless::dispatch(std::uint64_t id, std::string name, std::string payload) {
    runtime_->dispatch({.id = id, .name = std::move(name), .payload = std::move(payload)});
}

std::vector<Outbound> Headless::take_outbound() { return runtime_->queue.take_all(); }

}  // namespace quorvane::shell
