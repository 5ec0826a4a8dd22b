/*
 * Tests the JSON form of Auth, a union whose "type" key picks one of five variants. Each value is
 * written through write_auth and read back through read_auth. The checks cover three things: the
 * writer puts the tag first and then every field of the chosen variant; the reader finds the tag
 * wherever it sits and ignores keys the variant does not own; and each malformed input yields one
 * fixed message. Errors are checked twice: from the text reader, which appends a position, and
 * from the value reader over a parsed tree, which carries none.
 */
#include "model/auth.h"

#include <gtest/gtest.h>

namespace quorvane::model {
namespace {

// Uses a default-constructed Writer, which the expected strings show to be compact with no
// whitespace, and returns the text taken from it.
std::string write_compact(const Auth& auth) {
    json::Writer w;
    write_auth(w, auth);
    return w.take();
}

TEST(AuthJson, WritesTypeFirstThenEveryFieldAndReadsBack) {
    struct Case {
        Auth auth;
        std::string_view want;
    };
    const Case cases[] = {
        {Auth{Auth::Inherit{}}, R"({"type":"inherit"})"},
        {Auth{Auth::NoAuth{}}, R"({"type":"noAuth"})"},
        {Auth{Auth::Bearer{"{{token}}"}}, R"({"type":"bearer","token":"{{token}}"})"},
        {Auth{Auth::Basic{"ann", ""}}, R"({"type":"basic","username":"ann","password":""})"},
        {Auth{Auth::ApiKey{"X-Key", "s3cret", ApiKeyLocation::Header}},
         R"({"type":"apiKey","key":"X-Key","value":"s3cret","location":"header"})"},
        {Auth{Auth::ApiKey{"k", "", ApiKeyLocation::Query}},
         R"({"type":"apiKey","key":"k","value":"","location":"query"})"},
    };
    // Each case runs both ways, so writer and reader must agree on key names, key order and enum
    // spellings: the written text must match exactly, and reading that same text must give back an
    // equal Auth.
    for (const auto& c : cases) {
        EXPECT_EQ(write_compact(c.auth), c.want);
        auto back = json::from_text<Auth>(c.want, read_auth);
        ASSERT_TRUE(back) << back.error().message;
        EXPECT_EQ(*back, c.auth) << c.want;
    }
    // A default-constructed Auth is the Inherit variant.
    EXPECT_EQ(Auth{}, Auth{Auth::Inherit{}});
}

TEST(AuthJson, FindsTheTagAnywhereAndSkipsOtherVariantsFields) {
    struct Case {
        std::string_view text;
        Auth want;
    };
    // The tag may follow the variant's fields. Keys of other variants are skipped even when their
    // values have the wrong type, such as "token":5 on apiKey. Key matching is case-sensitive, so
    // "Type" is just an unknown key and does not clash with "type".
    const Case cases[] = {
        {R"({"token":"t","type":"bearer"})", Auth{Auth::Bearer{"t"}}},
        {R"({"type":"inherit","token":"t"})", Auth{Auth::Inherit{}}},
        {R"({"type":"noAuth","username":null,"x":[{}]})", Auth{Auth::NoAuth{}}},
        {R"({"location":"query","token":5,"value":"v","type":"apiKey","key":"k"})",
         Auth{Auth::ApiKey{"k", "v", ApiKeyLocation::Query}}},
        {R"({"type":"basic","password":"p","username":"u","Type":"bearer"})", Auth{Auth::Basic{"u", "p"}}},
    };
    for (const auto& c : cases) {
        auto r = json::from_text<Auth>(c.text, read_auth);
        ASSERT_TRUE(r) << c.text << ": " << r.error().message;
        EXPECT_EQ(*r, c.want) << c.text;
    }
    // Dropped keys do not come back.
    auto r = json::from_text<Auth>(R"({"type":"inherit","token":"t"})", read_auth);
    // Only the chosen variant's fields are kept on read, so writing the result gives the bare tag.
    EXPECT_EQ(write_compact(*r), R"({"type":"inherit"})");
}

TEST(AuthJson, ReportsFaultsAtTheEndOfTheAuthObject) {
    struct Case {
        std::string_view text;
        std::string_view want;
    };
    // The message names whichever field is wrong. For basic with only a password, `username` is
    // reported, not `password`. Location accepts only the lowercase strings "header" and "query".
    const Case cases[] = {
        {"null", "invalid type: null, expected internally tagged enum Auth"},
        {R"("bearer")", "invalid type: string \"bearer\", expected internally tagged enum Auth"},
        {"[1]", "invalid type: sequence, expected internally tagged enum Auth"},
        {"{}", "missing field `type`"},
        {R"({"token":"t"})", "missing field `type`"},
        {R"({"type":"bearer","token":"t","type":"bearer"})", "duplicate field `type`"},
        {R"({"type":"Bearer","token":"t"})",
         "unknown variant `Bearer`, expected one of `inherit`, `noAuth`, `bearer`, `basic`, `apiKey`"},
        {R"({"type":null})", "invalid type: null, expected variant identifier"},
        {R"({"type":true})", "invalid type: boolean `true`, expected variant identifier"},
        {R"({"type":{"bearer":{}}})", "invalid type: map, expected variant identifier"},
        {R"({"type":"bearer"})", "missing field `token`"},
        {R"({"type":"basic"})", "missing field `username`"},
        {R"({"type":"basic","password":"p"})", "missing field `username`"},
        {R"({"type":"basic","username":"u"})", "missing field `password`"},
        {R"({"type":"apiKey","location":"query"})", "missing field `key`"},
        {R"({"type":"apiKey","key":"k","location":"query"})", "missing field `value`"},
        {R"({"type":"apiKey","key":"k","value":"v"})", "missing field `location`"},
        {R"({"type":"bearer","token":"a","token":"b"})", "duplicate field `token`"},
        {R"({"type":"apiKey","key":"k","value":"v","location":"query","location":"query"})",
         "duplicate field `location`"},
        {R"({"type":"bearer","token":null})", "invalid type: null, expected a string"},
        {R"({"type":"basic","username":5,"password":"p"})", "invalid type: integer `5`, expected a string"},
        {R"({"type":"apiKey","key":"k","value":"v","location":"Header"})",
         "unknown variant `Header`, expected `header` or `query`"},
        {R"({"type":"apiKey","key":"k","value":"v","location":null})", "invalid type: null, expected string or map"},
        {R"({"type":"apiKey","key":"k","value":"v","location":1})",
         "invalid type: integer `1`, expected string or map"},
        {R"({"type":"apiKey","key":"k","value":"v","location":[]})", "invalid type: sequence, expected string or map"},
    };
    for (const auto& c : cases) {
        // The text reader places every fault of a union at the union's end; here that is the
        // end of the document.
        auto text = json::from_text<Auth>(c.text, read_auth);
        EXPECT_EQ(text ? "ok" : text.error().message,
                  std::string(c.want) + " at line 1 column " + std::to_string(c.text.size()));
        auto parsed = json::parse(c.text);
        // Duplicate keys still parse as JSON, so each of these texts must form a tree, and only
        // read_auth may refuse it.
        ASSERT_TRUE(parsed) << c.text;
        auto value = json::from_value<Auth>(*parsed, read_auth);
        EXPECT_EQ(value ? "ok" : value.error().message, c.want);
    }
}

}  // namespace
}  // namespace quorvane::model
