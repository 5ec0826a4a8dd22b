/*
 * Converts a request Body to and from a JSON object whose "mode" key names the variant and whose
 * other keys hold its fields. mode_names follows the order of Body's std::variant, so one index
 * serves reading and writing, and language_names follows RawLanguage's enumerators in the same
 * way. Reading goes through json::read_tagged, so the variant readers only build and return
 * values. The raw_language helpers derive a RawLanguage from a content type or a Postman name.
 */
#include "model/body.h"

#include <array>

#include "model/detail/variants.h"
#include "support/try.h"

namespace quorvane::model {

namespace {

// Order must match the alternatives of Body::variant, because body_mode_name indexes it with
// variant.index().
constexpr std::array<std::string_view, 4> mode_names{"none", "raw", "urlEncoded", "formData"};
constexpr std::string_view mode_names_text = "one of `none`, `raw`, `urlEncoded`, `formData`";
// Order must match RawLanguage, because read_raw casts an index to the enum and raw_language_name
// indexes with the enum.
constexpr std::array<std::string_view, 5> language_names{"json", "text", "xml", "html", "javascript"};
constexpr std::string_view language_names_text = "one of `json`, `text`, `xml`, `html`, `javascript`";
constexpr std::string_view expected_body = "internally tagged enum Body";

// Only "content" is required; without "language" the field keeps the value Raw is built with.
json::Result<Body::Raw> read_raw(json::Cursor& c) {
    static constexpr std::array<std::string_view, 2> keys{"content", "language"};
    Body::Raw raw;
    auto seen = TRY(json::read_fields(c, expected_body, keys, [&](std::size_t field) -> json::Result<void> {
        if (field == 0) {
            raw.content = TRY(json::read_string(c));
        } else {
            raw.language = static_cast<RawLanguage>(TRY(detail::read_enum(c, language_names, language_names_text)));
        }
        return {};
    }));
    TRY(json::require(keys, seen, {0}));
    return raw;
}

// "fields" is optional, so an object without it yields an empty list. Unknown keys, "mode" among
// them, are skipped.
json::Result<std::vector<KeyValue>> read_fields_list(json::Cursor& c) {
    static constexpr std::array<std::string_view, 1> keys{"fields"};
    std::vector<KeyValue> rows;
    TRY(json::read_fields(c, expected_body, keys, [&](std::size_t) -> json::Result<void> {
        rows = TRY(read_key_values(c));
        return {};
    }));
    return rows;
}

}  // namespace

std::string_view raw_language_name(RawLanguage language) {
    return language_names[static_cast<std::size_t>(language)];
}

namespace raw_language {

// Folds ASCII letters to lower case, then searches for each probe as a substring and takes the
// first hit. "Application/XHTML+XML" becomes "application/xhtml+xml", which contains "xml" and
// gives Xml. An absent, empty or unmatched type such as "text/plain" gives Text.
RawLanguage from_content_type(std::optional<std::string_view> content_type) {
    std::string folded(content_type.value_or(""));
    for (char& ch : folded) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    // "xml" before "html": application/xhtml+xml is xml.
    constexpr std::pair<std::string_view, RawLanguage> probes[] = {
        {"json", RawLanguage::Json},
        {"xml", RawLanguage::Xml},
        {"html", RawLanguage::Html},
        {"javascript", RawLanguage::Javascript},
    };
    for (auto [needle, language] : probes) {
        if (folded.find(needle) != std::string::npos) return language;
    }
    return RawLanguage::Text;
}

// Matching is exact and case-sensitive against the stored names: "json" gives Json, while "JSON",
// "text" or an absent name give Text.
RawLanguage from_postman_name(std::optional<std::string_view> name) {
    if (!name) return RawLanguage::Text;
    for (RawLanguage language : {RawLanguage::Json, RawLanguage::Xml, RawLanguage::Html, RawLanguage::Javascript}) {
        if (*name == raw_language_name(language)) return language;
    }
    return RawLanguage::Text;
}

}  // namespace raw_language

std::string_view body_mode_name(const Body& body) { return mode_names[body.variant.index()]; }

json::Result<Body> read_body(json::Cursor& c) {
    // "mode", the other variants' fields and unknown keys are skipped.
    return json::read_tagged<Body>(c, expected_body, "mode", [](std::string_view tag, json::Cursor& fields) -> json::Result<Body> {
        // The cases follow mode_names order, and the default is index 3, formData.
        switch (TRY(detail::variant_index(tag, mode_names, mode_names_text))) {
            case 0: return Body{Body::None{}};
            case 1: return Body{TRY(read_raw(fields))};
            // UrlEncoded and FormData share one reader and one JSON shape; only the mode tag tells
            // them apart.
            case 2: return Body{Body::UrlEncoded{TRY(read_fields_list(fields))}};
            default: return Body{Body::FormData{TRY(read_fields_list(fields))}};
        }
    });
}

// Writes "mode" first, then the variant's fields. None writes "mode" alone.
void write_body(json::Writer& w, const Body& body) {
    w.begin_object();
    w.key("mode").string(body_mode_name(body));
    if (const auto* raw = std::get_if<Body::Raw>(&body.variant)) {
        w.key("content").string(raw->content);
        w.key("language").string(raw_language_name(raw->language));
    } else if (const auto* encoded = std::get_if<Body::UrlEncoded>(&body.variant)) {
        w.key("fields");
        write_key_values(w, encoded->fields);
    } else if (const auto* form = std::get_if<Body::FormData>(&body.variant)) {
        w.key("fields");
        write_key_values(w, form->fields);
    }
    w.end_object();
}

}  // namespace quorvane::model
