// The sync handle, the status with its JSON form, record_outcome, the notifier, and the task and
// channel handles of the background tasks.
#include "sync/handle.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quorvane::sync {

// Gives the word used in the status JSON for each of the four states.
std::string_view state_word(SyncState state) {
    switch (state) {
        case SyncState::LoggedOut: return "loggedOut";
        case SyncState::Offline: return "offline";
        case SyncState::Syncing: return "syncing";
        case SyncState::Idle: return "idle";
    }
    // Reached only for a value outside the four enumerators.
    return "";
}

// Writes every key in a fixed order. Absent optionals become JSON null rather than being omitted,
// so readers can rely on all four keys.
void write_json(json::Writer& w, const SyncStatus& status) {
    w.begin_object();
    w.key("state").string(state_word(status.state));
    w.key("lastSyncAt");
    if (status.last_sync_at) w.string(model::format_rfc3339(*status.last_sync_at));
    else w.null();
    w.key("conflicts").begin_array();
    // Each conflict goes through its own write_json overload, in stored order, oldest first.
    for (const auto& conflict : status.conflicts) write_json(w, conflict);
    w.end_array();
    w.key("lastError");
    if (status.last_error) w.string(*status.last_error);
    else w.null();
    w.end_object();
}

std::string to_json(const SyncStatus& status) {
    json::Writer w;
    write_json(w, status);
    return w.take();
}

// Conflicts from the report are always appended first, whether the pass succeeded or not. The
// error, if any, then chooses the state. last_sync_at moves only on success.
bool record_outcome(SyncStatus& status, const PassOutcome& outcome, Timestamp now) {
    const SyncReport& report = outcome.report;
    for (const auto& conflict : report.conflicts) status.conflicts.push_back(conflict);
    // Trims from the front so the newest stay: with 48 stored and 5 new, 53 exceed 50 and the
    // first 3 are erased.
    if (status.conflicts.size() > max_conflicts) {
        status.conflicts.erase(status.conflicts.begin(),
                               status.conflicts.begin() + static_cast<std::ptrdiff_t>(status.conflicts.size() - max_conflicts));
    }
    // On success the state is Idle and the pass is stamped with now. Any earlier error is replaced
    // by the report's first error, or cleared when there is none.
    if (!outcome.error) {
        status.state = SyncState::Idle;
        status.last_sync_at = now;
        status.last_error = report.errors.empty() ? std::nullopt : std::optional(report.errors.front());
        return report.changed_documents();
    }
    const SyncError& error = *outcome.error;
    using server::ApiClientErrorKind;
    // Sign-out clears the error and keeps last_sync_at.
    if (error.signed_out()) {
        status.state = SyncState::LoggedOut;
        status.last_error.reset();
    } else if (error.api && error.api->kind == ApiClientErrorKind::Unreachable) {
        status.state = SyncState::Offline;
        // The reason alone, without "server unreachable: ".
        constexpr std::string_view prefix = "server unreachable: ";
        std::string_view text = error.api->message;
        // A message without the prefix is stored whole.
        if (text.starts_with(prefix)) text.remove_prefix(prefix.size());
        status.last_error = std::string(text);
    } else {
        status.state = SyncState::Idle;
        status.last_error = error.message;
    }
    // Failed passes still report changed documents, so the caller can announce them.
    return report.changed_documents();
}

std::vector<SyncNotice> status_notice(const SyncStatus& status) {
    std::vector<SyncNotice> notices;
    notices.emplace_back(std::in_place_type<StatusNotice>, status);
    return notices;
}

// Only the status and suites notices carry data. The suites payload is built here because it has
// no write_json of its own.
Notifier notifier_for(std::function<void(std::string_view event, std::string payload)> emit) {
    return [emit = std::move(emit)](const SyncNotice& notice) {
        if (auto* status = std::get_if<StatusNotice>(&notice)) {
            emit("sync://status", to_json(status->status));
        } else if (std::holds_alternative<ChangedNotice>(notice)) {
            // The payload is the JSON literal null, not an empty string.
            emit("sync://changed", "null");
        } else if (auto* suites = std::get_if<SuitesChangedNotice>(&notice)) {
            json::Writer w;
            w.begin_object();
            w.key("kind").string(suites->kind);
            w.key("suiteId").string(suites->suite_id.to_string());
            w.key("workspaceId").string(suites->workspace_id.to_string());
            w.end_object();
            emit("suites://changed", w.take());
        }
    };
}

// ---------------------------------------------------------------------------------------------
// Shared state

void SyncShared::update(std::optional<std::uint64_t> only_generation, const Change& change, const Notifier& notifier) {
    // announce_mutex spans both the status change and the handing over of its notices, so
    // concurrent updates announce in the order they changed the status. The notifier itself runs
    // with the status mutex released.
    std::lock_guard announcing(announce_mutex);
    std::vector<SyncNotice> notices;
    {
        std::lock_guard lock(status_mutex);
        // A caller from an earlier generation changes nothing and sends nothing.
        if (only_generation && *only_generation != generation) return;
        notices = change(status);
    }
    // Without a notifier the status is still changed; only the announcement is skipped.
    if (!notifier) return;
    for (const auto& notice : notices) notifier(notice);
}

std::uint64_t SyncShared::renew(const Change& change, const Notifier& notifier) {
    std::lock_guard announcing(announce_mutex);
    std::vector<SyncNotice> notices;
    std::uint64_t renewed = 0;
    {
        std::lock_guard lock(status_mutex);
        // Pre-increment under the same lock as the change: the first renew answers 1. A task
        // holding 0 or any older value is therefore already stale.
        renewed = ++generation;
        notices = change(status);
    }
    if (notifier) {
        for (const auto& notice : notices) notifier(notice);
    }
    return renewed;
}

