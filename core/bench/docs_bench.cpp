// Rendering a generated 1 MB Markdown description to safe HTML: headings, paragraphs with
// emphasis, code and links (safe and unsafe), lists with tasks, tables, quotes, code blocks and
// raw HTML. The throughput counter is the source's bytes per second.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "docs/markdown.h"

namespace {

std::string one_megabyte_markdown() {
    std::string text;
    for (int n = 0; text.size() < 1'000'000; ++n) {
        text += fmt::format("## Endpoint {}\n\n", n);
        text += fmt::format(
            "Creates an *order* for the **customer** and answers with `201 Created`. See [the guide](https://docs.example.com/"
            "orders/{}?tab=usage#create \"Guide\") or [this](javascript&colon;alert({})) and ~~the old page~~. "
            "Raw <span class=\"x\">markup</span> &amp; entities &copy; stay text.\n"
            "A second line with a soft break and an image ![diagram](https://img.example.com/{}.png).\n\n",
            n, n, n);
        text += "- [x] validates the body\n- [ ] checks the auth\n- plain item with `code`\n\n";
        text += "| Field | Type | Required |\n|:------|:----:|---------:|\n| id | string | yes |\n| count | integer | no |\n\n";
        text += "> Note: the order is *not* paid yet.\n\n";
        text += "```json\n{\"id\": \"o-1\", \"items\": [1, 2, 3], \"note\": \"<b>\"}\n```\n\n";
        text += "<div onclick=\"steal()\">raw block</div>\n\n";
    }
    return text;
}

void BM_RenderMarkdown(benchmark::State& s) {
    static const std::string source = one_megabyte_markdown();
    for (auto _ : s) {
        std::string html = quorvane::docs::render_markdown(source);
        benchmark::DoNotOptimize(html);
    }
    s.SetBytesProcessed(static_cast<std::int64_t>(s.iterations() * source.size()));
    s.counters["MB"] = static_cast<double>(source.size()) / 1e6;
}
BENCHMARK(BM_RenderMarkdown)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
