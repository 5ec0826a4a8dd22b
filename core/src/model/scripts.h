// The pre-request and test script texts of a project, folder or request.
#pragma once

#include <string>

#include "json/json.h"

namespace quorvane::model {

// The texts are kept byte for byte; the model never looks inside them.
struct Scripts {
    std::string pre_request;
    std::string test;

    bool operator==(const Scripts&) const = default;
};

// Both keys are optional and default to empty texts.
json::Result<Scripts> read_scripts(json::Cursor& c);
// "preRequest", then "test", both always.
void write_scripts(json::Writer& w, const Scripts& scripts);

}  // namespace quorvane::model
