#include "http/prepare.h"

#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "http/base64_field.h"
#include "text/unicode.h"
#include "url/url.h"

namespace quorvane::http {

namespace {

// A row counts only when enabled and its key is not blank once trimmed; the trim is used for this
// test alone, and the key itself is passed on untrimmed.
bool is_sent(const model::KeyValue& row) {
    return row.enabled && !text::trim_white_space(row.key).empty();
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// ASCII-only, case-insensitive equality; bytes outside A–Z compare exactly, so multi-byte UTF-8
// names never match with a different case.
bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Whether the text opens with "scheme://", read the way the URL parser reads it: C0 controls and
// spaces at the start are skipped and tabs and newlines anywhere are ignored. A "://" further on
// (a URL passed in a query parameter, say) does not make a scheme, so "example.com/?next=http://x"
// still gets "http://" in front instead of failing as a relative URL.
bool starts_with_scheme(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size() && static_cast<unsigned char>(text[start]) <= 0x20) ++start;
    std::string seen;
    for (char c : text.substr(start))
        if (c != '\t' && c != '\n' && c != '\r') seen += c;
    // Only the first "://" is looked at; an empty scheme ("://x") or one not opening with a letter
    // is refused.
    std::size_t end = seen.find("://");
    if (end == std::string::npos || end == 0 || !is_ascii_alpha(seen[0])) return false;
    for (std::size_t i = 1; i < end; ++i) {
        char c = seen[i];
        if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

// Every resolution in this file goes through this one call, so all texts are resolved to the same
// depth.
std::string resolve(std::string_view text, const variables::Scopes& scopes) {
    return variables::resolve_with_depth(text, scopes, variables::resolve_depth);
}

// Maps each stored body kind to its prepared kind; the `static_assert` makes adding a fifth body
// kind a compile error until it is handled here.
PreparedBody make_body(const model::Body& body, const TextTransform& transform) {
    return std::visit(
        [&](const auto& stored) -> PreparedBody {
            using T = std::decay_t<decltype(stored)>;
            if constexpr (std::is_same_v<T, model::Body::None>) {
                return {PreparedBody::None{}};
            } else if constexpr (std::is_same_v<T, model::Body::Raw>) {
                // The raw content goes through the transform; the media type comes only from the
                // language and is never transformed.
                return {PreparedBody::Bytes{transform(stored.content), std::string(raw_content_type(stored.language))}};
            } else if constexpr (std::is_same_v<T, model::Body::UrlEncoded>) {
                return {PreparedBody::Form{enabled_pairs(stored.fields, transform)}};
            } else {
                static_assert(std::is_same_v<T, model::Body::FormData>);
                return {PreparedBody::Multipart{multipart_fields(stored.fields, transform)}};
            }
        },
        body.variant);
}

// The one place the error's text is built.
PrepareError make_prepare_error(PrepareErrorKind kind, std::string url, std::string reason) {
    // Example: url "exa mple" with reason "bad host" gives "invalid URL `exa mple`: bad host".
    std::string message = fmt::format("invalid URL `{}`: {}", url, reason);
    return {kind, std::move(url), std::move(reason), std::move(message)};
}

}  // namespace

std::string copy_text(std::string_view text) { return std::string(text); }

std::string_view raw_content_type(model::RawLanguage language) {
    switch (language) {
        case model::RawLanguage::Json: return "application/json";
        case model::RawLanguage::Text: return "text/plain";
        case model::RawLanguage::Xml: return "application/xml";
        case model::RawLanguage::Html: return "text/html";
        case model::RawLanguage::Javascript: return "application/javascript";
    }
    // Reached only for a value outside the listed enumerators, which falls back to plain text.
    return "text/plain";
}

// Row order is kept, disabled and blank-key rows are dropped, and an empty input gives empty
// pairs.
Pairs enabled_pairs(const std::vector<model::KeyValue>& rows, const TextTransform& transform) {
    Pairs pairs;
    for (const auto& row : rows)
        if (is_sent(row)) pairs.emplace_back(transform(row.key), transform(row.value));
    return pairs;
}

std::vector<MultipartField> multipart_fields(const std::vector<model::KeyValue>& rows,
                                             const TextTransform& transform) {
    std::vector<MultipartField> fields;
    for (const auto& row : rows) {
        if (!is_sent(row)) continue;
        // A file row's `src` bypasses the transform, so a "{{...}}" in a path stays literal; its
        // key is still transformed.
        if (row.type == model::FormFieldKind::File)
            fields.push_back({MultipartField::File{transform(row.key), row.src}});
        else
            fields.push_back({MultipartField::Text{transform(row.key), transform(row.value)}});
    }
    return fields;
}

RequestParts RequestParts::make(const model::RequestItem& item, const model::Auth& auth,
                                const TextTransform& transform) {
    RequestParts parts;
    parts.headers = enabled_pairs(item.headers, transform);
    parts.body = make_body(item.body, transform);

    // Only the user's own header rows stop bearer and basic auth; an api key is added regardless.
    bool has_authorization = false;
    // Names are compared after the transform, so a header row whose key resolves to
    // "authorization" also counts.
    for (const auto& [name, value] : parts.headers)
        if (ascii_iequals(name, "Authorization")) has_authorization = true;

    std::visit(
        [&](const auto& a) {
            using T = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<T, model::Auth::Bearer>) {
                // The bearer header goes after the user's rows; an empty token still yields
                // "Bearer ".
                if (!has_authorization) parts.headers.emplace_back("Authorization", "Bearer " + transform(a.token));
            } else if constexpr (std::is_same_v<T, model::Auth::Basic>) {
                // Basic credentials stay a pair here; `prepare` turns them into a header later,
                // after the query api key is applied.
                if (!has_authorization) parts.basic_auth.emplace(transform(a.username), transform(a.password));
            } else if constexpr (std::is_same_v<T, model::Auth::ApiKey>) {
                std::string key = transform(a.key);
                // The key is tested after the transform, so a key that resolves to empty adds
                // nothing; any other auth kind adds nothing either.
                if (key.empty()) return;
                std::string value = transform(a.value);
                if (a.location == model::ApiKeyLocation::Header)
                    parts.headers.emplace_back(std::move(key), std::move(value));
                else
                    parts.api_key_query.emplace(std::move(key), std::move(value));
            }
        },
        auth.variant);
    return parts;
}

PrepareError PrepareError::unresolved_variable(std::string url) {
    return make_prepare_error(PrepareErrorKind::UnresolvedVariable, std::move(url), "unresolved variable");
}

PrepareError PrepareError::invalid_url(std::string url, std::string reason) {
    return make_prepare_error(PrepareErrorKind::InvalidUrl, std::move(url), std::move(reason));
}

std::expected<PreparedRequest, PrepareError> prepare(const model::RequestItem& item, const model::Auth& auth,
                                                     const variables::Scopes& scopes) {
    // A blank method becomes "GET"; anything else is trimmed and upper-cased, so " post " is sent
    // as "POST".
    std::string_view stored_method = text::trim_white_space(item.method);
    std::string method = stored_method.empty() ? std::string("GET") : text::to_upper(stored_method);

    // The URL is settled before anything else is resolved.
    std::string resolved_url = resolve(text::trim_white_space(item.url), scopes);
    // Any "{{" left after resolution fails here, before a scheme is added or parsing starts.
    if (resolved_url.find("{{") != std::string::npos) return std::unexpected(PrepareError::unresolved_variable(resolved_url));
    std::string absolute = starts_with_scheme(resolved_url) ? resolved_url : "http://" + resolved_url;
    auto parsed = url::parse(absolute);
    if (!parsed) return std::unexpected(PrepareError::invalid_url(std::move(resolved_url), parsed.error().message));

    // Headers and body are resolved only once the URL has parsed, so a bad URL returns early
    // without resolving them.
    RequestParts parts = RequestParts::make(item, auth, [&](std::string_view text) { return resolve(text, scopes); });
    // The api key pair is appended to the parsed query, not to the text, so the URL type handles
    // its encoding.
    if (parts.api_key_query) parsed->append_query_pair(parts.api_key_query->first, parts.api_key_query->second);
    if (parts.basic_auth) {
        const auto& [username, password] = *parts.basic_auth;
        // Example: user "a", password "b" is encoded from "a:b"; this header goes after every
        // other header.
        parts.headers.emplace_back("Authorization", "Basic " + base64_field::encode(username + ':' + password));
    }
    // The URL sent is the parser's serialized form, which can differ in spelling from what was
    // typed.
    return PreparedRequest{std::move(method), parsed->href(), std::move(parts.headers), std::move(parts.body)};
}

}  // namespace quorvane::http
