// Synchronisation against the server double on loopback, with real database files:
// - the first full pass of a computer that has never synchronised, over 300 shared projects of
//   about 30 requests each (one workspace list, two document lists, 300 document requests and
//   300 rows written);
// - a change's time from one computer to another: computer A saves an edit and uploads it (the
//   pass a tick runs), the server announces it on the change feed, and computer B's running
//   synchronisation pulls it; the time ends when B's row holds the edit.
#include <chrono>
#include <cstdlib>
#include <expected>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include "server/client.h"
#include "memory_tokens.h"
#include "feed.h"
#include "server_double.h"
#include "state/state.h"
#include "sync/sync.h"
#include "temp_store.h"

namespace {

using namespace quorvane;
using namespace std::chrono_literals;

constexpr int shared_projects = 300;

// A project as users make them: folders of requests with headers, a JSON body and a test.
json::Value project_document(const std::string& id, int n) {
    model::Project project{.id = id, .name = fmt::format("Project {:03}", n)};
    for (int f = 0; f < 3; ++f) {
        model::Folder folder{.id = model::new_id(), .name = fmt::format("Folder {}", f)};
        for (int r = 0; r < 10; ++r) {
            folder.items.push_back(model::Item{model::RequestItem{
                .id = model::new_id(),
                .name = fmt::format("Request {}", r),
                .method = "POST",
                .url = fmt::format("{{{{base}}}}/orders/{}", r),
                .headers = {{.key = "Content-Type", .value = "application/json"}},
                .body = {model::Body::Raw{.content = R"({"item": "book", "count": 2, "note": "gift wrap"})"}},
                .scripts = {.test = "pm.test('ok', () => pm.response.to.have.status(201));"},
            }});
        }
        project.items.push_back(model::Item{std::move(folder)});
    }
    return *json::parse(model::project_to_json(project));
}

// The server, the runtime the clients and passes run on, and a signed-in client per computer.
struct Network {
    Network() {
        workspace = server->add_workspace("Team", server->user());
        server->feed().notify_changes(true);
    }

    void serve(const std::string& id, json::Value doc, std::int64_t version) {
        auto guard = server->lock();
        server->world().docs["projects/" + id] =
            testing::DoubleDoc{"projects", id, workspace, version, json::sorted(doc), "2026-01-01T00:00:00Z"};
    }
    sync::Client client() {
        auto tokens = std::make_shared<bench::MemoryTokens>(server->sign_in(server->user()));
        auto made = server::ApiClient::create(server->base_url(), tokens, token_thread, runtime.get_executor());
        if (!made) std::abort();
        return *made;
    }
    template <typename T>
    T run(boost::asio::awaitable<T> task) {
        return boost::asio::co_spawn(runtime, std::move(task), boost::asio::use_future).get();
    }

    std::unique_ptr<testing::ServerDouble> server = testing::ServerDouble::start();
    boost::asio::thread_pool runtime{2};
    std::shared_ptr<server::TokenThread> token_thread = std::make_shared<server::TokenThread>();
    std::string workspace;
};

void BM_FirstFullSyncOf300Projects(benchmark::State& s) {
    Network net;
    for (int n = 0; n < shared_projects; ++n) {
        std::string id = model::new_id();
        net.serve(id, project_document(id, n), 1);
    }
    auto client = net.client();
    for (auto _ : s) {
        s.PauseTiming();
        auto computer = std::make_unique<bench::TempStore>();
        sync::StoreCache cache(*computer->state);
        s.ResumeTiming();
        auto outcome = net.run(sync::run_trigger(cache, client, sync::WorkspacesTrigger{}));
        if (outcome.error) s.SkipWithError(outcome.error->message.c_str());
        else if (outcome.report.pulled != shared_projects) s.SkipWithError("not every project arrived");
        s.PauseTiming();
        computer.reset();
        s.ResumeTiming();
    }
}
BENCHMARK(BM_FirstFullSyncOf300Projects)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

std::string name_of(sync::CacheAccess& cache, const model::Uuid& id) {
    auto row = cache.with_conn([&](const store::Database& db) { return sync::cache::get(db, sync::DocKind::Project, id); });
    return row && *row ? (*row)->name() : std::string();
}

void BM_AChangeFromOneComputerToAnother(benchmark::State& s) {
    Network net;
    const std::string id_text = model::new_id();
    const model::Uuid id = *model::parse_uuid(id_text);
    net.serve(id_text, project_document(id_text, 0), 1);

    bench::TempStore a_store, b_store;
    sync::StoreCache a(*a_store.state);
    auto b = std::make_shared<sync::StoreCache>(*b_store.state);
    auto a_client = net.client();
    if (net.run(sync::run_trigger(a, a_client, sync::WorkspacesTrigger{})).error) std::abort();
    sync::SyncHandle b_handle;
    sync::start_sync(b_handle, sync::SyncContext{net.runtime.get_executor(), b, {}}, net.client());
    if (!net.server->feed().wait_accepted(1)) std::abort();
    while (name_of(*b, id).empty()) std::this_thread::sleep_for(1ms);

    int round = 0;
    for (auto _ : s) {
        const std::string name = fmt::format("Edit {}", ++round);
        a.with_conn([&](const store::Database& db) {
            auto edit = db.prepare("UPDATE projects SET doc = json_set(doc, '$.name', ?1), dirty = 1");
            if (!edit || !edit->bind(1, name) || !edit->run()) std::abort();
            return true;
        });
        auto pushed = net.run(sync::run_trigger(a, a_client, sync::TickTrigger{}));
        if (pushed.error || pushed.report.pushed != 1) s.SkipWithError("the edit was not uploaded");
        auto limit = std::chrono::steady_clock::now() + 10s;
        while (name_of(*b, id) != name) {
            if (std::chrono::steady_clock::now() > limit) {
                s.SkipWithError("the edit did not arrive");
                break;
            }
            std::this_thread::sleep_for(100us);
        }
    }
    b_handle.stop({});
    // Nothing of B's may run on once its store is gone.
    net.runtime.stop();
    net.runtime.join();
}
BENCHMARK(BM_AChangeFromOneComputerToAnother)->Iterations(50)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
