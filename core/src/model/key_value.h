// The one row record of the model: request headers, URL-encoded and form-data fields, and the
// headers of saved examples.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"

namespace quorvane::model {

// Whether a form-data row sends its text or the file at `src`.
enum class FormFieldKind { Text, File };

// "text" or "file".
std::string_view form_field_kind_name(FormFieldKind kind);

struct KeyValue {
    std::string key;
    std::string value;
    bool enabled = true;
    std::string description;
    // Only form-data bodies give the kind and the path a meaning; other holders carry them along.
    FormFieldKind type = FormFieldKind::Text;
    std::string src;

    bool operator==(const KeyValue&) const = default;
};

json::Result<FormFieldKind> read_form_field_kind(json::Cursor& c);

json::Result<KeyValue> read_key_value(json::Cursor& c);
// "type" only for a file row and "src" only when not empty; the other four keys always.
void write_key_value(json::Writer& w, const KeyValue& row);

json::Result<std::vector<KeyValue>> read_key_values(json::Cursor& c);
void write_key_values(json::Writer& w, const std::vector<KeyValue>& rows);

}  // namespace quorvane::model
