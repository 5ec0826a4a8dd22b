// A shell without a window, for the tests of what sits on the shell (the set-up of the state, the
// commands): the runtime that hands calls to their handlers and queues what the page would
// receive, with no display and no event loop. The thread that makes it is its main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "shell/detail/outbound_queue.h"
#include "shell/shell.h"

namespace quorvane::shell {

// One message on its way to the page: an answer, a refusal, an event or a menu activation.
using Outbound = detail::Outbound;

class Headless {
public:
    explicit Headless(CommandTable commands = {}, Config config = {}, std::size_t worker_threads = 1);

    // The application as the set-up hook sees it; what it registers lives as long as this shell
    // or the last handle on it.
    App app() const { return App(runtime_); }
    AppHandle handle() const { return AppHandle(runtime_); }

    // Hands a call to its handler, as the page's bridge does. Main thread.
    void dispatch(std::uint64_t id, std::string name, std::string payload);
    // What the page would have received since the last take, oldest first.
    std::vector<Outbound> take_outbound();

private:
    std::shared_ptr<detail::Runtime> runtime_;
};

}  // namespace quorvane::shell
