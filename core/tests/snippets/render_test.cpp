/*
 * Unit tests for snippet rendering: query-part encoding, shell and PHP quoting, and the full curl
 * and PHP texts built from a SnippetRequest. Output is compared whole where the layout matters,
 * and by substring where only one block is under test. full_request supplies one request that uses
 * every option.
 */
#include <gtest/gtest.h>

#include "snippets/snippets.h"

namespace quorvane::snippets {
namespace {

using http::MultipartField;

// Wraps a key and a value as a text part of a multipart body.
MultipartField text_field(std::string key, std::string value) {
    return {MultipartField::Text{std::move(key), std::move(value)}};
}

// Wraps a key and a source path as a file part of a multipart body.
MultipartField file_field(std::string key, std::string src) {
    return {MultipartField::File{std::move(key), std::move(src)}};
}

// Encoding is form style: letters, digits and *-._ stay, a space becomes +, and other bytes, ~
// included, become %XX. A {{...}} span runs from its first {{ to the next }} and is kept whole,
// spaces included. So "{{}}}" keeps {{}} and encodes the last brace as %7D, while braces that
// never close are encoded. The six-character mask run is kept as it stands.
TEST(QueryPart, EncodesAllButReferencesAndTheMask) {
    struct Case {
        std::string_view text;
        std::string_view want;
    };
    const Case cases[] = {
        {"", ""},
        {"aZ09*-._", "aZ09*-._"},
        {"a b&c=d+e/f", "a+b%26c%3Dd%2Be%2Ff"},
        {"\xC3\xA9~", "%C3%A9%7E"},
        {"x {{my key}} y", "x+{{my key}}+y"},
        {"{{a}}{{b}}", "{{a}}{{b}}"},
        {"{{a{{b}}c", "{{a{{b}}c"},
        {"{{}}}", "{{}}%7D"},
        {"{{open & more", "%7B%7Bopen+%26+more"},
        {"}} {{x", "%7D%7D+%7B%7Bx"},
        {"a b\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2 c",
         "a+b\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2+c"},
        // Five bullets are no mask.
        {"\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2", "%E2%80%A2%E2%80%A2%E2%80%A2%E2%80%A2%E2%80%A2"},
        // Whichever span starts first is kept; the other is looked for after it.
        {"\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2{{a b}} ",
         "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2{{a b}}+"},
    };
    for (const auto& c : cases) EXPECT_EQ(encode_query_part(c.text), c.want) << c.text;
}

// Shell quoting wraps the text in single quotes and writes each inner single quote as close quote,
// backslash-quote, open quote; backslashes and newlines stay. PHP quoting also wraps in single
// quotes but escapes quotes and backslashes, so a trailing backslash cannot escape the closing
// quote. Empty text becomes two quotes.
TEST(Quoting, KeepsEveryTextOneLiteral) {
    struct Case {
        std::string_view text;
        std::string_view shell;
        std::string_view php;
    };
    const Case cases[] = {
        {"", "''", "''"},
        {"it's", R"('it'\''s')", R"('it\'s')"},
        {R"(a\'b)", R"('a\'\''b')", R"('a\\\'b')"},
        {R"(C:\dir\)", R"('C:\dir\')", R"('C:\\dir\\')"},
        {"$(id) `id` $HOME \"x\" !", "'$(id) `id` $HOME \"x\" !'", "'$(id) `id` $HOME \"x\" !'"},
        {"two\nlines", "'two\nlines'", "'two\nlines'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(curl::shell_quote(c.text), c.shell) << c.text;
        EXPECT_EQ(php::quote(c.text), c.php) << c.text;
    }
}

// Uses a lower-case method, a colon in the password and verify_tls off, so every option shows up
// in the rendered text.
SnippetRequest full_request() {
    SnippetRequest r;
    r.method = "post";
    r.url = "https://api.example.com/items?q=1";
    r.headers = {{"Accept", "application/json"}, {"X-Note", "it's"}};
    r.basic_auth = {{"ann", "p:w"}};
    r.body = {SnippetBody::Raw{"{\"a\":\"b c\"}"}};
    r.verify_tls = false;
    return r;
}

// The method, upper-cased, and the URL open the first line. Then come --insecure, -u, the headers
// in their given order and the body, each on a continuation line.
TEST(CurlSnippet, RendersEveryPartInOrder) {
    EXPECT_EQ(curl::render(full_request()),
              "curl -X POST 'https://api.example.com/items?q=1' \\\n"
              "  --insecure \\\n"
              "  -u 'ann:p:w' \\\n"
              "  -H 'Accept: application/json' \\\n"
              "  -H 'X-Note: it'\\''s' \\\n"
              "  --data-raw '{\"a\":\"b c\"}'");
}

// PHP keeps a fixed option order: URL, return transfer, method, both TLS checks off, basic auth,
// header list, body. Each array entry ends in a comma.
TEST(PhpSnippet, RendersEveryOptionInOrder) {
    EXPECT_EQ(php::render(full_request()),
              "<?php\n"
              "\n"
              "$curl = curl_init();\n"
              "\n"
              "curl_setopt_array($curl, [\n"
              "    CURLOPT_URL => 'https://api.example.com/items?q=1',\n"
              "    CURLOPT_RETURNTRANSFER => true,\n"
              "    CURLOPT_CUSTOMREQUEST => 'POST',\n"
              "    CURLOPT_SSL_VERIFYPEER => false,\n"
              "    CURLOPT_SSL_VERIFYHOST => 0,\n"
              "    CURLOPT_HTTPAUTH => CURLAUTH_BASIC,\n"
              "    CURLOPT_USERPWD => 'ann:p:w',\n"
              "    CURLOPT_HTTPHEADER => [\n"
              "        'Accept: application/json',\n"
              "        'X-Note: it\\'s',\n"
              "    ],\n"
              "    CURLOPT_POSTFIELDS => '{\"a\":\"b c\"}',\n"
              "]);\n"
              "\n"
              "$response = curl_exec($curl);\n"
              "\n"
              "echo $response === false ? curl_error($curl) : $response;");
}

// The method is upper-cased, ASCII letters only. HEAD and M-SEARCH go unquoted, while the empty
// method and ones with spaces, a semicolon or non-ASCII bytes are quoted. HEAD also turns on
// CURLOPT_NOBODY in PHP; the others end the option list right after the method.
TEST(Snippets, RenderTheMethodUpperCasedAndQuotedWhenItIsNoPlainWord) {
    struct Case {
        std::string_view method;
        std::string_view curl_first_line;
        std::string_view php_lines;
    };
    const Case cases[] = {
        {"head", "curl -X HEAD 'http://h/'",
         "    CURLOPT_CUSTOMREQUEST => 'HEAD',\n    CURLOPT_NOBODY => true,\n"},
        {"m-search", "curl -X M-SEARCH 'http://h/'", "    CURLOPT_CUSTOMREQUEST => 'M-SEARCH',\n]);"},
        // An empty method must not swallow the URL as its argument.
        {"", "curl -X '' 'http://h/'", "    CURLOPT_CUSTOMREQUEST => '',\n]);"},
        {" get ", "curl -X ' GET ' 'http://h/'", "    CURLOPT_CUSTOMREQUEST => ' GET ',\n]);"},
        {"get;id", "curl -X 'GET;ID' 'http://h/'", "    CURLOPT_CUSTOMREQUEST => 'GET;ID',\n]);"},
        {"st\xC3\xA9", "curl -X 'ST\xC3\xA9' 'http://h/'", "    CURLOPT_CUSTOMREQUEST => 'ST\xC3\xA9',\n]);"},
    };
    for (const auto& c : cases) {
        SnippetRequest r;
        r.method = c.method;
        r.url = "http://h/";
        EXPECT_EQ(curl::render(r), c.curl_first_line) << c.method;
        EXPECT_NE(php::render(r).find(c.php_lines), std::string::npos) << c.method << "\n" << php::render(r);
    }
}

// A URL starting with - goes after --url, so curl cannot read it as an option.
TEST(CurlSnippet, GivesAUrlThatLooksLikeAnOptionAsTheUrlOption) {
    SnippetRequest r;
    r.method = "GET";
    r.url = "-K/etc/passwd";
    EXPECT_EQ(curl::render(r), "curl -X GET --url '-K/etc/passwd'");
}

// An empty or white-space value is written as the name followed by a semicolon, which curl sends
// as an empty header. Any other value keeps its leading space after the colon.
TEST(Snippets, SendBlankHeaderValuesAsEmptyHeaders) {
    SnippetRequest r;
    r.method = "GET";
    r.url = "u";
    r.headers = {{"Accept", ""}, {"X-Blank", " \t"}, {"X-Set", " v"}};
    EXPECT_EQ(curl::render(r), "curl -X GET 'u' \\\n  -H 'Accept;' \\\n  -H 'X-Blank;' \\\n  -H 'X-Set:  v'");
    EXPECT_NE(php::render(r).find("        'Accept;',\n        'X-Blank;',\n        'X-Set:  v',\n"), std::string::npos);
}

// A header line starting with @ is dropped, since curl would read it as a file name; an @ later in
// a value stays.
TEST(CurlSnippet, LeavesOutAHeaderThatCurlWouldReadAsAFile) {
    SnippetRequest r;
    r.method = "GET";
    r.url = "u";
    r.headers = {{"@/etc/passwd", "x"}, {"A", "@b"}};
    EXPECT_EQ(curl::render(r), "curl -X GET 'u' \\\n  -H 'A: @b'");
}

// Form pairs use --data-urlencode with the name encoded here and the value left for curl, so an @
// name becomes %40. {{k}} stays as written while {{a=b}} is encoded whole. Text parts use
// --form-string and files use --form with a double-quoted, escaped path. A name with = is carried
// in its own Content-Disposition header. Empty bodies add nothing.
TEST(CurlSnippet, RendersFormBodiesSoCurlTakesEveryTextLiterally) {
    struct Case {
        SnippetBody body;
        std::string_view want;
    };
    const Case cases[] = {
        {{SnippetBody::Form{}}, ""},
        {{SnippetBody::Form{{{"q", "a b&{{x}}"}, {"{{k}}", "@/etc/passwd"}}}},
         " \\\n  --data-urlencode 'q=a b&{{x}}' \\\n  --data-urlencode '{{k}}=@/etc/passwd'"},
        // curl sends the name as written, so it is encoded here as the request sends it.
        {{SnippetBody::Form{{{"a=b", "c"}, {"p&q", "1"}, {"x y+", "2"}, {"@f", "3"}, {"{{a=b}}", "4"}}}},
         " \\\n  --data-urlencode 'a%3Db=c' \\\n  --data-urlencode 'p%26q=1' \\\n  --data-urlencode 'x+y%2B=2'"
         " \\\n  --data-urlencode '%40f=3' \\\n  --data-urlencode '%7B%7Ba%3Db%7D%7D=4'"},
        {{SnippetBody::Multipart{}}, ""},
        {{SnippetBody::Multipart{{text_field("note", "<b>it's</b>"), text_field("at", "@/etc/passwd"),
                                  file_field("upload", R"(/tmp/a "b"\c.txt)")}}},
         " \\\n  --form-string 'note=<b>it'\\''s</b>' \\\n  --form-string 'at=@/etc/passwd'"
         " \\\n  --form 'upload=@\"/tmp/a \\\"b\\\"\\\\c.txt\"'"},
        // curl's form syntax cannot carry "=" in a name: the part's own Content-Disposition does.
        {{SnippetBody::Multipart{{text_field("a=@/etc/passwd", "v;type=x"), file_field("f=x", "/d/n\"m.txt")}}},
         " \\\n  --form '=\"v;type=x\";headers=\"Content-Disposition: form-data; name=\\\"a=@/etc/passwd\\\"\"'"
         " \\\n  --form '=@\"/d/n\\\"m.txt\";headers=\"Content-Disposition: form-data; name=\\\"f=x\\\";"
         " filename=\\\"n%22m.txt\\\"\"'"},
    };
    for (const auto& c : cases) {
        SnippetRequest r;
        r.method = "POST";
        r.url = "u";
        r.body = c.body;
        EXPECT_EQ(curl::render(r), "curl -X POST 'u'" + std::string(c.want));
    }
}

// A PHP form body is one encoded string, with braces, quotes and backslashes encoded too.
// Multipart becomes an array in which an @ value stays a plain string and files become CURLFile
// with a PHP-quoted path.
TEST(PhpSnippet, RendersFormBodies) {
    struct Case {
        SnippetBody body;
        std::string_view want;
    };
    const Case cases[] = {
        {{SnippetBody::Form{}}, "    CURLOPT_POSTFIELDS => '',\n"},
        {{SnippetBody::Form{{{"q", "a b&{{x}}"}, {"k'", "\\"}}}},
         "    CURLOPT_POSTFIELDS => 'q=a+b%26%7B%7Bx%7D%7D&k%27=%5C',\n"},
        {{SnippetBody::Multipart{}}, "    CURLOPT_POSTFIELDS => [\n    ],\n"},
        {{SnippetBody::Multipart{{text_field("a=b", "@/etc/passwd"), file_field("f", R"(C:\it's.txt)")}}},
         "    CURLOPT_POSTFIELDS => [\n"
         "        'a=b' => '@/etc/passwd',\n"
         "        'f' => new CURLFile('C:\\\\it\\'s.txt'),\n"
         "    ],\n"},
    };
    for (const auto& c : cases) {
        SnippetRequest r;
        r.method = "POST";
        r.url = "u";
        r.body = c.body;
        std::string text = php::render(r);
        EXPECT_NE(text.find("    CURLOPT_CUSTOMREQUEST => 'POST',\n" + std::string(c.want) + "]);"), std::string::npos)
            << text;
    }
}

// Without headers or a body, neither option is written at all.
TEST(PhpSnippet, HasNoHeaderBlockWithoutHeaders) {
    SnippetRequest r;
    r.method = "GET";
    r.url = "u";
    EXPECT_EQ(php::render(r).find("CURLOPT_HTTPHEADER"), std::string::npos);
    EXPECT_EQ(php::render(r).find("CURLOPT_POSTFIELDS"), std::string::npos);
}

}  // namespace
}  // namespace quorvane::snippets
