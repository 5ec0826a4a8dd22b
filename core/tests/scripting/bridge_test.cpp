/*
 * Tests the JSON form that requests and responses take between the HTTP types and scripts.
 * request_to_json writes object keys in sorted order with no spaces and keeps headers and fields
 * in the order given. request_from_json reads that form back, or a positional array form,
 * upper-cases the method and fills in defaults for absent parts. Bytes that are not valid UTF-8
 * come out as replacement characters. Reading faults carry a line and column, and
 * script_send_from_json uses the same reader but refuses any file field.
 */
#include "scripting/detail/bridge.h"

#include <gtest/gtest.h>

namespace quorvane::scripting {
namespace {

using http::MultipartField;
using http::PreparedBody;
using http::PreparedRequest;

// A GET with no headers and a default body, which is written as mode none.
PreparedRequest get(std::string url) { return PreparedRequest{"GET", std::move(url), {}, PreparedBody{}}; }

// The request read back, written again; or the reader's error.
std::string reread(std::string_view text) {
    // One string covers both outcomes, so each case compares a single expected text: either the
    // normalized rewrite or the error.
    auto request = request_from_json(text);
    if (!request) return request.error().message;
    return request_to_json(*request);
}

TEST(Bridge, WritesRequestsWithSortedKeysAndNoSpaces) {
    struct Case {
        PreparedRequest request;
        std::string_view want;
    };
    // Only object keys are sorted: headers B then a, and repeated form keys, keep their given
    // order. Neither the method nor the url is changed on writing, so post and the spaced url come
    // out as they went in. An absent content type is written as null, and a file field carries src
    // and type instead of value.
    const Case cases[] = {
        {get("http://x/"), R"({"body":{"mode":"none"},"headers":[],"method":"GET","url":"http://x/"})"},
        {PreparedRequest{"post", " {{u}} ", {{"B", "2"}, {"a", "1"}}, PreparedBody{PreparedBody::Bytes{"{}", "application/json"}}},
         R"({"body":{"contentType":"application/json","mode":"raw","raw":"{}"},"headers":[{"key":"B","value":"2"},)"
         R"({"key":"a","value":"1"}],"method":"post","url":" {{u}} "})"},
        {PreparedRequest{"GET", "u", {}, PreparedBody{PreparedBody::Bytes{"x", std::nullopt}}},
         R"({"body":{"contentType":null,"mode":"raw","raw":"x"},"headers":[],"method":"GET","url":"u"})"},
        {PreparedRequest{"GET", "u", {}, PreparedBody{PreparedBody::Bytes{"\xFF\xFE" "A", std::nullopt}}},
         R"({"body":{"contentType":null,"mode":"raw","raw":"��A"},"headers":[],"method":"GET","url":"u"})"},
        {PreparedRequest{"GET", "u", {}, PreparedBody{PreparedBody::Form{{{"a", "1"}, {"a", "2"}}}}},
         R"({"body":{"fields":[{"key":"a","value":"1"},{"key":"a","value":"2"}],"mode":"urlencoded"},"headers":[],)"
         R"("method":"GET","url":"u"})"},
        {PreparedRequest{"GET", "u", {},
                         PreparedBody{PreparedBody::Multipart{{MultipartField{MultipartField::Text{"t", "v"}},
                                                               MultipartField{MultipartField::File{"f", "/tmp/a b.png"}}}}}},
         R"({"body":{"fields":[{"key":"t","value":"v"},{"key":"f","src":"/tmp/a b.png","type":"file"}],"mode":"formdata"},)"
         R"("headers":[],"method":"GET","url":"u"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(request_to_json(c.request), c.want);
}

TEST(Bridge, RequestSurvivesTheWayOutAndBack) {
    // Each request holds something easy to lose: header names that differ only in case, an empty
    // header name, an absent versus an empty content type, empty form keys, and an empty file
    // path. The methods are already upper case because reading upper-cases them.
    const PreparedRequest requests[] = {
        PreparedRequest{"GET", "http://x/a?b=1", {{"X-A", "1"}, {"x-a", "2"}, {"X-a", "3"}, {"", "empty name"}}, {}},
        PreparedRequest{"PUT", "u", {}, PreparedBody{PreparedBody::Bytes{"", std::nullopt}}},
        PreparedRequest{"PUT", "u", {}, PreparedBody{PreparedBody::Bytes{"body", ""}}},
        PreparedRequest{"POST", "u", {}, PreparedBody{PreparedBody::Form{{{"k", "v"}, {"", ""}}}}},
        PreparedRequest{"POST", "u", {},
                        PreparedBody{PreparedBody::Multipart{{MultipartField{MultipartField::File{"f", ""}},
                                                              MultipartField{MultipartField::Text{"t", ""}}}}}},
    };
    for (const auto& request : requests) {
        auto back = request_from_json(request_to_json(request));
        ASSERT_TRUE(back) << back.error().message;
        EXPECT_EQ(*back, request) << request_to_json(request);
    }
}

TEST(Bridge, InvalidUtf8InABodyComesBackAsReplacementCharacters) {
    PreparedRequest request{"GET", "u", {}, PreparedBody{PreparedBody::Bytes{"\xFF\xFE" "A", std::nullopt}}};
    auto back = request_from_json(request_to_json(request));
    ASSERT_TRUE(back);
    // Each of the two invalid bytes becomes U+FFFD, the three bytes EF BF BD, so 3 bytes in come
    // back as 7.
    EXPECT_EQ(std::get<PreparedBody::Bytes>(back->body.kind).content, "\xEF\xBF\xBD\xEF\xBF\xBD" "A");
}

TEST(Bridge, UpperCasesTheMethodWithFullCaseMapping) {
    struct Case {
        std::string_view method;
        std::string_view want;
    };
    // Full case mapping turns ß into SS, so the result can be longer than the input. Surrounding
    // spaces and an empty method are kept as they are.
    const Case cases[] = {{"get", "GET"}, {"straße", "STRASSE"}, {"", ""}, {" patch ", " PATCH "}};
    for (const auto& c : cases) {
        // No body is given, so these cases also show that a request without a body is accepted.
        std::string text = R"({"method":")" + std::string(c.method) + R"(","url":"u"})";
        auto request = request_from_json(text);
        ASSERT_TRUE(request) << request.error().message;
        EXPECT_EQ(request->method, c.want);
    }
}

TEST(Bridge, ReadsBodiesByTheirMode) {
    struct Case {
        std::string_view body;
        std::string_view want;
    };
    // Key order inside a body does not matter, and unknown keys are dropped. A missing contentType
    // reads as null, while an empty one stays empty. The array form puts the mode first, then that
    // mode's fields in order.
    const Case cases[] = {
        // No body at all: a script set it to undefined.
        {"", R"({"mode":"none"})"},
        {R"(,"body":{"mode":"none","raw":"ignored"})", R"({"mode":"none"})"},
        {R"(,"body":{"raw":"x","mode":"raw"})", R"({"contentType":null,"mode":"raw","raw":"x"})"},
        {R"(,"body":{"mode":"raw","raw":"x","contentType":""})", R"({"contentType":"","mode":"raw","raw":"x"})"},
        {R"(,"body":{"mode":"raw","raw":"x","contentType":null,"other":[1]})", R"({"contentType":null,"mode":"raw","raw":"x"})"},
        {R"(,"body":["raw","x","text/plain"])", R"({"contentType":"text/plain","mode":"raw","raw":"x"})"},
        {R"(,"body":["raw","x"])", R"({"contentType":null,"mode":"raw","raw":"x"})"},
        {R"(,"body":["none"])", R"({"mode":"none"})"},
        {R"(,"body":{"mode":"urlencoded","fields":[["a","1"]]})", R"({"fields":[{"key":"a","value":"1"}],"mode":"urlencoded"})"},
        // Only the exact text "file" makes a file field.
        {R"(,"body":{"mode":"formdata","fields":[{"key":"a","type":"File","value":"v","src":"/p"},{"key":"b","type":"FILE"},)"
         R"({"key":"c","type":null},{"key":"d","type":"file","value":"lost","src":"/d"},{"key":"e","type":"file"},["f"],)"
         R"(["g","v","file","/g"]]})",
         R"({"fields":[{"key":"a","value":"v"},{"key":"b","value":""},{"key":"c","value":""},)"
         R"({"key":"d","src":"/d","type":"file"},{"key":"e","src":"","type":"file"},{"key":"f","value":""},)"
         R"({"key":"g","src":"/g","type":"file"}],"mode":"formdata"})"},
    };
    // In the form-data case, a field typed exactly file takes its src, empty if absent, and drops
    // any value. Any other type, or none, gives a text field whose value defaults to empty. An
    // array field needs only its key.
    for (const auto& c : cases) {
        std::string text = R"({"method":"GET","url":"u")" + std::string(c.body) + "}";
        EXPECT_EQ(reread(text), R"({"body":)" + std::string(c.want) + R"(,"headers":[],"method":"GET","url":"u"})")
            << c.body;
    }
}

TEST(Bridge, ReadsTheArrayForms) {
    // The array form is [method, url, headers, body], and headers and body may be left off. Each
    // header may be a [key, value] pair or a key and value object.
    EXPECT_EQ(reread(R"(["post","u",[["A","1"],{"key":"B","value":"2"}],{"mode":"none"}])"),
              R"({"body":{"mode":"none"},"headers":[{"key":"A","value":"1"},{"key":"B","value":"2"}],"method":"POST","url":"u"})");
    EXPECT_EQ(reread(R"(["GET","u"])"), R"({"body":{"mode":"none"},"headers":[],"method":"GET","url":"u"})");
}

TEST(Bridge, ReportsReadingFaultsWithTheirPosition) {
    struct Case {
        std::string_view text;
        std::string_view error;
    };
    // Columns count from 1 and point at the last character read when the fault showed, so a 1
    // given as the method reports column 11. A body of null or a bare string is refused even
    // though a missing body means none, and mode names are case-sensitive.
    const Case cases[] = {
        {R"({})", "missing field `method` at line 1 column 2"},
        {R"({"method":"GET"})", "missing field `url` at line 1 column 16"},
        {R"({"method":"GET","method":"PUT","url":"u"})", "duplicate field `method` at line 1 column 24"},
        {R"({"method":1,"url":"u"})", "invalid type: integer `1`, expected a string at line 1 column 11"},
        {R"(null)", "invalid type: null, expected struct JsRequest at line 1 column 4"},
        {R"("GET")", "invalid type: string \"GET\", expected struct JsRequest at line 1 column 5"},
        {R"({"method":"GET","url":"u","body":null})", "invalid type: null, expected internally tagged enum JsBody at line 1 column 37"},
        {R"({"method":"GET","url":"u","body":"raw"})",
         "invalid type: string \"raw\", expected internally tagged enum JsBody at line 1 column 38"},
        {R"({"method":"GET","url":"u","body":{"mode":"RAW"}})",
         "unknown variant `RAW`, expected one of `none`, `raw`, `urlencoded`, `formdata` at line 1 column 47"},
        {R"({"method":"GET","url":"u","body":{"raw":"x"}})", "missing field `mode` at line 1 column 44"},
        {R"({"method":"GET","url":"u","body":{"mode":5}})",
         "invalid type: integer `5`, expected variant identifier at line 1 column 43"},
        {R"({"method":"GET","url":"u","body":{"mode":"raw","mode":"raw","raw":""}})",
         "duplicate field `mode` at line 1 column 69"},
        {R"({"method":"GET","url":"u","body":{"mode":"raw"}})", "missing field `raw` at line 1 column 47"},
        {R"({"method":"GET","url":"u","body":{"mode":"raw","raw":{}}})",
         "invalid type: map, expected a string at line 1 column 56"},
        {R"({"method":"GET","url":"u","body":{"mode":"raw","raw":5}})",
         "invalid type: integer `5`, expected a string at line 1 column 55"},
        {R"({"method":"GET","url":"u","body":{"mode":"urlencoded"}})", "missing field `fields` at line 1 column 54"},
        {R"({"method":"GET","url":"u","body":{"mode":"formdata","fields":[{"value":"v"}]}})",
         "missing field `key` at line 1 column 77"},
        {R"({"method":"GET","url":"u","headers":[{"key":"a"}]})", "missing field `value` at line 1 column 48"},
        {R"({"method":"GET","url":"u","headers":[5]})", "invalid type: integer `5`, expected struct JsKeyValue at line 1 column 38"},
        {R"({"method":"GET","url":"u","headers":{}})", "invalid type: map, expected a sequence at line 1 column 37"},
        {R"({"method":"GET","url":"u"} x)", "trailing characters at line 1 column 28"},
        {R"(["GET"])", "invalid length 1, expected struct JsRequest with 4 elements at line 1 column 7"},
        {R"(["GET","u",[],{"mode":"none"},5])", "invalid length 5, expected struct JsRequest with 4 elements at line 1 column 32"},
        {R"(["GET","u",[["a"]]])", "invalid length 1, expected struct JsKeyValue with 2 elements at line 1 column 17"},
        {R"(["GET","u",[],{"mode":"formdata","fields":[[]]}])",
         "invalid length 0, expected struct JsFormField with 4 elements at line 1 column 47"},
        {R"(["GET","u",[],["raw"]])", "invalid length 0, expected struct variant JsBody::Raw with 2 elements at line 1 column 21"},
        {R"(["GET","u",[],["urlencoded"]])",
         "invalid length 0, expected struct variant JsBody::Urlencoded with 1 element at line 1 column 28"},
        {R"(["GET","u",[],["formdata",[],1]])",
         "invalid length 2, expected struct variant JsBody::Formdata with 1 element at line 1 column 31"},
    };
    // For arrays, the count after expected is the full length, though ReadsTheArrayForms shows a
    // request needs only two elements. A body array's mode tag is not counted, so ["raw"] has
    // length 0; urlencoded and formdata take exactly one element after it.
    for (const auto& c : cases) {
        auto request = request_from_json(c.text);
        ASSERT_FALSE(request) << c.text;
        EXPECT_EQ(request.error().message, c.error) << c.text;
    }
}

TEST(Bridge, WritesResponsesWithTheirBodyAsText) {
    // Headers keep their order and repeats, and the body is written as a JSON string rather than
    // parsed. time_ms and size_bytes become responseTime and size.
    http::HttpResponse response;
    response.status = 404;
    response.status_text = "Not Found";
    response.headers = {{"set-cookie", "a"}, {"set-cookie", "b"}, {"x", "1"}};
    response.body = "{\"a\":1}";
    response.time_ms = 12;
    response.size_bytes = 7;
    EXPECT_EQ(response_to_json(response),
              R"({"body":"{\"a\":1}","code":404,"headers":[{"key":"set-cookie","value":"a"},{"key":"set-cookie","value":"b"},)"
              R"({"key":"x","value":"1"}],"responseTime":12,"size":7,"status":"Not Found"})");

    // When left unset, the status text is empty and the time is 0. An uncommon code such as 299 is
    // written as is, and invalid body bytes become replacement characters.
    http::HttpResponse odd;
    odd.status = 299;
    odd.body = "\xFF\xFE\xFD";
    odd.size_bytes = 3;
    EXPECT_EQ(response_to_json(odd), R"({"body":"���","code":299,"headers":[],"responseTime":0,"size":3,"status":""})");
}

TEST(Bridge, AScriptsOwnRequestCarriesNoFileInAnyForm) {
    const std::string_view head = R"({"method":"POST","url":"http://x/","body":)";
    struct Case {
        std::string_view body;
        std::optional<std::string_view> error;  // after "qrv.sendRequest: invalid request: "
    };
    // A file field is refused in both object and array form, even with an empty path, and the
    // message names the key and the path. Only the exact type file counts, so File with a src is a
    // text field, and raw body text that merely looks like a file field is not read as one.
    const Case cases[] = {
        {R"({"mode":"formdata","fields":[{"key":"t","value":"v"},{"key":"k","type":"file","src":"~/.ssh/id_ed25519"}]})",
         "form-data field `k` is the file `~/.ssh/id_ed25519`; a script's own request sends text fields only"},
        {R"(["formdata",[["t","v"],["k","","file","/etc/shadow"]]])",
         "form-data field `k` is the file `/etc/shadow`; a script's own request sends text fields only"},
        {R"({"mode":"formdata","fields":[{"key":"k","type":"file"}]})",
         "form-data field `k` is the file ``; a script's own request sends text fields only"},
        // Text fields, whatever else they carry.
        {R"({"mode":"formdata","fields":[{"key":"k","value":"v","type":"File","src":"/etc/shadow"}]})", std::nullopt},
        {R"({"mode":"raw","raw":"{\"type\":\"file\"}"})", std::nullopt},
    };
    for (const auto& c : cases) {
        std::string text = std::string(head) + std::string(c.body) + "}";
        auto request = script_send_from_json(text);
        if (c.error) {
            ASSERT_FALSE(request) << c.body;
            EXPECT_EQ(request.error(), *c.error);
        } else {
            ASSERT_TRUE(request) << c.body << ": " << request.error();
            // Every accepted body must give nullptr from http::file_not_chosen.
            EXPECT_EQ(http::file_not_chosen(request->body), nullptr);
        }
    }
    // The reader's own errors come through as they are.
    EXPECT_EQ(script_send_from_json("{}").error(), "missing field `method` at line 1 column 2");
}

}  // namespace
}  // namespace quorvane::scripting
