// Code snippets: a stored request rendered as a curl command or a PHP script, the way it would
// be sent with the user's current values, except that every reference to a secret variable
// stays as its "{{name}}" text, so a copied snippet never holds a secret.
//
// Everything here is a pure computation on borrowed inputs: no store, no network, no scripts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "http/records.h"
#include "model/model.h"
#include "variables/scopes.h"

namespace quorvane::snippets {

enum class SnippetLanguage { Curl, Php };

// "curl" or "php".
std::string_view snippet_language_name(SnippetLanguage language);
// The language of an exact, lower-case name.
std::optional<SnippetLanguage> snippet_language_from_name(std::string_view name);

// What a snippet is rendered from: the project, the global variables and the active
// environment (nullptr when none), with current values already laid over the variables.
struct SnippetSources {
    const model::Project& project;
    const std::vector<model::Variable>& globals;
    const model::Environment* environment = nullptr;
};

// The snippet of the request with this id, or nothing when the project's tree has no such
// request. Never fails otherwise: unresolved references stay in the text as written.
std::optional<std::string> request_snippet(const SnippetSources& sources, std::string_view request_id,
                                           SnippetLanguage language);

// Resolves the key and value of every row in place (enabled or not, of any kind); a file
// row's path stays as written.
void resolve_fields(std::vector<model::KeyValue>& rows, const variables::Scopes& scopes);

// ---------------------------------------------------------------------------------------------
// The request both renderers read.

struct SnippetBody {
    struct None {
        bool operator==(const None&) const = default;
    };
    struct Raw {
        std::string text;
        bool operator==(const Raw&) const = default;
    };
    struct Form {
        http::Pairs pairs;
        bool operator==(const Form&) const = default;
    };
    struct Multipart {
        std::vector<http::MultipartField> fields;
        bool operator==(const Multipart&) const = default;
    };

    std::variant<None, Raw, Form, Multipart> kind;

    bool operator==(const SnippetBody&) const = default;
};

struct SnippetRequest {
    // As stored: neither trimmed nor upper-cased (the renderers upper-case it).
    std::string method;
    // As resolved, with an api-key query pair appended when the auth has one.
    std::string url;
    // The enabled header rows, the auth header, then "Content-Type" for a raw body without one.
    http::Pairs headers;
    std::optional<std::pair<std::string, std::string>> basic_auth;
    SnippetBody body;
    // False: the snippet skips the server certificate check.
    bool verify_tls = true;

    // From a request and its effective auth whose texts are already resolved.
    static SnippetRequest make(const model::RequestItem& request, const model::Auth& auth, bool verify_tls);

    bool operator==(const SnippetRequest&) const = default;
};

// The text application/x-www-form-urlencoded, except "{{…}}" spans and the mask text, which
// stay as they are.
std::string encode_query_part(std::string_view text);

namespace curl {
// A shell command: parts joined by " \", a line feed and two spaces; every text in it
// single-quoted for a POSIX shell.
std::string render(const SnippetRequest& request);
// The text as one single-quoted shell word.
std::string shell_quote(std::string_view text);
}  // namespace curl

namespace php {
// A PHP script that sends the request with PHP's curl extension and echoes the response.
std::string render(const SnippetRequest& request);
// The text as a single-quoted PHP string literal.
std::string quote(std::string_view text);
}  // namespace php

}  // namespace quorvane::snippets
