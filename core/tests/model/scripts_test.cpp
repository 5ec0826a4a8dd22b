/*
 * Checks that the Scripts reader fills missing texts with empty strings, always writes both keys,
 * and refuses null, non-object and non-string input. Each input goes through the text reader and
 * through the parsed-value reader. The two must agree before the result is written compactly.
 * Repeated keys are checked only through the text reader, which adds the error's line and column.
 */
#include "model/scripts.h"

#include <gtest/gtest.h>

namespace quorvane::model {
namespace {

// Reads through both readers; answers the compact writing or the shared error message.
std::string scripts_round_trip(std::string_view text) {
    // The text reader runs before the parse so that its result can be compared with the value
    // reader's whenever the value reader fails.
    auto from_text = json::from_text<Scripts>(text, read_scripts);
    auto value = json::parse(text);
    if (!value) return "parse: " + value.error().message;
    auto from_value = json::from_value<Scripts>(*value, read_scripts);
    if (!from_value) {
        // The text reader's message must be the value reader's message plus a position suffix, so
        // the two readers report the same fault. If the text read succeeds while the value read
        // fails, that is also a disagreement.
        if (from_text || !from_text.error().message.starts_with(from_value.error().message + " at line "))
            return "readers disagree";
        return from_value.error().message;
    }
    // On success both readers must produce equal Scripts. The written form then comes from the
    // text reader's copy.
    if (!from_text || *from_text != *from_value) return "readers disagree";
    json::Writer w;
    write_scripts(w, *from_text);
    return w.take();
}

TEST(Scripts, ReadsMissingTextsAsEmptyAndAlwaysWritesBoth) {
    struct Case {
        std::string_view in;
        std::string_view out;
    };
    // Output always has preRequest first and test second, whatever the input order. The misspelled
    // "tests" key is dropped as unknown, and the missing "test" is written as an empty string.
    const Case cases[] = {
        {"{}", R"({"preRequest":"","test":""})"},
        {R"({"tests":"x","preRequest":"a"})", R"({"preRequest":"a","test":""})"},
        {R"({"test":"t","preRequest":"p"})", R"({"preRequest":"p","test":"t"})"},
        // Line breaks, tabs, quotes, NUL and non-ASCII survive unchanged.
        {R"({"preRequest":"a\r\n\tb \"q\" \\ \u0000 é 😀\n","test":""})",
         R"({"preRequest":"a\r\n\tb \"q\" \\ \u0000 é 😀\n","test":""})"},
    };
    for (const auto& c : cases) EXPECT_EQ(scripts_round_trip(c.in), c.out) << c.in;
}

TEST(Scripts, RefusesNullAndNonStrings) {
    struct Case {
        std::string_view in;
        std::string_view error;
    };
    const Case cases[] = {
        {"null", "invalid type: null, expected struct Scripts"},
        {R"("x")", "invalid type: string \"x\", expected struct Scripts"},
        {"[]", "invalid type: sequence, expected struct Scripts"},
        {R"({"preRequest":null})", "invalid type: null, expected a string"},
        {R"({"test":1})", "invalid type: integer `1`, expected a string"},
    };
    for (const auto& c : cases) EXPECT_EQ(scripts_round_trip(c.in), c.error) << c.in;
    // Column 18 is the closing quote of the second "test" key, so the duplicate is reported where
    // the repeated key ends.
    EXPECT_EQ(json::from_text<Scripts>(R"({"test":"a","test":"b"})", read_scripts).error().message,
              "duplicate field `test` at line 1 column 18");
}

}  // namespace
}  // namespace quorvane::model
