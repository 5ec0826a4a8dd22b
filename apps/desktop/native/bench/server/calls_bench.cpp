// A series of server calls through the API client against the server double on loopback: what
// one document's upload and read-back cost, as a sync pass makes them. Uploads (PUT) get a
// connection of their own, reads (GET) reuse the pooled one; run it beside an older build to see
// what that costs. Each benchmark makes a fixed number of calls, so the whole process's time
// compares too.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include "server/client.h"
#include "../memory_tokens.h"
#include "server_double.h"

namespace {

using namespace quorvane;

// The double with one workspace and one project in it, and a signed-in client.
struct World {
    World() {
        server = testing::ServerDouble::start();
        workspace = *model::parse_uuid(server->add_workspace("Team", server->user()));
        auto tokens = std::make_shared<bench::MemoryTokens>(server->sign_in(server->user()));
        auto made = server::ApiClient::create(server->base_url(), tokens, token_thread, runtime.get_executor());
        if (!made) throw std::runtime_error(made.error().message);
        client = *made;
        auto created = run(client->create_doc(workspace, server::DocKind::Project, document(0)));
        if (!created) throw std::runtime_error(created.error().message);
        project = created->id;
        version = created->version;
    }

    template <typename T>
    T run(boost::asio::awaitable<T> task) {
        return boost::asio::co_spawn(runtime, std::move(task), boost::asio::use_future).get();
    }

    json::Value document(int n) const {
        return json::parse(fmt::format(R"({{"id":"{}","name":"Orders {}","items":[]}})",
                                       project ? project->to_string() : model::new_id(), n))
            .value();
    }

    boost::asio::thread_pool runtime{2};
    std::shared_ptr<server::TokenThread> token_thread = std::make_shared<server::TokenThread>();
    std::unique_ptr<testing::ServerDouble> server;
    std::shared_ptr<server::ApiClient> client;
    model::Uuid workspace;
    std::optional<model::Uuid> project;
    std::int64_t version = 0;
};

World& world() {
    static World instance;
    return instance;
}

// One GET of the project; false (the benchmark skipped) when it failed.
bool read_back(World& w, benchmark::State& state) {
    auto read = w.run(w.client->get_doc(server::DocKind::Project, *w.project));
    if (!read) {
        state.SkipWithError(read.error().message.c_str());
        return false;
    }
    benchmark::DoNotOptimize(read->version);
    return true;
}

void UploadAndReadBack(benchmark::State& state) {
    World& w = world();
    int n = 0;
    for (auto _ : state) {
        auto updated = w.run(w.client->update_doc(server::DocKind::Project, *w.project, w.version, w.document(++n)));
        if (!updated) {
            state.SkipWithError(updated.error().message.c_str());
            return;
        }
        w.version = updated->version;
        if (!read_back(w, state)) return;
    }
}
BENCHMARK(UploadAndReadBack)->Iterations(500)->Unit(benchmark::kMicrosecond);

void ReadOnly(benchmark::State& state) {
    World& w = world();
    for (auto _ : state) {
        if (!read_back(w, state)) return;
    }
}
BENCHMARK(ReadOnly)->Iterations(500)->Unit(benchmark::kMicrosecond);

}  // namespace
