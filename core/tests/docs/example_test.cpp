// Examples built from runs: the name, the request part as stored, masked headers and body, the
// cut at 256 KiB, and where an example goes in the tree.
#include <gtest/gtest.h>

#include <string>

#include "docs/example.h"
#include "docs/fields.h"
#include "model/uuid.h"

namespace quorvane::docs {
namespace {

// A std::string copy of mask, so that expected values can be built with +.
const std::string masked(mask);
// A fixed instant, so saved_at compares exactly.
constexpr model::Timestamp saved_at{1'700'000'000, 5};

// Each run gets a fresh request id, and only its response matters to these tests.
runner::RequestRun run_with(http::HttpResponse response) {
    runner::RequestRun run;
    run.request_id = model::new_id();
    run.response = std::move(response);
    return run;
}

http::HttpResponse response(std::string body, std::uint16_t status = 200, std::string status_text = "OK") {
    return {.status = status, .status_text = std::move(status_text), .body = std::move(body)};
}

// The three headers are an enabled reference, a disabled header and an enabled literal credential,
// and the body holds a reference. The tests check that the saved request part keeps them
// unresolved and unmasked.
model::RequestItem stored_request() {
    model::RequestItem request = model::RequestItem::make("Login", "post", "{{base}}/login");
    request.headers = {{.key = "X-Token", .value = "{{token}}"},
                       {.key = "X-Off", .value = "v", .enabled = false},
                       {.key = "Authorization", .value = "Bearer raw-secret", .description = "kept as stored"}};
    request.body = {model::Body::Raw{R"({"password": "{{pw}}"})", model::RawLanguage::Json}};
    return request;
}

model::Example example(std::string_view name, const http::HttpResponse& r) {
    auto built = example_from_run(name, stored_request(), run_with(r), saved_at);
    // This uses EXPECT because ASSERT cannot be used in a helper that returns a value. On failure
    // it shows the error message and returns an empty Example, so the caller's checks fail too.
    EXPECT_TRUE(built) << (built ? "" : built.error().message);
    return built ? *built : model::Example{};
}

TEST(Examples, BlankNamesComeFromTheStatus) {
    // Names are trimmed of Unicode white space, and the ideographic space counts. A blank name
    // becomes "status status_text", or the status alone when the text is empty.
    EXPECT_EQ(example("  Mine \t", response("")).name, "Mine");
    EXPECT_EQ(example(" \u3000 ", response("")).name, "200 OK");
    EXPECT_EQ(example("", response("", 204, "")).name, "204");
}

TEST(Examples, RequestPartIsTheStoredRequestWithEnabledHeadersOnly) {
    model::Example e = example("e", response(""));
    // The stored method "post" comes back upper-cased.
    EXPECT_EQ(e.request.method, "POST");
    EXPECT_EQ(e.request.url, "{{base}}/login");
    const model::RequestItem stored = stored_request();
    // The disabled X-Off is dropped while the literal "Bearer raw-secret" stays, so the request
    // part is not masked.
    EXPECT_EQ(e.request.headers, (std::vector<model::KeyValue>{stored.headers[0], stored.headers[2]}));
    EXPECT_EQ(e.request.body, stored.body);
    EXPECT_EQ(e.saved_at, saved_at);
    EXPECT_TRUE(model::parse_uuid(e.id));
}

TEST(Examples, ResponseHeadersAreMaskedInOrderWithRepeats) {
    http::HttpResponse r = response("");
    r.headers = {{"content-type", "application/json"}, {"authorization", "Bearer tok"},
                 {"set-cookie", "a=1"}, {"set-cookie", "b=2"}, {"x-token-hint", "{{ref}}"}};
    const std::vector<model::KeyValue> want = {
        {.key = "content-type", .value = "application/json"}, {.key = "authorization", .value = "Bearer " + masked},
        {.key = "set-cookie", .value = masked},               {.key = "set-cookie", .value = masked},
        {.key = "x-token-hint", .value = "{{ref}}"},
    };
    // Response headers keep their order and repeats. The authorization scheme survives with its
    // credential masked, each set-cookie value is masked whole, and a value made of a reference
    // stays.
    EXPECT_EQ(example("e", r).headers, want);
}

TEST(Examples, BodiesAreDecodedAndMasked) {
    // A JSON body is compacted with its keys sorted. The token string is masked while the null
    // password stays null.
    EXPECT_EQ(example("e", response(R"({"b": 1, "token": "t", "a": {"password": null}})")).body,
              R"({"a":{"password":null},"b":1,"token":")" + masked + R"("})");
    // A body that is not JSON is not masked for its text, and each of the two invalid bytes
    // becomes its own U+FFFD.
    EXPECT_EQ(example("e", response("<p>token: x</p>\xff\xfe")).body, "<p>token: x</p>\uFFFD\uFFFD");
}

TEST(Examples, BodiesAreCutAtTheLimitWithTheMarker) {
    EXPECT_EQ(truncation_marker.size(), 28u);
    const std::string exact(example_body_limit, 'a');
    EXPECT_EQ(example_body(exact), exact);

    const std::string longer = exact + "b";
    const std::string cut = example_body(longer);
    // 262,172 is the 262,144-byte (256 KiB) limit plus the 28-byte marker. A body of exactly the
    // limit is left whole.
    EXPECT_EQ(cut.size(), 262'172u);
    EXPECT_EQ(cut, exact + "\n\u2026 (truncated by Quorvane)");

    // "é" (two bytes) across the cut.
    const std::string split = std::string(example_body_limit - 1, 'a') + "\u00e9tail";
    // The cut leaves only the first byte of "é", and that partial sequence becomes U+FFFD before
    // the marker.
    EXPECT_EQ(example_body(split), std::string(example_body_limit - 1, 'a') + "\uFFFD" + std::string(truncation_marker));

    // The cut comes after masking: a JSON text that masking shortens below the limit is whole.
    const std::string padded = "{\"token\": \"" + std::string(example_body_limit, 'x') + "\"}";
    // Masking shrinks the oversized token to the mask, so the body ends up under the limit and
    // gets no marker.
    EXPECT_EQ(example_body(padded), "{\"token\":\"" + masked + "\"}");
}

TEST(Examples, ARunWithoutAResponseHasNothingToSave) {
    // A default RequestRun holds no response.
    runner::RequestRun run;
    auto built = example_from_run("e", stored_request(), run, saved_at);
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error(), ExampleError::no_response());
    EXPECT_EQ(built.error().message, "the run has no response to save");
}

TEST(Examples, AddedAtTheEndOfTheRequestFoundAnywhere) {
    model::RequestItem request = stored_request();
    const std::string request_id = request.id;
    model::Folder folder{.id = model::new_id(), .name = "F", .items = {model::Item{request}}};
    model::Project project{.id = model::new_id(), .name = "P", .items = {model::Item{folder}}};

    model::Example first = example("one", response(""));
    model::Example second = example("two", response(""));
    ASSERT_TRUE(add_example(project, request_id, first));
    ASSERT_TRUE(add_example(project, request_id, second));
    const auto& examples = project.items[0].folder()->items[0].request()->examples;
    ASSERT_EQ(examples.size(), 2u);
    EXPECT_EQ(examples[0].name, "one");
    EXPECT_EQ(examples[1].name, "two");
    // Each example keeps its own id, though both were built the same way.
    EXPECT_NE(examples[0].id, examples[1].id);

    const model::Project before = project;
    // A folder's id and an unknown id both fail, and the failed calls leave the project equal to
    // its copy.
    for (const std::string& id : {folder.id, model::new_id()}) {
        auto added = add_example(project, id, first);
        ASSERT_FALSE(added);
        EXPECT_EQ(added.error().message, "request " + id + " was not found in the project");
        EXPECT_EQ(project, before);
    }
}

}  // namespace
}  // namespace quorvane::docs
