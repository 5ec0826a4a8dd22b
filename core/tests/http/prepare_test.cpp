/*
 * Checks prepare, which turns a stored request item, an effective auth and variable scopes into a
 * PreparedRequest or a PrepareError. It also checks the row helpers enabled_pairs and
 * multipart_fields and RequestParts::make. The small builders below make minimal rows and items,
 * and test_scopes supplies fixed environment and local values that exercise case folding, a value
 * with its own scheme, a leading space, a lone "{{" and an empty value. Most tests are tables run
 * through prepare, and each failing expectation is tagged with its input so the failing row shows.
 * Passing copy_text instead of a resolving transform shows the parts with every text left as
 * stored.
 */
#include "http/prepare.h"

#include <gtest/gtest.h>

#include "http/base64_field.h"

namespace quorvane::http {
namespace {

using model::ApiKeyLocation;
using model::Auth;
using model::Body;
using model::FormFieldKind;
using model::KeyValue;
using model::RawLanguage;
using model::RequestItem;
using variables::Scopes;

// A text row with the given key, value and enabled flag; the last member is the file source, left
// empty because only file_row fills it.
KeyValue row(std::string key, std::string value, bool enabled = true) {
    return KeyValue{std::move(key), std::move(value), enabled, "", FormFieldKind::Text, ""};
}

// A file row whose value is the literal "ignored": enabled_pairs still emits that value, while
// multipart_fields takes only the source path.
KeyValue file_row(std::string key, std::string src) {
    return KeyValue{std::move(key), "ignored", true, "", FormFieldKind::File, std::move(src)};
}

// Only method and url are set; every other member of the item keeps its default, so headers start
// empty unless a test assigns them.
RequestItem request(std::string url, std::string method = "GET") {
    RequestItem item;
    item.method = std::move(method);
    item.url = std::move(url);
    return item;
}

// Fixed scopes for the URL, header and body cases. "host" has mixed case so lower-casing of the
// host shows. "base" carries its own scheme, "spaced_base" has a leading space, and "open" is a
// lone "{{" that still counts as unresolved after substitution. "empty" resolves to nothing.
Scopes test_scopes() {
    Scopes scopes;
    scopes.environment = {
        {"host", "Example.COM"},
        {"base", "https://api.example.com/v1"},
        {"spaced_base", " https://spaced.test"},
        {"open", "{{"},
        {"token", "t0k"},
        {"empty", ""},
        {"name", "Ada"},
    };
    // A local value with a space, which the URL path must percent-encode, giving "a%20b".
    scopes.local = {{"path", "a b"}};
    return scopes;
}

// The prepared URL, or the error's message.
std::string describe(const std::expected<PreparedRequest, PrepareError>& result) {
    // Folds success and failure into one string, so a single expected column covers both kinds of
    // case.
    return result ? result->url : result.error().message;
}

TEST(PrepareUrl, ResolvesDefaultsTheSchemeAndSerialises) {
    const Scopes scopes = test_scopes();
    struct Case {
        std::string_view url;
        std::string_view want;
    };
    // Each row is a stored URL and either its serialised result or the error message. Surrounding
    // spaces are trimmed, including Unicode ones such as U+00A0 and U+3000, and the host is
    // lower-cased. A default port is dropped, e.g. HTTPS with :443 gives no port. Messages quote
    // the resolved, trimmed text before any scheme is added, e.g. " {{host}}/{{ nope }} " is
    // reported as `Example.COM/{{ nope }}`.
    const Case cases[] = {
        {"  {{host}}/{{path}}?x=1#f ", "http://example.com/a%20b?x=1#f"},
        {"Example.COM", "http://example.com/"},
        {"localhost:8080/p", "http://localhost:8080/p"},
        {"HTTPS://Example.COM:443/x", "https://example.com/x"},
        // A value that carries its own scheme gets no second one.
        {"{{base}}/users", "https://api.example.com/v1/users"},
        {"{{spaced_base}}/a", "https://spaced.test/a"},
        // A "://" inside the query is no scheme: the host still gets "http://".
        {"example.com/login?next=https://app.test/cb", "http://example.com/login?next=https://app.test/cb"},
        {"localhost:3000/cb?to=http://x", "http://localhost:3000/cb?to=http://x"},
        {"\u00a0example.com\u3000", "http://example.com/"},
        // The parser drops tabs and newlines, so they do not hide a scheme.
        {"ht\ttps://a.test/", "https://a.test/"},
        // Blank becomes "http://", which has no host; the message shows the text without it.
        {"", "invalid URL ``: empty host"},
        {" \t\u3000", "invalid URL ``: empty host"},
        {"{{empty}}", "invalid URL ``: empty host"},
        {"example.com:99999/x", "invalid URL `example.com:99999/x`: invalid port number"},
        {"exa mple.com", "invalid URL `exa mple.com`: invalid domain character"},
        {"http://[::1/", "invalid URL `http://[::1/`: invalid IPv6 address"},
        {"1.2.3.256", "invalid URL `1.2.3.256`: invalid IPv4 address"},
        {"http://\u200d.example/", "invalid URL `http://\u200d.example/`: invalid international domain name"},
        // Whatever still reads "{{" after resolution stops the request, reference included.
        {"{{nope}}/x", "invalid URL `{{nope}}/x`: unresolved variable"},
        {" {{host}}/{{ nope }} ", "invalid URL `Example.COM/{{ nope }}`: unresolved variable"},
        {"example.com/{{", "invalid URL `example.com/{{`: unresolved variable"},
        {"{{open}}x", "invalid URL `{{x`: unresolved variable"},
        {"{{$unknown}}", "invalid URL `{{$unknown}}`: unresolved variable"},
    };
    // Every case uses the default GET method and an empty Auth, so only the URL decides the
    // outcome.
    for (auto [url, want] : cases)
        EXPECT_EQ(describe(prepare(request(std::string(url)), Auth{}, scopes)), want) << url;
}

TEST(PrepareUrl, ErrorCarriesKindResolvedUrlAndReason) {
    const Scopes scopes = test_scopes();
    // The error holds the kind, the resolved URL without an added scheme, the bare reason, and the
    // full message joining the two; a leftover reference gives UnresolvedVariable.
    auto unresolved = prepare(request("{{host}}/{{missing}}"), Auth{}, scopes);
    ASSERT_FALSE(unresolved);
    EXPECT_EQ(unresolved.error(), (PrepareError{PrepareErrorKind::UnresolvedVariable, "Example.COM/{{missing}}",
                                                "unresolved variable",
                                                "invalid URL `Example.COM/{{missing}}`: unresolved variable"}));

    // The port "8o" contains a letter, so the resolved text fails in the URL parser and the kind
    // is InvalidUrl rather than a variable error.
    auto bad_port = prepare(request("{{host}}:8o"), Auth{}, scopes);
    ASSERT_FALSE(bad_port);
    EXPECT_EQ(bad_port.error(), (PrepareError{PrepareErrorKind::InvalidUrl, "Example.COM:8o", "invalid port number",
                                              "invalid URL `Example.COM:8o`: invalid port number"}));
}

TEST(PrepareMethod, TrimsUpperCasesAndDefaultsToGet) {
    struct Case {
        std::string_view stored;
        std::string_view want;
    };
    // Trimming covers Unicode blanks, and an empty or blank result falls back to GET. Upper-casing
    // uses full case mapping, so the sharp s becomes two letters. An inner space survives, since
    // prepare does not check the method's form.
    constexpr Case cases[] = {
        {" post\t", "POST"}, {"", "GET"},           {" \u3000 ", "GET"},
        {"patch", "PATCH"},  {"straße", "STRASSE"}, {"get me", "GET ME"},  // tokens are the executor's business
    };
    for (auto [stored, want] : cases) {
        // Empty Scopes are enough because "example.com" holds no references.
        auto prepared = prepare(request("example.com", std::string(stored)), Auth{}, Scopes{});
        ASSERT_TRUE(prepared) << stored;
        EXPECT_EQ(prepared->method, want) << stored;
    }
}

TEST(PrepareRows, KeepEnabledRowsWithNonBlankKeysInOrderUntrimmed) {
    // Rows cover every way a row is dropped: disabled, or a key that trims to nothing, including a
    // key of only Unicode blanks.
    const std::vector<KeyValue> rows = {
        row("A", "1"),
        row("off", "x", false),
        row("  ", "blank key"),
        row("", "empty key"),
        row("\u3000\u00a0", "unicode blank key"),
        row(" spaced ", " v "),
        file_row("f", "/tmp/f"),
        row("A", "2"),
        row("empty", ""),
    };
    // Kept rows keep their original order, their repeated keys and their untrimmed key and value;
    // an empty value is kept.
    EXPECT_EQ(enabled_pairs(rows, copy_text),
              (Pairs{{"A", "1"}, {" spaced ", " v "}, {"f", "ignored"}, {"A", "2"}, {"empty", ""}}));
    // The same rows as multipart fields: the file row becomes a File field carrying its source,
    // not its value.
    EXPECT_EQ(multipart_fields(rows, copy_text),
              (std::vector<MultipartField>{{MultipartField::Text{"A", "1"}},
                                           {MultipartField::Text{" spaced ", " v "}},
                                           {MultipartField::File{"f", "/tmp/f"}},
                                           {MultipartField::Text{"A", "2"}},
                                           {MultipartField::Text{"empty", ""}}}));
}

TEST(PrepareRows, FilePathsAreNeverTransformed) {
    // Wraps any text it is given in angle brackets, so each text that passed through the transform
    // is marked.
    const auto shout = [](std::string_view text) { return "<" + std::string(text) + ">"; };
    // The file row's key goes through the transform, but its source path comes back verbatim with
    // its reference intact; a text row has both key and value transformed.
    EXPECT_EQ(multipart_fields({file_row("{{k}}", "/data/{{name}}.bin"), row("t", "v")}, shout),
              (std::vector<MultipartField>{{MultipartField::File{"<{{k}}>", "/data/{{name}}.bin"}},
                                           {MultipartField::Text{"<t>", "<v>"}}}));
}

TEST(PrepareHeaders, ResolvedInRowOrderWithRepeatsAndUnresolvedReferencesSent) {
    RequestItem item = request("example.com");
    // Header keys and values are both resolved. Unlike in the URL, a reference with no value is
    // sent as written rather than failing. A repeated name stays a separate header, and the
    // disabled row is left out.
    item.headers = {row("X-Name", "{{name}}"), row("X-Missing", "{{nope}}"), row("{{name}}", "k"),
                    row("X-Name", "again"), row("Off", "x", false)};
    auto prepared = prepare(item, Auth{}, test_scopes());
    ASSERT_TRUE(prepared) << prepared.error().message;
    EXPECT_EQ(prepared->headers, (Pairs{{"X-Name", "Ada"}, {"X-Missing", "{{nope}}"}, {"Ada", "k"}, {"X-Name", "again"}}));
}

TEST(PrepareAuth, AddsOneAuthHeaderOrQueryPairAfterTheRows) {
    struct Case {
        std::string_view what;
        Auth auth;
        std::vector<KeyValue> rows;
        std::string url;
        Pairs want_headers;
        std::string want_url;
    };
    // Each case gives a label, the auth, the header rows, the stored URL, and the expected headers
    // and final URL. Bearer and Basic are skipped when an enabled row already names Authorization
    // in any letter case; an api key header is added beside such a row. An api key whose key is
    // empty, or resolves empty, adds nothing in either location. A query api key is form-encoded,
    // with a space as "+" and "&" as "%26", and "*", "-", "." and "_" kept while "~", "/" and "="
    // are escaped. It is appended with "&" after an existing query, or straight after a bare "?",
    // and goes before the fragment.
    const Case cases[] = {
        {"no auth", {Auth::NoAuth{}}, {row("X", "1")}, "example.com", {{"X", "1"}}, "http://example.com/"},
        {"inherit adds nothing", {Auth::Inherit{}}, {}, "example.com", {}, "http://example.com/"},
        {"bearer last", {Auth::Bearer{"{{token}}"}}, {row("X", "1")}, "example.com",
         {{"X", "1"}, {"Authorization", "Bearer t0k"}}, "http://example.com/"},
        {"bearer with an empty token", {Auth::Bearer{""}}, {}, "example.com", {{"Authorization", "Bearer "}},
         "http://example.com/"},
        {"bearer yields to a row", {Auth::Bearer{"t"}}, {row("aUTHORIZATION", "mine")}, "example.com",
         {{"aUTHORIZATION", "mine"}}, "http://example.com/"},
        {"a disabled row does not count", {Auth::Bearer{"t"}}, {row("Authorization", "off", false)}, "example.com",
         {{"Authorization", "Bearer t"}}, "http://example.com/"},
        {"basic", {Auth::Basic{"user", "{{token}}"}}, {row("X", "1")}, "example.com",
         {{"X", "1"}, {"Authorization", "Basic dXNlcjp0MGs="}}, "http://example.com/"},
        {"basic with empty credentials", {Auth::Basic{"", ""}}, {}, "example.com", {{"Authorization", "Basic Og=="}},
         "http://example.com/"},
        {"basic over UTF-8 bytes", {Auth::Basic{"ü", "€"}}, {}, "example.com",
         {{"Authorization", "Basic " + base64_field::encode("\xC3\xBC:\xE2\x82\xAC")}}, "http://example.com/"},
        {"basic yields to a row", {Auth::Basic{"u", "p"}}, {row("authorization", "mine")}, "example.com",
         {{"authorization", "mine"}}, "http://example.com/"},
        {"api key header", {Auth::ApiKey{"X-Key", "{{token}}", ApiKeyLocation::Header}}, {row("X", "1")}, "example.com",
         {{"X", "1"}, {"X-Key", "t0k"}}, "http://example.com/"},
        {"api key header beside an Authorization row", {Auth::ApiKey{"Authorization", "k", ApiKeyLocation::Header}},
         {row("Authorization", "mine")}, "example.com", {{"Authorization", "mine"}, {"Authorization", "k"}},
         "http://example.com/"},
        {"api key whose key resolves empty", {Auth::ApiKey{"{{empty}}", "v", ApiKeyLocation::Header}}, {}, "example.com",
         {}, "http://example.com/"},
        {"api key for the query, empty key", {Auth::ApiKey{"", "v", ApiKeyLocation::Query}}, {}, "example.com/?a=1", {},
         "http://example.com/?a=1"},
        {"api key query after a query, before the fragment", {Auth::ApiKey{"api key", "a b&c", ApiKeyLocation::Query}},
         {row("X", "1")}, "example.com/p?a=1#frag", {{"X", "1"}}, "http://example.com/p?a=1&api+key=a+b%26c#frag"},
        {"api key query without a query", {Auth::ApiKey{"k", "{{token}}", ApiKeyLocation::Query}}, {}, "example.com",
         {}, "http://example.com/?k=t0k"},
        {"api key query on an empty query", {Auth::ApiKey{"k", "v", ApiKeyLocation::Query}}, {}, "example.com/x?", {},
         "http://example.com/x?k=v"},
        {"api key query encodes bytes", {Auth::ApiKey{"k", "é/=*-._~", ApiKeyLocation::Query}}, {}, "example.com", {},
         "http://example.com/?k=%C3%A9%2F%3D*-._%7E"},
    };
    // One scope set for every case; only "token" and "empty" are referenced.
    const Scopes scopes = test_scopes();
    for (const auto& c : cases) {
        RequestItem item = request(c.url);
        item.headers = c.rows;
        auto prepared = prepare(item, c.auth, scopes);
        ASSERT_TRUE(prepared) << c.what << ": " << prepared.error().message;
        EXPECT_EQ(prepared->headers, c.want_headers) << c.what;
        EXPECT_EQ(prepared->url, c.want_url) << c.what;
    }
}

TEST(PrepareAuth, UsesTheAuthPassedInNotTheRequestsOwn) {
    RequestItem item = request("example.com");
    item.auth = {Auth::Bearer{"own"}};
    // The item's own Bearer is ignored; prepare takes its auth only from the argument. Empty
    // Scopes suffice since neither token has references.
    auto prepared = prepare(item, {Auth::Bearer{"effective"}}, Scopes{});
    ASSERT_TRUE(prepared);
    EXPECT_EQ(prepared->headers, (Pairs{{"Authorization", "Bearer effective"}}));
}

TEST(PrepareBody, BuiltByModeWithTextsResolved) {
    struct Case {
        std::string_view what;
        Body body;
        PreparedBody want;
    };
    // Raw bodies keep unresolved references and surrounding spaces, and take their content type
    // from the raw language. Url-encoded rows become form pairs, filtered and resolved like
    // headers. Form data follows multipart_fields: the blank-key row is dropped, and the file path
    // keeps its reference unresolved.
    const Case cases[] = {
        {"none", {Body::None{}}, {PreparedBody::None{}}},
        {"raw xml keeps unknown references", {Body::Raw{"<n>{{name}} {{nope}}</n>", RawLanguage::Xml}},
         {PreparedBody::Bytes{"<n>Ada {{nope}}</n>", "application/xml"}}},
        {"raw json", {Body::Raw{" {} ", RawLanguage::Json}}, {PreparedBody::Bytes{" {} ", "application/json"}}},
        {"raw text", {Body::Raw{"", RawLanguage::Text}}, {PreparedBody::Bytes{"", "text/plain"}}},
        {"raw html", {Body::Raw{"<p>", RawLanguage::Html}}, {PreparedBody::Bytes{"<p>", "text/html"}}},
        {"raw javascript", {Body::Raw{"x()", RawLanguage::Javascript}},
         {PreparedBody::Bytes{"x()", "application/javascript"}}},
        {"url-encoded", {Body::UrlEncoded{{row("{{name}}", "{{token}}"), row("off", "x", false), row("b", "{{nope}}")}}},
         {PreparedBody::Form{{{"Ada", "t0k"}, {"b", "{{nope}}"}}}}},
        {"form data", {Body::FormData{{row("t", "{{name}}"), file_row("{{name}}", "/up/{{name}}.png"), row(" ", "x")}}},
         {PreparedBody::Multipart{{{MultipartField::Text{"t", "Ada"}}, {MultipartField::File{"Ada", "/up/{{name}}.png"}}}}}},
    };
    const Scopes scopes = test_scopes();
    for (const auto& c : cases) {
        RequestItem item = request("example.com", "POST");
        item.body = c.body;
        auto prepared = prepare(item, Auth{}, scopes);
        ASSERT_TRUE(prepared) << c.what;
        EXPECT_EQ(prepared->body, c.want) << c.what;
        // A body never adds a header here; the executor decides about Content-Type.
        EXPECT_TRUE(prepared->headers.empty()) << c.what;
    }
}

TEST(PrepareParts, PlainCopyLeavesEveryTextAsStored) {
    RequestItem item = request("{{base}}/x");
    item.headers = {row("X", "{{name}}")};
    item.body = {Body::Raw{"{{name}}", RawLanguage::Json}};

    // With copy_text nothing is resolved, so the bearer header is built from the literal token
    // text. The two empty optionals are the basic-auth and query api-key slots, which Bearer does
    // not use.
    RequestParts bearer = RequestParts::make(item, {Auth::Bearer{"{{token}}"}}, copy_text);
    EXPECT_EQ(bearer, (RequestParts{{{"X", "{{name}}"}, {"Authorization", "Bearer {{token}}"}},
                                    std::nullopt,
                                    std::nullopt,
                                    {PreparedBody::Bytes{"{{name}}", "application/json"}}}));

    // Basic credentials and a query api key stay apart for the caller to place.
    RequestParts basic = RequestParts::make(item, {Auth::Basic{"{{u}}", "{{p}}"}}, copy_text);
    // Unlike prepare, make does not turn Basic into a header, so the rows are the only headers.
    EXPECT_EQ(basic.headers, (Pairs{{"X", "{{name}}"}}));
    EXPECT_EQ(basic.basic_auth, (Pair{"{{u}}", "{{p}}"}));
    // A query api key likewise leaves the headers alone and comes back as a raw key and value
    // pair, with the URL untouched.
    RequestParts query = RequestParts::make(item, {Auth::ApiKey{"{{k}}", "{{v}}", ApiKeyLocation::Query}}, copy_text);
    EXPECT_EQ(query.headers, (Pairs{{"X", "{{name}}"}}));
    EXPECT_EQ(query.api_key_query, (Pair{"{{k}}", "{{v}}"}));
}

}  // namespace
}  // namespace quorvane::http
