// A request body, tagged "mode" in its JSON form, and the language of a raw body.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/json.h"
#include "model/key_value.h"

namespace quorvane::model {

enum class RawLanguage { Json, Text, Xml, Html, Javascript };

// "json", "text", "xml", "html" or "javascript".
std::string_view raw_language_name(RawLanguage language);

namespace raw_language {
// The language a Content-Type header value suggests. The whole value is searched, parameters
// included, for "json", "xml", "html" and "javascript" in that order (ASCII case folded);
// anything else, an absent value included, is text.
RawLanguage from_content_type(std::optional<std::string_view> content_type);
// The language an imported Postman raw body declares: the exact lower-case names map to their
// language, every other name (and none) to text.
RawLanguage from_postman_name(std::optional<std::string_view> name);
}  // namespace raw_language

struct Body {
    struct None {
        bool operator==(const None&) const = default;
    };
    struct Raw {
        std::string content;
        RawLanguage language = RawLanguage::Json;
        bool operator==(const Raw&) const = default;
    };
    struct UrlEncoded {
        std::vector<KeyValue> fields;
        bool operator==(const UrlEncoded&) const = default;
    };
    struct FormData {
        std::vector<KeyValue> fields;
        bool operator==(const FormData&) const = default;
    };

    std::variant<None, Raw, UrlEncoded, FormData> variant;

    bool operator==(const Body&) const = default;
};

// The "mode" value of the body's variant: "none", "raw", "urlEncoded", "formData".
std::string_view body_mode_name(const Body& body);

json::Result<Body> read_body(json::Cursor& c);
void write_body(json::Writer& w, const Body& body);

}  // namespace quorvane::model
