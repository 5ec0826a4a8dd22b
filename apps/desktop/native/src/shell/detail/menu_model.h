// Menus as the page describes them, read from the JSON the bootstrap sends. The page's actions
// stay in the page: every item that runs one carries the number the bootstrap gave that action,
// and choosing the item sends the number back.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"

namespace quorvane::shell::detail {

enum class Predefined { About, Quit, Cut, Copy, Paste, SelectAll, Undo, Redo, Minimize, Maximize,
                        Fullscreen, BringAllToFront };

std::optional<Predefined> predefined_from_name(std::string_view name);

struct MenuItem {
    enum class Type { Item, Check, Submenu, Separator, Predefined };
    Type type = Type::Item;
    std::string label;
    std::uint64_t action = 0;   // 0: nothing runs in the page
    std::string accelerator;    // as the page wrote it
    bool enabled = true;
    bool checked = false;
    Predefined predefined = Predefined::About;
    std::vector<MenuItem> items;
    bool operator==(const MenuItem&) const = default;
};

// Why the page's menu could not be read. The message names the item's place and the problem
// ("items[2].items[0]: missing \"label\""), built by `make` and nowhere else.
enum class MenuErrorKind {
    NotArray,            // "not an array"
    NotObject,           // "not an object"
    Missing,             // "missing \"{key}\""
    NotString,           // "\"{key}\" is not a string"
    NotBoolean,          // "\"{key}\" is not a boolean"
    NotWholeNumber,      // "\"{key}\" is not a whole number"
    UnknownType,         // "unknown item type \"{name}\""
    UnknownPredefined,   // "unknown predefined item \"{name}\""
};

struct MenuError {
    MenuErrorKind kind;
    std::string message;

    // `word` is the key or the name the kind speaks of (unused by NotArray and NotObject).
    static MenuError make(MenuErrorKind kind, std::string_view where, std::string_view word = {});
    bool operator==(const MenuError&) const = default;
};

// Reads an array of items.
std::expected<std::vector<MenuItem>, MenuError> read_menu_items(const json::Value& value);

}  // namespace quorvane::shell::detail
