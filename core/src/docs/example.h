// Saved examples: a response the user keeps beside the request it answered, masked before it is
// stored, and its place in the project's tree.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "model/example.h"
#include "model/project.h"
#include "model/request.h"
#include "runner/records.h"

namespace quorvane::docs {

enum class ExampleErrorKind { NoResponse, RequestNotFound };

struct ExampleError {
    ExampleErrorKind kind;
    // The request id (RequestNotFound only).
    std::string id;
    // "the run has no response to save", "request {id} was not found in the project".
    std::string message;

    static ExampleError no_response();
    static ExampleError request_not_found(std::string_view id);

    bool operator==(const ExampleError&) const = default;
};

// The stored body of an example is cut to this many bytes, after masking.
inline constexpr std::size_t example_body_limit = 262'144;
// What follows a cut body: a line feed, U+2026 and the words (28 bytes).
inline constexpr std::string_view truncation_marker = "\n\u2026 (truncated by Quorvane)";

// The response body as an example stores it: decoded as UTF-8 (ill-formed parts become U+FFFD),
// masked as a JSON text, and past `example_body_limit` bytes cut there (a character split by the
// cut becomes one U+FFFD) and followed by the marker.
std::string example_body(std::string_view body_bytes);

// The example of a run's response: a fresh id; the name trimmed, or "{status} {status text}"
// when it is blank; the request part from the request as stored (references unresolved, enabled
// headers only, nothing masked); the response's headers with their values masked; the body as
// `example_body` gives it. `NoResponse` when the run has none.
std::expected<model::Example, ExampleError> example_from_run(std::string_view name, const model::RequestItem& request,
                                                             const runner::RequestRun& run, model::Timestamp saved_at);

// Appends the example to the request with that id anywhere in the tree; a folder's id, or an id
// no item has, is `RequestNotFound` and the project stays as it was.
std::expected<void, ExampleError> add_example(model::Project& project, std::string_view request_id,
                                              model::Example example);

}  // namespace quorvane::docs
