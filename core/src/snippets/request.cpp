// Building the snippet request: which variables resolve, the effective auth and certificate
// choice, and the request parts both renderers read.
#include <algorithm>
#include <set>

#include <unicode/unistr.h>

#include "http/prepare.h"
#include "json/json.h"
#include "snippets/snippets.h"
#include "text/unicode.h"
#include "url/url.h"

namespace quorvane::snippets {

namespace {

// What secret masking writes in place of a secret value; a pasted masked text stays readable.
constexpr std::string_view mask_text = model::secret_mask;

// The fixed depth bounds nested references, so a variable that refers to itself stops instead of
// looping.
std::string resolve(std::string_view text, const variables::Scopes& scopes) {
    return variables::resolve_with_depth(text, scopes, variables::resolve_depth);
}

// Only enabled secret variables give a name; a disabled secret hides nothing.
void add_secret_names(std::set<std::string, std::less<>>& names, const std::vector<model::Variable>& variables) {
    for (const auto& variable : variables)
        if (variable.enabled && variable.secret) names.insert(variable.key);
}

// Drops every variable that bears a secret name, whatever its own flags: with no scope holding
// the name, the resolver leaves each reference to it as written.
std::vector<model::Variable> without_names(const std::vector<model::Variable>& variables,
                                           const std::set<std::string, std::less<>>& names) {
    // A copy of the variables in their order, with each one whose key is in `names` left out.
    std::vector<model::Variable> kept;
    for (const auto& variable : variables)
        if (!names.contains(variable.key)) kept.push_back(variable);
    return kept;
}

// The secret names of all three scopes are gathered before any scope is filtered. Example: a plain
// global "token" and a secret environment "token" are both dropped, so "{{token}}" stays as
// written instead of taking the global's value.
variables::Scopes scopes_without_secrets(const SnippetSources& sources) {
    const std::vector<model::Variable> none;
    const auto& environment = sources.environment ? sources.environment->variables : none;
    std::set<std::string, std::less<>> secret;
    add_secret_names(secret, sources.globals);
    add_secret_names(secret, sources.project.variables);
    add_secret_names(secret, environment);
    return variables::Scopes::from_sources(without_names(sources.globals, secret),
                                           without_names(sources.project.variables, secret),
                                           without_names(environment, secret));
}

// The URL is trimmed before it is resolved. Header rows, url-encoded and form-data rows and raw
// content are resolved; any other body kind is copied unchanged.
model::RequestItem resolved_request(const model::RequestItem& stored, const variables::Scopes& scopes) {
    model::RequestItem request = stored;
    request.url = resolve(text::trim_white_space(request.url), scopes);
    resolve_fields(request.headers, scopes);
    std::visit(
        [&](auto& body) {
            using Kind = std::decay_t<decltype(body)>;
            if constexpr (std::is_same_v<Kind, model::Body::UrlEncoded> || std::is_same_v<Kind, model::Body::FormData>)
                resolve_fields(body.fields, scopes);
            else if constexpr (std::is_same_v<Kind, model::Body::Raw>)
                body.content = resolve(body.content, scopes);
        },
        request.body.variant);
    return request;
}

// The auth is taken by value and only the texts of its bearer, basic or api-key kind are resolved;
// other kinds come back as given.
model::Auth resolved_auth(model::Auth auth, const variables::Scopes& scopes) {
    std::visit(
        [&](auto& kind) {
            using Kind = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<Kind, model::Auth::Bearer>) {
                kind.token = resolve(kind.token, scopes);
            } else if constexpr (std::is_same_v<Kind, model::Auth::Basic>) {
                kind.username = resolve(kind.username, scopes);
                kind.password = resolve(kind.password, scopes);
            } else if constexpr (std::is_same_v<Kind, model::Auth::ApiKey>) {
                kind.key = resolve(kind.key, scopes);
                kind.value = resolve(kind.value, scopes);
            }
        },
        auth.variant);
    return auth;
}

// The api-key pair goes at the end of the query, before any fragment. Nothing else of the URL
// is parsed: the snippet shows the URL as the user wrote it.
std::string with_query_pair(std::string_view url, const http::Pair& pair) {
    // The fragment is split off first, since a "?" inside it is not the query's.
    std::string_view head = url;
    std::optional<std::string_view> fragment;
    if (auto hash = url.find('#'); hash != std::string_view::npos) {
        head = url.substr(0, hash);
        fragment = url.substr(hash + 1);
    }
    std::string_view base = head;
    std::string_view query;
    if (auto question = head.find('?'); question != std::string_view::npos) {
        base = head.substr(0, question);
        query = head.substr(question + 1);
    }
    std::string out(base);
    out += '?';
    if (!query.empty()) {
        out += query;
        out += '&';
    }
    out += encode_query_part(pair.first);
    out += '=';
    out += encode_query_part(pair.second);
    if (fragment) {
        out += '#';
        out += *fragment;
    }
    return out;
}

// Only ASCII letters are folded; texts of unequal length differ without comparing any character.
bool equals_ascii_case_insensitive(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
               return lower(x) == lower(y);
           });
}