SyncStatus SyncShared::copy_status() const {
    std::lock_guard lock(status_mutex);
    return status;
}

std::uint64_t SyncShared::current_generation() const {
    std::lock_guard lock(status_mutex);
    return generation;
}

// ---------------------------------------------------------------------------------------------
// Tasks and the trigger channel

struct TaskHandle::State {
    explicit State(boost::asio::any_io_executor executor) : strand(boost::asio::make_strand(executor)) {}
    boost::asio::strand<boost::asio::any_io_executor> strand;
    boost::asio::cancellation_signal signal;
};

// The completion handler owns a reference to State, which keeps the strand and the cancellation
// signal alive until the coroutine ends. This holds even after every TaskHandle copy is gone. Any
// exception from the body is discarded.
TaskHandle TaskHandle::spawn(boost::asio::any_io_executor executor, boost::asio::awaitable<void> body) {
    TaskHandle task;
    task.state_ = std::make_shared<State>(executor);
    auto& signal = task.state_->signal;
    // The completion keeps the signal alive while the task can still see it. An abort ends the
    // task with operation_aborted, which is its normal end.
    boost::asio::co_spawn(task.state_->strand, std::move(body),
                          boost::asio::bind_cancellation_slot(signal.slot(),
                                                              [state = task.state_](std::exception_ptr) {}));
    return task;
}

void TaskHandle::abort() const {
    // A default-constructed handle has no task; aborting it does nothing.
    if (!state_) return;
    // The signal is not thread-safe: it is emitted on the task's own strand.
    boost::asio::post(state_->strand, [state = state_] { state->signal.emit(boost::asio::cancellation_type::all); });
}

struct TriggerSender::Closer {
    explicit Closer(std::shared_ptr<TriggerChannel> c) : channel(std::move(c)) {}
    Closer(const Closer&) = delete;
    Closer& operator=(const Closer&) = delete;
    // Closes the channel only when the last TriggerSender copy releases its Closer. channel_ is a
    // separate reference, so the channel object itself may outlive the closing.
    ~Closer() { channel->close(); }
    std::shared_ptr<TriggerChannel> channel;
};

TriggerSender::TriggerSender(std::shared_ptr<TriggerChannel> channel)
    : channel_(channel), closer_(std::make_shared<Closer>(std::move(channel))) {}

bool TriggerSender::try_send(SyncTrigger trigger) const {
    // Queues the trigger with a success error code, which the receiver treats as a received
    // trigger.
    return channel_->try_send(boost::system::error_code{}, std::move(trigger));
}

boost::asio::awaitable<bool> TriggerSender::send(SyncTrigger trigger) const {
    if (!channel_->is_open()) co_return false;
    try {
        co_await channel_->async_send(boost::system::error_code{}, std::move(trigger), boost::asio::use_awaitable);
    } catch (const boost::system::system_error& error) {
        if (error.code() == boost::asio::experimental::error::channel_closed ||
            error.code() == boost::asio::experimental::error::channel_cancelled) {
            // Closed or cancelled while the channel is shut means the send simply failed. The same
            // codes on a still-open channel are rethrown.
            if (!channel_->is_open()) co_return false;
        }
        throw;   // cancellation of the sender itself goes on unwinding
    }
    co_return true;
}

bool TriggerSender::closed() const { return !channel_->is_open(); }

// ---------------------------------------------------------------------------------------------
// The handle

SyncHandle::SyncHandle(SyncOptions options) : shared_(std::make_shared<SyncShared>()) {
    // Options live in the shared state so the running tasks read them without the handle.
    shared_->options = std::move(options);
}

// Aborts the tasks but neither renews the generation nor announces anything. The tasks still hold
// the shared state.
SyncHandle::~SyncHandle() {
    std::lock_guard lock(running_mutex_);
    if (running_) {
        running_->loop.abort();
        running_->feed.abort();
    }
}

SyncStatus SyncHandle::status() const { return shared_->copy_status(); }

// The guard lives in this coroutine frame, so the lock is released when work returns, throws or is
// cancelled.
boost::asio::awaitable<void> SyncHandle::exclusive(std::function<boost::asio::awaitable<void>()> work) {
    // The shared state (and its lock) outlives this call even if the handle went.
    auto shared = shared_;
    auto guard = co_await shared->lock.lock();
    co_await work();
}

void SyncHandle::replace_running(Running running) {
    std::optional<Running> previous;
    {
        std::lock_guard lock(running_mutex_);
        // The previous Running is moved out and destroyed only when the function returns, after
        // running_mutex is released. Its TriggerSender copy is dropped then.
        previous = std::exchange(running_, std::move(running));
        if (previous) {
            previous->loop.abort();
            previous->feed.abort();
        }
    }
}

// Aborting and resetting drops the handle's TriggerSender copy. The renew then makes any late
// outcome from the aborted tasks stale.
void SyncHandle::stop(const Notifier& notifier) {
    {
        std::lock_guard lock(running_mutex_);
        if (running_) {
            running_->loop.abort();
            running_->feed.abort();
            running_.reset();
        }
    }
    // A task of the stopped run that still finishes records nothing.
    shared_->renew([](SyncStatus& status) -> std::vector<SyncNotice> {
        // The default status is LoggedOut with no last sync, no conflicts and no error.
        status = SyncStatus{};
        return status_notice(status);
    }, notifier);
}

}  // namespace quorvane::sync
