// Environment documents.
#include "documents.h"
#include "model/variable.h"
#include "samples.h"

namespace quorvane::fuzz {

// Seeds the fuzzer with a full environment in compact and pretty form, a bare one with only the id
// and name set, and both inside the list form, which this reader may refuse.
std::vector<std::string> seeds() {
    model::Environment full = sample_environment();
    model::Environment bare{.id = full.id, .name = "Bare"};
    return {model::environment_to_json(full), model::environment_to_json(full, json::Layout::Pretty),
            model::environment_to_json(bare), model::environments_to_json({full, bare})};
}

void test_one(std::string_view input) {
    // Wrapped so the writer takes the record alone, since check_round_trip calls to_text with one
    // argument.
    auto to_text = [](const model::Environment& e) { return model::environment_to_json(e); };
    check_document(input, model::environment_from_text, model::environment_from_value, to_text);
}

}  // namespace quorvane::fuzz
