// Rewriting imported scripts from Postman's script API to ours: every "pm." that stands in code
// becomes "qrv.", and every other byte stays as it was.
//
// A lexical scan of the script language, not a parse: string literals, line and block comments
// and template literals (with their "${…}" expressions, nested to any depth) are recognised, so
// that text inside strings, comments and template text is never changed. A "pm." that ends a
// longer name or follows a "." (a member access) is left alone. Regular-expression literals are
// not recognised: their characters are scanned as code. Never fails: an unterminated construct
// leaves the rest of the text unchanged.
#pragma once

#include <string>
#include <string_view>

namespace quorvane::import {

// The output's length is the input's plus one byte per rewrite.
std::string rewrite_pm_to_qrv(std::string_view script);

}  // namespace quorvane::import
