/*
 * Tests request_snippet, which turns one request of a project into a curl or PHP command, by
 * comparing its output with exact expected text. A Fixture puts the request at the project's top
 * level and builds SnippetSources from the project, the global variables and an optional
 * environment. Each test fills the variable scopes and then calls snippet(). The cases cover which
 * variable references resolve and which stay as written because their name is secret in some
 * scope, how auth is taken through folders and weighed against explicit headers, when a
 * Content-Type is added, empty bodies, the TLS check, API-key query pairs and lookups that find
 * nothing.
 */
#include <gtest/gtest.h>

#include "snippets/snippets.h"

namespace quorvane::snippets {
namespace {

using model::Auth;
using model::Body;
using model::KeyValue;
using model::Variable;

// The id that Fixture gives its request and that every snippet() call looks up. The folder test
// builds its own tree and reuses it so the lookup matches.
constexpr std::string_view request_id = "0190a000-0000-7000-8000-000000000001";
// Put in front of an API key value to show that these bytes pass through the query encoding as
// they are, while an unclosed brace pair after them is percent-encoded.
constexpr std::string_view mask = "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2";

// Enabled and not secret unless told otherwise. The first member is always left as nullopt.
Variable var(std::string key, std::string value, bool enabled = true, bool secret = false) {
    return {std::nullopt, std::move(key), std::move(value), enabled, secret};
}

// Leaves every other KeyValue member at its default, so the row is a plain text field.
KeyValue row(std::string key, std::string value, bool enabled = true) {
    KeyValue r;
    r.key = std::move(key);
    r.value = std::move(value);
    r.enabled = enabled;
    return r;
}

// A form field of kind File: its value is empty and the path sits in src, which resolve_fields
// leaves untouched.
KeyValue file_row(std::string key, std::string src) {
    KeyValue r = row(std::move(key), "");
    r.type = model::FormFieldKind::File;
    r.src = std::move(src);
    return r;
}

// A project whose only request sits at the top level, with no variables of its own.
struct Fixture {
    model::Project project;
    std::vector<Variable> globals;
    std::optional<model::Environment> environment;

    // Overwrites the id and name the caller set, so snippet() always finds this request by
    // request_id.
    explicit Fixture(model::RequestItem request) {
        request.id = request_id;
        request.name = "r";
        project.id = "0190a000-0000-7000-8000-0000000000aa";
        project.items.push_back({std::move(request)});
    }

    // Valid only while the first project item is the request the constructor pushed.
    model::RequestItem& request() { return *project.items.front().request(); }

