// The PHP renderer: one curl_setopt_array call with the request's options. Every text is a
// single-quoted PHP literal, in which nothing but the backslash and the apostrophe is special.
#include <fmt/format.h>

#include "snippets/detail.h"
#include "snippets/snippets.h"
#include "url/url.h"

namespace quorvane::snippets::php {

// Each backslash and apostrophe gets a backslash before it, so "it's" becomes 'it\'s'. A lone
// backslash in such a literal would stand for itself anyway, but escaping every one keeps a
// trailing backslash from escaping the closing quote.
std::string quote(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\\' || c == '\'') out += '\\';
        out += c;
    }
    out += '\'';
    return out;
}

namespace {

// Joins the pairs with "&", each key and value form-encoded. No pairs give an empty text, so the
// option is then set to ''.
std::string form_text(const http::Pairs& pairs) {
    std::string out;
    for (const auto& [key, value] : pairs) {
        if (!out.empty()) out += '&';
        out += url::form_encode_bytes(key);
        out += '=';
        out += url::form_encode_bytes(value);
    }
    return out;
}

void add_body(std::vector<std::string>& lines, const SnippetBody& body) {
    std::visit(
        [&](const auto& kind) {
            using Kind = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<Kind, SnippetBody::Form>) {
                // The form body goes over as one already-encoded string; PHP's curl sends a string
                // as it is, while an array would turn it into multipart.
                lines.push_back(fmt::format("    CURLOPT_POSTFIELDS => {},", quote(form_text(kind.pairs))));
            } else if constexpr (std::is_same_v<Kind, SnippetBody::Multipart>) {
                // An array given to CURLOPT_POSTFIELDS is what makes PHP's curl send
                // multipart/form-data.
                lines.push_back("    CURLOPT_POSTFIELDS => [");
                for (const auto& field : kind.fields) {
                    if (const auto* text = std::get_if<http::MultipartField::Text>(&field.field)) {
                        lines.push_back(fmt::format("        {} => {},", quote(text->key), quote(text->value)));
                    } else {
                        const auto& file = std::get<http::MultipartField::File>(field.field);
                        // The path is written as stored; PHP's curl reads that file when the
                        // script runs.
                        lines.push_back(fmt::format("        {} => new CURLFile({}),", quote(file.key), quote(file.src)));
                    }
                }
                lines.push_back("    ],");
            } else if constexpr (std::is_same_v<Kind, SnippetBody::Raw>) {
                lines.push_back(fmt::format("    CURLOPT_POSTFIELDS => {},", quote(kind.text)));
            }
        },
        body.kind);
}

}  // namespace

std::string render(const SnippetRequest& request) {
    std::string method = detail::ascii_upper(request.method);
    std::vector<std::string> lines;
    lines.push_back(fmt::format("    CURLOPT_URL => {},", quote(request.url)));
    lines.push_back("    CURLOPT_RETURNTRANSFER => true,");
    // The upper-cased method goes to CUSTOMREQUEST whatever it is, so methods PHP's curl has no
    // option for still work.
    lines.push_back(fmt::format("    CURLOPT_CUSTOMREQUEST => {},", quote(method)));
    // A HEAD answer has no body; without NOBODY PHP's curl would wait for one.
    if (method == "HEAD") lines.push_back("    CURLOPT_NOBODY => true,");
    if (!request.verify_tls) {
        lines.push_back("    CURLOPT_SSL_VERIFYPEER => false,");
        lines.push_back("    CURLOPT_SSL_VERIFYHOST => 0,");
    }
    if (request.basic_auth) {
        lines.push_back("    CURLOPT_HTTPAUTH => CURLAUTH_BASIC,");
        lines.push_back(fmt::format("    CURLOPT_USERPWD => {},",
                                    quote(request.basic_auth->first + ":" + request.basic_auth->second)));
    }
    // The header array is left out when there are no headers; header_line turns a blank value into
    // "Name;".
    if (!request.headers.empty()) {
        lines.push_back("    CURLOPT_HTTPHEADER => [");
        for (const auto& [name, value] : request.headers)
            lines.push_back(fmt::format("        {},", quote(detail::header_line(name, value))));
        lines.push_back("    ],");
    }
    add_body(lines, request.body);

    // Every option line ends in a comma, which PHP accepts after the last array element too.
    std::string out = "<?php\n\n$curl = curl_init();\n\ncurl_setopt_array($curl, [\n";
    for (const auto& line : lines) {
        out += line;
        out += '\n';
    }
    // curl_exec returns false on failure, so the script prints curl's error text instead of an
    // empty line.
    out += "]);\n\n$response = curl_exec($curl);\n\necho $response === false ? curl_error($curl) : $response;";
    return out;
}

}  // namespace quorvane::snippets::php
