/*
 * Maps a name to its position in a fixed list of names, for the model's tag and enumeration
 * readers. variant_index does the lookup. enum_index, for an already parsed value, and read_enum,
 * for a cursor, first make sure the input is a string, and both refuse an object with the plain "a
 * string" expectation.
 */
#include "model/detail/variants.h"

#include "support/try.h"

namespace quorvane::model::detail {

json::Result<std::size_t> variant_index(std::string_view name, std::span<const std::string_view> names,
                                        std::string_view names_text) {
    // A linear scan where the first match wins, so a repeated entry in names is never returned
    // past its first place.
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) return i;
    }
    // The error quotes names_text as given; it is not built from names, so the two must be kept in
    // step by hand.
    return std::unexpected(json::unknown_variant(name, names_text));
}

json::Result<std::size_t> enum_index(const json::Value& value, std::span<const std::string_view> names,
                                     std::string_view names_text) {
    if (value.is_string()) return variant_index(value.as_string(), names, names_text);
    // An object naming the value by its one key is a shape nothing writes; it is refused
    // rather than told "expected string or map".
    if (value.is_object()) return std::unexpected(json::invalid_type("map", "a string"));
    return std::unexpected(json::invalid_type(json::describe(value), "string or map"));
}

json::Result<std::size_t> read_enum(json::Cursor& c, std::span<const std::string_view> names,
                                    std::string_view names_text) {
    if (TRY(c.peek()) == json::Next::Object) return std::unexpected(json::invalid_type("map", "a string"));
    auto name = json::read_string(c, "string or map");
    if (!name) return std::unexpected(std::move(name.error()));
    return variant_index(*name, names, names_text);
}

}  // namespace quorvane::model::detail
