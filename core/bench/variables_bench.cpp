// Resolution speed of a request URL with ten references against scopes holding 1,000
// variables, spread over the five maps as a large workspace would.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "variables/scopes.h"

namespace {

using quorvane::variables::Scopes;

Scopes make_scopes() {
    Scopes scopes;
    for (int i = 0; i < 1000; ++i) {
        std::string key = fmt::format("var{:04}", i);
        std::string value = fmt::format("value-{}", i);
        switch (i % 5) {
            case 0: scopes.globals.emplace(key, value); break;
            case 1: scopes.project.emplace(key, value); break;
            case 2: scopes.environment.emplace(key, value); break;
            case 3: scopes.iteration_data.emplace(key, value); break;
            default: scopes.local.emplace(key, value); break;
        }
    }
    // Two values that refer onwards, so nested resolution is on the path too.
    scopes.environment["host"] = "{{var0002}}.example.com";
    scopes.project["base"] = "https://{{host}}/api/{{var0001}}";
    return scopes;
}

void BM_ResolveUrlWithTenReferences(benchmark::State& state) {
    const Scopes scopes = make_scopes();
    const std::string url =
        "{{base}}/items/{{var0010}}/{{var0123}}?a={{var0456}}&b={{var0789}}&c={{var0999}}"
        "&d={{ var0500 }}&e={{missing}}&f={{var0333}}#{{var0777}}";
    for (auto _ : state) {
        std::string resolved = quorvane::variables::resolve_with_depth(url, scopes, quorvane::variables::resolve_depth);
        benchmark::DoNotOptimize(resolved);
    }
    state.counters["resolutions_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ResolveUrlWithTenReferences);

}  // namespace
