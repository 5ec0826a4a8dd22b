/*
 * Checks how a folder or request item is read from JSON and written back. The `outcome` helper
 * runs each document through both readers, the parsed-value reader and the text reader, and folds
 * the result into one message. Only a parse failure, or the two readers differing, changes that
 * message. That way every expected error below also proves the text reader gives the same words
 * plus a position. The tests cover where the "type" tag may stand, the defaults a sparse folder
 * takes, which keys are dropped, the exact error for each kind of bad input, and round trips of
 * nested item lists in both layouts.
 */
#include "model/item.h"

#include <gtest/gtest.h>

namespace quorvane::model {
namespace {

// Two fixed ids that differ only in their last character, so a nested child can carry an id other
// than its parent's.
constexpr std::string_view id_a = "0190c2b4-7e5f-7a3b-8c9d-00000000000a";
constexpr std::string_view id_b = "0190c2b4-7e5f-7a3b-8c9d-00000000000b";

// `"id":"…a"` and the given keys, as the members of an object.
std::string members(std::string_view rest) {
    // The comma is added only when `rest` is non-empty, so `members("")` yields just the id member
    // with no trailing comma. `members(R"("name":"f")")` yields `"id":"…a","name":"f"`.
    return std::string(R"("id":")") + std::string(id_a) + "\"" + (rest.empty() ? "" : ",") + std::string(rest);
}

// Answers "ok", the value reader's error, "parse: …" when the text is not JSON at all, or "readers
// disagree: …". A passing case therefore checks both readers at once.
std::string outcome(std::string_view text) {
    auto v = json::parse(text);
    if (!v) return "parse: " + v.error().message;
    auto by_value = item_from_value(*v);
    auto by_text = item_from_text(text);
    std::string value_message = by_value ? "ok" : by_value.error().message;
    std::string text_message = by_text ? "ok" : by_text.error().message;
    // The text reader says the same, with a position.
    if (value_message == "ok" ? text_message != "ok" : !text_message.starts_with(value_message + " at line "))
        return "readers disagree: " + value_message + " / " + text_message;
    // Only the value reader's message is returned, so expected texts in the tables carry no
    // position.
    return value_message;
}

// The tag is accepted first, last or between other keys, and all three readings compare equal to
// the tag-first one.
TEST(Item, TagMayStandAnywhereAndIsWrittenFirst) {
    const std::string first = "{\"type\":\"folder\"," + members(R"("name":"f","description":"d")") + "}";
    const std::string last = "{" + members(R"("name":"f","description":"d","type":"folder")") + "}";
    const std::string middle = "{" + members(R"("name":"f","type":"folder","description":"d")") + "}";
    auto want = item_from_text(first);
    ASSERT_TRUE(want) << want.error().message;
    for (const auto& text : {last, middle}) {
        auto item = item_from_text(text);
        ASSERT_TRUE(item) << item.error().message;
        EXPECT_EQ(*item, *want);
        // Wherever the tag stood in the input, the writer always emits "type" first, then "id".
        EXPECT_TRUE(item_to_json(*item).starts_with(R"({"type":"folder","id":)"));
    }
    // A request needs no more than id, name and tag to be read.
    auto request = item_from_text("{" + members(R"("name":"r","type":"request")") + "}");
    ASSERT_TRUE(request) << request.error().message;
    ASSERT_NE(request->request(), nullptr);
    EXPECT_TRUE(item_to_json(*request).starts_with(R"({"type":"request","id":)"));
}

// A folder read from id, name and tag equals a Folder built with only its id, so an empty name and
// every other default match the struct's own defaults.
TEST(Item, FolderWithOnlyIdAndNameTakesDefaultsAndWritesEveryKey) {
    auto item = item_from_text("{\"type\":\"folder\"," + members(R"("name":"")") + "}");
    ASSERT_TRUE(item) << item.error().message;
    ASSERT_TRUE(item->is_folder());
    EXPECT_EQ(*item->folder(), (Folder{.id = std::string(id_a)}));
    EXPECT_EQ(item->id(), id_a);
    // The compact form lists all seven folder keys even when they hold defaults. The auth default
    // writes as `{"type":"inherit"}`.
    EXPECT_EQ(item_to_json(*item),
              R"({"type":"folder","id":"0190c2b4-7e5f-7a3b-8c9d-00000000000a","name":"","description":"",)"
              R"("auth":{"type":"inherit"},"scripts":{"preRequest":"","test":""},"items":[]})");
    // Pretty layout indents by two spaces, puts ": " after each key, and keeps an empty array as
    // `[]` on one line.
    EXPECT_EQ(item_to_json(*item, json::Layout::Pretty),
              "{\n"
              "  \"type\": \"folder\",\n"
              "  \"id\": \"0190c2b4-7e5f-7a3b-8c9d-00000000000a\",\n"
              "  \"name\": \"\",\n"
              "  \"description\": \"\",\n"
              "  \"auth\": {\n"
              "    \"type\": \"inherit\"\n"
              "  },\n"
              "  \"scripts\": {\n"
              "    \"preRequest\": \"\",\n"
              "    \"test\": \"\"\n"
              "  },\n"
              "  \"items\": []\n"
              "}");
}

// Request keys (method, url, headers), an unknown nested "extra" and "Items" with a capital letter
// are all skipped. "Items":[5] is not checked as an item list, so key matching is case-sensitive.
TEST(Item, FolderDropsKeysThatNameNoFolderField) {
    auto item = item_from_text("{\"type\":\"folder\"," +
                               members(R"("name":"f","method":"POST","url":"http://x","headers":[{"key":"A"}],)"
                                       R"("extra":{"deep":[1,2]},"Items":[5],"items":[])") +
                               "}");
    ASSERT_TRUE(item) << item.error().message;
    // Only id and name survive, equal to a folder built from those two fields.
    EXPECT_EQ(*item->folder(), (Folder{.id = std::string(id_a), .name = "f"}));
    EXPECT_EQ(item_to_json(*item).find("method"), std::string::npos);
    EXPECT_EQ(item_to_json(*item).find("extra"), std::string::npos);
}

// Each case gives the first fault the reader reports; the same table runs through the text reader
// via `outcome`.
TEST(Item, ReportsFaultsOfTheTagTheFolderAndItsChildren) {
    struct Case {
        std::string text;
        std::string_view want;
    };
    const std::string folder = "{\"type\":\"folder\",";
    // The order of checks shows here. The tag is judged before anything else, so
    // `{"type":"","id":5}` reports the variant and not the id. A wrongly typed field is reported
    // before a missing id. Explicit null is refused for every optional key rather than taken as
    // absent.
    const Case cases[] = {
        {R"("folder")", "invalid type: string \"folder\", expected internally tagged enum Item"},
        {"5", "invalid type: integer `5`, expected internally tagged enum Item"},
        {"null", "invalid type: null, expected internally tagged enum Item"},
        {"[]", "invalid type: sequence, expected internally tagged enum Item"},
        {"{" + members(R"("name":"f")") + "}", "missing field `type`"},
        {R"({"type":"folder","type":"folder"})", "duplicate field `type`"},
        {R"({"type":"Folder"})", "unknown variant `Folder`, expected `folder` or `request`"},
        {R"({"type":"","id":5})", "unknown variant ``, expected `folder` or `request`"},
        {R"({"type":null})", "invalid type: null, expected variant identifier"},
        {R"({"type":true})", "invalid type: boolean `true`, expected variant identifier"},
        {R"({"type":["folder"]})", "invalid type: sequence, expected variant identifier"},
        {R"({"type":{}})", "invalid type: map, expected variant identifier"},
        {R"({"type":"folder"})", "missing field `id`"},
        {R"({"type":"folder","description":5})", "invalid type: integer `5`, expected a string"},
        {folder + members("") + "}", "missing field `name`"},
        {folder + members(R"("name":"a","name":"b")") + "}", "duplicate field `name`"},
        {folder + members(R"("name":"a","items":[],"items":[])") + "}", "duplicate field `items`"},
        {R"({"type":"folder","id":"x","name":"n"})", "UUID parsing failed: invalid length: found 1"},
        {folder + members(R"("name":"f","description":null)") + "}", "invalid type: null, expected a string"},
        {folder + members(R"("name":"f","auth":null)") + "}", "invalid type: null, expected internally tagged enum Auth"},
        {folder + members(R"("name":"f","scripts":null)") + "}", "invalid type: null, expected struct Scripts"},
        {folder + members(R"("name":"f","items":null)") + "}", "invalid type: null, expected a sequence"},
        {folder + members(R"("name":"f","items":{})") + "}", "invalid type: map, expected a sequence"},
        {folder + members(R"("name":"f","items":["x"])") + "}",
         "invalid type: string \"x\", expected internally tagged enum Item"},
        {folder + members(R"("name":"f","items":[null])") + "}",
         "invalid type: null, expected internally tagged enum Item"},
        // A fault deep inside a child ends the whole read.
        {folder + members(R"("name":"f","items":[{"type":"folder","id":")") + std::string(id_b) +
             R"(","name":"g","items":[{"type":"request","id":")" + std::string(id_b) + R"(","name":7}]}]})",
         "invalid type: integer `7`, expected a string"},
    };
    // `outcome` supplies the message; the case text is printed on failure to show which input
    // broke.
    for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.want) << c.text;
}

