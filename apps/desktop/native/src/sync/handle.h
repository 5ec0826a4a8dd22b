// What every piece of synchronisation shares: the sync handle with its sync lock, its status and
// the running background tasks; the status shown to the user; the notices that become window
// events; and `record_outcome`, which writes a pass's outcome onto the status.
//
// Locks: the sync lock (asynchronous, first come first served) is held for one pass or one
// operation under `exclusive`, across server requests; the store mutex is taken inside it step by
// step. The status mutex is held only to change or copy the status, never with either of the
// others. Notices leave in the order the status changed: one announcement lock is held from a
// change until its notices are handed over.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <boost/asio/experimental/concurrent_channel.hpp>

#include "support/async_mutex.h"
#include "sync/engine.h"

namespace quorvane::sync {

enum class SyncState { LoggedOut, Offline, Syncing, Idle };
std::string_view state_word(SyncState state);

struct SyncStatus {
    SyncState state = SyncState::LoggedOut;
    std::optional<Timestamp> last_sync_at;
    std::vector<SyncConflict> conflicts;   // oldest first, at most `max_conflicts` after a recorded pass
    std::optional<std::string> last_error;

    bool operator==(const SyncStatus&) const = default;
};

inline constexpr std::size_t max_conflicts = 50;

// {"state","lastSyncAt","conflicts","lastError"}, every key written.
void write_json(json::Writer& w, const SyncStatus& status);
std::string to_json(const SyncStatus& status);

// Writes a pass's outcome onto the status; answers whether documents the user sees changed.
// A failed pass keeps what it did before failing: its conflicts join the status and its changes
// count, so the page reloads what was written.
bool record_outcome(SyncStatus& status, const PassOutcome& outcome, Timestamp now);

// ---- Notices ----

struct StatusNotice {
    SyncStatus status;
};
struct ChangedNotice {};
struct SuitesChangedNotice {
    std::string kind;   // "suite" or "suiteRun", as received
    Uuid suite_id;
    Uuid workspace_id;
    bool operator==(const SuitesChangedNotice&) const = default;
};
using SyncNotice = std::variant<StatusNotice, ChangedNotice, SuitesChangedNotice>;
// The one notice that announces `status`.
std::vector<SyncNotice> status_notice(const SyncStatus& status);

// Turns notices into window events; never fails. Shared by the tasks of one start.
using Notifier = std::function<void(const SyncNotice&)>;
// Emits through `emit(event, payload_json)`: "sync://status" with the status, "sync://changed"
// with null, "suites://changed" with {"kind","suiteId","workspaceId"}.
Notifier notifier_for(std::function<void(std::string_view event, std::string payload)> emit);

// ---- Options ----

// The delays and limits of the background tasks; tests shorten them.
struct SyncOptions {
    std::chrono::milliseconds tick_period{5000};
    // The change feed's back-off: after a normal end, the least and the most after a failure,
    // and after a 404.
    std::chrono::milliseconds feed_after_end{1000};
    std::chrono::milliseconds feed_min_backoff{1000};
    std::chrono::milliseconds feed_max_backoff{60000};
    std::chrono::milliseconds feed_after_not_found{60000};
    // The trigger loop's back-off before it runs a failed pass again: doubled after each failure
    // from the least to the most, as the change feed's is.
    std::chrono::milliseconds retry_min_backoff{1000};
    std::chrono::milliseconds retry_max_backoff{60000};
    // Connecting, and the opening handshake; an open connection silent for half the idle limit
    // is pinged, and one silent for the whole limit counts as dead.
    std::chrono::milliseconds feed_connect_limit{15000};
    std::chrono::milliseconds feed_idle_limit{60000};
    // How long a sign-in waits for the browser.
    std::chrono::milliseconds login_wait{300000};
    // The clock that stamps recorded passes.
    std::function<Timestamp()> clock = [] { return Timestamp::now(); };
    // Certificate authorities the feed trusts instead of the system's (PEM file); none: the
    // system's. Tests reach a server whose certificate comes from an authority of their own.
    std::optional<std::filesystem::path> ca_file;
};

// ---- The handle ----

// The sync lock as the store's delete commands meet it.
class SyncLock {
public:
    virtual ~SyncLock() = default;
    // Waits for the lock, runs `work` to its end, and releases the lock also when `work` fails or
    // is cancelled.
    virtual boost::asio::awaitable<void> exclusive(std::function<boost::asio::awaitable<void>()> work) = 0;
};

// A task on a strand of its own that can be aborted from any thread: the abort reaches it at its
// next point of waiting, and its frame unwinds (every guard it holds is released).
class TaskHandle {
public:
    static TaskHandle spawn(boost::asio::any_io_executor executor, boost::asio::awaitable<void> body);
    void abort() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// ---- The trigger channel ----

using TriggerChannel =
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code, SyncTrigger)>;
inline constexpr std::size_t trigger_room = 64;

// A sending handle of the trigger channel; the channel closes when the last copy goes.
class TriggerSender {
public:
    explicit TriggerSender(std::shared_ptr<TriggerChannel> channel);
    // Without waiting; false when there is no room or the channel is closed. Also false, in
    // Boost 1.81, after the receiver's wait was cancelled and until it waits again: for a
    // channel whose receiver runs, use `send`.
    bool try_send(SyncTrigger trigger) const;
    // Waits for room; false when the channel is closed.
    boost::asio::awaitable<bool> send(SyncTrigger trigger) const;
    bool closed() const;

private:
    struct Closer;
    std::shared_ptr<TriggerChannel> channel_;
    std::shared_ptr<Closer> closer_;
};

// The state that the handle and its running tasks share.
struct SyncShared {
    SyncOptions options;
    support::AsyncMutex lock;
    mutable std::mutex status_mutex;
    SyncStatus status;
    // Bumped by every start and stop: a task of an earlier generation records nothing.
    std::uint64_t generation = 0;
    std::mutex announce_mutex;

    // Applies `change` to the status under its mutex (only when `generation` is still current,
    // or always when it is none) and hands the notifier what `change` asks for, in order.
    // `change` answers the notices to send for the new status.
    using Change = std::function<std::vector<SyncNotice>(SyncStatus& status)>;
    void update(std::optional<std::uint64_t> generation, const Change& change, const Notifier& notifier);
    // Starts a new generation and applies `change` under the same hold of the mutex; answers the
    // new generation.
    std::uint64_t renew(const Change& change, const Notifier& notifier);
    std::uint64_t current_generation() const;
    SyncStatus copy_status() const;
};

class SyncHandle final : public SyncLock {
public:
    explicit SyncHandle(SyncOptions options = {});
    ~SyncHandle() override;

    SyncStatus status() const;
    boost::asio::awaitable<void> exclusive(std::function<boost::asio::awaitable<void>()> work) override;
    const std::shared_ptr<SyncShared>& shared() const { return shared_; }
    const SyncOptions& options() const { return shared_->options; }

    // Stops the background tasks (if any) and resets the status, announced in every case.
    void stop(const Notifier& notifier);

    // What runs while synchronisation runs.
    struct Running {
        TaskHandle loop;
        TaskHandle feed;
        std::optional<TriggerSender> triggers;
    };
    // Stores the tasks of a new start; aborts the ones it replaces.
    void replace_running(Running running);

private:
    std::shared_ptr<SyncShared> shared_;
    std::mutex running_mutex_;
    std::optional<Running> running_;
};

}  // namespace quorvane::sync
