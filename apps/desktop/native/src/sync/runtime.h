// The sync runtime: starting and stopping the two background tasks of a signed-in session (the
// trigger loop and the change feed), the trigger loop itself, and the change feed.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "sync/handle.h"

namespace quorvane::sync {

// What the background tasks run with.
struct SyncContext {
    boost::asio::any_io_executor executor;
    std::shared_ptr<CacheAccess> cache;
    Notifier notifier;
};

// ---- Start, stop, loop ----

// Starts (or restarts) synchronisation with `client`: status "syncing" announced, the trigger
// loop and the change feed spawned, a full pass asked for; a running pair is aborted.
void start_sync(SyncHandle& handle, SyncContext context, Client client);

// One of each trigger at its first place; a Workspaces trigger anywhere stands for the batch.
std::vector<SyncTrigger> coalesce(std::vector<SyncTrigger> batch);

// The passes that failed and are owed again, and when the next attempt is due. The trigger loop
// runs them again after a back-off (doubled from the least to the most after each round that
// fails) until they succeed: a full pass that succeeds settles everything, a document's pull
// settles that document. A failed tick is not owed (the next tick is its retry), nor a pass that
// found the user signed out (nothing can succeed until the next sign-in starts afresh).
class OwedPasses {
public:
    using Clock = std::chrono::steady_clock;

    explicit OwedPasses(const SyncOptions& options) : options_(options) {}
    // Notes how a pass for `trigger` ended, at `now`.
    void settle(const SyncTrigger& trigger, const PassOutcome& outcome, Clock::time_point now);
    bool empty() const { return owed_.empty(); }
    std::optional<Clock::time_point> due() const { return due_; }
    // The owed passes when their attempt is due at `now` (each then stays owed until it
    // succeeds); none before.
    std::vector<SyncTrigger> take_due(Clock::time_point now);

private:
    const SyncOptions& options_;
    std::vector<SyncTrigger> owed_;
    std::chrono::milliseconds delay_{0};
    std::optional<Clock::time_point> due_;
};

boost::asio::awaitable<void> trigger_loop(std::shared_ptr<SyncShared> shared, std::uint64_t generation,
                                          std::shared_ptr<CacheAccess> cache, Client client,
                                          std::shared_ptr<TriggerChannel> channel, Notifier notifier);

// Runs one pass under the sync lock and records it (unless the generation moved on). `quiet_tick`:
// a successful tick that did nothing records and announces nothing. Answers the status after.
boost::asio::awaitable<SyncStatus> run_and_record(std::shared_ptr<SyncShared> shared, std::uint64_t generation,
                                                  CacheAccess& cache, Client client, SyncTrigger trigger,
                                                  const Notifier& notifier, bool always_announce);

// ---- The change feed ----

// How one feed attempt failed.
enum class FeedFailure { NotFound, Connect, Other, Stream, ChannelClosed };

// A document or workspace notice as the trigger it asks for.
std::optional<SyncTrigger> parse_feed_message(std::string_view text);
// A suite or suite-run notice with its workspace.
std::optional<SuitesChangedNotice> parse_suite_notice(std::string_view text);
// Marks the status offline for a connect failure while syncing or idle; true when it changed.
bool record_feed_failure(SyncStatus& status, FeedFailure failure);

// The delay before the next attempt, from the one before and how the last attempt ended.
std::chrono::milliseconds next_feed_delay(const SyncOptions& options, std::chrono::milliseconds current,
                                          std::optional<FeedFailure> failure);

boost::asio::awaitable<void> feed_loop(std::shared_ptr<SyncShared> shared, std::uint64_t generation, Client client,
                                       TriggerSender sender, Notifier notifier);

}  // namespace quorvane::sync
