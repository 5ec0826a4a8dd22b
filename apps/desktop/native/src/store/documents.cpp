// Checks of the documents the store writes and reads.
#include <fmt/format.h>

#include "store/detail.h"

namespace quorvane::store::detail {

namespace {

// The deepest nesting of arrays and objects in JSON text, the top value counted.
std::size_t nesting(std::string_view text) {
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

std::string_view type_name(int type) {
    switch (type) {
        case SQLITE_INTEGER: return "an integer";
        case SQLITE_FLOAT: return "a real";
        case SQLITE_BLOB: return "a blob";
        case SQLITE_NULL: return "NULL";
        default: return "text";
    }
}

}  // namespace

Result<std::string> storable(std::string text) {
    if (nesting(text) <= json::max_depth) return text;
    // Let the reader say where it would stop, so the message matches what a later read reports.
    auto read = json::parse(text);
    return std::unexpected(StoreError::document(
        read ? fmt::format("nested deeper than {} levels", json::max_depth) : read.error().message));
}

Result<std::string> text_column(const Statement& row, int column) {
    int type = sqlite3_column_type(row.handle(), column);
    if (type != SQLITE_TEXT) {
        return std::unexpected(StoreError::sqlite(
            SQLITE_MISMATCH, fmt::format("conversion error in column {}: found {}, expected text", column,
                                         type_name(type))));
    }
    return std::string(row.text(column));
}

}  // namespace quorvane::store::detail
