/*
 * Tests reading and writing variable lists and environments. Both the text reader and the
 * parsed-value reader are used. The text reader's errors are the value reader's messages plus a
 * line and column. Output fills defaults, writes ids in canonical form, drops unknown keys and
 * uses a fixed key order. Also covered are the pretty layout and lists of environments.
 */
#include "model/variable.h"

#include <gtest/gtest.h>

namespace quorvane::model {
namespace {

// Used to build the environment in the pretty-layout test.
constexpr std::string_view id_text = "01890a5d-ac96-774b-bcce-b302099a8057";

// Reads one variable list document through both readers and writes it back compact.
std::string variables_round_trip(std::string_view text) {
    // Unlike the scripts helper, each stage's failure carries its own prefix, so these cases
    // expect only successes.
    auto from_text = variables_from_text(text);
    if (!from_text) return "text: " + from_text.error().message;
    auto value = json::parse(text);
    if (!value) return "parse: " + value.error().message;
    auto from_value = variables_from_value(*value);
    if (!from_value) return "value: " + from_value.error().message;
    if (*from_text != *from_value) return "readers disagree";
    return variables_to_json(*from_text);
}

// Uses only the text reader, so errors carry their position and successes are written compactly.
std::string environment_round_trip(std::string_view text) {
    auto env = environment_from_text(text);
    return env ? environment_to_json(*env) : env.error().message;
}

// Value-reader counterpart that gives "ok" or the bare message, without a position.
std::string environment_value_error(std::string_view text) {
    auto value = json::parse(text);
    if (!value) return "parse: " + value.error().message;
    auto env = environment_from_value(*value);
    return env ? "ok" : env.error().message;
}

TEST(Variable, FillsDefaultsAndWritesIdOnlyWhenPresent) {
    struct Case {
        std::string_view in;
        std::string_view out;
    };
    // A missing value becomes "", enabled becomes true and secret becomes false. A null id counts
    // as missing, and the id is then left out of the output. A braced upper-case id is written
    // lowercase and hyphenated. Output order is always id, key, value, enabled, secret, and
    // unknown keys vanish.
    const Case cases[] = {
        {R"([{"key":"a"}])", R"([{"key":"a","value":"","enabled":true,"secret":false}])"},
        {R"([{"id":null,"key":"a"}])", R"([{"key":"a","value":"","enabled":true,"secret":false}])"},
        // Reverse key order, an upper-case braced id and an unknown key.
        {R"([{"secret":true,"enabled":false,"value":"v","x":{"y":[1]},"key":"k","id":"{01890A5D-AC96-774B-BCCE-B302099A8057}"}])",
         R"([{"id":"01890a5d-ac96-774b-bcce-b302099a8057","key":"k","value":"v","enabled":false,"secret":true}])"},
        {R"([{"key":"","value":"\u0000 é"}])", "[{\"key\":\"\",\"value\":\"\\u0000 é\",\"enabled\":true,\"secret\":false}]"},
        // Same keys, enabled or not, stay as they are and in order.
        {R"([{"key":"a","value":"1"},{"key":"a","value":"2","enabled":false},{"key":"a","value":"3"}])",
         R"([{"key":"a","value":"1","enabled":true,"secret":false},{"key":"a","value":"2","enabled":false,"secret":false},{"key":"a","value":"3","enabled":true,"secret":false}])"},
        {"[]", "[]"},
        {" [ ] \n", "[]"},
    };
    // Entries with the same key are neither merged nor dropped, and the surrounding whitespace of
    // an empty list is ignored.
    for (const auto& c : cases) EXPECT_EQ(variables_round_trip(c.in), c.out) << c.in;
}

TEST(Variable, ReportsTheFirstFaultFromBothReaders) {
    struct Case {
        std::string_view in;
        std::string_view error;
    };
    const Case cases[] = {
        {R"([{"id":"01890a5d-ac96-774b-bcce-b302099a8057","value":"v"}])", "missing field `key`"},
        {R"([{"key":"a","enabled":null}])", "invalid type: null, expected a boolean"},
        {R"([{"key":null}])", "invalid type: null, expected a string"},
        {R"([{"key":"a","secret":"yes"}])", "invalid type: string \"yes\", expected a boolean"},
        {R"([{"id":5,"key":"a"}])", "invalid type: integer `5`, expected a formatted UUID string"},
        {R"([{"id":"nope","key":"a"}])", "UUID parsing failed: invalid length: found 4"},
        {R"([{"key":"a"},"b"])", "invalid type: string \"b\", expected struct Variable"},
        {R"({"key":"a"})", "invalid type: map, expected a sequence"},
    };
    for (const auto& c : cases) {
        auto text = variables_from_text(c.in);
        ASSERT_FALSE(text) << c.in;
        EXPECT_TRUE(text.error().message.starts_with(std::string(c.error) + " at line 1 column "))
            << c.in << " gave " << text.error().message;
        auto value = json::parse(c.in);
        ASSERT_TRUE(value) << c.in;
        auto from_value = variables_from_value(*value);
        ASSERT_FALSE(from_value) << c.in;
        EXPECT_EQ(from_value.error().message, c.error) << c.in;
    }
    // Only text can repeat a key.
    EXPECT_EQ(variables_from_text(R"([{"key":"a","key":"b"}])").error().message,
              "duplicate field `key` at line 1 column 17");
}

TEST(Environment, WritesNullProjectAndDefaultsInFieldOrder) {
    struct Case {
        std::string_view in;
        std::string_view out;
    };
    // Output order is id, name, projectId, variables, verifyTls. A missing or null projectId is
    // written as null, variables defaults to [] and verifyTls to true. Ids in urn or plain form
    // are written hyphenated and lowercase. The unknown "notes" is dropped.
    const Case cases[] = {
        {R"({"name":"Dev","id":"01890a5d-ac96-774b-bcce-b302099a8057"})",
         R"({"id":"01890a5d-ac96-774b-bcce-b302099a8057","name":"Dev","projectId":null,"variables":[],"verifyTls":true})"},
        {R"({"verifyTls":false,"projectId":null,"variables":[{"key":"h","secret":true}],"name":"","id":"urn:uuid:01890A5D-AC96-774B-BCCE-B302099A8057"})",
         R"({"id":"01890a5d-ac96-774b-bcce-b302099a8057","name":"","projectId":null,"variables":[{"key":"h","value":"","enabled":true,"secret":true}],"verifyTls":false})"},
        {R"({"id":"01890a5d-ac96-774b-bcce-b302099a8057","name":"n","projectId":"01890a5dac96774bbcceb302099a8058","notes":"x"})",
         R"({"id":"01890a5d-ac96-774b-bcce-b302099a8057","name":"n","projectId":"01890a5d-ac96-774b-bcce-b302099a8058","variables":[],"verifyTls":true})"},
    };
    for (const auto& c : cases) EXPECT_EQ(environment_round_trip(c.in), c.out) << c.in;
}

TEST(Environment, RefusesMissingAndMistypedKeys) {
    struct Case {
        std::string_view in;
        std::string_view error;
    };
    // When both are missing, id is reported before name. Unlike projectId, a null variables or
    // verifyTls is refused. An error inside a variable reports the variable's message unchanged.
    const Case cases[] = {
        {R"({"verifyTls":true})", "missing field `id`"},
        {R"({"id":"01890a5d-ac96-774b-bcce-b302099a8057"})", "missing field `name`"},
        {R"({"id":"01890a5d-ac96-774b-bcce-b302099a8057","name":"n","variables":null})",
         "invalid type: null, expected a sequence"},
        {R"({"id":"01890a5d-ac96-774b-bcce-b302099a8057","name":"n","verifyTls":null})",
         "invalid type: null, expected a boolean"},
        {R"({"id":null,"name":"n"})", "invalid type: null, expected a formatted UUID string"},
        {R"({"id":"01890a5d-ac96-774b-bcce-b302099a8057","name":"n","projectId":7})",
         "invalid type: integer `7`, expected a formatted UUID string"},
        {R"({"id":"01890a5d-ac96-774b-bcce-b302099a8057","name":"n","variables":[{"value":"v"}]})",
         "missing field `key`"},
        {"null", "invalid type: null, expected struct Environment"},
    };
    for (const auto& c : cases) {
        // On failure environment_round_trip gives the text reader's message, which must begin with
        // the value reader's message plus a position.
        std::string text = environment_round_trip(c.in);
        EXPECT_TRUE(text.starts_with(std::string(c.error) + " at line 1 column ")) << c.in << " gave " << text;
        EXPECT_EQ(environment_value_error(c.in), c.error) << c.in;
    }
}

TEST(Environment, PrettyLayoutKeepsTheCompactKeys) {
    // The fields are given in the order id, name, project id, variables and verify flag. The
    // single variable has no id, so none is written.
    Environment env{std::string(id_text), "Dev", std::nullopt, {{std::nullopt, "host", "a", true, false}}, true};
    // Pretty layout indents by two spaces and puts ": " after each key, but keeps the same keys
    // and order as compact output.
    EXPECT_EQ(environment_to_json(env, json::Layout::Pretty),
              "{\n"
              "  \"id\": \"01890a5d-ac96-774b-bcce-b302099a8057\",\n"
              "  \"name\": \"Dev\",\n"
              "  \"projectId\": null,\n"
              "  \"variables\": [\n"
              "    {\n"
              "      \"key\": \"host\",\n"
              "      \"value\": \"a\",\n"
              "      \"enabled\": true,\n"
              "      \"secret\": false\n"
              "    }\n"
              "  ],\n"
              "  \"verifyTls\": true\n"
              "}");
    env.variables.clear();
    // An empty list stays inline as [] and does not open a multi-line block.
    EXPECT_NE(environment_to_json(env, json::Layout::Pretty).find("\"variables\": [],\n"), std::string::npos);
}

TEST(Environment, ListsReadFromValuesAndWriteInOrder) {
    auto value = json::parse(R"([{"id":"01890a5d-ac96-774b-bcce-b302099a8057","name":"b"},{"id":"01890a5d-ac96-774b-bcce-b302099a8058","name":"a","projectId":"01890a5d-ac96-774b-bcce-b302099a8059"}])");
    ASSERT_TRUE(value);
    // The list keeps input order, and a missing projectId in one entry does not affect the next.
    auto envs = environments_from_value(*value);
    ASSERT_TRUE(envs) << envs.error().message;
    ASSERT_EQ(envs->size(), 2u);
    EXPECT_EQ((*envs)[0].name, "b");
    EXPECT_EQ((*envs)[1].project_id, "01890a5d-ac96-774b-bcce-b302099a8059");
    EXPECT_EQ(environments_to_json(*envs),
              R"([{"id":"01890a5d-ac96-774b-bcce-b302099a8057","name":"b","projectId":null,"variables":[],"verifyTls":true},)"
              R"({"id":"01890a5d-ac96-774b-bcce-b302099a8058","name":"a","projectId":"01890a5d-ac96-774b-bcce-b302099a8059","variables":[],"verifyTls":true}])");
    EXPECT_EQ(environments_to_json({}), "[]");

    // A top-level object is refused as no sequence, while a non-object element is refused as no
    // Environment.
    for (std::string_view bad : {R"({"id":"01890a5d-ac96-774b-bcce-b302099a8057","name":"b"})", R"([1])"}) {
        auto v = json::parse(bad);
        ASSERT_TRUE(v);
        auto r = environments_from_value(*v);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().message, bad[0] == '{' ? "invalid type: map, expected a sequence"
                                                   : "invalid type: integer `1`, expected struct Environment");
    }
}

}  // namespace
}  // namespace quorvane::model
