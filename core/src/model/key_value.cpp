#include "model/key_value.h"

#include "support/try.h"

namespace quorvane::model {

namespace {
constexpr std::string_view kind_names = "`text` or `file`";
}  // namespace

std::string_view form_field_kind_name(FormFieldKind kind) {
    return kind == FormFieldKind::File ? "file" : "text";
}

json::Result<FormFieldKind> read_form_field_kind(json::Cursor& c) {
    // Only the string form is written or read. An object naming the value is refused with the
    // plain string expectation, since that is the one shape we accept.
    if (TRY(c.peek()) == json::Next::Object) return std::unexpected(json::invalid_type("map", "a string"));
    // Checked by hand rather than with TRY: GCC 12 then warns about the string being read
    // before it is set, wrongly.
    auto name = json::read_string(c, "string or map");
    if (!name) return std::unexpected(std::move(name.error()));
    if (*name == "text") return FormFieldKind::Text;
    if (*name == "file") return FormFieldKind::File;
    return std::unexpected(json::unknown_variant(*name, kind_names));
}

json::Result<KeyValue> read_key_value(json::Cursor& c) {
    static constexpr std::array<std::string_view, 6> keys{"key", "value", "enabled", "description", "type", "src"};
    KeyValue row;
    auto seen = TRY(json::read_fields(c, "struct KeyValue", keys, [&](std::size_t field) -> json::Result<void> {
        switch (field) {
            case 0: row.key = TRY(json::read_string(c)); break;
            case 1: row.value = TRY(json::read_string(c)); break;
            case 2: row.enabled = TRY(json::read_bool(c)); break;
            case 3: row.description = TRY(json::read_string(c)); break;
            case 4: row.type = TRY(read_form_field_kind(c)); break;
            case 5: row.src = TRY(json::read_string(c)); break;
        }
        return {};
    }));
    TRY(json::require(keys, seen, {0}));
    return row;
}

void write_key_value(json::Writer& w, const KeyValue& row) {
    w.begin_object();
    w.key("key").string(row.key);
    w.key("value").string(row.value);
    w.key("enabled").boolean(row.enabled);
    w.key("description").string(row.description);
    if (row.type == FormFieldKind::File) w.key("type").string(form_field_kind_name(row.type));
    if (!row.src.empty()) w.key("src").string(row.src);
    w.end_object();
}

json::Result<std::vector<KeyValue>> read_key_values(json::Cursor& c) {
    return json::read_list<KeyValue>(c, read_key_value);
}

void write_key_values(json::Writer& w, const std::vector<KeyValue>& rows) {
    w.begin_array();
    for (const auto& row : rows) write_key_value(w, row);
    w.end_array();
}

}  // namespace quorvane::model
