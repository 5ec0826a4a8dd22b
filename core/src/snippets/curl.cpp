// The curl renderer. curl gives meaning to more than the shell does: "@" and "<" read files,
// "=" ends a form field's name, and an argument that starts with "-" is an option. Every text
// from the request is therefore placed where curl takes it literally, so a copied command
// never reads a local file and never sends another pair than the request holds.
#include <fmt/format.h>

#include "snippets/detail.h"
#include "snippets/snippets.h"
#include "url/url.h"

namespace quorvane::snippets::curl {

std::string shell_quote(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += '\'';
    return out;
}

namespace {

// A method that is a plain shell word is written bare, as people write it; anything else
// (an empty method included, which would swallow the URL) is quoted.
std::string method_word(std::string_view method) {
    std::string upper = detail::ascii_upper(method);
    bool plain = !upper.empty();
    for (char c : upper) {
        bool word_char = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                         c == '_' || c == '.';
        if (!word_char) plain = false;
    }
    return plain ? upper : shell_quote(upper);
}

// A double-quoted word of curl's form syntax, in which only backslash and double quote are
// escaped; inside it ";", "," and a leading "@" or "<" are plain text.
std::string form_word(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

// A name or file name inside a Content-Disposition header, escaped as libcurl escapes the names
// it writes itself.
std::string disposition_text(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '"': out += "%22"; break;
            case '\r': out += "%0D"; break;
            case '\n': out += "%0A"; break;
            default: out += c;
        }
    }
    return out;
}

std::string_view base_name(std::string_view path) {
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// curl's form syntax ends the name at the first "=" and has no escape for it, so a field whose
// key holds one is sent with the part's Content-Disposition written out, which curl then uses
// in place of its own; the content stays a quoted, literal word.
std::string field_with_own_disposition(const http::MultipartField& field) {
    if (const auto* text = std::get_if<http::MultipartField::Text>(&field.field)) {
        auto disposition = fmt::format("Content-Disposition: form-data; name=\"{}\"", disposition_text(text->key));
        return "--form " + shell_quote(fmt::format("={};headers={}", form_word(text->value), form_word(disposition)));
    }
    const auto& file = std::get<http::MultipartField::File>(field.field);
    auto disposition = fmt::format("Content-Disposition: form-data; name=\"{}\"; filename=\"{}\"",
                                   disposition_text(file.key), disposition_text(base_name(file.src)));
    return "--form " + shell_quote(fmt::format("=@{};headers={}", form_word(file.src), form_word(disposition)));
}

std::string multipart_part(const http::MultipartField& field) {
    if (field.key().find('=') != std::string::npos) return field_with_own_disposition(field);
    if (const auto* text = std::get_if<http::MultipartField::Text>(&field.field))
        return "--form-string " + shell_quote(text->key + "=" + text->value);
    const auto& file = std::get<http::MultipartField::File>(field.field);
    return "--form " + shell_quote(file.key + "=@" + form_word(file.src));
}

// --data-urlencode encodes only what follows the first "=" and sends the name as it is, so the
// name is encoded here the way the request sends it: a key holding "=", "&", "+" or a space
// stays one key. "{{name}}" references stay readable unless one holds "=" or "&" itself.
std::string form_name(std::string_view key) {
    std::string kept = encode_query_part(key);
    if (kept.find_first_of("=&") != std::string::npos) return url::form_encode_bytes(key);
    return kept;
}

}  // namespace

std::string render(const SnippetRequest& request) {
    std::vector<std::string> parts;
    // A URL that starts with "-" would be read as an option.
    std::string url = request.url.starts_with('-') ? "--url " + shell_quote(request.url) : shell_quote(request.url);
    parts.push_back(fmt::format("curl -X {} {}", method_word(request.method), url));
    if (!request.verify_tls) parts.push_back("--insecure");
    if (request.basic_auth)
        parts.push_back("-u " + shell_quote(request.basic_auth->first + ":" + request.basic_auth->second));
    for (const auto& [name, value] : request.headers) {
        // "-H @file" reads headers from a file; no header name can start with "@" anyway.
        if (name.starts_with('@')) continue;
        parts.push_back("-H " + shell_quote(detail::header_line(name, value)));
    }
    std::visit(
        [&](const auto& body) {
            using Kind = std::decay_t<decltype(body)>;
            if constexpr (std::is_same_v<Kind, SnippetBody::Form>) {
                for (const auto& [key, value] : body.pairs)
                    parts.push_back("--data-urlencode " + shell_quote(form_name(key) + "=" + value));
            } else if constexpr (std::is_same_v<Kind, SnippetBody::Multipart>) {
                for (const auto& field : body.fields) parts.push_back(multipart_part(field));
            } else if constexpr (std::is_same_v<Kind, SnippetBody::Raw>) {
                parts.push_back("--data-raw " + shell_quote(body.text));
            }
        },
        request.body.kind);

    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += " \\\n  ";
        out += parts[i];
    }
    return out;
}

}  // namespace quorvane::snippets::curl
