// The run records that are read back: a request run (server suite runs, saved examples), a run
// summary, and the options the page starts a run with. Every input goes to every reader.
#include "documents.h"
#include "runner/records.h"
#include "samples.h"

namespace quorvane::fuzz {

std::vector<std::string> seeds() {
    runner::RequestRun bare;
    bare.request_id = "0190c2b4-7e5f-7a3b-8c9d-000000000009";
    bare.error = "invalid URL `{{base}}/x`: unresolved variable";
    return {runner::to_json(sample_request_run()), runner::to_json(bare), runner::to_json(sample_run_summary()),
            R"({"requestIds":["0190c2b4-7e5f-7a3b-8c9d-000000000001"],"iterations":0,"data":[{"a":"1"}],"delayMs":5})",
            "null"};
}

void test_one(std::string_view input) {
    auto run_to_text = [](const runner::RequestRun& r) { return runner::to_json(r); };
    check_document(input, runner::request_run_from_json, runner::request_run_from_value, run_to_text);

    auto summary_to_text = [](const runner::RunSummary& s) { return runner::to_json(s); };
    check_document(input, runner::run_summary_from_json, runner::run_summary_from_value, summary_to_text);
    check_readers_agree(input, runner::optional_run_summary_from_json, runner::optional_run_summary_from_value);

    // Read only: from a parsed value, as the command arguments arrive.
    if (auto parsed = json::parse(input)) (void)runner::run_options_from_value(*parsed);
}

}  // namespace quorvane::fuzz
