#include "model/detail/variants.h"

#include "support/try.h"

namespace quorvane::model::detail {

json::Result<TaggedObject> read_tagged(json::Cursor& c, std::string_view expected, std::string_view tag_key) {
    json::Value object = TRY(c.capture());
    if (!object.is_object()) return std::unexpected(json::invalid_type(json::describe(object), expected));
    const json::Value* tag = nullptr;
    for (const auto& [key, value] : object.as_object()) {
        if (key != tag_key) continue;
        if (tag) return std::unexpected(json::duplicate_field(tag_key));
        tag = &value;
    }
    if (!tag) return std::unexpected(json::missing_field(tag_key));
    // A number would name the variant by position; the writer never produces that form.
    if (!tag->is_string()) return std::unexpected(json::invalid_type(json::describe(*tag), "variant identifier"));
    std::string name = tag->as_string();
    return TaggedObject{std::move(object), std::move(name)};
}

json::Result<std::size_t> enum_index(const json::Value& value, std::span<const std::string_view> names,
                                     std::string_view names_text) {
    if (value.is_string()) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i] == value.as_string()) return i;
        }
        return std::unexpected(json::unknown_variant(value.as_string(), names_text));
    }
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
    return enum_index(json::Value(std::move(*name)), names, names_text);
}

}  // namespace quorvane::model::detail
