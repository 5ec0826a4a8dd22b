// Request preparation: a stored request, its effective auth and the variable scopes become the
// exact request that goes on the wire.
//
// Every text the user typed passes through a text transform on the way. Preparation resolves
// "{{name}}" references; the code snippets and the scripts' view of a stored request build
// the same rows, auth and body with a plain copy instead, so one set of rules serves sending
// and display alike. Nothing here does input or output.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/records.h"
#include "model/auth.h"
#include "model/body.h"
#include "model/key_value.h"
#include "model/request.h"
#include "variables/scopes.h"

namespace quorvane::http {

// From a stored text to the text that is used.
using TextTransform = std::function<std::string(std::string_view)>;

// The transform that changes nothing, for showing a request as it is stored.
std::string copy_text(std::string_view text);

// The media type sent with a raw body: "application/json", "text/plain", "application/xml",
// "text/html" or "application/javascript".
std::string_view raw_content_type(model::RawLanguage language);

// The rows that are sent: enabled, with a key that is not blank (Unicode white space). Key and
// value go through `transform` untrimmed. A row's kind is not looked at.
Pairs enabled_pairs(const std::vector<model::KeyValue>& rows, const TextTransform& transform);

// The same rows as form-data fields: a file row keeps its path exactly as stored (paths are
// never resolved); every other row is a text field.
std::vector<MultipartField> multipart_fields(const std::vector<model::KeyValue>& rows,
                                             const TextTransform& transform);

// Headers, auth and body of a stored request, before they are joined with a URL.
struct RequestParts {
    // The sent header rows in order, then the bearer or header api-key line when there is one.
    Pairs headers;
    // Basic credentials, unless a header row already sets Authorization. Not yet a header:
    // preparation encodes it, snippets render it their own way.
    std::optional<Pair> basic_auth;
    // An api key for the query with a non-empty key. Not yet in the URL.
    std::optional<Pair> api_key_query;
    PreparedBody body;

    // Never fails.
    static RequestParts make(const model::RequestItem& item, const model::Auth& auth,
                             const TextTransform& transform);

    bool operator==(const RequestParts&) const = default;
};

enum class PrepareErrorKind {
    UnresolvedVariable,  // the URL still holds "{{" after resolution
    InvalidUrl,          // the URL does not parse; `reason` is the parser's message
};

// A URL that cannot be sent. Both kinds read "invalid URL `{url}`: {reason}".
struct PrepareError {
    PrepareErrorKind kind;
    // The URL trimmed and resolved, without the "http://" that preparation may put in front.
    std::string url;
    std::string reason;
    std::string message;

    static PrepareError unresolved_variable(std::string url);
    static PrepareError invalid_url(std::string url, std::string reason);

    bool operator==(const PrepareError&) const = default;
};

// The request as it goes on the wire, with every text resolved through `scopes` at the usual
// depth. Only the URL is checked: headers and bodies keep unresolved references as written, and
// the executor judges methods and header texts when it sends.
std::expected<PreparedRequest, PrepareError> prepare(const model::RequestItem& item, const model::Auth& auth,
                                                     const variables::Scopes& scopes);

}  // namespace quorvane::http
