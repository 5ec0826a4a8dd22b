// Request preparation with substitution, from a project document as an import brings it: every
// request of the project is prepared with the project's variables.
#include <algorithm>

#include "fuzz.h"
#include "http/prepare.h"
#include "http/records.h"
#include "model/project.h"
#include "samples.h"
#include "text/unicode.h"
#include "url/url.h"
#include "variables/scopes.h"

namespace quorvane::fuzz {

namespace {

std::size_t longest_text(const http::PreparedRequest& r) {
    std::size_t longest = std::max(r.method.size(), r.url.size());
    for (const auto& [name, value] : r.headers) longest = std::max({longest, name.size(), value.size()});
    if (const auto* bytes = std::get_if<http::PreparedBody::Bytes>(&r.body.kind)) longest = std::max(longest, bytes->content.size());
    if (const auto* form = std::get_if<http::PreparedBody::Form>(&r.body.kind)) {
        for (const auto& [name, value] : form->pairs) longest = std::max({longest, name.size(), value.size()});
    }
    if (const auto* multipart = std::get_if<http::PreparedBody::Multipart>(&r.body.kind)) {
        for (const auto& field : multipart->fields) {
            if (const auto* text = std::get_if<http::MultipartField::Text>(&field.field))
                longest = std::max({longest, text->key.size(), text->value.size()});
        }
    }
    return longest;
}

}  // namespace

std::vector<std::string> seeds() {
    return {model::project_to_json(sample_project())};
}

void test_one(std::string_view input) {
    auto project = model::project_from_text(input);
    if (!project) return;
    auto scopes = variables::Scopes::from_sources({}, project->variables, {});

    // One text resolves to at most about the growth limit beyond what the document holds;
    // percent-encoding (three bytes for one) and base64 (user and password) add a factor.
    std::size_t resolved_bound = 2 * input.size() + variables::max_substitution_growth +
                                 (2 * std::size_t{variables::resolve_depth} + 3) * std::max<std::size_t>(input.size(), 36);
    std::size_t field_bound = 6 * resolved_bound;

    for (const model::RequestInTree& found : model::requests_with_folders(*project)) {
        model::Auth auth = model::effective_auth(*project, found.folders, *found.request);
        auto prepared = http::prepare(*found.request, auth, scopes);
        if (!prepared) {
            expect(prepared.error().message.starts_with("invalid URL `"), "a preparation error of another form",
                   prepared.error().message);
            continue;
        }
        const http::PreparedRequest& request = *prepared;
        if (longest_text(request) > field_bound) fail("a prepared text grew past its bound", request.url);

        expect(!request.method.empty() && text::to_upper(request.method) == request.method,
               "the method is not upper case", request.method);
        auto parsed = url::parse(request.url);
        if (!parsed || parsed->href() != request.url) fail("the prepared URL is not a serialised URL", request.url);

        // It travels in run records: its JSON form reads back the same.
        std::string written = http::to_json(request);
        auto again = http::prepared_request_from_json(written);
        if (!again) fail("a prepared request does not read back", again.error().message + " in " + written);
        expect(*again == request, "a prepared request reads back differently", written);
    }
}

}  // namespace quorvane::fuzz
