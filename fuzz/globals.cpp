// The global variables document: a list of variables.
#include "documents.h"
#include "model/variable.h"
#include "samples.h"

namespace quorvane::fuzz {

// Any variable list fits this document, so the project's variables and an empty list serve as
// seeds too.
std::vector<std::string> seeds() {
    return {model::variables_to_json(sample_globals()), model::variables_to_json(sample_project().variables),
            model::variables_to_json({})};
}

void test_one(std::string_view input) {
    // Wrapped so the writer takes the list alone, as check_round_trip calls to_text with one
    // argument.
    auto to_text = [](const std::vector<model::Variable>& v) { return model::variables_to_json(v); };
    check_document(input, model::variables_from_text, model::variables_from_value, to_text);
}

}  // namespace quorvane::fuzz
