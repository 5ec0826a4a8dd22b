// Saving and reloading one 5 MB project through the workspace commands, on a real database file:
// 100 saves, then 100 loads. Google Benchmark prints the time of one save and of one load, and
// beside the load the time SQLite alone takes to read the same row on a second connection
// (prepare, bind, step, the text).
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "commands/workspace.h"
#include "state/state.h"
#include "store/store.h"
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

// The row as SQLite gives it: what loading a project costs before the model is built.
std::size_t read_row(const store::Database& db, const std::string& id) {
    auto query = db.prepare("SELECT doc FROM projects WHERE id = ?1");
    if (!query || !query->bind(1, id)) std::abort();
    auto row = query->step();
    if (!row || !*row) std::abort();
    std::string_view doc = query->text(0);
    benchmark::DoNotOptimize(doc.data());
    return doc.size();
}

store::Database open_second_connection() {
    auto db = store::Database::open(bench().dir / "quorvane.db");
    if (!db) std::abort();
    return std::move(*db);
}

void BM_ReadProjectRow(benchmark::State& s) {
    auto& b = bench();
    if (!commands::save_project(*b.state, b.project)) s.SkipWithError("could not save");
    auto db = open_second_connection();
    std::size_t bytes = 0;
    for (auto _ : s) bytes = read_row(db, b.project.id);
    s.counters["MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_ReadProjectRow)->Iterations(100)->Unit(benchmark::kMillisecond);

// Each round reads the row plainly on the second connection, then loads the project through the
// command; the reported time is the load's alone. "sqlite_ms" is the mean plain read beside it
// and "x_sqlite" the ratio of the two sums, so both are measured under the same conditions.
void BM_LoadProject(benchmark::State& s) {
    auto& b = bench();
    const auto id = model::parse_uuid(b.project.id).value();
    if (!commands::save_project(*b.state, b.project)) s.SkipWithError("could not save");
    auto db = open_second_connection();
    double plain = 0;
    double loading = 0;
    for (auto _ : s) {
        auto start = std::chrono::steady_clock::now();
        read_row(db, b.project.id);
        auto read = std::chrono::steady_clock::now();
        auto loaded = commands::get_project(*b.state, id);
        auto done = std::chrono::steady_clock::now();
        if (!loaded) s.SkipWithError(loaded.error().message.c_str());
        benchmark::DoNotOptimize(loaded);
        plain += std::chrono::duration<double>(read - start).count();
        loading += std::chrono::duration<double>(done - read).count();
        s.SetIterationTime(std::chrono::duration<double>(done - read).count());
    }
    s.counters["MB"] = static_cast<double>(model::project_to_json(b.project).size()) / 1e6;
    s.counters["sqlite_ms"] = plain / static_cast<double>(s.iterations()) * 1e3;
    s.counters["x_sqlite"] = loading / plain;
}
BENCHMARK(BM_LoadProject)->Iterations(100)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
