#include "shell/detail/outbound_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

namespace quorvane::shell::detail {
namespace {

TEST(OutboundQueue, EventsEmittedBeforeAnAnswerArriveBeforeIt) {
    // Eight tasks on their own threads each emit events and then answer their call; the main
    // thread drains while they run. Whatever batches the drains cut, each task's events must come
    // out in emission order and before that task's answer.
    constexpr int tasks = 8;
    constexpr int events_per_task = 500;
    std::atomic<int> wakes = 0;
    OutboundQueue queue([&] { ++wakes; });

    std::vector<std::thread> threads;
    for (int t = 0; t < tasks; ++t) {
        threads.emplace_back([&queue, t] {
            for (int e = 0; e < events_per_task; ++e)
                queue.push({Outbound::Kind::Event, 0, "run://event", std::to_string(t) + ":" + std::to_string(e)});
            queue.push({Outbound::Kind::Resolve, static_cast<std::uint64_t>(t + 1), {}, "null"});
        });
    }
    std::vector<Outbound> delivered;
    int drains = 0;
    while (delivered.size() < tasks * (events_per_task + 1)) {
        auto batch = queue.take_all();
        if (!batch.empty()) ++drains;
        delivered.insert(delivered.end(), batch.begin(), batch.end());
    }
    for (auto& thread : threads) thread.join();

    std::map<int, int> next_event;
    std::map<int, bool> answered;
    for (const Outbound& m : delivered) {
        if (m.kind == Outbound::Kind::Resolve) {
            int task = static_cast<int>(m.id) - 1;
            EXPECT_EQ(next_event[task], events_per_task) << "task " << task << " answered before all its events";
            answered[task] = true;
            continue;
        }
        int task = std::stoi(m.text.substr(0, m.text.find(':')));
        int event = std::stoi(m.text.substr(m.text.find(':') + 1));
        EXPECT_FALSE(answered[task]) << "event after the answer of task " << task;
        EXPECT_EQ(event, next_event[task]) << "task " << task << " events out of order";
        next_event[task] = event + 1;
    }
    EXPECT_EQ(answered.size(), static_cast<std::size_t>(tasks));
    // One wake per batch, never more than the drains could serve.
    EXPECT_LE(wakes.load(), drains + 1);
    EXPECT_GE(wakes.load(), 1);
}

TEST(OutboundQueue, WakesOncePerBatch) {
    int wakes = 0;
    OutboundQueue queue([&] { ++wakes; });
    queue.push({Outbound::Kind::Event, 0, "a", "1"});
    queue.push({Outbound::Kind::Event, 0, "a", "2"});
    queue.push({Outbound::Kind::Resolve, 1, {}, "null"});
    EXPECT_EQ(wakes, 1);
    auto batch = queue.take_all();
    ASSERT_EQ(batch.size(), 3u);
    EXPECT_EQ(batch[0].text, "1");
    EXPECT_EQ(batch[2].kind, Outbound::Kind::Resolve);
    EXPECT_TRUE(queue.take_all().empty());
    queue.push({Outbound::Kind::Event, 0, "a", "3"});
    EXPECT_EQ(wakes, 2);
}

}  // namespace
}  // namespace quorvane::shell::detail
