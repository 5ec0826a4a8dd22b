/*
 * Reads and writes the project tree of folders and requests, nested to any depth the input has.
 * read_items reads a list through read_item, which dispatches on the "type" tag to read_folder or
 * read_request_item, and read_folder calls read_items again for its children. Writing recurses the
 * same way through write_items, write_item and write_folder. The text, value and string functions
 * wrap these readers and writers for a single item or for a list.
 */
#include "model/item.h"

#include <array>

#include "model/uuid.h"
#include "support/try.h"

namespace quorvane::model {

namespace {

// Reads the keys of a folder item; "type" is not a folder key and is skipped like any other.
json::Result<Folder> read_folder(json::Cursor& c) {
    // Each case number below is its key's position here, and only id and name are required.
    static constexpr std::array<std::string_view, 6> keys{"id", "name", "description", "auth", "scripts", "items"};
    Folder folder;
    auto seen = TRY(json::read_fields(c, "struct Folder", keys, [&](std::size_t field) -> json::Result<void> {
        switch (field) {
            case 0: folder.id = TRY(read_id(c)); break;
            case 1: folder.name = TRY(json::read_string(c)); break;
            case 2: folder.description = TRY(json::read_string(c)); break;
            case 3: folder.auth = TRY(read_auth(c)); break;
            case 4: folder.scripts = TRY(read_scripts(c)); break;
            // Children go through the same list reader as the top level, so a folder's items may
            // themselves be folders.
            case 5: folder.items = TRY(read_items(c)); break;
        }
        return {};
    }));
    TRY(json::require(keys, seen, {0, 1}));
    return folder;
}

}  // namespace

const std::string& Item::id() const {
    // When the node is not a Folder it is a RequestItem, the variant's only other alternative.
    if (const Folder* f = folder()) return f->id;
    return request()->id;
}

json::Result<Item> read_item(json::Cursor& c) {
    // read_tagged hands the callback the tag and a cursor over the remaining fields; any tag other
    // than the two names gives an "unknown variant" error listing both.
    return json::read_tagged<Item>(c, "internally tagged enum Item", "type",
                                   [](std::string_view tag, json::Cursor& fields) -> json::Result<Item> {
                                       if (tag == "folder") return Item{TRY(read_folder(fields))};
                                       if (tag == "request") return Item{TRY(read_request_item(fields))};
                                       return std::unexpected(json::unknown_variant(tag, "`folder` or `request`"));
                                   });
}

void write_folder(json::Writer& w, const Folder& folder) {
    w.begin_object();
    // "type" is written first, although the reader also accepts the tag after the other fields.
    w.key("type").string("folder");
    w.key("id").string(folder.id);
    w.key("name").string(folder.name);
    w.key("description").string(folder.description);
    w.key("auth");
    write_auth(w, folder.auth);
    w.key("scripts");
    write_scripts(w, folder.scripts);
    w.key("items");
    write_items(w, folder.items);
    w.end_object();
}

void write_item(json::Writer& w, const Item& item) {
    if (const Folder* folder = item.folder()) {
        write_folder(w, *folder);
    } else {
        write_request_item(w, *item.request());
    }
}

json::Result<std::vector<Item>> read_items(json::Cursor& c) {
    // The lambda passes each element's cursor on to read_item, which handles folders and requests
    // alike.
    return json::read_list<Item>(c, [](json::Cursor& c) { return read_item(c); });
}

void write_items(json::Writer& w, const std::vector<Item>& items) {
    w.begin_array();
    for (const Item& item : items) write_item(w, item);
    w.end_array();
}

json::Result<Item> item_from_text(std::string_view text) { return json::from_text<Item>(text, read_item); }

json::Result<Item> item_from_value(const json::Value& value) { return json::from_value<Item>(value, read_item); }

std::string item_to_json(const Item& item, json::Layout layout) {
    // Each call builds a fresh Writer and takes its finished text, so no output is shared between
    // calls.
    json::Writer w(layout);
    write_item(w, item);
    return w.take();
}

json::Result<std::vector<Item>> items_from_text(std::string_view text) {
    return json::from_text<std::vector<Item>>(text, read_items);
}

json::Result<std::vector<Item>> items_from_value(const json::Value& value) {
    return json::from_value<std::vector<Item>>(value, read_items);
}

std::string items_to_json(const std::vector<Item>& items, json::Layout layout) {
    json::Writer w(layout);
    write_items(w, items);
    return w.take();
}

}  // namespace quorvane::model
