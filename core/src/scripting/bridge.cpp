/*
 * Converts between the HTTP layer's prepared requests and responses and their script JSON forms,
 * in both directions. The writers emit each object's keys in alphabetical order through one
 * json::Writer, and lists of pairs as arrays of {"key","value"} objects. The readers accept each
 * record either as an object or as an array of values in key order, checked against a RecordShape.
 * A body is tagged by its "mode" key, so it is captured whole before its fields are read.
 * request_from_json upper-cases the method, and script_send_from_json also refuses a body for
 * which http::file_not_chosen reports a file field.
 */
#include "scripting/detail/bridge.h"

#include <array>
#include <fmt/format.h>

#include "support/try.h"
#include "text/unicode.h"
#include "text/utf8.h"

namespace quorvane::scripting {

using json::Cursor;
using json::Next;
using json::Result;

// ---------------------------------------------------------------------------------------------
// Writing

void key_values_json(json::Writer& out, const http::Pairs& pairs) {
    // Each pair becomes one {"key","value"} object in the list's own order, duplicates included;
    // an empty list writes [].
    out.begin_array();
    for (const auto& [key, value] : pairs) {
        out.begin_object();
        out.key("key").string(key);
        out.key("value").string(value);
        out.end_object();
    }
    out.end_array();
}

namespace {

// Visitor that fills an already opened body object with its variant's fields and its "mode" name;
// request_to_json opens and closes that object around the visit.
struct BodyWriter {
    json::Writer& out;

