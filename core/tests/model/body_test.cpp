/*
 * Tests the JSON form of Body, a union tagged by "mode" with four variants. It also tests the two
 * helpers that choose a RawLanguage from a content type or from an exported language name.
 * Round-trip cases check that write_body emits the mode first and each field of the variant with
 * defaults filled in, and that read_body restores an equal value. Other cases show which keys the
 * reader skips or defaults, and the exact message for each malformed input, with and without a
 * position. A KeyValue row is written with four keys, and a file row adds "type" and "src".
 */
#include "model/body.h"

#include <gtest/gtest.h>

namespace quorvane::model {
namespace {

std::string write_compact(const Body& body) {
    json::Writer w;
    write_body(w, body);
    return w.take();
}

// Builds an enabled text row with empty description and source. Such a row writes as exactly key,
// value, enabled and description.
KeyValue row(std::string key, std::string value) {
    return KeyValue{std::move(key), std::move(value), true, "", FormFieldKind::Text, ""};
}

TEST(BodyJson, WritesModeFirstThenEveryFieldAndReadsBack) {
    // A disabled file field with a source path. Its expected text shows "type":"file" and "src"
    // appended after the usual four keys.
    KeyValue file{"upload", "", false, "a file", FormFieldKind::File, "/tmp/a.bin"};
    struct Case {
        Body body;
        std::string_view want;
    };
    // Rows keep their given order, duplicates included (b, a, b), so fields form a list rather
    // than a map. An empty UrlEncoded still writes "fields":[].
    const Case cases[] = {
        {Body{}, R"({"mode":"none"})"},
        {Body{Body::Raw{"", RawLanguage::Json}}, R"({"mode":"raw","content":"","language":"json"})"},
        {Body{Body::Raw{"<a/>\n", RawLanguage::Xml}}, R"({"mode":"raw","content":"<a/>\n","language":"xml"})"},
        {Body{Body::Raw{"x", RawLanguage::Javascript}}, R"({"mode":"raw","content":"x","language":"javascript"})"},
        {Body{Body::UrlEncoded{}}, R"({"mode":"urlEncoded","fields":[]})"},
        {Body{Body::UrlEncoded{{row("b", "2"), row("a", "1"), row("b", "3")}}},
         R"({"mode":"urlEncoded","fields":[{"key":"b","value":"2","enabled":true,"description":""},)"
         R"({"key":"a","value":"1","enabled":true,"description":""},)"
         R"({"key":"b","value":"3","enabled":true,"description":""}]})"},
        {Body{Body::FormData{{row("name", "ann"), file}}},
         R"({"mode":"formData","fields":[{"key":"name","value":"ann","enabled":true,"description":""},)"
         R"({"key":"upload","value":"","enabled":false,"description":"a file","type":"file","src":"/tmp/a.bin"}]})"},
    };
    // The written text must match, and reading it must give back an equal Body.
    for (const auto& c : cases) {
        EXPECT_EQ(write_compact(c.body), c.want);
        auto back = json::from_text<Body>(c.want, read_body);
        ASSERT_TRUE(back) << back.error().message;
        EXPECT_EQ(*back, c.body) << c.want;
    }
}

TEST(BodyJson, ReadsTheChosenVariantsFieldsAndSkipsTheRest) {
    struct Case {
        std::string_view text;
        std::string_view written;
    };
    // Keys that belong to other variants are skipped whatever their type, so "fields":null on raw
    // is ignored. A raw body without language reads as json, and urlEncoded without fields reads
    // as an empty list. A row holding only a key gets an empty value, enabled true and an empty
    // description.
    const Case cases[] = {
        {R"({"mode":"none","content":"x","fields":[1],"other":{"a":[]}})", R"({"mode":"none"})"},
        {R"({"content":"x","language":"html","mode":"raw"})", R"({"mode":"raw","content":"x","language":"html"})"},
        {R"({"mode":"raw","content":"x"})", R"({"mode":"raw","content":"x","language":"json"})"},
        {R"({"mode":"raw","content":"x","fields":null})", R"({"mode":"raw","content":"x","language":"json"})"},
        {R"({"mode":"urlEncoded"})", R"({"mode":"urlEncoded","fields":[]})"},
        {R"({"mode":"formData","content":5,"language":"JSON","fields":[{"key":"a"}]})",
         R"({"mode":"formData","fields":[{"key":"a","value":"","enabled":true,"description":""}]})"},
    };
    for (const auto& c : cases) {
        auto r = json::from_text<Body>(c.text, read_body);
        ASSERT_TRUE(r) << c.text << ": " << r.error().message;
        EXPECT_EQ(write_compact(*r), c.written) << c.text;
    }
}

TEST(BodyJson, ReportsFaultsAtTheEndOfTheBodyObject) {
    struct Case {
        std::string_view text;
        std::string_view want;
    };
    // Unlike the skipped keys above, a variant's own key must be valid. "fields":null on
    // urlEncoded fails, though on raw it was ignored. Mode and language names are case-sensitive,
    // so "urlencoded", "Raw" and "JSON" are unknown. A bad row reports the row's own expectations:
    // "struct KeyValue", or the lowercase kinds text and file.
    const Case cases[] = {
        {"null", "invalid type: null, expected internally tagged enum Body"},
        {"5", "invalid type: integer `5`, expected internally tagged enum Body"},
        {R"("raw")", "invalid type: string \"raw\", expected internally tagged enum Body"},
        {R"({"content":"x"})", "missing field `mode`"},
        {R"({"mode":"raw","mode":"raw","content":"x"})", "duplicate field `mode`"},
        {R"({"mode":null})", "invalid type: null, expected variant identifier"},
        {R"({"mode":false})", "invalid type: boolean `false`, expected variant identifier"},
        {R"({"mode":["raw"]})", "invalid type: sequence, expected variant identifier"},
        {R"({"mode":"text"})", "unknown variant `text`, expected one of `none`, `raw`, `urlEncoded`, `formData`"},
        {R"({"mode":"urlencoded"})",
         "unknown variant `urlencoded`, expected one of `none`, `raw`, `urlEncoded`, `formData`"},
        {R"({"mode":"formdata"})", "unknown variant `formdata`, expected one of `none`, `raw`, `urlEncoded`, `formData`"},
        {R"({"mode":"Raw"})", "unknown variant `Raw`, expected one of `none`, `raw`, `urlEncoded`, `formData`"},
        {R"({"mode":"raw","language":"text"})", "missing field `content`"},
        {R"({"mode":"raw","content":"a","content":"b"})", "duplicate field `content`"},
        {R"({"mode":"raw","content":"a","language":"xml","language":"xml"})", "duplicate field `language`"},
        {R"({"mode":"raw","content":null})", "invalid type: null, expected a string"},
        {R"({"mode":"raw","content":"a","language":"JSON"})",
         "unknown variant `JSON`, expected one of `json`, `text`, `xml`, `html`, `javascript`"},
        {R"({"mode":"raw","content":"a","language":null})", "invalid type: null, expected string or map"},
        {R"({"mode":"raw","content":"a","language":2})", "invalid type: integer `2`, expected string or map"},
        {R"({"mode":"raw","content":"a","language":true})", "invalid type: boolean `true`, expected string or map"},
        {R"({"mode":"raw","content":"a","language":["json"]})", "invalid type: sequence, expected string or map"},
        {R"({"mode":"formData","fields":[],"fields":[]})", "duplicate field `fields`"},
        {R"({"mode":"urlEncoded","fields":null})", "invalid type: null, expected a sequence"},
        {R"({"mode":"urlEncoded","fields":{}})", "invalid type: map, expected a sequence"},
        {R"({"mode":"formData","fields":[{"key":"a"},"b"]})", "invalid type: string \"b\", expected struct KeyValue"},
        {R"({"mode":"formData","fields":[{"Key":"a"}]})", "missing field `key`"},
        {R"({"mode":"formData","fields":[{"key":"a","type":"File"}]})",
         "unknown variant `File`, expected `text` or `file`"},
    };
    for (const auto& c : cases) {
        // As with Auth, every error sits at the object's end. The column equals the text's length
        // because each case is one line ending with the closing brace.
        auto text = json::from_text<Body>(c.text, read_body);
        EXPECT_EQ(text ? "ok" : text.error().message,
                  std::string(c.want) + " at line 1 column " + std::to_string(c.text.size()));
        auto parsed = json::parse(c.text);
        ASSERT_TRUE(parsed) << c.text;
        // The same message must come from a parsed tree, without the position suffix.
        auto value = json::from_value<Body>(*parsed, read_body);
        EXPECT_EQ(value ? "ok" : value.error().message, c.want);
    }
}

TEST(RawLanguage, FromContentTypeSearchesTheWholeFoldedText) {
    struct Case {
        std::optional<std::string_view> content_type;
        RawLanguage want;
    };
    // Matching folds case and searches the whole string, so "text/plain; x=json" gives Json
    // through its parameter. "application/xhtml+xml" gives Xml although it also contains "html".
    // Absent, empty and form content types give Text.
    const Case cases[] = {
        {std::nullopt, RawLanguage::Text},
        {"", RawLanguage::Text},
        {"application/json", RawLanguage::Json},
        {"APPLICATION/JSON", RawLanguage::Json},
        {"application/ld+json", RawLanguage::Json},
        {"application/xml", RawLanguage::Xml},
        {"image/svg+xml", RawLanguage::Xml},
        {"application/xhtml+xml", RawLanguage::Xml},
        {"text/html", RawLanguage::Html},
        {"text/html; charset=utf-8", RawLanguage::Html},
        {"Text/JavaScript", RawLanguage::Javascript},
        {"application/javascript", RawLanguage::Javascript},
        {"text/plain", RawLanguage::Text},
        {"text/plain; x=json", RawLanguage::Json},
        {"application/x-www-form-urlencoded", RawLanguage::Text},
        {"multipart/form-data", RawLanguage::Text},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(raw_language::from_content_type(c.content_type), c.want) << c.content_type.value_or("(absent)");
    }
}

TEST(RawLanguage, FromPostmanNameMatchesExactly) {
    struct Case {
        std::optional<std::string_view> name;
        RawLanguage want;
    };
    // The name must match exactly: no case folding and no trimming. "JSON", "JavaScript" and "
    // json" all fall back to Text, as does an absent name.
    const Case cases[] = {
        {std::nullopt, RawLanguage::Text}, {"", RawLanguage::Text},
        {"json", RawLanguage::Json},       {"JSON", RawLanguage::Text},
        {"xml", RawLanguage::Xml},         {"html", RawLanguage::Html},
        {"javascript", RawLanguage::Javascript}, {"JavaScript", RawLanguage::Text},
        {"text", RawLanguage::Text},       {" json", RawLanguage::Text},
    };
    for (const auto& c : cases) EXPECT_EQ(raw_language::from_postman_name(c.name), c.want) << c.name.value_or("(absent)");
}

}  // namespace
}  // namespace quorvane::model
