/*
 * Checks the reading and writing of key/value row lists through `read_key_values` and
 * `write_key_values`. The `rows_round_trip` helper passes each text through both the text reader
 * and the value reader. It demands they agree, and answers either the compact writing or the
 * shared error. The tests fix which keys the writer emits and in what order, which inputs are
 * refused and with what words, that a repeated key is caught before its value is read, and the
 * pretty layout of a row list.
 */
#include "model/key_value.h"

#include <gtest/gtest.h>

namespace quorvane::model {
namespace {

// Reads a row list through both readers; answers the compact writing or the value reader's error
// (after checking that the text reader gives the same message with a position).
std::string rows_round_trip(std::string_view text) {
    // `read_key_values` is handed to the generic `from_text` as the reader for the row list.
    auto from_text = json::from_text<std::vector<KeyValue>>(text, read_key_values);
    auto value = json::parse(text);
    if (!value) return "parse: " + value.error().message;
    auto from_value = json::from_value<std::vector<KeyValue>>(*value, read_key_values);
    // When the value reader fails, the text reader must fail too, with the same message followed
    // by " at line …".
    if (!from_value) {
        if (from_text) return "only the value reader failed";
        if (!from_text.error().message.starts_with(from_value.error().message + " at line "))
            return "text reader said: " + from_text.error().message;
        // The value reader's message carries no position, so expected errors in the tables are
        // written without one.
        return from_value.error().message;
    }
    if (!from_text) return "only the text reader failed: " + from_text.error().message;
    // Both readers succeeded; their rows must be equal before the writing is compared.
    if (*from_text != *from_value) return "readers disagree";
    // A default-constructed Writer gives the compact form the tables expect.
    json::Writer w;
    write_key_values(w, *from_text);
    return w.take();
}

// Rows are always written as key, value, enabled, description. "type" appears only for file rows,
// after those four, and "src" only when non-empty, last.
TEST(KeyValue, WritesTypeOnlyForFilesAndSrcOnlyWhenSet) {
    struct Case {
        std::string_view in;
        std::string_view out;
    };
    // A "text" kind reads like an absent one and is not written. Keys may be empty, blank or
    // repeated across rows, and every such row is kept in order.
    const Case cases[] = {
        {R"([{"key":"a"}])", R"([{"key":"a","value":"","enabled":true,"description":""}])"},
        {R"([{"key":"a","type":"text"}])", R"([{"key":"a","value":"","enabled":true,"description":""}])"},
        {R"([{"type":"file","key":"f"}])", R"([{"key":"f","value":"","enabled":true,"description":"","type":"file"}])"},
        {R"([{"key":"t","src":"/tmp/x"}])", R"([{"key":"t","value":"","enabled":true,"description":"","src":"/tmp/x"}])"},
        {R"([{"src":"/a b","type":"file","description":"d","enabled":false,"value":"v","key":"k"}])",
         R"([{"key":"k","value":"v","enabled":false,"description":"d","type":"file","src":"/a b"}])"},
        // Unknown keys, "disabled" among them, are skipped; the row stays enabled.
        {R"([{"key":"a","disabled":true,"Key":"b","x":{"y":[]}}])",
         R"([{"key":"a","value":"","enabled":true,"description":""}])"},
        {R"([{"key":""},{"key":" "}])",
         R"([{"key":"","value":"","enabled":true,"description":""},{"key":" ","value":"","enabled":true,"description":""}])"},
        {R"([{"key":"a","value":"1"},{"key":"a","value":"2"}])",
         R"([{"key":"a","value":"1","enabled":true,"description":""},{"key":"a","value":"2","enabled":true,"description":""}])"},
        {"[]", "[]"},
    };
    for (const auto& c : cases) EXPECT_EQ(rows_round_trip(c.in), c.out) << c.in;
}

// Each bad row list gives the value reader's exact message; the helper also checks the text
// reader's matching message.
TEST(KeyValue, RefusesBadRowsWithTheirTexts) {
    struct Case {
        std::string_view in;
        std::string_view error;
    };
    // A null or wrongly typed "type" is refused as "expected string or map". A map there still
    // fails, but with "expected a string", as the commented case shows.
    const Case cases[] = {
        {R"([{"Key":"a"}])", "missing field `key`"},
        {R"([{"value":"v","enabled":true}])", "missing field `key`"},
        {R"([{"key":"a","value":null}])", "invalid type: null, expected a string"},
        {R"([{"key":"a","description":3}])", "invalid type: integer `3`, expected a string"},
        {R"([{"key":"a","src":null}])", "invalid type: null, expected a string"},
        {R"([{"key":"a","enabled":null}])", "invalid type: null, expected a boolean"},
        {R"([{"key":"a","enabled":"false"}])", "invalid type: string \"false\", expected a boolean"},
        {R"([{"key":"a","type":"File"}])", "unknown variant `File`, expected `text` or `file`"},
        {R"([{"key":"a","type":""}])", "unknown variant ``, expected `text` or `file`"},
        {R"([{"key":"a","type":null}])", "invalid type: null, expected string or map"},
        {R"([{"key":"a","type":1}])", "invalid type: integer `1`, expected string or map"},
        {R"([{"key":"a","type":false}])", "invalid type: boolean `false`, expected string or map"},
        {R"([{"key":"a","type":["file"]}])", "invalid type: sequence, expected string or map"},
        // The object form of the kind is not accepted.
        {R"([{"key":"a","type":{"file":null}}])", "invalid type: map, expected a string"},
        {R"([{"key":"a"},"b"])", "invalid type: string \"b\", expected struct KeyValue"},
        {R"([null])", "invalid type: null, expected struct KeyValue"},
        {R"([true])", "invalid type: boolean `true`, expected struct KeyValue"},
        {R"({"key":"a"})", "invalid type: map, expected a sequence"},
        {R"("rows")", "invalid type: string \"rows\", expected a sequence"},
    };
    for (const auto& c : cases) EXPECT_EQ(rows_round_trip(c.in), c.error) << c.in;

    // For every row key, a full valid row is followed by a second copy of that key.
    for (std::string_view key : {"key", "value", "enabled", "description", "type", "src"}) {
        // All six keys are already present before the repeat, so the only fault is the duplicate.
        std::string text = R"([{"key":"a","value":"","enabled":true,"description":"","type":"file","src":"s",")" +
                           std::string(key) + R"(":0}])";
        auto r = json::from_text<std::vector<KeyValue>>(text, read_key_values);
        ASSERT_FALSE(r) << key;
        // Reported before the repeated value (a number that no row key accepts) is read.
        EXPECT_TRUE(r.error().message.starts_with("duplicate field `" + std::string(key) + "` at line 1"))
            << r.error().message;
    }
}

// In pretty layout each row opens on its own line, indented two spaces inside the array and four
// for its keys. Text-kind rows with an empty src still omit "type" and "src".
TEST(KeyValue, PrettyRowListsFollowTheLayout) {
    json::Writer w(json::Layout::Pretty);
    write_key_values(w, {KeyValue{"Accept", "*/*", true, "", FormFieldKind::Text, ""}});
    EXPECT_EQ(w.text(),
              "[\n"
              "  {\n"
              "    \"key\": \"Accept\",\n"
              "    \"value\": \"*/*\",\n"
              "    \"enabled\": true,\n"
              "    \"description\": \"\"\n"
              "  }\n"
              "]");
}

}  // namespace
}  // namespace quorvane::model
