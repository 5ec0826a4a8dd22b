/*
 * Tests read_menu_items, which turns a parsed JSON array from the page into MenuItem values. Each
 * object's "type" selects item, check, separator, submenu or predefined, and the fields that type
 * needs are required. Submenus nest through "items", and absent optional fields keep MenuItem's
 * defaults. Each error carries a kind and a message naming the path to the faulty element, such as
 * items[1].items[0].
 */
#include "shell/detail/menu_model.h"

#include <gtest/gtest.h>

namespace quorvane::shell::detail {
namespace {

// Parses the text first so cases can be written as JSON text; a parse failure is recorded as a
// test failure.
std::expected<std::vector<MenuItem>, MenuError> read(std::string_view text) {
    auto value = json::parse(text);
    EXPECT_TRUE(value) << text;
    return read_menu_items(*value);
}

TEST(PageMenus, ItemsReadWithDefaultsAndNesting) {
    auto menu = read(R"([
      {"type":"submenu","label":"File","items":[
        {"type":"item","label":"Save","accelerator":"CmdOrCtrl+S","enabled":false,"action":4},
        {"type":"separator"},
        {"type":"check","label":"Dark","checked":true,"action":5},
        {"type":"predefined","item":"SelectAll"}
      ]},
      {"type":"item","label":"Plain"}
    ])");
    ASSERT_TRUE(menu) << menu.error().message;
    ASSERT_EQ(menu->size(), 2u);
    const MenuItem& file = (*menu)[0];
    EXPECT_EQ(file.type, MenuItem::Type::Submenu);
    EXPECT_EQ(file.label, "File");
    ASSERT_EQ(file.items.size(), 4u);
    // Fields named here take the read values; the rest must equal MenuItem's defaults.
    EXPECT_EQ(file.items[0], (MenuItem{.type = MenuItem::Type::Item, .label = "Save", .action = 4,
                                       .accelerator = "CmdOrCtrl+S", .enabled = false}));
    EXPECT_EQ(file.items[1].type, MenuItem::Type::Separator);
    EXPECT_EQ(file.items[2], (MenuItem{.type = MenuItem::Type::Check, .label = "Dark", .action = 5, .checked = true}));
    // A predefined item needs no label; its "item" name selects the Predefined value.
    EXPECT_EQ(file.items[3], (MenuItem{.type = MenuItem::Type::Predefined, .predefined = Predefined::SelectAll}));
    // Absent fields: enabled, no action, no accelerator.
    EXPECT_EQ((*menu)[1], (MenuItem{.type = MenuItem::Type::Item, .label = "Plain"}));
}

// Every one of these twelve names must be known. Lookup is case-sensitive, so "selectall" fails,
// and a name outside the set, such as "Hide", fails too.
TEST(PageMenus, EveryPredefinedItemByItsName) {
    const std::string_view names[] = {"About", "Quit", "Cut", "Copy", "Paste", "SelectAll", "Undo", "Redo",
                                      "Minimize", "Maximize", "Fullscreen", "BringAllToFront"};
    for (std::string_view name : names) EXPECT_TRUE(predefined_from_name(name)) << name;
    EXPECT_FALSE(predefined_from_name("selectall"));
    EXPECT_FALSE(predefined_from_name("Hide"));
}

TEST(PageMenus, FaultsNameThePlace) {
    using enum MenuErrorKind;
    struct Case {
        std::string_view text;
        MenuErrorKind kind;
        std::string_view want;
    };
    // A missing "type" is reported before anything else about the element. Each type then reports
    // its own missing key: label for item, items for submenu. A wrong-typed field names the field.
    // An action must be a non-negative integer, so both -1 and 1.5 fail. A fault inside a submenu
    // gives the full path, with indices counting the separator before it.
    const Case cases[] = {
        {R"({"type":"item"})", NotArray, "items: not an array"},
        {R"([1])", NotObject, "items[0]: not an object"},
        {R"([{"label":"x"}])", Missing, "items[0]: missing \"type\""},
        {R"([{"type":"button","label":"x"}])", UnknownType, "items[0]: unknown item type \"button\""},
        {R"([{"type":"item"}])", Missing, "items[0]: missing \"label\""},
        {R"([{"type":"item","label":7}])", NotString, "items[0]: \"label\" is not a string"},
        {R"([{"type":"item","label":"x","enabled":"yes"}])", NotBoolean, "items[0]: \"enabled\" is not a boolean"},
        {R"([{"type":"item","label":"x","action":-1}])", NotWholeNumber, "items[0]: \"action\" is not a whole number"},
        {R"([{"type":"item","label":"x","action":1.5}])", NotWholeNumber, "items[0]: \"action\" is not a whole number"},
        {R"([{"type":"submenu","label":"x"}])", Missing, "items[0]: missing \"items\""},
        {R"([{"type":"separator"},{"type":"submenu","label":"x","items":[{"type":"predefined","item":"Hide"}]}])",
         UnknownPredefined, "items[1].items[0]: unknown predefined item \"Hide\""},
    };
    for (auto [text, kind, want] : cases) {
        auto menu = read(text);
        ASSERT_FALSE(menu) << text;
        // Both the kind and the exact message must match.
        EXPECT_EQ(menu.error(), (MenuError{kind, std::string(want)})) << text;
    }
}

}  // namespace
}  // namespace quorvane::shell::detail
