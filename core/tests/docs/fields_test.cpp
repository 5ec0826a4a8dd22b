// What counts as a credential and how it is masked: names, header values, credentials and JSON.
#include <gtest/gtest.h>

#include <string>

#include "docs/fields.h"

namespace quorvane::docs {
namespace {

// A std::string copy of mask for building expected values with +.
const std::string masked(mask);

TEST(Fields, SensitiveNames) {
    struct Case {
        std::string_view name;
        bool sensitive;
    };
    // Names are compared after trimming Unicode white space (U+3000, U+00A0) and ASCII case
    // folding. Besides exact names, a telling part or a sensitive last word makes a name
    // sensitive. "monkey", "MYPASS" and "keys" show that containing such a word is not enough.
    const Case cases[] = {
        // Exact names, trimmed and ASCII-folded.
        {"Authorization", true}, {"  Authorization\t", true}, {"X-Access-Key", true}, {"Set-Cookie", true},
        {"PHPSESSID", true}, {"key", true}, {"\u3000sig\u00a0", true}, {"Ocp-Apim-Subscription-Key", true},
        // Telling parts.
        {"X-CSRF-Token", true}, {"client_secret", true}, {"sessionId", true}, {"x-api-key", true},
        {"db_password", true}, {"PRIVATE_thing", true},
        // Last words.
        {"userPass", true}, {"HotKey", true}, {"myJWT", true}, {"SID", true}, {"user-pwd", true},
        {"key1Pass", true}, {"a.b.Key", true}, {"HTTPKey", true}, {"hot\u212Aey", true},
        // Not sensitive.
        {"monkey", false}, {"passenger", false}, {"userSSID", false}, {"MYPASS", false}, {"pass2", false},
        {"id", false}, {"Content-Type", false}, {"", false}, {"--", false}, {"keys", false}, {"Keyboard", false},
    };
    for (auto [name, sensitive] : cases) EXPECT_EQ(is_sensitive_name(name), sensitive) << name;
}

TEST(Fields, LastWordOfAName) {
    struct Case {
        std::string_view name;
        std::string_view word;
    };
    // Words split at a lower-to-upper change, and before the last capital of an upper-case run
    // followed by lower case ("HTTPKey" gives "Key"). They also split after digits and at "_", "-"
    // and ".". Trailing separators are skipped, a name of only separators gives "", and "É" counts
    // as a capital.
    const Case cases[] = {
        {"userPass", "Pass"}, {"myJWT", "JWT"},   {"SID", "SID"},   {"userSSID", "SSID"}, {"key1Pass", "Pass"},
        {"HTTPKey", "Key"},   {"x_y-z", "z"},     {"trail--", "trail"}, {"", ""},          {"---", ""},
        {"\u00c9t\u00c9", "\u00c9"},       {"ab\u00c9t", "\u00c9t"},
    };
    for (auto [name, word] : cases) EXPECT_EQ(last_word(name), word) << name;
}

TEST(Fields, HeaderValues) {
    struct Case {
        std::string_view name;
        std::string_view value;
        std::string want;
    };
    // For Authorization the scheme word is kept with its case, spacing collapses and the
    // credential is masked. A credential of references, a bare scheme and "Token token" stay.
    // Under the non-sensitive X-Note, "Token" followed by a word still masks that word, but
    // "Tokens" does not. A blank value stays.
    const std::vector<Case> cases = {
        {"Authorization", "Bearer abc123", "Bearer " + masked},
        {"Authorization", "  DiGeSt   user=\"a\", nonce=\"b\"  ", "DiGeSt " + masked},
        {"Authorization", "Bearer {{token}}", "Bearer {{token}}"},
        {"Authorization", "Token token", "Token token"},
        {"Authorization", "Basic", "Basic"},
        {"Authorization", "abc", masked},
        {"X-Note", "Token expired", "Token " + masked},
        {"X-Note", "Tokens expired", "Tokens expired"},
        {"X-Api-Key", "abc", masked},
        {"X-Api-Key", "{{apiKey}}", "{{apiKey}}"},
        {"X-Api-Key", "   ", "   "},
        {"Accept", "text/html", "text/html"},
        {"Content-Type", "application/json", "application/json"},
    };
    for (const auto& c : cases) EXPECT_EQ(mask_value(c.name, c.value), c.want) << c.name << ": " << c.value;
}

TEST(Fields, CredentialsMadeOnlyOfReferencesStay) {
    struct Case {
        std::string_view credential;
        std::string want;
    };
    // "abc{{x}}", "{{open" and "{{a}}}}" are masked whole. References separated by a blank stay,
    // as do the empty text, a bare scheme word and a scheme word after a reference.
    const std::vector<Case> cases = {
        {"abc{{x}}", masked}, {"{{a}} {{b}}", "{{a}} {{b}}"}, {"{{open", masked}, {"{{a}}}}", masked},
        {"", ""},             {" BEARER ", " BEARER "},       {"{{a}}bearer", "{{a}}bearer"},
    };
    for (const auto& c : cases) EXPECT_EQ(mask_credential(c.credential), c.want) << c.credential;

    // The scheme and credential are trimmed, no-break space included, while spaces inside the
    // credential stay. A scheme with no credential, or "Negotiate", gives no split.
    auto scheme = split_auth_scheme(" Bearer \u00a0 t o k ");
    ASSERT_TRUE(scheme);
    EXPECT_EQ(scheme->scheme, "Bearer");
    EXPECT_EQ(scheme->credential, "t o k");
    EXPECT_FALSE(split_auth_scheme("Bearer"));
    EXPECT_FALSE(split_auth_scheme("Negotiate abc"));
}

TEST(Fields, JsonBodiesComeBackCompactSortedAndMasked) {
    struct Case {
        std::string_view text;
        std::string want;
        std::vector<std::string> paths;
    };
    // Output is compact with sorted keys, the last of duplicate keys wins, and 1.50 is written
    // 1.5. A sensitive member holding an object is masked whole under the object's path, and null
    // stays. Paths join keys and array indexes with dots. Text that is not one complete JSON
    // value, the empty text and a lone string come back unchanged with no paths.
    const std::vector<Case> cases = {
        {R"({"user": {"password": "p", "name": "n"}})", R"({"user":{"name":"n","password":")" + masked + R"("}})",
         {"user.password"}},
        {R"([{"token": 1}, {"token": null}])", R"([{"token":")" + masked + R"("},{"token":null}])", {"0.token"}},
        {R"({"auth": {"token": "t"}})", R"({"auth":")" + masked + R"("})", {"auth"}},
        {R"({"b": [[{"apiKey": false}]], "a": {"secret": [1]}})",
         R"({"a":{"secret":")" + masked + R"("},"b":[[{"apiKey":")" + masked + R"("}]]})", {"a.secret", "b.0.0.apiKey"}},
        {"[ 1 , 2 ]", "[1,2]", {}},
        {" {\"z\": 1, \"z\": 2, \"a\": 1.50} ", R"({"a":1.5,"z":2})", {}},
        {"not json", "not json", {}},
        {"{\"a\": 1} trailing", "{\"a\": 1} trailing", {}},
        {"", "", {}},
        {"\"Bearer abc\"", "\"Bearer abc\"", {}},
    };
    for (const auto& c : cases) {
        MaskedJson out = mask_sensitive_json(c.text);
        EXPECT_EQ(out.text, c.want) << c.text;
        EXPECT_EQ(out.paths, c.paths) << c.text;
    }
}

TEST(Fields, BodiesNestedPastTheReadersLimitAreMaskedWhole) {
    constexpr int depth = 100'000;
    const std::string deep = "{\"password\": \"p\", \"x\": " + std::string(depth, '[') + std::string(depth, ']') + "}";
    MaskedJson out = mask_sensitive_json(deep);
    // Past the reader's nesting limit the whole body is replaced by the mask, and the single path
    // is empty.
    EXPECT_EQ(out.text, masked);
    EXPECT_EQ(out.paths, std::vector<std::string>{""});

    // At the limit it is read, and masked member by member.
    const std::string at_limit = std::string(126, '[') + "{\"token\": 1}" + std::string(126, ']');
    // 126 arrays around an object are still within the limit, and the path has one "0." per array
    // level.
    std::string path;
    for (int i = 0; i < 126; ++i) path += "0.";
    EXPECT_EQ(mask_sensitive_json(at_limit).paths, std::vector<std::string>{path + "token"});
}

}  // namespace
}  // namespace quorvane::docs
