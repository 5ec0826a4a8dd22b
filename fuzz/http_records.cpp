// The HTTP records inside run records: the prepared request and the response, with their bodies
// as base64 text. Every input goes to every reader, and to the base64 decoder directly.
#include "documents.h"
#include "http/base64_field.h"
#include "http/records.h"
#include "samples.h"

namespace quorvane::fuzz {

std::vector<std::string> seeds() {
    http::PreparedRequest form{.method = "PUT", .url = "http://h/", .headers = {},
                               .body = {http::PreparedBody::Form{{{"a b", "c&d"}, {"", ""}}}}};
    return {http::to_json(sample_prepared_request()), http::to_json(form), http::to_json(sample_response()),
            "null", http::base64_field::encode(std::string_view("\x00\xff\x10 bytes", 9))};
}

void test_one(std::string_view input) {
    auto request_to_text = [](const http::PreparedRequest& r) { return http::to_json(r); };
    check_document(input, http::prepared_request_from_json, http::prepared_request_from_value, request_to_text);

    auto response_to_text = [](const http::HttpResponse& r) { return http::to_json(r); };
    check_document(input, http::http_response_from_json, http::http_response_from_value, response_to_text);
    check_readers_agree(input, http::optional_http_response_from_json, http::optional_http_response_from_value);

    // Every byte string has exactly one accepted spelling.
    if (auto bytes = http::base64_field::decode(input))
        expect(http::base64_field::encode(*bytes) == input, "base64 accepted a second spelling", input);
}

}  // namespace quorvane::fuzz