// Nested lists survive a write and a read unchanged, in both layouts and through both readers.
TEST(ItemList, KeepsOrderAtEveryDepth) {
    // `RequestItem::make` gives each request a fresh id, so no two items in the tree share one.
    auto request = [](std::string name) {
        RequestItem r = RequestItem::make(std::move(name), "GET", "");
        return Item{std::move(r)};
    };
    auto folder = [](std::string name, std::vector<Item> items) {
        // The folder's id is borrowed from a throwaway `RequestItem::make`, which gives each
        // folder a fresh id too.
        return Item{Folder{.id = RequestItem::make("", "", "").id, .name = std::move(name), .items = std::move(items)}};
    };
    // Three levels deep, with an empty folder both inside another folder and at the top level, and
    // requests before and after folders at each level.
    const std::vector<Item> items = {
        request("r1"),
        folder("a", {request("r2"), folder("b", {request("r3"), request("r4")}), folder("c", {}), request("r5")}),
        request("r6"),
        folder("d", {}),
    };
    // For each layout: write, read back, compare, then rewrite and require the identical text. The
    // value reader must give the same list too.
    for (auto layout : {json::Layout::Compact, json::Layout::Pretty}) {
        std::string text = items_to_json(items, layout);
        auto back = items_from_text(text);
        ASSERT_TRUE(back) << back.error().message;
        EXPECT_EQ(*back, items);
        EXPECT_EQ(items_to_json(*back, layout), text);
        auto value = json::parse(text);
        ASSERT_TRUE(value);
        EXPECT_EQ(items_from_value(*value), items);
    }
    // An empty list writes as "[]" and reads back as an empty vector.
    EXPECT_EQ(items_to_json({}), "[]");
    EXPECT_EQ(items_from_text("[]"), std::vector<Item>());
    EXPECT_EQ(items_from_text("{}").error().message, "invalid type: map, expected a sequence at line 1 column 1");
}

}  // namespace
}  // namespace quorvane::model
