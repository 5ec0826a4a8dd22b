// The sync status and how passes are recorded, the trigger loop's batches, start and stop, and
// the change feed against the double's WebSocket.
#include <algorithm>
#include <chrono>
#include <limits>
#include <tuple>

#include "eventually.h"
#include "feed.h"
#include "sync_fixture.h"
#include "test_authority.h"

namespace quorvane::sync::testing {
namespace {

using namespace std::chrono_literals;
using server::testing::ClientWorld;
using quorvane::testing::ServerDouble;
using quorvane::testing::TestAuthority;

const Uuid P = id("01900000-0000-7000-8000-000000000001");
const Uuid E = id("01900000-0000-7000-8000-000000000002");
const Uuid Q = id("01900000-0000-7000-8000-000000000003");
const Uuid S = id("01900000-0000-7000-8000-000000000005");
const Uuid W = id("01900000-0000-7000-8000-0000000000aa");
// A document no test asks about but to see that the triggers before it were taken.
const Uuid Marker = id("01900000-0000-7000-8000-0000000000ff");

// A fault given this many times lasts until the test stops it.
constexpr unsigned until_stopped = std::numeric_limits<unsigned>::max();

SyncConflict conflict_no(int n) {
    return {model::new_uuid(), DocKind::Project, P, "c" + std::to_string(n), std::nullopt, ConflictReason::Forbidden,
            Timestamp{n, 0}};
}

PassOutcome failed_with(server::ApiClientError error) { return {{}, SyncError::from_api(std::move(error))}; }

// Every notice handed over, in order.
struct Recorder {
    Notifier notifier() {
        return [this](const SyncNotice& notice) {
            std::lock_guard lock(mutex);
            notices.push_back(notice);
        };
    }
    std::vector<SyncNotice> all() {
        std::lock_guard lock(mutex);
        return notices;
    }
    std::vector<SyncStatus> statuses() {
        std::vector<SyncStatus> out;
        for (const auto& n : all())
            if (auto* s = std::get_if<StatusNotice>(&n)) out.push_back(s->status);
        return out;
    }
    std::size_t changed() {
        std::size_t count = 0;
        for (const auto& n : all()) count += std::holds_alternative<ChangedNotice>(n);
        return count;
    }
    std::mutex mutex;
    std::vector<SyncNotice> notices;
};

// The store, counting the steps taken on it: the one trace a tick with nothing to upload leaves.
class CountingCache final : public CacheAccess {
public:
    explicit CountingCache(std::shared_ptr<CacheAccess> store) : store_(std::move(store)) {}
    std::size_t steps() const { return steps_; }

protected:
    void run(const std::function<void(const store::Database&)>& step) override {
        store_->with_conn([&](const store::Database& db) {
            step(db);
            return true;
        });
        ++steps_;
    }

private:
    std::shared_ptr<CacheAccess> store_;
    std::atomic<std::size_t> steps_ = 0;
};

// A tick reads the dirty rows of both kinds: this many steps of a loop with nothing else to do are
// three ticks.
constexpr std::size_t three_ticks = 6;

TEST(SyncStatus, TheDefaultStatusAsJson) {
    EXPECT_EQ(to_json(SyncStatus{}), R"({"state":"loggedOut","lastSyncAt":null,"conflicts":[],"lastError":null})");
    SyncStatus status{SyncState::Idle, Timestamp{1772719629, 120000000}, {}, "x"};
    EXPECT_EQ(to_json(status), R"({"state":"idle","lastSyncAt":"2026-03-05T14:07:09.120Z","conflicts":[],"lastError":"x"})");
}

TEST(SyncStatus, RecordingOutcomes) {
    SyncStatus status;
    status.state = SyncState::Syncing;
    for (int i = 0; i < 49; ++i) status.conflicts.push_back(conflict_no(i));

    PassOutcome three;
    for (int i = 49; i < 52; ++i) three.report.conflicts.push_back(conflict_no(i));
    three.report.errors = {"first (id x)", "second"};
    EXPECT_TRUE(record_outcome(status, three, Timestamp{7, 0}));
    ASSERT_EQ(status.conflicts.size(), 50u);
    EXPECT_EQ(status.conflicts.front().name, "c2");
    EXPECT_EQ(status.conflicts.back().name, "c51");
    EXPECT_EQ(status.last_error, "first (id x)");
    EXPECT_EQ(status.last_sync_at, (Timestamp{7, 0}));

    PassOutcome pushed_only;
    pushed_only.report.pushed = 1;
    EXPECT_FALSE(record_outcome(status, pushed_only, Timestamp{8, 0}));
    EXPECT_EQ(status.last_error, std::nullopt);
    EXPECT_EQ(status.state, SyncState::Idle);

    SyncStatus before = status;
    EXPECT_FALSE(record_outcome(status, failed_with(server::ApiClientError::unreachable("connection refused")), Timestamp{9, 0}));
    EXPECT_EQ(status.state, SyncState::Offline);
    EXPECT_EQ(status.last_error, "connection refused");
    EXPECT_EQ(status.last_sync_at, before.last_sync_at);
    SyncStatus offline = status;
    record_outcome(status, failed_with(server::ApiClientError::unreachable("connection refused")), Timestamp{10, 0});
    EXPECT_EQ(status, offline);   // nothing to announce the second time

    record_outcome(status, failed_with(server::ApiClientError::session_expired()), Timestamp{11, 0});
    EXPECT_EQ(status.state, SyncState::LoggedOut);
    EXPECT_EQ(status.last_error, std::nullopt);
    EXPECT_EQ(status.conflicts.size(), 50u);

    record_outcome(status, {{}, SyncError::cache(store::StoreError::sqlite(1, "disk I/O error"))}, Timestamp{12, 0});
    EXPECT_EQ(status.state, SyncState::Idle);
    EXPECT_EQ(status.last_error, "local cache error: database error: disk I/O error");
}

TEST(TriggerBatch, Coalescing) {
    DocumentTrigger p{DocKind::Project, P}, e{DocKind::Environment, E}, same_id_env{DocKind::Environment, P};
    struct Case {
        std::vector<SyncTrigger> batch;
        std::vector<SyncTrigger> reduced;
    };
    const Case cases[] = {
        {{TickTrigger{}, p, TickTrigger{}, e, p}, {TickTrigger{}, p, e}},
        {{p, same_id_env}, {p, same_id_env}},
        {{p, e, WorkspacesTrigger{}, TickTrigger{}}, {WorkspacesTrigger{}}},
        {{}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(coalesce(c.batch), c.reduced);
}

// A project on the server, as if someone uploaded it.
void serve_project(quorvane::testing::ServerDouble& server, const Uuid& doc_id, const Uuid& workspace,
                   const std::string& name) {
    auto guard = server.lock();
    json::Value doc(json::Object{});
    doc.set("id", doc_id.to_string());
    doc.set("name", name);
    server.world().docs["projects/" + doc_id.to_string()] = quorvane::testing::DoubleDoc{
        "projects", doc_id.to_string(), workspace.to_string(), 1, doc, "2026-01-01T00:00:00Z"};
}

// The runtime over the double: a store, a signed-in client, a handle with short delays.
struct RuntimeWorld {
    explicit RuntimeWorld(SyncOptions options = quick(), server::ClientOptions client_options = {},
                          ServerDouble::Options server_options = {})
        : net(true, std::move(client_options), std::move(server_options)), handle(std::move(options)) {}

    // Short delays, so that what the tests wait for comes soon; limits as long as the tests'
    // patience, so that on a busy machine nothing runs out of time unless a test means it to.
    static SyncOptions quick() {
        SyncOptions o;
        o.tick_period = 50ms;
        o.feed_after_end = 20ms;
        o.feed_min_backoff = 20ms;
        o.feed_max_backoff = 200ms;
        o.feed_after_not_found = patience;
        o.feed_connect_limit = patience;
        o.feed_idle_limit = patience;
        o.retry_min_backoff = 20ms;
        o.retry_max_backoff = 200ms;
        return o;
    }

    SyncContext context() { return {net.runtime.get_executor(), cache, recorder.notifier()}; }

    // Waits for the sync lock and lets it go: a pass that held it has ended by then.
    void pass_the_sync_lock() {
        net.run(handle.exclusive([]() -> boost::asio::awaitable<void> { co_return; }));
    }

    // Destroyed in reverse: the handle aborts its tasks, the runtime (in `net`) joins, and only
    // then go what the tasks used.
    StoreWorld local;
    std::shared_ptr<CountingCache> cache = std::make_shared<CountingCache>(local.cache);
    Recorder recorder;
    ClientWorld net;
    SyncHandle handle;
};

// How often the document `doc_id` was pulled; `kind` is "projects" or "environments".
std::size_t pulls(ServerDouble& server, std::string_view kind, const Uuid& doc_id) {
    return server.requests("GET", fmt::format("/api/v1/{}/{}", kind, doc_id.to_string())).size();
}

// Sends a trigger for the marker document and waits until its pull has ended: the loop takes
// triggers in order, so whatever the ones sent before it were to cause has happened by then. It
// is sent as the feed sends, waiting for its turn: Boost 1.81's channel refuses `try_send` from
// the moment the loop's tick cancels its wait for a trigger until the loop waits again.
bool triggers_before_ran(RuntimeWorld& w, const TriggerSender& sender) {
    ServerDouble& server = *w.net.server;
    const std::size_t before = pulls(server, "projects", Marker);
    if (!w.net.run(sender.send(DocumentTrigger{DocKind::Project, Marker}))) return false;
    if (!eventually([&] { return pulls(server, "projects", Marker) > before; })) return false;
    // The pull is at the server; its pass holds the sync lock until the answer is in.
    w.pass_the_sync_lock();
    return true;
}

// The triggers waiting when the loop takes a batch run as one: each document once, and a full pass
// absorbs the documents beside it.
TEST(TriggerLoop, OneBatchRunsEachDistinctTriggerOnce) {
    const DocumentTrigger p{DocKind::Project, P}, e{DocKind::Environment, E};
    struct Case {
        std::string_view what;
        std::vector<SyncTrigger> waiting;
        std::size_t full_passes, project_pulls, environment_pulls;
    };
    const Case cases[] = {
        {"documents", {p, e, p, e}, 0, 1, 1},
        {"documents beside full passes", {p, WorkspacesTrigger{}, e, WorkspacesTrigger{}}, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RuntimeWorld w;
        auto channel = std::make_shared<TriggerChannel>(w.net.runtime.get_executor(), trigger_room);
        TriggerSender sender(channel);
        for (const SyncTrigger& t : c.waiting) ASSERT_TRUE(sender.try_send(t));
        auto shared = w.handle.shared();
        auto loop = TaskHandle::spawn(w.net.runtime.get_executor(),
                                      trigger_loop(shared, shared->current_generation(), w.local.cache, w.net.client,
                                                   channel, w.recorder.notifier()));
        auto counts = [&] {
            return std::tuple(w.net.server->requests("GET", "/api/v1/workspaces").size(),
                              pulls(*w.net.server, "projects", P), pulls(*w.net.server, "environments", E));
        };
        ASSERT_TRUE(eventually([&] {
            auto [full_passes, project_pulls, environment_pulls] = counts();
            return full_passes >= c.full_passes && project_pulls >= c.project_pulls &&
                   environment_pulls >= c.environment_pulls;
        }));
        ASSERT_TRUE(triggers_before_ran(w, sender));
        EXPECT_EQ(counts(), std::tuple(c.full_passes, c.project_pulls, c.environment_pulls));
        loop.abort();
    }
}

TEST(TriggerLoop, FailedPassesAreOwedWithABackOffUntilTheySucceed) {
    SyncOptions o;
    OwedPasses owed(o);
    using clock = OwedPasses::Clock;
    const clock::time_point t0{};
    const DocumentTrigger p{DocKind::Project, P}, e{DocKind::Environment, E};
    const PassOutcome ok;
    const PassOutcome down{{}, SyncError::from_api(server::ApiClientError::unreachable("connection refused"))};

    // Ticks are their own retry; a signed-out user has nothing to retry.
    owed.settle(TickTrigger{}, down, t0);
    owed.settle(p, {{}, SyncError::from_api(server::ApiClientError::session_expired())}, t0);
    EXPECT_TRUE(owed.empty());
    EXPECT_FALSE(owed.due());

    // Each round that fails waits twice as long, up to the most.
    std::vector<long> waits;
    auto now = t0;
    owed.settle(p, down, now);
    for (int round = 0; round < 9; ++round) {
        ASSERT_TRUE(owed.due());
        waits.push_back(std::chrono::duration_cast<std::chrono::seconds>(*owed.due() - now).count());
        EXPECT_TRUE(owed.take_due(*owed.due() - 1ms).empty());
        now = *owed.due();
        auto again = owed.take_due(now);
        ASSERT_EQ(again, std::vector<SyncTrigger>{p});
        owed.settle(p, down, now);
    }
    EXPECT_EQ(waits, (std::vector<long>{1, 2, 4, 8, 16, 32, 60, 60, 60}));

    // Failures while an attempt is due join it; a document's success settles that document, a
    // full pass's success settles everything and the back-off starts afresh.
    owed.settle(e, down, now);
    owed.settle(p, ok, now);
    EXPECT_EQ(owed.take_due(*owed.due()), std::vector<SyncTrigger>{e});
    owed.settle(WorkspacesTrigger{}, down, now);
    EXPECT_EQ(owed.take_due(*owed.due()), std::vector<SyncTrigger>{WorkspacesTrigger{}});
    owed.settle(WorkspacesTrigger{}, ok, now);
    EXPECT_TRUE(owed.empty());
    EXPECT_FALSE(owed.due());
    owed.settle(p, down, now);
    EXPECT_EQ(*owed.due() - now, 1s);
}

// The feed's catch-up pass (and the start's own) fail on a 500: the loop runs the full pass
// again by itself, and until one succeeds the status shows the failure.
TEST(SyncRuntime, AFailedFullPassIsRunAgainWithoutACommand) {
    RuntimeWorld w;
    auto ws = id(w.net.server->add_workspace("Team", w.net.server->user()));
    serve_project(*w.net.server, P, ws, "from the server");
    w.net.server->fail("GET", "/api/v1/workspaces", 500, R"({"code":"boom","message":"down"})", until_stopped);
    start_sync(w.handle, w.context(), w.net.client);
    // Two passes have triggers of their own (the start's and the feed's): a third is the loop's.
    ASSERT_TRUE(eventually([&] { return w.net.server->requests("GET", "/api/v1/workspaces").size() >= 3; }));
    EXPECT_FALSE(w.local.row(DocKind::Project, P));
    w.net.server->stop_faults("GET", "/api/v1/workspaces");
    ASSERT_TRUE(eventually([&] { return w.local.row(DocKind::Project, P).has_value(); }));
    // The pass that succeeded is the first to record a time.
    auto recorded_a_time = [](const SyncStatus& s) { return s.last_sync_at.has_value(); };
    ASSERT_TRUE(eventually([&] { return std::ranges::any_of(w.recorder.statuses(), recorded_a_time); }));
    EXPECT_EQ(w.handle.status().state, SyncState::Idle);
    auto statuses = w.recorder.statuses();
    auto failed = std::find_if(statuses.begin(), statuses.end(),
                               [](const SyncStatus& s) { return s.last_error == "server error 500: down"; });
    ASSERT_NE(failed, statuses.end());
    EXPECT_EQ(failed->state, SyncState::Idle);
    auto succeeded = std::find_if(failed, statuses.end(), recorded_a_time);
    ASSERT_NE(succeeded, statuses.end());
    EXPECT_EQ(succeeded->last_error, std::nullopt);
    // Never "idle, no error" between the failure and the pass that succeeded.
    for (auto it = failed; it != succeeded; ++it) EXPECT_TRUE(it->last_error) << to_json(*it);
    w.handle.stop({});
}

// A notice whose pull failed stays owed: the document arrives later with no new notice, and a
// pass that uploads meanwhile does not clear the error.
TEST(TriggerLoop, ANoticeWhosePullFailedIsPulledLater) {
    RuntimeWorld w;
    auto ws = id(w.net.server->add_workspace("Team", w.net.server->user()));
    serve_project(*w.net.server, P, ws, "from the server");
    // Every attempt fails until the test has seen the upload.
    w.net.server->fail("GET", "/api/v1/projects/{}", 500, R"({"code":"boom","message":"down"})", until_stopped);
    auto channel = std::make_shared<TriggerChannel>(w.net.runtime.get_executor(), trigger_room);
    TriggerSender sender(channel);
    ASSERT_TRUE(sender.try_send(DocumentTrigger{DocKind::Project, P}));
    auto shared = w.handle.shared();
    auto loop = TaskHandle::spawn(w.net.runtime.get_executor(),
                                  trigger_loop(shared, shared->current_generation(), w.local.cache, w.net.client,
                                               channel, w.recorder.notifier()));
    ASSERT_TRUE(eventually([&] { return w.handle.status().last_error == "server error 500: down"; }));
    EXPECT_FALSE(w.local.row(DocKind::Project, P));
    // A tick uploads something while the pull is owed; the status it records keeps the error.
    w.local.put(DocKind::Project, Q, "mine", ws, std::nullopt, true);
    ASSERT_TRUE(eventually([&] { return !w.local.row(DocKind::Project, Q)->dirty; }));
    ASSERT_TRUE(eventually([&] { return w.handle.status().last_sync_at.has_value(); }));
    for (const SyncStatus& status : w.recorder.statuses())
        EXPECT_EQ(status.last_error, "server error 500: down") << to_json(status);

    w.net.server->stop_faults("GET", "/api/v1/projects/{}");
    ASSERT_TRUE(eventually([&] { return w.local.row(DocKind::Project, P).has_value(); }));
    ASSERT_TRUE(eventually([&] { return w.handle.status().last_error == std::nullopt; }));
    EXPECT_GE(pulls(*w.net.server, "projects", P), 2u);
    loop.abort();
}

TEST(TriggerLoop, QuietTicksRecordNothingAndAClosedChannelEndsTheLoop) {
    RuntimeWorld w;
    auto channel = std::make_shared<TriggerChannel>(w.net.runtime.get_executor(), trigger_room);
    std::optional<TriggerSender> sender(std::in_place, channel);
    auto shared = w.handle.shared();
    std::atomic<bool> ended = false;
    auto body = [&]() -> boost::asio::awaitable<void> {
        co_await trigger_loop(shared, shared->current_generation(), w.cache, w.net.client, channel,
                              w.recorder.notifier());
        ended = true;
    };
    auto loop = TaskHandle::spawn(w.net.runtime.get_executor(), body());
    ASSERT_TRUE(eventually([&] { return w.cache->steps() >= three_ticks; }));   // with nothing dirty
    EXPECT_TRUE(w.recorder.all().empty());
    EXPECT_EQ(w.handle.status(), SyncStatus{});

    // A tick that uploads is recorded: idle, a time, one status event, no "changed".
    w.local.put(DocKind::Project, P, "p", id(w.net.server->add_workspace("T", w.net.server->user())), std::nullopt, true);
    ASSERT_TRUE(eventually([&] { return w.recorder.statuses().size() == 1; }));
    EXPECT_EQ(w.recorder.statuses()[0].state, SyncState::Idle);
    EXPECT_TRUE(w.recorder.statuses()[0].last_sync_at);
    EXPECT_EQ(w.recorder.changed(), 0u);

    sender.reset();
    EXPECT_TRUE(eventually([&] { return ended.load(); }));
}

// The start's own full pass is never lost, also when the loop's first tick comes before it and
// no feed brings a catch-up pass (here the server has no feed).
TEST(SyncRuntime, TheStartsFullPassRunsWithoutTheFeed) {
    RuntimeWorld w;
    auto ws = id(w.net.server->add_workspace("Team", w.net.server->user()));
    serve_project(*w.net.server, P, ws, "from the server");
    w.net.server->fail("GET", "/api/v1/ws", 404, R"({"code":"notFound","message":"no feed"})", until_stopped);
    start_sync(w.handle, w.context(), w.net.client);
    ASSERT_TRUE(eventually([&] { return w.local.row(DocKind::Project, P).has_value(); }));
    EXPECT_EQ(w.local.row(DocKind::Project, P)->name(), "from the server");
    w.handle.stop({});
}

TEST(SyncRuntime, StartRunsAFullPassAndStopResetsTheStatus) {
    RuntimeWorld w;
    auto ws = id(w.net.server->add_workspace("Team", w.net.server->user()));
    serve_project(*w.net.server, P, ws, "from the server");
    start_sync(w.handle, w.context(), w.net.client);
    ASSERT_TRUE(eventually([&] { return w.recorder.changed() >= 1; }));
    auto statuses = w.recorder.statuses();
    ASSERT_GE(statuses.size(), 2u);
    EXPECT_EQ(statuses[0].state, SyncState::Syncing);
    EXPECT_EQ(statuses[1].state, SyncState::Idle);
    // "sync://status" comes before "sync://changed".
    auto all = w.recorder.all();
    auto changed_at = std::find_if(all.begin(), all.end(), [](auto& n) { return std::holds_alternative<ChangedNotice>(n); });
    EXPECT_TRUE(std::holds_alternative<StatusNotice>(*(changed_at - 1)));
    EXPECT_EQ(w.local.row(DocKind::Project, P)->name(), "from the server");

    ASSERT_TRUE(w.net.server->feed().wait_accepted(1));
    w.handle.stop(w.recorder.notifier());
    EXPECT_EQ(w.recorder.statuses().back(), SyncStatus{});
    EXPECT_EQ(w.handle.status(), SyncStatus{});
    ASSERT_TRUE(eventually([&] { return w.net.server->feed().open_connections() == 0; }));
    w.pass_the_sync_lock();
    // Nothing runs any more: no tick, no feed. Meanwhile a loop of its own on the same runtime
    // ticks three times, as the stopped one would have (and its feed would have come back).
    const auto before = w.recorder.all().size();
    const auto requests = w.net.server->log().size();
    const auto steps = w.cache->steps();
    auto ticking = std::make_shared<CountingCache>(w.local.cache);
    SyncHandle other(RuntimeWorld::quick());
    auto other_shared = other.shared();
    auto loop = TaskHandle::spawn(
        w.net.runtime.get_executor(),
        trigger_loop(other_shared, other_shared->current_generation(), ticking, w.net.client,
                     std::make_shared<TriggerChannel>(w.net.runtime.get_executor(), trigger_room),
                     [](const SyncNotice&) {}));
    EXPECT_TRUE(eventually([&] { return ticking->steps() >= three_ticks; }));
    loop.abort();
    EXPECT_EQ(w.cache->steps(), steps) << "a tick ran";
    EXPECT_EQ(w.recorder.all().size(), before);
    EXPECT_EQ(w.net.server->log().size(), requests);
}

TEST(SyncRuntime, APassEndingAfterAStopRecordsNothing) {
    RuntimeWorld w;
    id(w.net.server->add_workspace("Team", w.net.server->user()));
    auto gate = w.net.server->hold("GET", "/api/v1/workspaces", 1);
    start_sync(w.handle, w.context(), w.net.client);
    ASSERT_TRUE(gate->wait_arrived(1));
    // A sync_now-like pass of the old generation, finishing after the stop.
    auto shared = w.handle.shared();
    auto generation = shared->current_generation();
    w.handle.stop(w.recorder.notifier());
    PassOutcome done;
    done.report.pulled = 1;
    shared->update(generation, [&](SyncStatus& s) -> std::vector<SyncNotice> {
        record_outcome(s, done, Timestamp{1, 0});
        return {StatusNotice{s}};
    }, w.recorder.notifier());
    gate->release();
    w.pass_the_sync_lock();
    EXPECT_EQ(w.handle.status(), SyncStatus{});
    EXPECT_EQ(w.recorder.statuses().back(), SyncStatus{});
}

// ---------------------------------------------------------------------------------------------
// The change feed

TEST(ChangeFeed, ReadingNotices) {
    const std::string p = P.to_string(), s = S.to_string(), w = W.to_string();
    struct Case {
        std::string text;
        std::optional<SyncTrigger> trigger;
        bool suite = false;
    };
    const Case cases[] = {
        {R"({"type":"changed","kind":"project","id":")" + p + R"(","workspaceId":null})", DocumentTrigger{DocKind::Project, P}},
        {R"({"type":"changed","kind":"environment","id":")" + p + R"(","extra":[1]})", DocumentTrigger{DocKind::Environment, P}},
        {R"({"type":"changed","kind":"workspace","id":")" + w + R"("})", WorkspacesTrigger{}},
        {R"({"type":"changed","kind":"workspace"})", std::nullopt},
        {R"({"type":"changed","kind":"workspace","id":"nope"})", std::nullopt},
        {R"({"type":"Changed","kind":"project","id":")" + p + R"("})", std::nullopt},
        {R"({"type":"changed","kind":"folder","id":")" + p + R"("})", std::nullopt},
        {R"({"type":"changed","kind":"project","kind":"project","id":")" + p + R"("})", std::nullopt},
        {R"({"type":"changed","kind":"project","id":")" + p + R"("} x)", std::nullopt},
        {R"({"type":"changed","kind":"project","id":")" + p + R"(","workspaceId":5})", std::nullopt},
        {R"({"type":"changed","kind":"suite","id":")" + s + R"(","workspaceId":")" + w + R"("})", std::nullopt, true},
        {R"({"type":"changed","kind":"suiteRun","id":")" + s + R"(","workspaceId":")" + w + R"("})", std::nullopt, true},
        {R"({"type":"changed","kind":"suite","id":")" + s + R"("})", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_feed_message(c.text), c.trigger) << c.text;
        EXPECT_EQ(parse_suite_notice(c.text).has_value(), c.suite) << c.text;
    }
    auto notice = parse_suite_notice(cases[11].text);
    EXPECT_EQ(notice->kind, "suiteRun");
    EXPECT_EQ(notice->suite_id, S);
    EXPECT_EQ(notice->workspace_id, W);
}

TEST(ChangeFeed, TheBackOffSeries) {
    SyncOptions o;
    std::chrono::milliseconds delay{0};
    std::vector<long> waits;
    for (int i = 0; i < 10; ++i) {
        delay = next_feed_delay(o, delay, FeedFailure::Connect);
        waits.push_back(delay.count() / 1000);
    }
    EXPECT_EQ(waits, (std::vector<long>{1, 2, 4, 8, 16, 32, 60, 60, 60, 60}));
    EXPECT_EQ(next_feed_delay(o, 32s, std::nullopt), 1s);                       // a normal end
    EXPECT_EQ(next_feed_delay(o, 1s, FeedFailure::Stream), 2s);                 // a failure right after it
    EXPECT_EQ(next_feed_delay(o, 2s, FeedFailure::NotFound), 60s);
    EXPECT_EQ(next_feed_delay(o, 60s, FeedFailure::Other), 60s);
}

// The feed task alone, with its own channel.
struct FeedWorld : RuntimeWorld {
    explicit FeedWorld(SyncOptions options = quick(), server::ClientOptions client_options = {},
                       ServerDouble::Options server_options = {})
        : RuntimeWorld(std::move(options), std::move(client_options), std::move(server_options)) {
        channel = std::make_shared<TriggerChannel>(net.runtime.get_executor(), trigger_room);
    }
    void start(SyncState state = SyncState::Idle) {
        auto shared = handle.shared();
        {
            std::lock_guard lock(shared->status_mutex);
            shared->status.state = state;
        }
        finished = false;
        task = TaskHandle::spawn(net.runtime.get_executor(), run_feed(shared, net.client, TriggerSender(channel),
                                                                      recorder.notifier(), &ended, &finished));
    }
    // A coroutine of its own (not a lambda's): its frame owns its arguments. `ended`: the loop
    // returned; `finished`: the task is over, however it ended.
    static boost::asio::awaitable<void> run_feed(std::shared_ptr<SyncShared> shared, Client client, TriggerSender sender,
                                                 Notifier notifier, std::atomic<bool>* ended,
                                                 std::atomic<bool>* finished) {
        struct Finish {
            std::atomic<bool>* finished;
            ~Finish() { *finished = true; }
        } finish{finished};
        std::uint64_t generation = shared->current_generation();
        co_await feed_loop(shared, generation, client, sender, notifier);
        *ended = true;
    }
    std::vector<SyncTrigger> triggers() {
        std::vector<SyncTrigger> out;
        for (;;) {
            std::optional<SyncTrigger> t;
            if (!channel->try_receive([&](boost::system::error_code ec, SyncTrigger v) { if (!ec) t = v; }) || !t) break;
            out.push_back(*t);
        }
        std::lock_guard lock(seen_mutex);
        for (auto& t : out) seen.push_back(t);
        return seen;
    }
    // The task goes before what it uses, and so does the last refresh it started: that one runs
    // apart from the task (an abort never cuts a refresh short) and holds the client's token lock
    // until it ends, so a refresh of the test's own comes after it.
    ~FeedWorld() {
        task.abort();
        EXPECT_TRUE(eventually([&] { return finished.load(); })) << "the feed task ended";
        auto refreshed = net.start(net.client->force_refresh());
        EXPECT_EQ(refreshed.wait_for(patience), std::future_status::ready) << "the feed's last refresh ended";
    }

    std::shared_ptr<TriggerChannel> channel;
    TaskHandle task;
    std::atomic<bool> ended = false;
    std::atomic<bool> finished = true;
    std::mutex seen_mutex;
    std::vector<SyncTrigger> seen;
};

TEST(ChangeFeed, NoticesBecomeTriggersAndSuiteEvents) {
    FeedWorld w;
    w.start();
    auto& feed = w.net.server->feed();
    ASSERT_TRUE(feed.wait_accepted(1));
    ASSERT_TRUE(eventually([&] { return w.triggers().size() == 1; }));
    EXPECT_EQ(w.triggers()[0], SyncTrigger(WorkspacesTrigger{}));

    const std::string p = P.to_string();
    feed.send_binary(R"({"type":"changed","kind":"project","id":")" + p + R"("})");
    feed.send_text("garbage");
    feed.send_text(R"({"type":"changed","kind":"suite","id":")" + S.to_string() + R"(","workspaceId":")" + W.to_string() + R"("})");
    feed.send_text(R"({"type":"changed","kind":"environment","id":")" + p + R"("})");
    ASSERT_TRUE(eventually([&] { return w.triggers().size() == 2; }));
    EXPECT_EQ(w.triggers()[1], SyncTrigger(DocumentTrigger{DocKind::Environment, P}));
    auto all = w.recorder.all();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(std::get<SuitesChangedNotice>(all[0]), (SuitesChangedNotice{"suite", S, W}));
    EXPECT_EQ(feed.open_connections(), 1u);   // nothing of that closed the connection

    // A close frame: a new connection, with a freshly refreshed token, and another full pass.
    feed.close_all();
    ASSERT_TRUE(feed.wait_accepted(2));
    ASSERT_TRUE(eventually([&] { return w.triggers().size() == 3; }));
    auto tokens = feed.tokens();
    ASSERT_EQ(tokens.size(), 2u);
    EXPECT_NE(tokens[0], tokens[1]);
    // An abrupt drop is a failure too, retried.
    feed.drop_all();
    EXPECT_TRUE(feed.wait_accepted(3));
}

TEST(ChangeFeed, ANotFoundHandshakeWaitsLongAndChangesNoStatus) {
    FeedWorld w;
    w.net.server->fail("GET", "/api/v1/ws", 404, R"({"code":"notFound","message":"no feed"})");
    w.start();
    ASSERT_TRUE(eventually([&] { return w.net.server->requests("GET", "/api/v1/ws").size() == 1; }));
    // Beside it, a feed refused with another status tries again after the usual back-off: once it
    // has done so twice, the first would have tried again too, had it not waited longer.
    FeedWorld other;
    other.net.server->fail("GET", "/api/v1/ws", 503, R"({"code":"down","message":"later"})", until_stopped);
    other.start();
    ASSERT_TRUE(eventually([&] { return other.net.server->requests("GET", "/api/v1/ws").size() >= 3; }));
    EXPECT_EQ(w.net.server->requests("GET", "/api/v1/ws").size(), 1u);
    EXPECT_TRUE(w.recorder.all().empty());
}

TEST(ChangeFeed, ARefusedHandshakeRetriesWithANewToken) {
    FeedWorld w;
    w.net.server->fail("GET", "/api/v1/ws", 401, R"({"code":"unauthorized","message":"no"})", 2);
    w.start();
    ASSERT_TRUE(w.net.server->feed().wait_accepted(1));
    EXPECT_EQ(w.net.server->requests("GET", "/api/v1/ws").size(), 3u);
    EXPECT_EQ(w.net.server->requests("POST", "/api/v1/auth/refresh").size(), 3u);
    EXPECT_TRUE(w.recorder.all().empty());
}

TEST(ChangeFeed, AnUnreachableServerMarksTheStatusOfflineOnce) {
    FeedWorld w;
    // A token first, so the feed fails at the connection itself.
    w.net.run(w.net.client->force_refresh());
    w.net.server->close();
    w.start(SyncState::Idle);
    ASSERT_TRUE(eventually([&] { return w.recorder.statuses().size() == 1; }));
    // More failed attempts, and no more events. Each attempt reads the refresh token first: two
    // more reads, and the first of those attempts has ended.
    const int loads = w.net.tokens->loads();
    ASSERT_TRUE(eventually([&] { return w.net.tokens->loads() >= loads + 2; }));
    auto statuses = w.recorder.statuses();
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].state, SyncState::Offline);
    EXPECT_EQ(statuses[0].last_error, "change feed: could not connect");
}

TEST(ChangeFeed, ADeadConnectionCountsAsUnreachable) {
    SyncOptions options = RuntimeWorld::quick();
    options.feed_idle_limit = 400ms;
    FeedWorld w(options);
    w.start(SyncState::Idle);
    ASSERT_TRUE(w.net.server->feed().wait_accepted(1));
    w.net.server->feed().go_silent(true);
    ASSERT_TRUE(eventually([&] { return w.recorder.statuses().size() == 1; }));
    EXPECT_EQ(w.recorder.statuses()[0].state, SyncState::Offline);
    w.net.server->feed().go_silent(false);
}

TEST(ChangeFeed, ARefusedRefreshSignsOutWithOneStatusEvent) {
    FeedWorld w;
    w.net.server->fail("POST", "/api/v1/auth/refresh", 401, R"({"code":"unauthorized","message":"expired"})");
    {
        std::lock_guard lock(w.handle.shared()->status_mutex);
        w.handle.shared()->status.conflicts.push_back(conflict_no(1));
    }
    w.start(SyncState::Idle);
    ASSERT_TRUE(eventually([&] { return w.ended.load(); }));
    auto statuses = w.recorder.statuses();
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].state, SyncState::LoggedOut);
    EXPECT_EQ(statuses[0].last_error, std::nullopt);
    EXPECT_EQ(statuses[0].conflicts.size(), 1u);
    EXPECT_FALSE(w.net.tokens->token());
}

// The feed over TLS: the server's certificate is checked against the authorities the feed trusts
// and against the host name, as the API's calls are.
TEST(ChangeFeed, OverTlsTheServersCertificateIsChecked) {
    TempDir folder;
    const auto authority = TestAuthority::create(folder.path());
    const auto certificate = authority.issue("localhost");
    const ServerDouble::Options tls{.certificate_chain = certificate.chain, .private_key = certificate.key};
    const server::ClientOptions trusting{.ca_file = authority.ca_file};
    SyncOptions options = RuntimeWorld::quick();
    options.ca_file = authority.ca_file;
    {
        FeedWorld w(options, trusting, tls);
        w.start();
        ASSERT_TRUE(w.net.server->feed().wait_accepted(1));
        w.net.server->feed().send_text(R"({"type":"changed","kind":"project","id":")" + P.to_string() + R"("})");
        ASSERT_TRUE(eventually([&] { return w.triggers().size() == 2; }));
        EXPECT_EQ(w.triggers()[1], SyncTrigger(DocumentTrigger{DocKind::Project, P}));
    }

    struct Case {
        std::string_view what;
        bool feed_trusts_the_authority;
        bool certificate_for_another_name;
    };
    for (const auto& c : {Case{"the feed trusts the system's authorities only", false, false},
                          Case{"the certificate names another host", true, true}}) {
        SCOPED_TRACE(c.what);
        SyncOptions feed_options = options;
        if (!c.feed_trusts_the_authority) feed_options.ca_file.reset();
        FeedWorld w(feed_options, trusting, tls);
        if (c.certificate_for_another_name) {
            // The token is refreshed over the certificate for "localhost"; the feed's own
            // connection then meets one for another name.
            auto gate = w.net.server->hold("POST", "/api/v1/auth/refresh", 1);
            w.start();
            ASSERT_TRUE(gate->wait_arrived(1));
            const auto other = authority.issue("quorvane-other.test");
            w.net.server->replace_certificate(other.chain, other.key);
            gate->release();
        } else {
            w.start();
        }
        ASSERT_TRUE(eventually([&] { return w.recorder.statuses().size() == 1; }));
        EXPECT_EQ(w.recorder.statuses()[0].state, SyncState::Offline);
        EXPECT_EQ(w.recorder.statuses()[0].last_error, "change feed: could not connect");
        EXPECT_GE(w.net.server->requests("POST", "/api/v1/auth/refresh").size(), 1u) << "the API's calls went through";
        EXPECT_EQ(w.net.server->feed().accepted(), 0u);
        EXPECT_TRUE(w.net.server->requests("GET", "/api/v1/ws").empty());
    }
}

}  // namespace
}  // namespace quorvane::sync::testing

