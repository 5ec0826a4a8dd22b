/*
 * Turns the page's JSON description of a menu into a tree of MenuItem values, checking every
 * field's type before anything is built from it. read_list and read_item call each other for
 * submenus, and each carries a path such as "items[1].items[0]" so an error names the exact entry.
 * The first fault ends the whole read; no partial menu is returned. The small read_* helpers treat
 * an absent key and a JSON null alike. MenuError::make turns an error kind and that path into the
 * message the page sees.
 */
#include "shell/detail/menu_model.h"

#include <array>
#include <cassert>
#include <utility>

#include <fmt/format.h>

#include "support/try.h"

namespace quorvane::shell::detail {

namespace {

// The names a "predefined" item may give in its "item" key. They are matched exactly and
// case-sensitively by predefined_from_name.
constexpr std::array<std::pair<std::string_view, Predefined>, 12> predefined_names{{
    {"About", Predefined::About},
    {"Quit", Predefined::Quit},
    {"Cut", Predefined::Cut},
    {"Copy", Predefined::Copy},
    {"Paste", Predefined::Paste},
    {"SelectAll", Predefined::SelectAll},
    {"Undo", Predefined::Undo},
    {"Redo", Predefined::Redo},
    {"Minimize", Predefined::Minimize},
    {"Maximize", Predefined::Maximize},
    {"Fullscreen", Predefined::Fullscreen},
    {"BringAllToFront", Predefined::BringAllToFront},
}};

using Read = std::expected<void, MenuError>;

// word stays empty for the kinds whose message names no key (NotArray, NotObject).
std::unexpected<MenuError> fault(MenuErrorKind kind, std::string_view where, std::string_view word = {}) {
    return std::unexpected(MenuError::make(kind, where, word));
}

// An absent key and a null key count the same. For an optional key, out is left untouched, so the
// caller's default stays. A present value of the wrong type is an error even when the key is
// optional.
Read read_text(const json::Value& item, std::string_view key, bool required, std::string& out, std::string_view where) {
    const json::Value* v = item.find(key);
    if (!v || v->is_null()) {
        if (required) return fault(MenuErrorKind::Missing, where, key);
        return {};
    }
    if (!v->is_string()) return fault(MenuErrorKind::NotString, where, key);
    out = v->as_string();
    return {};
}

// Absent or null leaves out at its default; only a real boolean replaces it.
Read read_flag(const json::Value& item, std::string_view key, bool& out, std::string_view where) {
    const json::Value* v = item.find(key);
    if (!v || v->is_null()) return {};
    if (!v->is_bool()) return fault(MenuErrorKind::NotBoolean, where, key);
    out = v->as_bool();
    return {};
}

// Only a value the JSON reader classes as UInt is accepted. A negative number, a string or any
// other kind is refused.
Read read_action(const json::Value& item, MenuItem& out, std::string_view where) {
    const json::Value* v = item.find("action");
    if (!v || v->is_null()) return {};
    if (v->kind() != json::Kind::UInt) return fault(MenuErrorKind::NotWholeNumber, where, "action");
    out.action = v->as_uint();
    return {};
}

// Declared ahead because a submenu item reads its own list, so read_item and read_list recurse
// into each other.
std::expected<std::vector<MenuItem>, MenuError> read_list(const json::Value& value, const std::string& where);

// Each type reads only its own keys and ignores the rest; for example, a "label" on a separator is
// never looked at.
std::expected<MenuItem, MenuError> read_item(const json::Value& item, const std::string& where) {
    if (!item.is_object()) return fault(MenuErrorKind::NotObject, where);
    std::string type;
    TRY(read_text(item, "type", true, type, where));

    MenuItem out;
    if (type == "item" || type == "check") {
        out.type = type == "item" ? MenuItem::Type::Item : MenuItem::Type::Check;
        TRY(read_text(item, "label", true, out.label, where));
        TRY(read_text(item, "accelerator", false, out.accelerator, where));
        TRY(read_flag(item, "enabled", out.enabled, where));
        TRY(read_flag(item, "checked", out.checked, where));
        TRY(read_action(item, out, where));
    } else if (type == "submenu") {
        out.type = MenuItem::Type::Submenu;
        TRY(read_text(item, "label", true, out.label, where));
        TRY(read_flag(item, "enabled", out.enabled, where));
        const json::Value* items = item.find("items");
        if (!items) return fault(MenuErrorKind::Missing, where, "items");
        // The nested path extends the item's own, so a fault deep inside reads like
        // "items[2].items[0]: missing \"label\"".
        out.items = TRY(read_list(*items, where + ".items"));
    } else if (type == "separator") {
        out.type = MenuItem::Type::Separator;
    } else if (type == "predefined") {
        out.type = MenuItem::Type::Predefined;
        std::string name;
        TRY(read_text(item, "item", true, name, where));
        auto which = predefined_from_name(name);
        // Unknown names are refused here, so later code only ever receives a known Predefined
        // value.
        if (!which) return fault(MenuErrorKind::UnknownPredefined, where, name);
        out.predefined = *which;
    } else {
        return fault(MenuErrorKind::UnknownType, where, type);
    }
    return out;
}

// Items are read in order, and the first bad one stops the read with its indexed path, e.g.
// "items[3]".
std::expected<std::vector<MenuItem>, MenuError> read_list(const json::Value& value, const std::string& where) {
    if (!value.is_array()) return fault(MenuErrorKind::NotArray, where);
    std::vector<MenuItem> out;
    const auto& array = value.as_array();
    for (std::size_t i = 0; i < array.size(); ++i) {
        auto item = read_item(array[i], fmt::format("{}[{}]", where, i));
        if (!item) return std::unexpected(item.error());
        out.push_back(std::move(*item));
    }
    return out;
}

}  // namespace

// A linear scan of the twelve names; an unknown name gives nullopt.
std::optional<Predefined> predefined_from_name(std::string_view name) {
    for (auto [known, which] : predefined_names)
        if (known == name) return which;
    return std::nullopt;
}

// For example, kind Missing with where "items[0]" and word "label" gives the message "items[0]:
// missing \"label\"".
MenuError MenuError::make(MenuErrorKind kind, std::string_view where, std::string_view word) {
    auto problem = [&]() -> std::string {
        switch (kind) {
            case MenuErrorKind::NotArray: return "not an array";
            case MenuErrorKind::NotObject: return "not an object";
            case MenuErrorKind::Missing: return fmt::format("missing \"{}\"", word);
            case MenuErrorKind::NotString: return fmt::format("\"{}\" is not a string", word);
            case MenuErrorKind::NotBoolean: return fmt::format("\"{}\" is not a boolean", word);
            case MenuErrorKind::NotWholeNumber: return fmt::format("\"{}\" is not a whole number", word);
            case MenuErrorKind::UnknownType: return fmt::format("unknown item type \"{}\"", word);
            case MenuErrorKind::UnknownPredefined: return fmt::format("unknown predefined item \"{}\"", word);
        }
        // Reached only if kind holds a value the switch has no case for.
        assert(false && "every kind has its text");
        return "";
    };
    return {kind, fmt::format("{}: {}", where, problem())};
}

// The root path is "items", matching the key the operation reads the list from.
std::expected<std::vector<MenuItem>, MenuError> read_menu_items(const json::Value& value) {
    return read_list(value, "items");
}

}  // namespace quorvane::shell::detail
