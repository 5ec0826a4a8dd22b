// Reading collection texts into records: which keys are read and how, the two-shape values, and
// every fault with its exact text and position.
#include <gtest/gtest.h>

#include <string>

#include "import/postman.h"

namespace quorvane::import::postman {
namespace {

// Reduces a read to one comparable string: "ok" when read_collection succeeds, otherwise the
// fault's full message with its position; the read collection itself is dropped.
std::string outcome(std::string_view text) {
    auto read = read_collection(text);
    return read ? "ok" : read.error().message;
}

// On a failed read this records a non-fatal failure showing the message and the text, then returns
// an empty PmCollection so the calling test keeps running and fails on its own checks.
PmCollection read_ok(std::string_view text) {
    auto read = read_collection(text);
    EXPECT_TRUE(read) << (read ? "" : read.error().message) << "\n" << text;
    // Moves the collection out of the result rather than copying it.
    return read ? std::move(*read) : PmCollection{};
}

// One item around `item_members`.
std::string with_item(std::string_view item_members) {
    // Wraps the members in one item that always has the name "i"; for example,
    // with_item(R"("item": null)") gives {"item": [{"name": "i", "item": null}]}.
    return R"({"item": [{"name": "i", )" + std::string(item_members) + "}]}";
}

// Falls back to a default PmItem when the read failed and the list is empty, so a failed read
// never indexes past the end.
PmItem item_of(std::string_view item_members) {
    PmCollection collection = read_ok(with_item(item_members));
    return collection.item.empty() ? PmItem{} : std::move(collection.item[0]);
}

TEST(PostmanRecords, FaultsCarryTheirFixedTextAndPosition) {
    struct Case {
        std::string_view text;
        std::string_view want;
    };
    // Every fault is placed where the reader stands when it gives up. For example, in {"info":
    // {"schema": "x"}} the missing `name` is reported at column 24, the closing brace of the info
    // object, once all of its keys have been seen. A duplicate is reported at the closing quote of
    // the second key: column 30 in the item case.
    const Case cases[] = {
        {R"({"info": {"schema": "x"}})", "missing field `name` at line 1 column 24"},
        {R"({"item": null})", "invalid type: null, expected a sequence at line 1 column 13"},
        {R"({"item": [5]})", "invalid type: integer `5`, expected struct PmItem at line 1 column 11"},
        {R"({"variable": [{"disabled": 1}]})", "invalid type: integer `1`, expected a boolean at line 1 column 28"},
        {R"({"variable": ["x"]})", "invalid type: string \"x\", expected struct PmVariable at line 1 column 17"},
        {R"({"item": [{"name": "a", "name": "b"}]})", "duplicate field `name` at line 1 column 30"},
        // The first occurrence being null still counts.
        {R"({"info": null, "info": {"name": "n"}})", "duplicate field `info` at line 1 column 21"},
        {R"({"item": [{"auth": {"bearer": []}}]})", "missing field `type` at line 1 column 33"},
        {R"({"auth": {"type": "a", "type": "b"}})", "duplicate field `type` at line 1 column 29"},
        {R"({"item": [{"protocolProfileBehavior": {"strictSSL": "false"}}]})",
         "invalid type: string \"false\", expected a boolean at line 1 column 59"},
        {"{}\n{}", "trailing characters at line 2 column 1"},
        {"[]", "invalid type: sequence, expected struct PmCollection at line 1 column 1"},
        {"{\"item\": [", "EOF while parsing a list at line 1 column 10"},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(outcome(text), want) << text;
}

TEST(PostmanRecords, TwoShapeValuesFailWithTheirOwnNameAfterTheWholeValue) {
    struct Case {
        std::string_view text;
        std::string_view want;
    };
    // The fault is placed where the whole value ends, not where the inner fault lies. In the first
    // header case `null` ends at column 51, but the message names column 54, the brace that closes
    // the request object.
    const Case cases[] = {
        {R"({"item": [{"request": 5}]})", "data did not match any variant of untagged enum PmRequest at line 1 column 23"},
        // Any fault inside a request object reads as the request's.
        {R"({"item": [{"request": {"header": [{"disabled": null}]}}]})",
         "data did not match any variant of untagged enum PmRequest at line 1 column 54"},
        {R"({"item": [{"request": {"header": [{"disabled": "true"}]}}]})",
         "data did not match any variant of untagged enum PmRequest at line 1 column 56"},
        {R"({"item": [{"request": {"auth": {"bearer": []}}}]})",
         "data did not match any variant of untagged enum PmRequest at line 1 column 46"},
        {R"({"item": [{"request": {"method": "GET", "method": "POST"}}]})",
         "data did not match any variant of untagged enum PmRequest at line 1 column 57"},
        {R"({"item": [{"request": {"url": {"query": null}}}]})",
         "data did not match any variant of untagged enum PmRequest at line 1 column 46"},
        {R"({"item": [{"request": {"body": {"urlencoded": {}}}}]})",
         "data did not match any variant of untagged enum PmRequest at line 1 column 50"},
        {R"({"item": [{"description": {"content": 1}}]})",
         "data did not match any variant of untagged enum PmDescription at line 1 column 40"},
        {R"({"item": [{"description": {"content": null}}]})",
         "data did not match any variant of untagged enum PmDescription at line 1 column 43"},
        {R"({"event": [{"script": {"exec": ["a", 1]}}]})",
         "data did not match any variant of untagged enum PmExec at line 1 column 39"},
        {R"({"event": [{"script": {"exec": {}}}]})",
         "data did not match any variant of untagged enum PmExec at line 1 column 33"},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(outcome(text), want) << text;
}

// Each folder costs two levels (its object and its "item" list) on top of the collection's
// object and its own "item" list.
std::string nested_folders(int folders) {
    // With one folder this gives {"item": [{"item": []}]}. The prefix is 9 bytes and each folder
    // adds 10 opening bytes, so the innermost "[" sits at column 9 + 10 × folders + 1.
    std::string text = R"({"item": )";
    for (int i = 0; i < folders; ++i) text += R"([{"item": )";
    text += "[]";
    for (int i = 0; i < folders; ++i) text += "}]";
    return text + "}";
}

TEST(PostmanRecords, NestingStopsAtTheHundredAndTwentyEighthLevel) {
    // 1 + 1 + 2 * 62 + 1 = 127 levels.
    EXPECT_EQ(outcome(nested_folders(62)), "ok");
    // Column 640 is 9 + 63 × 10 + 1, the innermost "[", which is the level that goes past the
    // limit.
    EXPECT_EQ(outcome(nested_folders(63)), "recursion limit exceeded at line 1 column 640");
    // Depth inside a skipped value counts as well.
    std::string skipped = R"({"x": )" + std::string(127, '[') + std::string(127, ']') + "}";
    // The object is one level and the 127 brackets make 128, so the fault falls at column 6 + 127
    // = 133, the last opening bracket, even though "x" is never read into a record.
    EXPECT_EQ(outcome(skipped), "recursion limit exceeded at line 1 column 133");
}

TEST(PostmanRecords, AbsentAndNullKeysTakeTheirDefaults) {
    PmCollection empty = read_ok("{}");
    // An empty object must equal a default-constructed collection, field for field.
    EXPECT_EQ(empty, PmCollection{});

    // Trailing blank lines, tabs and carriage returns count as whitespace, not as trailing
    // characters.
    PmCollection blank_lines_after = read_ok("{\"info\": {\"name\": \"n\"}}\n\n\t\r\n");
    ASSERT_TRUE(blank_lines_after.info);
    EXPECT_EQ(blank_lines_after.info->name, "n");
    EXPECT_EQ(blank_lines_after.info->schema, "");

    // A null list reads as absent; a present empty list stays present, and the next asserts check
    // that difference.
    EXPECT_FALSE(item_of(R"("item": null)").item);
    EXPECT_FALSE(item_of(R"("request": null)").request);
    // A null strictSSL leaves it unset while the behaviour object itself is still present.
    EXPECT_FALSE(item_of(R"("protocolProfileBehavior": {"strictSSL": null})").protocol_profile_behavior->strict_ssl);
    ASSERT_TRUE(item_of(R"("item": [])").item);
    EXPECT_TRUE(item_of(R"("item": [])").item->empty());

    // An item may hold a list and a request at once; the reader keeps both.
    PmItem both = item_of(R"("item": [], "request": "https://x")");
    EXPECT_TRUE(both.item && both.request);
}

TEST(PostmanRecords, UnreadKeysAreSkippedAndMayRepeat) {
    // The keys "id" and "response" are never read into the item, so they may repeat and hold any
    // value without a duplicate fault, unlike the read keys in the fault table.
    PmItem item = item_of(R"("id": 1, "id": {"deep": [1, 2]}, "response": [])");
    EXPECT_EQ(item.name, "i");

    // host and path are skipped: the comparison shows the URL object holds only raw and an empty
    // query.
    PmItem url = item_of(R"("request": {"url": {"raw": "https://h/p", "host": ["h"], "path": ["p"]}})");
    auto& full = std::get<PmRequestFull>(url.request->value);
    EXPECT_EQ(std::get<PmUrl::Object>(full.url->value), (PmUrl::Object{"https://h/p", {}}));

    // Without "raw" the URL object keeps an empty raw string; the query entry still reads.
    PmItem no_raw = item_of(R"("request": {"url": {"query": [{"key": "q", "value": "1"}]}})");
    EXPECT_EQ(std::get<PmUrl::Object>(std::get<PmRequestFull>(no_raw.request->value).url->value),
              (PmUrl::Object{"", {{"q", false}}}));
}

TEST(PostmanRecords, TwoShapeValuesTryTheirFirstShapeFirst) {
    // A string request takes the first shape; an object, even an empty one, takes the full one.
    EXPECT_EQ(item_of(R"("request": "https://x")").request->value, (PmRequest{"https://x"}.value));
    EXPECT_TRUE(std::holds_alternative<PmRequestFull>(item_of(R"("request": {})").request->value));

    auto exec_of = [](std::string_view exec) {
        PmCollection c = read_ok(R"({"event": [{"listen": "test", "script": {"exec": )" + std::string(exec) + "}}]}");
        return c.event.at(0).script->exec->value;
    };
    // A string exec stays a single string with its newline inside; it is not split into lines.
    EXPECT_EQ(exec_of(R"("a\nb")"), (PmExec{std::string("a\nb")}.value));
    EXPECT_EQ(exec_of(R"(["a", "b"])"), (PmExec{std::vector<std::string>{"a", "b"}}.value));
    // An empty list keeps the list shape rather than falling back to the string shape.
    EXPECT_EQ(exec_of("[]"), (PmExec{std::vector<std::string>{}}.value));

    EXPECT_EQ(item_of(R"("description": {"content": "c", "type": "text/markdown"})").description,
              (PmDescription{PmDescription::Rich{"c"}}));
    // The rich shape is chosen even without "content"; the content then takes its default.
    EXPECT_EQ(item_of(R"("description": {"type": "text/markdown"})").description, (PmDescription{PmDescription::Rich{}}));
    EXPECT_EQ(item_of(R"("description": "plain")").description->text(), "plain");
}

TEST(PostmanRecords, AnyValueKeepsItsKindAndHoldsObjectsByKey) {
    // Each variable value keeps the JSON kind it was written in; the table below checks one of
    // each.
    PmCollection c = read_ok(R"({"variable": [
        {"key": "n", "value": 3}, {"key": "b", "value": true}, {"key": "a", "value": [1, "x"]},
        {"key": "o", "value": {"z": 1, "a": 2, "z": 3}}, {"key": "f", "value": 1.5}, {"key": "neg", "value": -2},
        {"key": "none", "value": null}]})");
    ASSERT_EQ(c.variable.size(), 7u);
    // Non-negative integers read as unsigned, negatives as signed (-2 below) and 1.5 as floating
    // point.
    EXPECT_EQ(*c.variable[0].value, json::Value(std::uint64_t{3}));
    EXPECT_EQ(*c.variable[1].value, json::Value(true));
    EXPECT_EQ(*c.variable[2].value, json::Value(json::Array{std::uint64_t{1}, "x"}));
    // Objects are held by key: the duplicate "z" keeps its last value 3, and "a" comes first in
    // key order.
    EXPECT_EQ(*c.variable[3].value, json::Value(json::Object{{"a", std::uint64_t{2}}, {"z", std::uint64_t{3}}}));
    EXPECT_EQ(*c.variable[4].value, json::Value(1.5));
    EXPECT_EQ(*c.variable[5].value, json::Value(std::int64_t{-2}));
    // A null value reads as absent, not as a held null.
    EXPECT_FALSE(c.variable[6].value);

    PmCollection auth = read_ok(R"({"auth": {"type": "bearer", "x": 1, "bearer": [], "x": 2}})");
    EXPECT_EQ(auth.auth->type, "bearer");
    // Every auth key other than "type" lands in params by name, and the repeated "x" keeps 2 with
    // no duplicate fault, unlike a repeated "type".
    EXPECT_EQ(auth.auth->params, (std::map<std::string, json::Value>{{"bearer", json::Array{}}, {"x", std::uint64_t{2}}}));
    EXPECT_TRUE(read_ok(R"({"auth": {"type": "noauth"}})").auth->params.empty());
}

}  // namespace
}  // namespace quorvane::import::postman