// Invalid sequences become U+FFFD.
std::string utf8_text(const std::string& bytes) {
    // Valid text is returned as is; only otherwise does ICU convert it.
    if (json::valid_utf8(bytes)) return bytes;
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size())))
        .toUTF8String(out);
    return out;
}

}  // namespace

std::string_view snippet_language_name(SnippetLanguage language) {
    // Any value other than Curl is named "php".
    return language == SnippetLanguage::Curl ? "curl" : "php";
}

std::optional<SnippetLanguage> snippet_language_from_name(std::string_view name) {
    if (name == "curl") return SnippetLanguage::Curl;
    if (name == "php") return SnippetLanguage::Php;
    return std::nullopt;
}

void resolve_fields(std::vector<model::KeyValue>& rows, const variables::Scopes& scopes) {
    for (auto& row : rows) {
        row.key = resolve(row.key, scopes);
        row.value = resolve(row.value, scopes);
    }
}

SnippetRequest SnippetRequest::make(const model::RequestItem& request, const model::Auth& auth, bool verify_tls) {
    auto parts = http::RequestParts::make(request, auth, http::copy_text);
    SnippetRequest out;
    out.method = request.method;
    // The pair is appended to the resolved URL text, not to a parsed form of it.
    out.url = parts.api_key_query ? with_query_pair(request.url, *parts.api_key_query) : request.url;
    out.headers = std::move(parts.headers);
    out.basic_auth = std::move(parts.basic_auth);
    out.verify_tls = verify_tls;
    std::visit(
        [&](auto& body) {
            using Kind = std::decay_t<decltype(body)>;
            if constexpr (std::is_same_v<Kind, http::PreparedBody::Bytes>) {
                // The check ignores case, so a user's "content-type" row keeps the body's own type
                // from being added as a second header.
                bool has_type = std::ranges::any_of(out.headers, [](const http::Pair& header) {
                    return equals_ascii_case_insensitive(header.first, "content-type");
                });
                if (body.content_type && !has_type) out.headers.emplace_back("Content-Type", *body.content_type);
                // The renderers write text, so raw bytes are first made valid UTF-8.
                out.body = {SnippetBody::Raw{utf8_text(body.content)}};
            } else if constexpr (std::is_same_v<Kind, http::PreparedBody::Form>) {
                out.body = {SnippetBody::Form{std::move(body.pairs)}};
            } else if constexpr (std::is_same_v<Kind, http::PreparedBody::Multipart>) {
                out.body = {SnippetBody::Multipart{std::move(body.fields)}};
            }
        },
        parts.body.kind);
    return out;
}

std::optional<std::string> request_snippet(const SnippetSources& sources, std::string_view request_id,
                                           SnippetLanguage language) {
    auto found = model::find_request(sources.project, request_id);
    if (!found) return std::nullopt;
    const model::RequestItem& stored = *found->request;
    // The scopes lose their secrets before anything is resolved, so no secret value can reach the
    // request, its auth or the snippet.
    auto scopes = scopes_without_secrets(sources);
    auto request = resolved_request(stored, scopes);
    auto auth = resolved_auth(model::effective_auth(sources.project, found->folders, stored), scopes);
    // Certificate checking follows the request's own setting together with the active environment.
    auto snippet = SnippetRequest::make(request, auth, model::effective_verify_tls(stored.tls_verification, sources.environment));
    return language == SnippetLanguage::Php ? php::render(snippet) : curl::render(snippet);
}

// Each turn encodes the text up to the first kept span, copies the span as it is, and goes on
// after it. Example: in "a b{{x y}}" only "a b" is encoded. A "{{" with no "}}" after it is
// encoded like any other text.
std::string encode_query_part(std::string_view text) {
    std::string out;
    while (!text.empty()) {
        std::size_t start = std::string_view::npos;
        std::size_t end = std::string_view::npos;
        if (auto open = text.find("{{"); open != std::string_view::npos) {
            if (auto close = text.find("}}", open + 2); close != std::string_view::npos) {
                start = open;
                end = close + 2;
            }
        }
        // npos is the largest value, so with no "{{…}}" span any mask text is taken. A mask inside
        // a span is copied as part of that span, because the span starts first.
        if (auto mask = text.find(mask_text); mask != std::string_view::npos && mask < start) {
            start = mask;
            end = mask + mask_text.size();
        }
        if (start == std::string_view::npos) {
            out += url::form_encode_bytes(text);
            break;
        }
        out += url::form_encode_bytes(text.substr(0, start));
        out += text.substr(start, end - start);
        text.remove_prefix(end);
    }
    return out;
}

}  // namespace quorvane::snippets
