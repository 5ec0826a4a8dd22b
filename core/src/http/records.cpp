/*
 * Writes and reads the JSON form of PreparedRequest, PreparedBody, MultipartField and
 * HttpResponse, and finds multipart file fields whose path has not been chosen. Writers call each
 * other down the tree: a request writes its header pairs and then its body, a body writes a mode
 * and a value, and byte contents go through base64_field. Readers mirror them through a
 * json::Cursor; a body is accepted either as an object {"mode", "value"} in any key order or as a
 * two-element array, and a multipart field is told apart by shape alone. The `*_from_json` and
 * `*_from_value` entry points read from text or from an already parsed value.
 */
#include "http/records.h"

#include <array>

#include <fmt/format.h>

#include "http/base64_field.h"
#include "support/try.h"

namespace quorvane::http {

using json::Cursor;
using json::Next;
using json::Result;

// Returns a reference into the variant, valid only while this field is alive and unchanged.
const std::string& MultipartField::key() const {
    return std::visit([](const auto& f) -> const std::string& { return f.key; }, field);
}

// Gives the first file field, in field order, whose `src` is not in `chosen`, or null when the
// body is not multipart or every file is chosen.
const MultipartField::File* file_not_chosen(const PreparedBody& body, const std::set<std::string_view>& chosen) {
    const auto* multipart = std::get_if<PreparedBody::Multipart>(&body.kind);
    if (!multipart) return nullptr;
    for (const MultipartField& field : multipart->fields) {
        const auto* file = std::get_if<MultipartField::File>(&field.field);
        // Text fields are skipped; the match on `src` is exact.
        if (file && !chosen.contains(file->src)) return file;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Writers

namespace {

void write_pairs(json::Writer& out, const Pairs& pairs) {
    out.begin_array();
    for (const auto& [name, value] : pairs) out.begin_array().string(name).string(value).end_array();
    out.end_array();
}

}  // namespace

// A text field is written as a two-element array and a file as an object; `read_multipart_field`
// relies on this difference to tell them apart.
void write_json(json::Writer& out, const MultipartField& field) {
    if (const auto* text = std::get_if<MultipartField::Text>(&field.field)) {
        out.begin_array().string(text->key).string(text->value).end_array();
        return;
    }
    const auto& file = std::get<MultipartField::File>(field.field);
    out.begin_object().key("key").string(file.key).key("src").string(file.src).end_object();
}

// Every body is an object with "mode"; only the none mode writes no "value" key.
void write_json(json::Writer& out, const PreparedBody& body) {
    out.begin_object();
    std::visit(
        [&](const auto& kind) {
            using K = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<K, PreparedBody::None>) {
                out.key("mode").string("none");
            } else if constexpr (std::is_same_v<K, PreparedBody::Bytes>) {
                // "content" is written through base64_field, so any bytes survive the JSON string.
                out.key("mode").string("bytes").key("value").begin_object().key("content");
                base64_field::serialize(out, kind.content);
                out.key("contentType");
                // A missing content type is written as null rather than left out.
                if (kind.content_type) out.string(*kind.content_type);
                else out.null();
                out.end_object();
            } else if constexpr (std::is_same_v<K, PreparedBody::Form>) {
                out.key("mode").string("form").key("value");
                write_pairs(out, kind.pairs);
            } else {
                out.key("mode").string("multipart").key("value").begin_array();
                for (const auto& field : kind.fields) write_json(out, field);
                out.end_array();
            }
        },
        body.kind);
    out.end_object();
}

// Keys are written in the order the reader's `keys` lists them.
void write_json(json::Writer& out, const PreparedRequest& request) {
    out.begin_object();
    out.key("method").string(request.method);
    out.key("url").string(request.url);
    out.key("headers");
    write_pairs(out, request.headers);
    out.key("body");
    write_json(out, request.body);
    out.end_object();
}

// Six keys, each one required by `read_http_response`; the status is widened to an unsigned 64-bit
// number for the writer.
void write_json(json::Writer& out, const HttpResponse& response) {
    out.begin_object();
    out.key("status").number(static_cast<std::uint64_t>(response.status));
    out.key("statusText").string(response.status_text);
    out.key("headers");
    write_pairs(out, response.headers);
    out.key("body");
    base64_field::serialize(out, response.body);
    out.key("timeMs").number(response.time_ms);
    out.key("sizeBytes").number(response.size_bytes);
    out.end_object();
}

// An absent response is a JSON null, which `read_optional_http_response` reads back as empty.
void write_json(json::Writer& out, const std::optional<HttpResponse>& response) {
    if (response) write_json(out, *response);
    else out.null();
}

// A fresh writer per call; `take` hands over the finished text.
std::string to_json(const PreparedRequest& request) {
    json::Writer out;
    write_json(out, request);
    return out.take();
}

std::string to_json(const HttpResponse& response) {
    json::Writer out;
    write_json(out, response);
    return out.take();
}

// ---------------------------------------------------------------------------------------------
// Readers

namespace {

// The texts in each shape are the "expected" part of error messages when the input has the wrong
// type or length.
constexpr json::RecordShape request_shape{"struct PreparedRequest", "struct PreparedRequest with 4 elements",
                                          json::Length::exactly(4)};
constexpr json::RecordShape response_shape{"struct HttpResponse", "struct HttpResponse with 6 elements",
                                           json::Length::exactly(6)};
constexpr std::string_view body_expected = "adjacently tagged enum PreparedBody";
constexpr json::RecordShape body_shape{body_expected, body_expected, json::Length::exactly(2)};
constexpr std::string_view bytes_expected = "struct variant PreparedBody::Bytes";
constexpr std::string_view none_expected = "unit variant PreparedBody::None";
constexpr json::RecordShape pair_shape{"a tuple of size 2", "a tuple of size 2", json::Length::exactly(2)};
constexpr json::RecordShape text_field_shape{"tuple variant MultipartField::Text",
                                             "tuple variant MultipartField::Text with 2 elements",
                                             json::Length::exactly(2)};
constexpr std::string_view file_field_expected = "struct variant MultipartField::File";
constexpr std::string_view modes_expected = "one of `none`, `bytes`, `form`, `multipart`";

// The cursor must be on an array of exactly two strings; index 0 fills the name and index 1 the
// value.
Result<Pair> read_pair(Cursor& c) {
    Pair pair;
    TRY(json::read_tuple(c, pair_shape, [&](std::size_t i) -> Result<void> {
        (i == 0 ? pair.first : pair.second) = TRY(json::read_string(c));
        return {};
    }));
    return pair;
}

Result<Pairs> read_pairs(Cursor& c) { return json::read_list<Pair>(c, read_pair); }

enum class Mode { None, Bytes, Form, Multipart };

// The mode must be one of four exact, case-sensitive strings; any other string is an
// unknown-variant error listing them.
Result<Mode> read_mode(Cursor& c) {
    std::string mode = TRY(json::read_string(c, "variant identifier"));
    if (mode == "none") return Mode::None;
    if (mode == "bytes") return Mode::Bytes;
    if (mode == "form") return Mode::Form;
    if (mode == "multipart") return Mode::Multipart;
    return std::unexpected(json::unknown_variant(mode, modes_expected));
}

Result<PreparedBody::Bytes> read_bytes_value(Cursor& c) {
    // "content" is required; "contentType" may be missing or null, and either leaves the type
    // empty.
    static constexpr std::array<std::string_view, 2> keys{"content", "contentType"};
    PreparedBody::Bytes bytes;
    auto seen = TRY(json::read_fields(c, bytes_expected, keys, [&](std::size_t field) -> Result<void> {
        if (field == 0) {
            bytes.content = TRY(base64_field::deserialize(c));
        } else if (!TRY(json::take_null(c))) {
            bytes.content_type = TRY(json::read_string(c));
        }
        return {};
    }));
    TRY(json::require(keys, seen, {0}));
    return bytes;
}

// The "value" of one mode.
Result<PreparedBody> read_body_value(Cursor& c, Mode mode) {
    switch (mode) {
        // The none mode accepts only null; anything else fails, naming what was found, such as
        // "sequence" for an array or "map" for an object.
        case Mode::None: {
            if (TRY(json::take_null(c))) return PreparedBody{PreparedBody::None{}};
            Next next = TRY(c.peek());
            std::string found = next == Next::Array    ? std::string("sequence")
                                : next == Next::Object ? std::string("map")
                                                       : json::describe(TRY(c.scalar()));
            return std::unexpected(json::invalid_type(found, none_expected));
        }
        case Mode::Bytes: return PreparedBody{TRY(read_bytes_value(c))};
        case Mode::Form: return PreparedBody{PreparedBody::Form{TRY(read_pairs(c))}};
        case Mode::Multipart:
            return PreparedBody{PreparedBody::Multipart{TRY(json::read_list<MultipartField>(c, read_multipart_field))}};
    }
    // Reached only for a Mode outside the four enumerators.
    return json::fail("unreachable body mode");
}

Result<PreparedBody> read_body_object(Cursor& c) {
    static constexpr std::array<std::string_view, 2> keys{"mode", "value"};
    std::optional<Mode> mode;
    std::optional<PreparedBody> body;
    // "value" may come before "mode": it is held whole until the mode says how to read it.
    std::optional<json::Value> held;
    // "mode" is required, and "value" is read on the spot when the mode is already known.
    auto seen = TRY(json::read_fields(c, body_expected, keys, [&](std::size_t field) -> Result<void> {
        if (field == 0) {
            mode = TRY(read_mode(c));
        } else if (mode) {
            body = TRY(read_body_value(c, *mode));
        } else {
            // A value seen before its mode is captured whole so it can be read once the mode
            // arrives.
            held = TRY(c.capture());
        }
        return {};
    }));
    TRY(json::require(keys, seen, {0}));
    // `mode` is set here because `require` above has passed.
    if (held) {
        json::ValueCursor value(*held);
        return read_body_value(value, *mode);
    }
    if (body) return std::move(*body);
    // "value" may be left out only in the none mode; every other mode fails with a missing field.
    if (*mode == Mode::None) return PreparedBody{PreparedBody::None{}};
    return std::unexpected(json::missing_field("value"));
}

// The array form is [mode, value] with exactly two elements, so the none mode needs a null in
// second place.
Result<PreparedBody> read_body_array(Cursor& c) {
    std::optional<Mode> mode;
    std::optional<PreparedBody> body;
    TRY(json::read_tuple(c, body_shape, [&](std::size_t i) -> Result<void> {
        if (i == 0) mode = TRY(read_mode(c));
        else body = TRY(read_body_value(c, *mode));
        return {};
    }));
    // The tuple read has succeeded with two elements, so index 1 has set `body`.
    return std::move(*body);
}

// Any failure to read a two-string tuple only means "not a text field", so the error is dropped
// and nullopt returned.
Result<std::optional<MultipartField>> try_text_field(const json::Value& value) {
    json::ValueCursor c(value);
    MultipartField::Text text;
    auto r = json::read_tuple(c, text_field_shape, [&](std::size_t i) -> Result<void> {
        (i == 0 ? text.key : text.value) = TRY(json::read_string(c));
        return {};
    });
    if (!r) return std::nullopt;
    return MultipartField{std::move(text)};
}

Result<std::optional<MultipartField>> try_file_field(const json::Value& value) {
    static constexpr std::array<std::string_view, 2> keys{"key", "src"};
    json::ValueCursor c(value);
    MultipartField::File file;
    // A failed object read gives nullopt, as for the text field, so the caller can report one
    // combined error.
    auto seen = json::read_fields(c, file_field_expected, keys, [&](std::size_t field) -> Result<void> {
        (field == 0 ? file.key : file.src) = TRY(json::read_string(c));
        return {};
    });
    // Both "key" and "src" must be present for a file field.
    if (!seen || !json::require(keys, *seen, {0, 1})) return std::nullopt;
    return MultipartField{std::move(file)};
}

Result<void> read_response_field(Cursor& c, HttpResponse& response, std::size_t field) {
    switch (field) {
        // The status must fit in 16 bits; 65536 and above fail, naming "u16".
        case 0: response.status = static_cast<std::uint16_t>(TRY(json::read_unsigned(c, 65535, "u16"))); break;
        case 1: response.status_text = TRY(json::read_string(c)); break;
        case 2: response.headers = TRY(read_pairs(c)); break;
        case 3: response.body = TRY(base64_field::deserialize(c)); break;
        case 4: response.time_ms = TRY(json::read_unsigned(c, UINT64_MAX, "u64")); break;
        case 5: response.size_bytes = TRY(json::read_unsigned(c, UINT64_MAX, "u64")); break;
    }
    return {};
}

}  // namespace

// The value is captured first so that both shapes can be tried on the same input.
Result<MultipartField> read_multipart_field(Cursor& c) {
    // Untagged: the shape decides. A two-string array is always a text field.
    json::Value value = TRY(c.capture());
    if (auto text = TRY(try_text_field(value))) return std::move(*text);
    if (auto file = TRY(try_file_field(value))) return std::move(*file);
    return json::fail("data did not match any variant of untagged enum MultipartField");
}

// Peeking chooses the array form or the object form without consuming anything.
Result<PreparedBody> read_prepared_body(Cursor& c) {
    if (TRY(c.peek()) == Next::Array) return read_body_array(c);
    return read_body_object(c);
}

// All four keys are required, and each is read through its own reader.
Result<PreparedRequest> read_prepared_request(Cursor& c) {
    static constexpr std::array<std::string_view, 4> keys{"method", "url", "headers", "body"};
    PreparedRequest request;
    TRY(json::read_record(c, request_shape, keys, {0, 1, 2, 3}, [&](std::size_t field) -> Result<void> {
        switch (field) {
            case 0: request.method = TRY(json::read_string(c)); break;
            case 1: request.url = TRY(json::read_string(c)); break;
            case 2: request.headers = TRY(read_pairs(c)); break;
            case 3: request.body = TRY(read_prepared_body(c)); break;
        }
        return {};
    }));
    return request;
}

Result<HttpResponse> read_http_response(Cursor& c) {
    static constexpr std::array<std::string_view, 6> keys{"status", "statusText", "headers", "body", "timeMs", "sizeBytes"};
    HttpResponse response;
    TRY(json::read_record(c, response_shape, keys, {0, 1, 2, 3, 4, 5},
                          [&](std::size_t field) { return read_response_field(c, response, field); }));
    return response;
}

// Null gives an empty optional; any other value must be a complete response.
Result<std::optional<HttpResponse>> read_optional_http_response(Cursor& c) {
    if (TRY(json::take_null(c))) return std::optional<HttpResponse>{};
    return std::optional<HttpResponse>{TRY(read_http_response(c))};
}

// Each `*_from_json` reads from text and each `*_from_value` from a parsed value, with the same
// reader behind both.
Result<PreparedRequest> prepared_request_from_json(std::string_view text) {
    return json::from_text<PreparedRequest>(text, read_prepared_request);
}
Result<PreparedRequest> prepared_request_from_value(const json::Value& value) {
    return json::from_value<PreparedRequest>(value, read_prepared_request);
}
Result<HttpResponse> http_response_from_json(std::string_view text) {
    return json::from_text<HttpResponse>(text, read_http_response);
}
Result<HttpResponse> http_response_from_value(const json::Value& value) {
    return json::from_value<HttpResponse>(value, read_http_response);
}
Result<std::optional<HttpResponse>> optional_http_response_from_json(std::string_view text) {
    return json::from_text<std::optional<HttpResponse>>(text, read_optional_http_response);
}
Result<std::optional<HttpResponse>> optional_http_response_from_value(const json::Value& value) {
    return json::from_value<std::optional<HttpResponse>>(value, read_optional_http_response);
}

}  // namespace quorvane::http
