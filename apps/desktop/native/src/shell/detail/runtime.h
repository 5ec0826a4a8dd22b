// The shell's state shared between the main thread and the asynchronous runtime: registered
// state, the command table, the outbound queue and the thread pool. The GTK side (`Host`) is
// reached only from the main thread.
#pragma once

#include <boost/asio/thread_pool.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "shell/detail/outbound_queue.h"
#include "shell/detail/protocol.h"
#include "shell/detail/state_registry.h"
#include "shell/shell.h"

namespace quorvane::shell::detail {

class Host;
class Runtime;

// Answers one call exactly once. Dropped unanswered (a task that ended without answering, or one
// abandoned when the runtime stopped), it answers with an internal error, so no promise of the
// page waits forever.
class Responder {
public:
    Responder(std::weak_ptr<Runtime> runtime, std::uint64_t id) : runtime_(std::move(runtime)), id_(id) {}
    Responder(Responder&& other) noexcept
        : runtime_(std::move(other.runtime_)), id_(other.id_), answered_(std::exchange(other.answered_, true)) {}
    Responder& operator=(Responder&&) = delete;
    ~Responder();

    void answer(Reply reply);

private:
    std::weak_ptr<Runtime> runtime_;
    std::uint64_t id_;
    bool answered_ = false;
};

class Runtime : public std::enable_shared_from_this<Runtime> {
public:
    Runtime(Config config, CommandTable commands, LinkOpener link_opener, std::size_t worker_threads);
    ~Runtime();

    // Runs `fn` on the main thread, from its event loop. Any thread.
    void post_main(std::function<void()> fn);
    bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

    // Hands a command call to its handler (main thread).
    void dispatch(Call call);

    // Main thread: what the page should receive now.
    void drain();

    LinkResult open_url(const std::string& url);

    boost::asio::any_io_executor executor() const;
    // Main thread, once the window has closed: stops the pool, waits for its threads, drops the
    // registered state and then the tasks that never ran (their handles on this runtime go with
    // them).
    void shutdown();

    const Config config;
    const CommandTable commands;
    StateRegistry registry;
    OutboundQueue queue;
    Host* host = nullptr;   // main thread only; set while the window exists

private:
    LinkOpener link_opener_;
    std::unique_ptr<boost::asio::thread_pool> pool_;
    std::thread::id main_thread_;
};

Reject internal_error(std::string_view what);

}  // namespace quorvane::shell::detail