    void operator()(const http::PreparedBody::None&) const { out.key("mode").string("none"); }
    void operator()(const http::PreparedBody::Bytes& bytes) const {
        out.key("contentType");
        // An absent content type is written as null, which read_optional_string reads back as
        // none.
        if (bytes.content_type) out.string(*bytes.content_type);
        else out.null();
        out.key("mode").string("raw");
        // The content is bytes, so decode_utf8_lossy turns it into text before it becomes a JSON
        // string.
        out.key("raw").string(text::decode_utf8_lossy(bytes.content));
    }
    void operator()(const http::PreparedBody::Form& form) const {
        out.key("fields");
        key_values_json(out, form.pairs);
        out.key("mode").string("urlencoded");
    }
    void operator()(const http::PreparedBody::Multipart& multipart) const {
        out.key("fields").begin_array();
        for (const auto& field : multipart.fields) {
            out.begin_object();
            if (const auto* text = std::get_if<http::MultipartField::Text>(&field.field)) {
                out.key("key").string(text->key);
                out.key("value").string(text->value);
            } else {
                const auto& file = std::get<http::MultipartField::File>(field.field);
                out.key("key").string(file.key);
                out.key("src").string(file.src);
                out.key("type").string("file");
            }
            out.end_object();
        }
        out.end_array();
        out.key("mode").string("formdata");
    }
};

}  // namespace

std::string request_to_json(const http::PreparedRequest& request) {
    json::Writer out;
    out.begin_object();
    out.key("body").begin_object();
    // BodyWriter writes its keys into the object opened on the line before and closed on the next.
    std::visit(BodyWriter{out}, request.body.kind);
    out.end_object();
    out.key("headers");
    key_values_json(out, request.headers);
    out.key("method").string(request.method);
    out.key("url").string(request.url);
    out.end_object();
    return out.take();
}

std::string response_to_json(const http::HttpResponse& response) {
    json::Writer out;
    out.begin_object();
    out.key("body").string(text::decode_utf8_lossy(response.body));
    // The status is widened to an unsigned 64-bit number for the writer.
    out.key("code").number(static_cast<std::uint64_t>(response.status));
    out.key("headers");
    key_values_json(out, response.headers);
    out.key("responseTime").number(response.time_ms);
    out.key("size").number(response.size_bytes);
    out.key("status").string(response.status_text);
    out.end_object();
    return out.take();
}

// ---------------------------------------------------------------------------------------------
// Reading

namespace {

// In the array form the required values must be there and no value may follow the last key.
constexpr json::RecordShape request_shape{"struct JsRequest", "struct JsRequest with 4 elements",
                                          json::Length::between(2, 4)};
// In array form a pair is exactly [key, value], and both are required.
constexpr json::RecordShape key_value_shape{"struct JsKeyValue", "struct JsKeyValue with 2 elements",
                                            json::Length::exactly(2)};
// Only "key" is required: ["a"] reads as a text field with an empty value, and ["a","","file","p"]
// reads as a file field with source "p".
constexpr json::RecordShape form_field_shape{"struct JsFormField", "struct JsFormField with 4 elements",
                                             json::Length::between(1, 4)};
constexpr std::string_view body_expected = "internally tagged enum JsBody";
constexpr json::RecordShape raw_shape{body_expected, "struct variant JsBody::Raw with 2 elements",
                                      json::Length::between(1, 2)};
constexpr json::RecordShape urlencoded_shape{body_expected, "struct variant JsBody::Urlencoded with 1 element",
                                             json::Length::exactly(1)};
constexpr json::RecordShape formdata_shape{body_expected, "struct variant JsBody::Formdata with 1 element",
                                           json::Length::exactly(1)};
// The list of accepted modes that an unknown_variant error quotes.
constexpr std::string_view modes_expected = "one of `none`, `raw`, `urlencoded`, `formdata`";

// Describes the value that stands where a body should be for an invalid_type error; a scalar is
// consumed in order to describe it.
Result<std::string> found_text(Cursor& c) {
    Next next = TRY(c.peek());
    if (next == Next::Array) return std::string("sequence");
    if (next == Next::Object) return std::string("map");
    return json::describe(TRY(c.scalar()));
}

// A string, or null for none.
Result<std::optional<std::string>> read_optional_string(Cursor& c) {
    // A null is consumed and gives none; any other value must be a string.
    if (TRY(json::take_null(c))) return std::optional<std::string>{};
    return std::optional<std::string>{TRY(json::read_string(c))};
}

Result<http::Pair> read_key_value(Cursor& c) {
    static constexpr std::array<std::string_view, 2> keys{"key", "value"};
    http::Pair pair;
    // Indices 0 and 1 are required, and the callback gets the index of the key it met in `keys`,
    // so 0 fills the key and 1 the value.
    TRY(json::read_record(c, key_value_shape, keys, {0, 1}, [&](std::size_t i) -> Result<void> {
        (i == 0 ? pair.first : pair.second) = TRY(json::read_string(c));
        return {};
    }));
    return pair;
}

Result<http::Pairs> read_key_values(Cursor& c) { return json::read_list<http::Pair>(c, read_key_value); }

Result<http::MultipartField> read_form_field(Cursor& c) {
    static constexpr std::array<std::string_view, 4> keys{"key", "value", "type", "src"};
    std::string key;
    std::string value;
    std::optional<std::string> type;
    std::optional<std::string> src;
    // Only index 0 ("key") is required; a missing value stays empty, and type and src may be
    // missing or null.
    TRY(json::read_record(c, form_field_shape, keys, {0}, [&](std::size_t i) -> Result<void> {
        switch (i) {
            case 0: key = TRY(json::read_string(c)); break;
            case 1: value = TRY(json::read_string(c)); break;
            case 2: type = TRY(read_optional_string(c)); break;
            case 3: src = TRY(read_optional_string(c)); break;
        }
        return {};
    }));
    // Only the exact text "file" makes a file field.
    if (type && *type == "file") {
        // The value is dropped for a file field, and a missing or null src becomes an empty path.
        return http::MultipartField{http::MultipartField::File{std::move(key), src.value_or("")}};
    }
    // Any other type, such as null, "text" or "File", gives a text field, and src is dropped.
    return http::MultipartField{http::MultipartField::Text{std::move(key), std::move(value)}};
}

enum class Mode { None, Raw, Urlencoded, Formdata };

Result<Mode> mode_of(const json::Value& value) {
    // The tag must be a JSON string; a number or object is reported as the wrong type for a
    // variant identifier.
    if (!value.is_string()) return std::unexpected(json::invalid_type(json::describe(value), "variant identifier"));
    const std::string& mode = value.as_string();
    if (mode == "none") return Mode::None;
    if (mode == "raw") return Mode::Raw;
    if (mode == "urlencoded") return Mode::Urlencoded;
    if (mode == "formdata") return Mode::Formdata;
    return std::unexpected(json::unknown_variant(mode, modes_expected));
}

// The fields of one mode, from the body's object (where "mode" is skipped as unknown) or from
// the array of the values that follow the mode.
Result<http::PreparedBody> read_variant(Cursor& c, Mode mode) {
    switch (mode) {
        // A "none" body carries no fields, so nothing more is read from the cursor.
        case Mode::None: return http::PreparedBody{http::PreparedBody::None{}};
        case Mode::Raw: {
            static constexpr std::array<std::string_view, 2> keys{"raw", "contentType"};
            http::PreparedBody::Bytes bytes;
            auto on_field = [&](std::size_t i) -> Result<void> {
                if (i == 0) bytes.content = TRY(json::read_string(c));
                else bytes.content_type = TRY(read_optional_string(c));
                return {};
            };
            TRY(json::read_record(c, raw_shape, keys, {0}, on_field));
            return http::PreparedBody{std::move(bytes)};
        }
        case Mode::Urlencoded: {
            static constexpr std::array<std::string_view, 1> keys{"fields"};
            http::PreparedBody::Form form;
            TRY(json::read_record(c, urlencoded_shape, keys, {0}, [&](std::size_t) -> Result<void> {
                form.pairs = TRY(read_key_values(c));
                return {};
            }));
            return http::PreparedBody{std::move(form)};
        }
        case Mode::Formdata: {
            static constexpr std::array<std::string_view, 1> keys{"fields"};
            http::PreparedBody::Multipart multipart;
            TRY(json::read_record(c, formdata_shape, keys, {0}, [&](std::size_t) -> Result<void> {
                multipart.fields = TRY(json::read_list<http::MultipartField>(c, read_form_field));
                return {};
            }));
            return http::PreparedBody{std::move(multipart)};
        }
    }
    // Reached only for a Mode value outside the four enumerators; it gives a default body.
    return http::PreparedBody{};
}

// The body names its kind by its "mode" key, which may stand anywhere among the others, so the
// value is taken whole first and read again once its mode is known. Errors therefore point at the
// end of the body.
Result<http::PreparedBody> read_body(Cursor& c) {
    Next next = TRY(c.peek());
    if (next != Next::Object && next != Next::Array) {
        // Anything other than an object or array is refused, with the found value described in the
        // error.
        return std::unexpected(json::invalid_type(TRY(found_text(c)), body_expected));
    }
    json::Value body = TRY(c.capture());
    if (body.is_array()) {
        json::Array& values = body.as_array();
        // An empty array has no tag, so it is reported as a missing "mode".
        if (values.empty()) return std::unexpected(json::missing_field("mode"));
        Mode mode = TRY(mode_of(values.front()));
        // The values after the tag become an array of their own for the variant's shape:
        // ["raw","hi",null] leaves ["hi",null], which meets raw_shape's one to two elements.
        json::Value rest(json::Array(std::make_move_iterator(values.begin() + 1), std::make_move_iterator(values.end())));
        return json::from_value<http::PreparedBody>(rest, [&](Cursor& inner) { return read_variant(inner, mode); });
    }
    const json::Value* mode_value = nullptr;
    for (const auto& [key, value] : body.as_object()) {
        if (key != "mode") continue;
        // A second "mode" key is refused rather than letting the later one win.
        if (mode_value) return std::unexpected(json::duplicate_field("mode"));
        mode_value = &value;
    }
    if (!mode_value) return std::unexpected(json::missing_field("mode"));
    Mode mode = TRY(mode_of(*mode_value));
    // The whole object is read again with the mode fixed, and read_variant skips its "mode" key.
    return json::from_value<http::PreparedBody>(body, [&](Cursor& inner) { return read_variant(inner, mode); });
}

Result<http::PreparedRequest> read_request(Cursor& c) {
    static constexpr std::array<std::string_view, 4> keys{"method", "url", "headers", "body"};
    http::PreparedRequest request;
    // Method and url are required, while headers and body may be left out and keep their defaults.
    TRY(json::read_record(c, request_shape, keys, {0, 1}, [&](std::size_t i) -> Result<void> {
        switch (i) {
            case 0: request.method = TRY(json::read_string(c)); break;
            case 1: request.url = TRY(json::read_string(c)); break;
            case 2: request.headers = TRY(read_key_values(c)); break;
            case 3: request.body = TRY(read_body(c)); break;
        }
        return {};
    }));
    return request;
}

}  // namespace

json::Result<http::PreparedRequest> request_from_json(std::string_view text) {
    auto request = json::from_text<http::PreparedRequest>(text, read_request);
    if (!request) return request;
    // The method is upper-cased only after a successful parse, so "get" is sent as "GET".
    request->method = text::to_upper(request->method);
    return request;
}

std::expected<http::PreparedRequest, std::string> script_send_from_json(std::string_view text) {
    auto request = request_from_json(text);
    // Only the message of the parse error is kept for the script's send.
    if (!request) return std::unexpected(std::move(request.error().message));
    // A request that parses can still be refused when http::file_not_chosen reports a form-data
    // file field, and the message names the field's key and source.
    if (const auto* file = http::file_not_chosen(request->body)) {
        return std::unexpected(fmt::format(
            "form-data field `{}` is the file `{}`; a script's own request sends text fields only", file->key, file->src));
    }
    return std::move(*request);
}

}  // namespace quorvane::scripting
