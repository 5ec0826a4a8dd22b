// Starting synchronisation and the trigger loop.
#include "sync/runtime.h"

#include <algorithm>
#include <cassert>

#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quorvane::sync {

std::vector<SyncTrigger> coalesce(std::vector<SyncTrigger> batch) {
    auto full = std::find_if(batch.begin(), batch.end(),
                             [](const SyncTrigger& t) { return std::holds_alternative<WorkspacesTrigger>(t); });
    if (full != batch.end()) return {WorkspacesTrigger{}};
    std::vector<SyncTrigger> reduced;
    for (auto& trigger : batch) {
        if (std::find(reduced.begin(), reduced.end(), trigger) == reduced.end()) reduced.push_back(std::move(trigger));
    }
    return reduced;
}

namespace {

// Records one finished pass (unless its generation is over) and answers the status to show.
// `stale`: passes that failed are still owed, so a success of another pass does not clear the
// error that says so.
SyncStatus record_pass(SyncShared& shared, std::uint64_t generation, const SyncTrigger& trigger,
                       const PassOutcome& outcome, const Notifier& notifier, bool always_announce, bool stale) {
    const bool quiet_tick = std::holds_alternative<TickTrigger>(trigger) && !outcome.error && outcome.report.empty();
    if (quiet_tick && !always_announce) return shared.copy_status();
    const Timestamp now = shared.options.clock();
    shared.update(generation, [&](SyncStatus& status) -> std::vector<SyncNotice> {
        SyncStatus before = status;
        bool changed = record_outcome(status, outcome, now);
        if (stale && !status.last_error) status.last_error = before.last_error;
        std::vector<SyncNotice> notices;
        if (always_announce || status != before) notices = status_notice(status);
        if (changed) notices.emplace_back(std::in_place_type<ChangedNotice>);
        return notices;
    }, notifier);
    // Stopped or restarted meanwhile, the status of the new run is the one to show.
    return shared.copy_status();
}

boost::asio::awaitable<PassOutcome> run_locked(SyncShared& shared, CacheAccess& cache, Client client,
                                               SyncTrigger trigger) {
    auto guard = co_await shared.lock.lock();
    PassOutcome outcome = co_await run_trigger(cache, client, trigger);
    co_return outcome;
}

}  // namespace

void OwedPasses::settle(const SyncTrigger& trigger, const PassOutcome& outcome, Clock::time_point now) {
    if (std::holds_alternative<TickTrigger>(trigger) || (outcome.error && outcome.error->signed_out())) return;
    if (!outcome.error) {
        if (std::holds_alternative<WorkspacesTrigger>(trigger)) owed_.clear();
        else std::erase(owed_, trigger);
        if (owed_.empty()) {
            delay_ = std::chrono::milliseconds{0};
            due_.reset();
        }
        return;
    }
    if (std::find(owed_.begin(), owed_.end(), trigger) == owed_.end()) owed_.push_back(trigger);
    // A full pass stands for everything, and past the channel's room documents are owed as one.
    if (owed_.size() > trigger_room) owed_ = {WorkspacesTrigger{}};
    owed_ = coalesce(std::move(owed_));
    // One back-off step per round: failures that follow while an attempt is due wait for it.
    if (!due_) {
        delay_ = std::clamp(delay_ * 2, options_.retry_min_backoff, options_.retry_max_backoff);
        due_ = now + delay_;
    }
}

std::vector<SyncTrigger> OwedPasses::take_due(Clock::time_point now) {
    if (!due_ || now < *due_) return {};
    due_.reset();
    return owed_;
}

boost::asio::awaitable<SyncStatus> run_and_record(std::shared_ptr<SyncShared> shared, std::uint64_t generation,
                                                  CacheAccess& cache, Client client, SyncTrigger trigger,
                                                  const Notifier& notifier, bool always_announce) {
    PassOutcome outcome = co_await run_locked(*shared, cache, client, trigger);
    co_return record_pass(*shared, generation, trigger, outcome, notifier, always_announce, false);
}

