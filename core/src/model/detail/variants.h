// Reading the model's tagged unions and plain enumerations.
//
// Unions are read with json::read_tagged: the tag may stand after the variant's fields, and the
// text reader's position for the fields' faults is the end of the union object.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "json/json.h"

namespace quorvane::model::detail {

// The position of `name` among `names`; any other name is "unknown variant `…`, expected
// {names_text}".
json::Result<std::size_t> variant_index(std::string_view name, std::span<const std::string_view> names,
                                        std::string_view names_text);

// The position of `value` among `names`: a string naming none of them is "unknown variant `…`,
// expected {names_text}"; any other value is a wrong-type error.
json::Result<std::size_t> enum_index(const json::Value& value, std::span<const std::string_view> names,
                                     std::string_view names_text);
json::Result<std::size_t> read_enum(json::Cursor& c, std::span<const std::string_view> names,
                                    std::string_view names_text);

}  // namespace quorvane::model::detail
