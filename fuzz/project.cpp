// Project documents, as stored and as imported.
#include "documents.h"
#include "model/project.h"
#include "samples.h"

namespace quorvane::fuzz {

std::vector<std::string> seeds() {
    model::Project full = sample_project();
    model::Project bare{.id = full.id, .name = "Empty"};
    return {model::project_to_json(full), model::project_to_json(full, json::Layout::Pretty),
            model::project_to_json(bare)};
}

void test_one(std::string_view input) {
    auto project = check_readers_agree(input, model::project_from_text, model::project_from_value);
    if (!project) return;
    for (json::Layout layout : {json::Layout::Compact, json::Layout::Pretty})
        check_round_trip(*project, [layout](const model::Project& p) { return model::project_to_json(p, layout); },
                         model::project_from_text);

    // Every request the walk finds is found again by its id, unless an earlier one has that id.
    for (const model::RequestInTree& found : model::requests_with_folders(*project)) {
        auto again = model::find_request(*project, found.request->id);
        expect(again.has_value(), "a request of the tree is not found by its id", found.request->id);
        (void)model::effective_auth(*project, found.folders, *found.request);
    }
}

}  // namespace quorvane::fuzz