    // The environment is passed as a pointer, or null when unset. A missing result becomes "<not
    // found>", so EXPECT_EQ prints a readable mismatch instead of dereferencing an empty value.
    std::string snippet(SnippetLanguage language = SnippetLanguage::Curl) const {
        SnippetSources sources{project, globals, environment ? &*environment : nullptr};
        auto text = request_snippet(sources, request_id, language);
        return text ? *text : "<not found>";
    }
};

// A GET with the given URL and nothing else set; tests change the method, headers, body and auth
// afterwards.
model::RequestItem get(std::string url) {
    model::RequestItem r;
    r.method = "GET";
    r.url = std::move(url);
    return r;
}

// The global token is secret, so {{token}} stays as written in the query, the header, the raw body
// and the bearer auth, while {{host}} resolves. Text/plain is added because the raw body is Text
// and has no Content-Type row.
TEST(RequestSnippet, KeepsEveryReferenceToASecretNameEverywhere) {
    model::RequestItem r = get("https://{{host}}/x?t={{token}}");
    r.method = "POST";
    r.headers = {row("X-Token", "{{token}}")};
    r.body = {Body::Raw{"{\"t\":\"{{token}}\"}", model::RawLanguage::Text}};
    r.auth = {Auth::Bearer{"{{token}}"}};
    Fixture f(r);
    f.globals = {var("token", "g-secret", true, true), var("host", "h.example")};
    // Enabled, non-secret variables of the same name elsewhere must not resolve it either.
    f.project.variables = {var("token", "p-value")};
    // An empty environment is created first so that it has a variables list to assign.
    f.environment = model::Environment{};
    f.environment->variables = {var("token", "e-value")};
    // The output order is the method and URL, then the header rows, then the auth header, then the
    // added Content-Type, then the body, each line continued with a backslash and a newline.
    EXPECT_EQ(f.snippet(), "curl -X POST 'https://h.example/x?t={{token}}' \\\n"
                           "  -H 'X-Token: {{token}}' \\\n"
                           "  -H 'Authorization: Bearer {{token}}' \\\n"
                           "  -H 'Content-Type: text/plain' \\\n"
                           "  --data-raw '{\"t\":\"{{token}}\"}'");
}

TEST(RequestSnippet, SecretNamesComeFromEveryScopeAndReachBasicAndApiKeyFields) {
    struct Case {
        std::vector<Variable> globals, project, environment;
        Auth auth;
        std::string_view want;
    };
    // The first two cases show that secrecy can come from any scope. The project's secret p stays
    // in a Basic password. The environment's secret k stays as an API key name even though globals
    // define a plain k, while the non-secret v resolves.
    const Case cases[] = {
        {{}, {var("u", "ann"), var("p", "pw", true, true)}, {}, {Auth::Basic{"{{u}}", "{{p}}"}},
         "curl -X GET 'http://h/' \\\n  -u 'ann:{{p}}'"},
        {{var("k", "g")}, {}, {var("k", "key", true, true), var("v", "val")}, {Auth::ApiKey{"{{k}}", "{{v}}"}},
         "curl -X GET 'http://h/' \\\n  -H '{{k}}: val'"},
        // A disabled secret makes nothing secret; the later enabled variable of a name wins.
        {{var("t", "old", false, true), var("t", "first"), var("t", "second")}, {}, {}, {Auth::Bearer{"{{t}}"}},
         "curl -X GET 'http://h/' \\\n  -H 'Authorization: Bearer second'"},
        // A secret only in a disabled variable of the environment while another scope has it.
        {{var("t", "global")}, {}, {var("t", "env", false, true)}, {Auth::Bearer{"{{t}}"}},
         "curl -X GET 'http://h/' \\\n  -H 'Authorization: Bearer global'"},
        // References resolve through other variables, and unknown ones stay as written.
        {{var("a", "{{b}}-{{nope}}"), var("b", "B")}, {}, {}, {Auth::Bearer{"{{a}}"}},
         "curl -X GET 'http://h/' \\\n  -H 'Authorization: Bearer B-{{nope}}'"},
    };
    // An environment is always set, empty or not, so every case runs with all three scopes
    // present.
    for (const auto& c : cases) {
        model::RequestItem r = get("http://h/");
        r.auth = c.auth;
        Fixture f(r);
        f.globals = c.globals;
        f.project.variables = c.project;
        f.environment = model::Environment{};
        f.environment->variables = c.environment;
        EXPECT_EQ(f.snippet(), c.want);
    }
}

TEST(RequestSnippet, AppendsAnApiKeyQueryPairToTheUrlAsWritten) {
    struct Case {
        std::string url;
        std::string key, value;
        std::string want_url;
    };
    // The pair is added as written: it goes before the fragment, a trailing '?' is reused,
    // surrounding spaces are trimmed, and the first '#' splits even when a later '?' follows. The
    // key and value are form-encoded (space to +, & to %26) except for a reference to a secret,
    // which stays as written.
    const Case cases[] = {
        {"https://h/p?a=1#frag", "key", "v", "https://h/p?a=1&key=v#frag"},
        {"https://h/p?", "key", "v", "https://h/p?key=v"},
        {"https://h/p", "key", "v", "https://h/p?key=v"},
        {"h/p#", "key", "v", "h/p?key=v#"},
        {"  h/p?a=1  ", "key", "v", "h/p?a=1&key=v"},
        {"h/p?#x?y", "key", "v", "h/p?key=v#x?y"},
        {"h", "my key", "a&b {{secret}} c", "h?my+key=a%26b+{{secret}}+c"},
        {"h", "k", std::string(mask) + " {{open", "h?k=" + std::string(mask) + "+%7B%7Bopen"},
    };
    for (const auto& c : cases) {
        model::RequestItem r = get(c.url);
        r.auth = {Auth::ApiKey{c.key, c.value, model::ApiKeyLocation::Query}};
        Fixture f(r);
        // Only the case that writes {{secret}} uses this variable; it shows that a secret
        // reference survives the query encoding unencoded.
        f.globals = {var("secret", "s", true, true)};
        EXPECT_EQ(f.snippet(), "curl -X GET '" + c.want_url + "'") << c.url;
    }
}

// A header row named Authorization in any letter case replaces Bearer and Basic auth in both
// languages. An API key header with that same name is still added after the row.
TEST(RequestSnippet, AnAuthorizationRowSuppressesBearerAndBasicButNotAHeaderApiKey) {
    struct Case {
        Auth auth;
        std::string_view want;
        std::string_view php_absent;
    };
    const Case cases[] = {
        {{Auth::Bearer{"t"}}, "curl -X GET 'http://h/' \\\n  -H 'authORIZATION: mine'", "Bearer"},
        {{Auth::Basic{"u", "p"}}, "curl -X GET 'http://h/' \\\n  -H 'authORIZATION: mine'", "CURLOPT_USERPWD"},
        {{Auth::ApiKey{"Authorization", "k"}},
         "curl -X GET 'http://h/' \\\n  -H 'authORIZATION: mine' \\\n  -H 'Authorization: k'", "CURLOPT_USERPWD"},
    };
    for (const auto& c : cases) {
        model::RequestItem r = get("http://h/");
        r.headers = {row("authORIZATION", "mine")};
        r.auth = c.auth;
        Fixture f(r);
        EXPECT_EQ(f.snippet(), c.want);
        // The PHP output must not contain the marker: "Bearer" for the bearer case,
        // CURLOPT_USERPWD for the others.
        EXPECT_EQ(f.snippet(SnippetLanguage::Php).find(c.php_absent), std::string::npos);
    }
}

// A raw body gets a type from its language (Json, then Xml) unless an enabled Content-Type row
// exists in any letter case. Url-encoded and form bodies never get one here.
TEST(RequestSnippet, AddsAContentTypeOnlyToARawBodyWithoutOne) {
    struct Case {
        std::vector<KeyValue> headers;
        Body body;
        std::string_view want;
    };
    const Case cases[] = {
        {{row("Accept", "*/*")}, {Body::Raw{"{}", model::RawLanguage::Json}},
         "  -H 'Accept: */*' \\\n  -H 'Content-Type: application/json' \\\n  --data-raw '{}'"},
        {{row("content-TYPE", "text/csv")}, {Body::Raw{"a,b", model::RawLanguage::Json}},
         "  -H 'content-TYPE: text/csv' \\\n  --data-raw 'a,b'"},
        // A disabled row does not count.
        {{row("Content-Type", "text/csv", false)}, {Body::Raw{"<a/>", model::RawLanguage::Xml}},
         "  -H 'Content-Type: application/xml' \\\n  --data-raw '<a/>'"},
        {{}, {Body::UrlEncoded{{row("a", "1")}}}, "  --data-urlencode 'a=1'"},
        {{}, {Body::FormData{{row("a", "1")}}}, "  --form-string 'a=1'"},
    };
    for (const auto& c : cases) {
        model::RequestItem r = get("u");
        r.method = "POST";
        r.headers = c.headers;
        r.body = c.body;
        Fixture f(r);
        // Every case shares the curl line and differs only in what follows it.
        EXPECT_EQ(f.snippet(), "curl -X POST 'u' \\\n" + std::string(c.want));
    }
}

// A disabled body row is left out, and a file path keeps its {{v}} while the keys and values of
// text rows resolve.
TEST(RequestSnippet, ResolvesBodyRowsButNeverAFilePath) {
    model::RequestItem r = get("u");
    r.method = "POST";
    r.body = {Body::FormData{{row("{{k}}", "{{v}}"), row("off", "{{v}}", false), file_row("doc", "/tmp/{{v}}.txt")}}};
    Fixture f(r);
    f.globals = {var("k", "name"), var("v", "value")};
    EXPECT_EQ(f.snippet(), "curl -X POST 'u' \\\n  --form-string 'name=value' \\\n  --form 'doc=@\"/tmp/{{v}}.txt\"'");

    // Called directly, resolve_fields also resolves a disabled row and a file row's key, but never
    // a file row's src.
    std::vector<KeyValue> rows = {row("{{k}}", "{{v}}", false), file_row("{{k}}", "{{v}}")};
    // Scopes built from the globals alone, with empty project and environment scopes.
    resolve_fields(rows, variables::Scopes::from_sources(f.globals, {}, {}));
    EXPECT_EQ(rows[0].key, "name");
    EXPECT_EQ(rows[0].value, "value");
    EXPECT_EQ(rows[1].key, "name");
    EXPECT_EQ(rows[1].src, "{{v}}");
}

// Curl gets the reference raw inside --data-urlencode, so curl does the encoding. PHP receives a
// string encoded ahead of time, so the braces appear as %7B and %7D.
TEST(RequestSnippet, ShowsAReferenceInAFormBodyAsWrittenInCurlAndEncodedInPhp) {
    model::RequestItem r = get("u");
    r.method = "POST";
    r.body = {Body::UrlEncoded{{row("q", "{{secret}}")}}};
    Fixture f(r);
    f.globals = {var("secret", "s", true, true)};
    EXPECT_EQ(f.snippet(), "curl -X POST 'u' \\\n  --data-urlencode 'q={{secret}}'");
    EXPECT_NE(f.snippet(SnippetLanguage::Php).find("    CURLOPT_POSTFIELDS => 'q=%7B%7Bsecret%7D%7D',\n"),
              std::string::npos);
}

// A body left with no usable rows, whether disabled or with a blank key made of a space and a tab,
// prints nothing in curl. PHP still writes an empty POSTFIELDS string for a url-encoded body and
// an empty array for form data, and omits it for Body::None.
TEST(RequestSnippet, RendersEmptyBodiesByLanguage) {
    struct Case {
        Body body;
        std::string_view curl;
        std::string_view php;
    };
    const Case cases[] = {
        {{Body::UrlEncoded{{row("a", "1", false), row(" \t", "x")}}}, "curl -X POST 'u'",
         "    CURLOPT_CUSTOMREQUEST => 'POST',\n    CURLOPT_POSTFIELDS => '',\n]);"},
        {{Body::FormData{{row("a", "1", false)}}}, "curl -X POST 'u'",
         "    CURLOPT_CUSTOMREQUEST => 'POST',\n    CURLOPT_POSTFIELDS => [\n    ],\n]);"},
        {{Body::None{}}, "curl -X POST 'u'", "    CURLOPT_CUSTOMREQUEST => 'POST',\n]);"},
    };
    for (const auto& c : cases) {
        model::RequestItem r = get("u");
        r.method = "POST";
        r.body = c.body;
        Fixture f(r);
        EXPECT_EQ(f.snippet(), c.curl);
        EXPECT_NE(f.snippet(SnippetLanguage::Php).find(c.php), std::string::npos) << f.snippet(SnippetLanguage::Php);
    }
}

// Off always skips the check and On never does. Inherit follows the environment's verify_tls and
// verifies when there is no environment.
TEST(RequestSnippet, SkipsTheCertificateCheckByTheRequestOrItsEnvironment) {
    struct Case {
        model::TlsVerification choice;
        std::optional<bool> environment_verifies;
        bool insecure;
    };
    const Case cases[] = {
        {model::TlsVerification::Off, std::nullopt, true},
        {model::TlsVerification::Off, true, true},
        {model::TlsVerification::On, false, false},
        {model::TlsVerification::Inherit, false, true},
        {model::TlsVerification::Inherit, true, false},
        {model::TlsVerification::Inherit, std::nullopt, false},
    };
    for (const auto& c : cases) {
        model::RequestItem r = get("u");
        r.tls_verification = c.choice;
        Fixture f(r);
        // With no value, f.environment stays nullopt, so snippet() passes a null environment.
        if (c.environment_verifies) {
            f.environment = model::Environment{};
            f.environment->verify_tls = *c.environment_verifies;
        }
        EXPECT_EQ(f.snippet(), c.insecure ? "curl -X GET 'u' \\\n  --insecure" : "curl -X GET 'u'");
        // Both PHP options must appear together, in this order, to count as insecure.
        bool php_insecure = f.snippet(SnippetLanguage::Php).find(
                                "    CURLOPT_SSL_VERIFYPEER => false,\n    CURLOPT_SSL_VERIFYHOST => 0,\n") !=
                            std::string::npos;
        EXPECT_EQ(php_insecure, c.insecure);
    }
}

// The request's own auth wins unless it is Inherit. Otherwise the search climbs through inner,
// then outer, then the project. NoAuth ends the search with no auth, and Inherit everywhere gives
// none.
TEST(RequestSnippet, TakesTheAuthOfTheInnermostFolderThatDoesNotInherit) {
    struct Case {
        Auth project, outer, inner, request;
        std::string_view want;
    };
    const Auth inherit{Auth::Inherit{}};
    const Case cases[] = {
        {inherit, {Auth::Bearer{"A"}}, inherit, inherit, "curl -X GET 'u' \\\n  -H 'Authorization: Bearer A'"},
        {inherit, {Auth::Bearer{"A"}}, {Auth::Bearer{"B"}}, inherit,
         "curl -X GET 'u' \\\n  -H 'Authorization: Bearer B'"},
        {{Auth::Bearer{"P"}}, inherit, inherit, inherit, "curl -X GET 'u' \\\n  -H 'Authorization: Bearer P'"},
        {{Auth::Bearer{"P"}}, {Auth::NoAuth{}}, inherit, inherit, "curl -X GET 'u'"},
        {{Auth::Bearer{"P"}}, inherit, inherit, {Auth::Basic{"u", "p"}}, "curl -X GET 'u' \\\n  -u 'u:p'"},
        {inherit, inherit, inherit, inherit, "curl -X GET 'u'"},
    };
    for (const auto& c : cases) {
        model::RequestItem r = get("u");
        r.id = request_id;
        r.auth = c.request;
        model::Folder inner;
        inner.id = "inner";
        inner.auth = c.inner;
        // The request is nested two folders deep, so the lookup by id has to descend through both
        // folders.
        inner.items.push_back({r});
        model::Folder outer;
        outer.id = "outer";
        outer.auth = c.outer;
        outer.items.push_back({std::move(inner)});
        model::Project project;
        project.auth = c.project;
        project.items.push_back({std::move(outer)});
        std::vector<Variable> globals;
        // The sources are built from the project and globals only, with no environment argument.
        auto text = request_snippet({project, globals}, request_id, SnippetLanguage::Curl);
        // Stops the case before dereferencing a missing result.
        ASSERT_TRUE(text);
        EXPECT_EQ(*text, c.want);
    }
}

// A folder's id names no request. The known request_id finds nothing because this project holds no
// request at all.
TEST(RequestSnippet, FindsNothingForAnUnknownIdOrAFolder) {
    model::Folder folder;
    folder.id = "0190a000-0000-7000-8000-0000000000f0";
    model::Project project;
    project.items.push_back({folder});
    std::vector<Variable> globals;
    EXPECT_FALSE(request_snippet({project, globals}, folder.id, SnippetLanguage::Curl));
    EXPECT_FALSE(request_snippet({project, globals}, request_id, SnippetLanguage::Php));
}

// The names are matched exactly and are case-sensitive, so "PHP" is rejected.
TEST(SnippetLanguageNames, ReadOnlyTheExactNames) {
    EXPECT_EQ(snippet_language_from_name("curl"), SnippetLanguage::Curl);
    EXPECT_EQ(snippet_language_from_name("php"), SnippetLanguage::Php);
    EXPECT_EQ(snippet_language_from_name("PHP"), std::nullopt);
    EXPECT_EQ(snippet_language_name(SnippetLanguage::Php), "php");
}

}  // namespace
}  // namespace quorvane::snippets
