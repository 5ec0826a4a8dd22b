// Saving and reloading one 5 MB project through the workspace commands, on a real database file:
// 100 saves, then 100 loads. Google Benchmark prints the time of one save and of one load.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "commands/workspace.h"
#include "state/state.h"
#include "temp_store.h"

namespace {

using namespace quorvane;

constexpr std::size_t target_bytes = 5'000'000;

// 20 folders of requests, each with headers, a JSON body and scripts, until the stored document
// holds 5 MB.
model::Project five_megabyte_project() {
    model::Project project{.id = model::new_id(), .name = "Benchmark"};
    std::string body = "{";
    for (int i = 0; i < 100; ++i) body += fmt::format("{}\"field{}\": \"value number {} of the body\"", i ? ", " : "", i, i);
    body += "}";

    for (int n = 0;; ++n) {
        if (n % 25 == 0 && model::project_to_json(project).size() >= target_bytes) return project;
        if (project.items.size() < 20) {
            project.items.push_back(model::Item{model::Folder{.id = model::new_id(), .name = fmt::format("Folder {}", n)}});
        }
        model::RequestItem request{
            .id = model::new_id(),
            .name = fmt::format("Request {}", n),
            .description = "Creates an order and checks the answer.",
            .method = "POST",
            .url = fmt::format("{{{{base}}}}/orders/{}?expand=items", n),
            .headers = {{.key = "Content-Type", .value = "application/json"}, {.key = "X-Trace", .value = "{{trace}}"}},
            .body = {model::Body::Raw{.content = body}},
            .scripts = {.pre_request = "pm.variables.set('trace', Date.now());",
                        .test = "pm.test('ok', () => pm.response.to.have.status(201));"},
        };
        auto& folder = *project.items[n % 20].folder();
        folder.items.push_back(model::Item{std::move(request)});
    }
}

struct Bench : quorvane::bench::TempStore {
    model::Project project = five_megabyte_project();
};

Bench& bench() {
    static Bench instance;
    return instance;
}

void BM_SaveProject(benchmark::State& s) {
    auto& b = bench();
    for (auto _ : s) {
        auto saved = commands::save_project(*b.state, b.project);
        if (!saved) s.SkipWithError(saved.error().message.c_str());
    }
    s.counters["MB"] = static_cast<double>(model::project_to_json(b.project).size()) / 1e6;
}
BENCHMARK(BM_SaveProject)->Iterations(100)->Unit(benchmark::kMillisecond);

void BM_LoadProject(benchmark::State& s) {
    auto& b = bench();
    const auto id = model::parse_uuid(b.project.id).value();
    if (!commands::save_project(*b.state, b.project)) s.SkipWithError("could not save");
    for (auto _ : s) {
        auto loaded = commands::get_project(*b.state, id);
        if (!loaded) s.SkipWithError(loaded.error().message.c_str());
        benchmark::DoNotOptimize(loaded);
    }
    s.counters["MB"] = static_cast<double>(model::project_to_json(b.project).size()) / 1e6;
}
BENCHMARK(BM_LoadProject)->Iterations(100)->Unit(benchmark::kMillisecond);

}  // namespace
