// The records of one HTTP exchange: the request exactly as it goes on the wire and the response
// exactly as it came back, with their JSON forms (they travel inside every run record).
//
// All four are plain values; copies are deep. Header and form pairs keep the order and the
// repeats they were built with: nothing here merges, sorts or deduplicates them. Bodies are
// bytes held in std::string and are never assumed to be UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "json/json.h"

namespace quorvane::http {

// One header line or one URL-encoded pair: (name, value).
using Pair = std::pair<std::string, std::string>;
using Pairs = std::vector<Pair>;

// One form-data field. Its JSON form has no tag: a text field is ["key", "value"], a file
// field is {"key": ..., "src": ...}.
struct MultipartField {
    struct Text {
        std::string key;
        std::string value;
        bool operator==(const Text&) const = default;
    };
    // `src` is the path as the user chose it; the executor opens it while sending.
    struct File {
        std::string key;
        std::string src;
        bool operator==(const File&) const = default;
    };

    std::variant<Text, File> field;

    const std::string& key() const;
    bool operator==(const MultipartField&) const = default;
};

struct PreparedBody {
    struct None {
        bool operator==(const None&) const = default;
    };
    // The content type, when present, becomes a Content-Type header unless the request has one.
    struct Bytes {
        std::string content;
        std::optional<std::string> content_type;
        bool operator==(const Bytes&) const = default;
    };
    // Sent as application/x-www-form-urlencoded.
    struct Form {
        Pairs pairs;
        bool operator==(const Form&) const = default;
    };
    // Sent as multipart/form-data.
    struct Multipart {
        std::vector<MultipartField> fields;
        bool operator==(const Multipart&) const = default;
    };

    std::variant<None, Bytes, Form, Multipart> kind;

    bool operator==(const PreparedBody&) const = default;
};

struct PreparedRequest {
    std::string method;
    std::string url;
    Pairs headers;
    PreparedBody body;

    PreparedRequest clone() const { return *this; }
    bool operator==(const PreparedRequest&) const = default;
};

struct HttpResponse {
    std::uint16_t status = 0;
    // The registry's reason phrase for `status`, empty when the code has none.
    std::string status_text;
    // Lower-case names, one pair per value, grouped by name in order of first appearance.
    Pairs headers;
    std::string body;
    std::uint64_t time_ms = 0;
    // Always body.size().
    std::uint64_t size_bytes = 0;

    bool operator==(const HttpResponse&) const = default;
};

// The first file field of `body` whose path is not one of `chosen`, the files the user chose for
// the request; null when there is none. Scripts send no other file: a pre-request script's
// request only those the user chose, a script's own request none at all.
const MultipartField::File* file_not_chosen(const PreparedBody& body, const std::set<std::string_view>& chosen = {});

// Writers: compact JSON with keys in the records' fixed order. They cannot fail.
void write_json(json::Writer& out, const PreparedRequest& request);
void write_json(json::Writer& out, const PreparedBody& body);
void write_json(json::Writer& out, const MultipartField& field);
void write_json(json::Writer& out, const HttpResponse& response);
// A missing response is written as null.
void write_json(json::Writer& out, const std::optional<HttpResponse>& response);

std::string to_json(const PreparedRequest& request);
std::string to_json(const HttpResponse& response);

// Readers, for embedding in the readers of larger records. Objects take their keys in any
// order and skip unknown ones; PreparedRequest, HttpResponse and PreparedBody also accept the
// array of their values in key order.
json::Result<PreparedRequest> read_prepared_request(json::Cursor& c);
json::Result<PreparedBody> read_prepared_body(json::Cursor& c);
json::Result<MultipartField> read_multipart_field(json::Cursor& c);
json::Result<HttpResponse> read_http_response(json::Cursor& c);
// Null reads as no response.
json::Result<std::optional<HttpResponse>> read_optional_http_response(json::Cursor& c);

// Whole documents, from text (errors carry a position) or from a parsed value.
json::Result<PreparedRequest> prepared_request_from_json(std::string_view text);
json::Result<PreparedRequest> prepared_request_from_value(const json::Value& value);
json::Result<HttpResponse> http_response_from_json(std::string_view text);
json::Result<HttpResponse> http_response_from_value(const json::Value& value);
json::Result<std::optional<HttpResponse>> optional_http_response_from_json(std::string_view text);
json::Result<std::optional<HttpResponse>> optional_http_response_from_value(const json::Value& value);

}  // namespace quorvane::http
