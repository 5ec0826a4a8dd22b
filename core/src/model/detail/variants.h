// Reading the model's tagged unions and plain enumerations.
//
// A union object is captured whole so that its tag may stand after the variant's fields; the
// fields are then decoded from the captured value, and the text reader's position for their
// faults is the end of the union object.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "json/json.h"

namespace quorvane::model::detail {

struct TaggedObject {
    json::Value object;
    std::string tag;
};

// Captures an object that carries its variant's name under `tag_key`. Faults: not an object
// ("invalid type: …, expected {expected}"), the tag absent or repeated, a tag that is no string
// ("… expected variant identifier"). The tag is not yet checked against the variant names.
json::Result<TaggedObject> read_tagged(json::Cursor& c, std::string_view expected, std::string_view tag_key);

// The position of `value` among `names`: a string naming none of them is "unknown variant `…`,
// expected {names_text}"; any other value is a wrong-type error.
json::Result<std::size_t> enum_index(const json::Value& value, std::span<const std::string_view> names,
                                     std::string_view names_text);
json::Result<std::size_t> read_enum(json::Cursor& c, std::span<const std::string_view> names,
                                    std::string_view names_text);

}  // namespace quorvane::model::detail
