// Content types of the page's files, by file name extension.
#pragma once

#include <string_view>

namespace quorvane::shell::detail {

// The type to send for `path` ("application/octet-stream" when the extension is unknown). Module
// scripts must go out as text/javascript: WebKit refuses to run them under any other type.
std::string_view mime_type_for(std::string_view path);

}  // namespace quorvane::shell::detail
