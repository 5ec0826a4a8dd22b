// Helpers shared by the store's operations; not part of the store's interface.
#pragma once

#include <string>
#include <utility>

#include "json/json.h"
#include "store/store.h"

namespace quorvane::store::detail {

// The written text of a document about to be saved. A document nested deeper than the JSON
// reader goes could be written but never read back, so it is refused here and nothing is stored.
Result<std::string> storable(std::string text);

// A reader's result with its error as `Document`.
template <typename T>
Result<T> stored(json::Result<T> read) {
    if (!read) return std::unexpected(StoreError::document(read.error().message));
    return std::move(*read);
}

// A column that must hold text; anything else fails as a conversion error of that column.
Result<std::string> text_column(const Statement& row, int column);

}  // namespace quorvane::store::detail
