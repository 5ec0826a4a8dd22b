// Request bodies of the client's calls.
#pragma once

#include <string>
#include <string_view>

#include "json/json.h"

namespace quorvane::server::detail {

// {"<key>": "<value>"}: the body of most calls that send one text.
inline json::Value one_key(std::string_view key, std::string value) {
    return json::Value(json::Object{{std::string(key), json::Value(std::move(value))}});
}

}  // namespace quorvane::server::detail