namespace quorvane::sync::testing {
namespace {

std::string name_on_server(quorvane::testing::ServerDouble& server, const Uuid& doc_id) {
    auto guard = server.lock();
    auto& docs = server.world().docs;
    auto it = docs.find("projects/" + doc_id.to_string());
    if (it == docs.end() || !it->second.doc.find("name")) return "";
    return it->second.doc.find("name")->as_string();
}

// Two computers of one user, each with its own store, keyring and running synchronisation,
// meeting only through the server: what one shares reaches the other through the change feed,
// edits travel both ways, and conflicting edits keep both versions.
TEST(TwoComputers, ChangesTravelThroughTheFeedAndConflictsKeepBothVersions) {
    RuntimeWorld a;
    StoreWorld b_store;
    Recorder b_recorder;
    auto& server = *a.net.server;
    server.feed().notify_changes(true);
    auto b_tokens = std::make_shared<server::testing::MemoryTokenStore>(server.sign_in(server.user()));
    auto b_client = *server::ApiClient::create(server.base_url(), b_tokens, a.net.token_thread, a.net.runtime.get_executor());
    SyncHandle b_handle(RuntimeWorld::quick());
    const Uuid workspace = id(server.add_workspace("Team", server.user()));

    start_sync(a.handle, a.context(), a.net.client);
    start_sync(b_handle, {a.net.runtime.get_executor(), b_store.cache, b_recorder.notifier()}, b_client);
    ASSERT_TRUE(server.feed().wait_accepted(2));

    // A shares a project (a shared row not yet on the server); B receives it.
    a.local.put(DocKind::Project, P, "Orders", workspace, std::nullopt, true);
    ASSERT_TRUE(eventually([&] { auto row = b_store.row(DocKind::Project, P); return row && row->name() == "Orders"; }));

    // B edits it; A receives the edit.
    b_store.exec("UPDATE projects SET doc = json_set(doc, '$.name', 'Orders by B'), dirty = 1");
    ASSERT_TRUE(eventually([&] { return a.local.row(DocKind::Project, P)->name() == "Orders by B"; }));

    // Both edit again. A's upload waits at the server until B's has gone through; then the
    // server refuses A's for its old version.
    auto gate = server.hold("PUT", "/api/v1/projects/{}", 1);
    a.local.exec("UPDATE projects SET doc = json_set(doc, '$.name', 'A version'), dirty = 1");
    ASSERT_TRUE(gate->wait_arrived(1));
    b_store.exec("UPDATE projects SET doc = json_set(doc, '$.name', 'B version'), dirty = 1");
    ASSERT_TRUE(eventually([&] { return name_on_server(server, P) == "B version"; }));
    gate->release();
    ASSERT_TRUE(eventually([&] { return a.local.query("SELECT count(*) FROM projects").front() == "2"; }));
    ASSERT_TRUE(eventually([&] { return a.local.row(DocKind::Project, P)->name() == "B version"; }));
    auto copies = a.local.query("SELECT json_extract(doc, '$.name') FROM projects WHERE id != '" + P.to_string() + "'");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_TRUE(copies[0].starts_with("A version (conflicted copy ")) << copies[0];
    // The status is published after the step that wrote the copy.
    ASSERT_TRUE(eventually([&] { return a.handle.status().conflicts.size() == 1; }));
    EXPECT_EQ(a.handle.status().conflicts[0].reason, ConflictReason::VersionConflict);
    EXPECT_EQ(b_store.row(DocKind::Project, P)->name(), "B version");

    b_handle.stop({});
    a.handle.stop({});
}

}  // namespace
}  // namespace quorvane::sync::testing