boost::asio::awaitable<void> trigger_loop(std::shared_ptr<SyncShared> shared, std::uint64_t generation,
                                          std::shared_ptr<CacheAccess> cache, Client client,
                                          std::shared_ptr<TriggerChannel> channel, Notifier notifier) {
    using clock = OwedPasses::Clock;
    // The loop is the channel's one receiver: when it ends, however it ends, senders see the
    // channel closed.
    struct CloseOnExit {
        TriggerChannel& channel;
        ~CloseOnExit() { channel.close(); }
    } close_on_exit{*channel};
    auto executor = co_await boost::asio::this_coro::executor;
    boost::asio::steady_timer timer(executor);
    const auto period = shared->options.tick_period;
    auto due = clock::now();
    OwedPasses owed(shared->options);

    for (;;) {
        // The next tick, or the next attempt at what failed when that comes first.
        timer.expires_at(std::min(due, owed.due().value_or(due)));
        auto [order, timer_error, channel_error, received] =
            co_await boost::asio::experimental::make_parallel_group(
                timer.async_wait(boost::asio::deferred),
                channel->async_receive(boost::asio::deferred))
                .async_wait(boost::asio::experimental::wait_for_one(), boost::asio::use_awaitable);

        std::vector<SyncTrigger> batch;
        const bool got_trigger = !channel_error;
        const bool timed_out = !timer_error;
        if (!got_trigger && !timed_out) {
            // The channel closed and is empty (a cancelled wait throws at the next await).
            if (!channel->is_open()) co_return;
            continue;
        }
        const auto now = clock::now();
        if (timed_out && now >= due) {
            batch.push_back(TickTrigger{});
            due = std::max(due, now) + period;
        }
        for (SyncTrigger& again : owed.take_due(now)) batch.push_back(std::move(again));
        if (got_trigger) batch.push_back(std::move(received));
        // Whatever else already waits joins the batch.
        for (;;) {
            std::optional<SyncTrigger> more;
            bool taken = channel->try_receive([&](boost::system::error_code ec, SyncTrigger t) {
                if (!ec) more = std::move(t);
            });
            if (!taken || !more) break;
            batch.push_back(std::move(*more));
        }

        for (const SyncTrigger& trigger : coalesce(std::move(batch))) {
            PassOutcome outcome = co_await run_locked(*shared, *cache, client, trigger);
            owed.settle(trigger, outcome, clock::now());
            record_pass(*shared, generation, trigger, outcome, notifier, false, !owed.empty());
        }
    }
}

void start_sync(SyncHandle& handle, SyncContext context, Client client) {
    const auto& shared = handle.shared();
    auto channel = std::make_shared<TriggerChannel>(context.executor, trigger_room);
    std::uint64_t generation = shared->renew([](SyncStatus& status) -> std::vector<SyncNotice> {
        status.state = SyncState::Syncing;
        status.conflicts.clear();
        status.last_error.reset();
        return status_notice(status);
    }, context.notifier);

    TriggerSender triggers(channel);
    // The first full pass waits in the channel before the loop starts: once the loop's tick has
    // cancelled a wait for a trigger, Boost 1.81's channel refuses try_send until the loop waits
    // again, and the pass would be lost.
    const bool queued = triggers.try_send(WorkspacesTrigger{});
    assert(queued && "a new channel has room");
    (void)queued;
    TaskHandle loop = TaskHandle::spawn(
        context.executor, trigger_loop(shared, generation, context.cache, client, channel, context.notifier));
    TaskHandle feed = TaskHandle::spawn(context.executor,
                                        feed_loop(shared, generation, client, triggers, context.notifier));
    handle.replace_running(SyncHandle::Running{std::move(loop), std::move(feed), std::move(triggers)});
}

}  // namespace quorvane::sync
