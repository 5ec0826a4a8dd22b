/*
 * Turns a run's response into a saved example and attaches it to a request in the project.
 * example_from_run copies the request as stored, passes each response header value through
 * mask_value and the body through example_body. example_body masks the body as JSON before cutting
 * it. add_example looks the request up by id and appends the example. Failures return as
 * ExampleError values from the two factories.
 */
#include "docs/example.h"

#include <fmt/format.h>

#include "docs/fields.h"
#include "model/uuid.h"
#include "text/unicode.h"

namespace quorvane::docs {

ExampleError ExampleError::no_response() {
    return {ExampleErrorKind::NoResponse, {}, "the run has no response to save"};
}

ExampleError ExampleError::request_not_found(std::string_view id) {
    return {ExampleErrorKind::RequestNotFound, std::string(id),
            fmt::format("request {} was not found in the project", id)};
}

std::string example_body(std::string_view body_bytes) {
    // Masking runs on the whole body before the cut, so the limit measures the masked text; a body
    // that is not JSON comes back from mask_sensitive_json unchanged.
    std::string body = mask_sensitive_json(text::decode_utf8_lossy(body_bytes)).text;
    if (body.size() <= example_body_limit) return body;
    // Cut the bytes, then decode: a character the cut splits becomes one U+FFFD.
    std::string cut = text::decode_utf8_lossy(std::string_view(body).substr(0, example_body_limit));
    cut += truncation_marker;
    return cut;
}

std::expected<model::Example, ExampleError> example_from_run(std::string_view name, const model::RequestItem& request,
                                                             const runner::RequestRun& run, model::Timestamp saved_at) {
    if (!run.response) return std::unexpected(ExampleError::no_response());
    const http::HttpResponse& response = *run.response;

    model::Example example;
    example.id = model::new_id();
    example.name = std::string(text::trim_white_space(name));
    if (example.name.empty()) {
        // With status 204 and an empty status text, the name is "204", because the trim removes
        // the joining blank.
        example.name = std::string(text::trim_white_space(fmt::format("{} {}", response.status, response.status_text)));
    }
    example.request.method = request.method;
    example.request.url = request.url;
    for (const model::KeyValue& header : request.headers)
        if (header.enabled) example.request.headers.push_back(header);
    example.request.body = request.body;
    example.status = response.status;
    example.headers.reserve(response.headers.size());
    for (const auto& [header_name, value] : response.headers)
        example.headers.push_back({.key = header_name, .value = mask_value(header_name, value)});
    example.body = example_body(response.body);
    example.saved_at = saved_at;
    return example;
}

std::expected<void, ExampleError> add_example(model::Project& project, std::string_view request_id,
                                              model::Example example) {
    model::Item* item = model::find_item_mut(project, request_id);
    // A folder's item gives a null request here, so a folder id and an unknown id both end as
    // RequestNotFound before anything is changed.
    model::RequestItem* request = item ? item->request() : nullptr;
    if (!request) return std::unexpected(ExampleError::request_not_found(request_id));
    request->examples.push_back(std::move(example));
    return {};
}

}  // namespace quorvane::docs
