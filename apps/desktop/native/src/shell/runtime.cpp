#include "shell/detail/runtime.h"

#include <glib.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <cassert>
#include <chrono>
#include <future>
#include <thread>

#include "shell/detail/host.h"

namespace quorvane::shell::detail {

namespace {

Outbound to_outbound(std::uint64_t id, Reply reply) {
    return std::visit(
        [id](auto&& r) -> Outbound {
            using T = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<T, Resolve>)
                return {Outbound::Kind::Resolve, id, {}, std::move(r.json)};
            else if constexpr (std::is_same_v<T, Reject>)
                return {Outbound::Kind::Reject, id, {}, error_json(r.code, r.message)};
            else
                return {Outbound::Kind::Refuse, id, {}, std::move(r.text)};
        },
        std::move(reply));
}

gboolean run_posted(gpointer data) {
    // No exception may cross into GLib's main loop.
    try {
        (*static_cast<std::function<void()>*>(data))();
    } catch (...) {
    }
    return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) {
    std::unique_ptr<std::function<void()>>(static_cast<std::function<void()>*>(data));
}

boost::asio::awaitable<void> run_async_command(const AsyncHandler* handler, AppHandle app, std::string args,
                                               Responder responder) {
    Reply reply = internal_error("the command ended without an answer");
    try {
        reply = co_await (*handler)(std::move(app), std::move(args));
    } catch (const std::exception& e) {
        reply = internal_error(e.what());
    } catch (...) {
        reply = internal_error("unknown exception");
    }
    responder.answer(std::move(reply));
}

}  // namespace

Reject internal_error(std::string_view what) {
    return {"internal", "internal error: " + std::string(what)};
}

Responder::~Responder() {
    if (!answered_) answer(internal_error("the command ended without an answer"));
}

void Responder::answer(Reply reply) {
    assert(!answered_ && "a call answered twice");
    if (answered_) return;
    answered_ = true;
    if (auto runtime = runtime_.lock()) runtime->queue.push(to_outbound(id_, std::move(reply)));
}

Runtime::Runtime(Config config_, CommandTable commands_, LinkOpener link_opener, std::size_t worker_threads)
    : config(std::move(config_)),
      commands(std::move(commands_)),
      queue([this] {
          post_main([weak = weak_from_this()] {
              if (auto self = weak.lock()) self->drain();
          });
      }),
      link_opener_(std::move(link_opener)),
      pool_(std::make_unique<boost::asio::thread_pool>(worker_threads)),
      main_thread_(std::this_thread::get_id()) {}

Runtime::~Runtime() {
    // The last handle may go on a pool thread (a finished command's coroutine frame holds one),
    // which cannot wait for itself: a thread of its own waits for the pool's threads to end and
    // frees the pool after the registered state, as a shutdown does.
    if (pool_ && pool_->get_executor().running_in_this_thread()) {
        pool_->stop();
        std::thread([pool = std::move(pool_)] { pool->join(); }).detach();
        return;
    }
    shutdown();
}

void Runtime::shutdown() {
    if (!pool_) return;
    pool_->stop();
    pool_->join();
    // The registered state goes while the pool still exists, stopped: what it holds on the pool
    // (the server client's connections and timers) must not outlive the pool's services.
    registry.clear();
    auto pool = std::move(pool_);
    pool.reset();
}

boost::asio::any_io_executor Runtime::executor() const {
    assert(pool_ && "the asynchronous runtime has stopped");
    return pool_->get_executor();
}

void Runtime::post_main(std::function<void()> fn) {
    auto owned = std::make_unique<std::function<void()>>(std::move(fn));
    // Default priority, above redraws and idle work, so answers are not starved by a busy page.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, owned.release(), free_posted);
}

void Runtime::dispatch(Call call) {
    assert(on_main_thread());
    Responder responder(weak_from_this(), call.id);
    const CommandTable::Entry* entry = commands.find(call.name);
    if (!entry) {
        responder.answer(unknown_command(call.name));
        return;
    }
    if (const auto* sync = std::get_if<SyncHandler>(&entry->handler)) {
        Reply reply = internal_error("the command ended without an answer");
        // No exception may cross the GTK callback this runs in.
        try {
            reply = (*sync)(AppHandle(shared_from_this()), call.payload);
        } catch (const std::exception& e) {
            reply = internal_error(e.what());
        } catch (...) {
            reply = internal_error("unknown exception");
        }
        responder.answer(std::move(reply));
        return;
    }
    const auto* async = &std::get<AsyncHandler>(entry->handler);
    boost::asio::co_spawn(executor(),
                          run_async_command(async, AppHandle(shared_from_this()), std::move(call.payload),
                                            std::move(responder)),
                          boost::asio::detached);
}

void Runtime::drain() {
    assert(on_main_thread());
    auto batch = queue.take_all();
    if (batch.empty() || !host) return;
    host->deliver(delivery_script(batch));
}

LinkResult Runtime::open_url(const std::string& url) {
    if (on_main_thread()) return link_opener_(url);
    // The desktop launcher is used from the main thread only; wait for its answer there.
    auto done = std::make_shared<std::promise<LinkResult>>();
    auto answer = done->get_future();
    post_main([this, done, url] { done->set_value(link_opener_(url)); });
    if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
        return std::unexpected(std::string("the desktop did not answer"));
    return answer.get();
}

}  // namespace quorvane::shell::detail
