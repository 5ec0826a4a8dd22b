// The nodes of a project's tree: folders, which group items and carry auth and scripts for
// everything below them, and requests.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/json.h"
#include "model/auth.h"
#include "model/request.h"
#include "model/scripts.h"

namespace quorvane::model {

struct Item;

// Has no JSON form of its own: it is read and written only as the body of a folder item.
struct Folder {
    std::string id;
    std::string name;
    std::string description;
    Auth auth;
    Scripts scripts;
    // Owned children in tree order; a child holds no link back to its folder.
    std::vector<Item> items;

    bool operator==(const Folder&) const = default;
};

// One node of the tree, tagged "folder" or "request" under "type" in its JSON object.
struct Item {
    std::variant<Folder, RequestItem> node;

    bool is_folder() const { return std::holds_alternative<Folder>(node); }
    Folder* folder() { return std::get_if<Folder>(&node); }
    const Folder* folder() const { return std::get_if<Folder>(&node); }
    RequestItem* request() { return std::get_if<RequestItem>(&node); }
    const RequestItem* request() const { return std::get_if<RequestItem>(&node); }
    // The folder's or the request's id.
    const std::string& id() const;

    bool operator==(const Item&) const = default;
};

json::Result<Item> read_item(json::Cursor& c);
// "type" first, then the folder's or the request's keys in field order, every key always.
void write_item(json::Writer& w, const Item& item);

json::Result<std::vector<Item>> read_items(json::Cursor& c);
void write_items(json::Writer& w, const std::vector<Item>& items);

// A folder item's object: "type": "folder" and the six folder keys.
void write_folder(json::Writer& w, const Folder& folder);

json::Result<Item> item_from_text(std::string_view text);
json::Result<Item> item_from_value(const json::Value& value);
std::string item_to_json(const Item& item, json::Layout layout = json::Layout::Compact);

json::Result<std::vector<Item>> items_from_text(std::string_view text);
json::Result<std::vector<Item>> items_from_value(const json::Value& value);
std::string items_to_json(const std::vector<Item>& items, json::Layout layout = json::Layout::Compact);

}  // namespace quorvane::model
