// What looks like a credential in a saved response, and its masking: header values whose names or
// auth schemes mark them as secret, and JSON fields with such names anywhere in a JSON body.
// Pure text functions: no state, no failures.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"

namespace quorvane::docs {

// A masked value is replaced by exactly this text (six U+2022), whatever its length.
inline constexpr std::string_view mask = "\u2022\u2022\u2022\u2022\u2022\u2022";

// Whether a header or field name looks like it holds a credential: an exact name ("key",
// "authorization", …) or a telling part ("token", "password", …) once trimmed and lower-cased,
// or a last camel-case word such as "Pass" or "Key".
bool is_sensitive_name(std::string_view name);

// The last word of a name: its last run of letters and digits, and within that run the last
// camel-case word ("userPass" gives "Pass", "myJWT" gives "JWT", "SID" gives "SID"). Empty when
// the name has no letter or digit.
std::string_view last_word(std::string_view name);

struct AuthScheme {
    // As written in the value.
    std::string_view scheme;
    // What follows the scheme, without the white space before it.
    std::string_view credential;
};

// "Basic", "Bearer", "Digest" or "Token" (in any ASCII case) followed by white space and the
// credential; nothing for any other value.
std::optional<AuthScheme> split_auth_scheme(std::string_view value);

// The credential, or the mask. Left as it is: a credential made only of "{{name}}" references,
// white space or a bare scheme word.
std::string mask_credential(std::string_view credential);

// The value of a response header as it is stored: a recognised scheme keeps its word, then one
// space and the masked credential; a sensitive name masks the whole value.
std::string mask_value(std::string_view name, std::string_view value);

// Masks every non-null member with a sensitive name below `value`, objects visited in ascending
// key order. Appends each masked member's path ("user.password", "0.token") to `paths`.
void mask_json_value(json::Value& value, std::string_view path, std::vector<std::string>& paths);

struct MaskedJson {
    std::string text;
    std::vector<std::string> paths;
};

// A JSON text comes back compact with its keys sorted and its sensitive members masked; any
// other text comes back unchanged with no paths. A JSON text nested deeper than the reader goes
// is masked whole (its one path is the empty path of the top).
MaskedJson mask_sensitive_json(std::string_view text);

}  // namespace quorvane::docs
