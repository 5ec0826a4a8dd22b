// Reading and writing throughput of the JSON layer on a generated ~10 MB document shaped like
// a stored project: nested folders of requests with headers, bodies and scripts.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "json/json.h"

namespace {

using quorvane::json::Value;

// 400 folders of 40 requests each, so 16,000 requests with two header rows apiece. The non-ASCII
// name exercises UTF-8 text.
std::string make_document() {
    using namespace quorvane::json;
    Array items;
    for (int f = 0; f < 400; ++f) {
        Array requests;
        for (int r = 0; r < 40; ++r) {
            Object headers_row{{"key", "Content-Type"}, {"value", "application/json; charset=utf-8"},
                               {"enabled", true}, {"description", ""}};
            Object request{
                {"type", "request"},
                {"id", fmt::format("0190c2b4-7e5f-7a3b-8c9d-{:012x}", f * 1000 + r)},
                {"name", fmt::format("Request {} of folder {} — grüße", r, f)},
                {"method", "POST"},
                {"url", "https://api.example.com/v1/items/{{itemId}}?page=2&size=50"},
                {"headers", Array{Value(headers_row), Value(headers_row)}},
                {"body", Object{{"mode", "raw"}, {"text", "{\n  \"name\": \"value\",\n  \"count\": 42\n}"}}},
                {"scripts", Object{{"preRequest", ""}, {"test", "qrv.test(\"ok\", () => qrv.expect(1).to.equal(1));"}}},
                {"timeoutMs", 30000},
                {"ratio", 0.125},
            };
            requests.emplace_back(std::move(request));
        }
        items.emplace_back(Object{{"type", "folder"}, {"name", fmt::format("Folder {}", f)}, {"items", std::move(requests)}});
    }
    return write(Value(Object{{"id", "0190c2b4-7e5f-7a3b-8c9d-0123456789ab"}, {"name", "Bench"}, {"items", std::move(items)}}));
}

const std::string& document() {
    // Generated once on first call and shared by every benchmark, so building the document is
    // never timed.
    static const std::string text = make_document();
    return text;
}

// Parses the document in each round. With `time_release` off, each value is released outside the
// timing: the difference between the two figures is what freeing the tree costs.
void read_text(benchmark::State& state, bool time_release) {
    const std::string& text = document();
    for (auto _ : state) {
        auto v = quorvane::json::parse(text);
        if (!v) state.SkipWithError(v.error().message.c_str());
        benchmark::DoNotOptimize(v);
        // When time_release is true, v is destroyed at the end of each loop body, inside the timed
        // region.
        if (time_release) continue;
        state.PauseTiming();
        // The tree is freed here while the timer is paused; the scope-end destructor then frees
        // only an empty value.
        v = quorvane::json::Value();
        state.ResumeTiming();
    }
    // Throughput counts input bytes, so the two read figures are in parse megabytes per second.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}

void BM_ReadText(benchmark::State& state) { read_text(state, true); }
BENCHMARK(BM_ReadText)->Unit(benchmark::kMillisecond);

void BM_ReadTextKept(benchmark::State& state) { read_text(state, false); }
BENCHMARK(BM_ReadTextKept)->Unit(benchmark::kMillisecond);

void BM_WriteCompact(benchmark::State& state) {
    // The tree is parsed once before the loop, so only writing is timed.
    auto value = quorvane::json::parse(document()).value();
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string out = quorvane::json::write(value);
        // The output size is kept from the last round. Throughput counts output bytes, so pretty
        // output, being longer, is credited for its extra bytes.
        bytes = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WriteCompact)->Unit(benchmark::kMillisecond);

void BM_WritePretty(benchmark::State& state) {
    auto value = quorvane::json::parse(document()).value();
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string out = quorvane::json::write(value, quorvane::json::Layout::Pretty);
        bytes = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WritePretty)->Unit(benchmark::kMillisecond);

}  // namespace
