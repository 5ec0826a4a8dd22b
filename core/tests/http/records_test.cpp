/*
 * Checks the JSON records for a prepared request, its body and multipart fields, and an HTTP
 * response, plus the strict base64 codec that carries body bytes. Writers emit objects with keys
 * in a fixed order. Readers accept objects with keys in any order and unknown keys ignored, and
 * also a positional array form. Most cases go through read_request or read_error, which feed the
 * same input to the text reader and to the reader over an already parsed value, so each case also
 * checks that the two entry points agree.
 */
#include "http/records.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "http/base64_field.h"

namespace quorvane::http {
namespace {

// The reader's message for `text`, read both as text and as a parsed value: the two forms must
// fail alike, the text form adding its position.
template <typename FromText, typename FromValue>
std::string read_error(std::string_view text, FromText from_text, FromValue from_value) {
    auto as_text = from_text(text);
    auto parsed = json::parse(text);
    // Input that is not JSON at all is reported with the parser's own message, so it cannot pass
    // as a record error.
    if (!parsed) return "parse: " + parsed.error().message;
    auto as_value = from_value(*parsed);
    // A success from both readers, or a split verdict, yields a fixed string, so a case expecting
    // an error fails visibly.
    if (as_text || as_value) return as_text && as_value ? "ok" : "only one form failed";
    EXPECT_THAT(as_text.error().message, ::testing::StartsWith(as_value.error().message + " at line 1 column "));
    return as_value.error().message;
}

std::string request_error(std::string_view text) {
    return read_error(text, prepared_request_from_json, prepared_request_from_value);
}

std::string response_error(std::string_view text) {
    return read_error(text, http_response_from_json, http_response_from_value);
}

// Reads `text` both as text and as a parsed value; the two must agree on the record.
PreparedRequest read_request(std::string_view text) {
    auto from_text = prepared_request_from_json(text);
    EXPECT_TRUE(from_text) << text << ": " << from_text.error().message;
    auto value = json::parse(text);
    EXPECT_TRUE(value);
    auto from_value = prepared_request_from_value(*value);
    EXPECT_TRUE(from_value) << text << ": " << from_value.error().message;
    if (from_text && from_value) {
        EXPECT_EQ(*from_text, *from_value) << text;
    }
    // A default record is returned on failure, so the caller's comparison fails instead of
    // dereferencing an error.
    return from_text ? *from_text : PreparedRequest{};
}

std::string with_body(std::string_view body) {
    // Wraps a body fragment in an otherwise fixed valid request, so body cases vary that one
    // field.
    return std::string(R"({"method":"POST","url":"http://x/","headers":[],"body":)") + std::string(body) + "}";
}

TEST(PreparedRequestJson, WritesKeysInFixedOrderForEveryBodyKind) {
    struct Case {
        PreparedBody body;
        std::string_view json;
    };
    // Bytes content is written as base64 and an absent content type as null. None has no value
    // key. A form is a list of pairs, and multipart mixes pair arrays for text with key/src
    // objects for files.
    const Case cases[] = {
        {{PreparedBody::None{}}, R"({"mode":"none"})"},
        {{PreparedBody::Bytes{"hi", std::nullopt}}, R"({"mode":"bytes","value":{"content":"aGk=","contentType":null}})"},
        {{PreparedBody::Bytes{"", "application/json"}}, R"({"mode":"bytes","value":{"content":"","contentType":"application/json"}})"},
        {{PreparedBody::Form{{{"a", "1"}, {"a", "2"}}}}, R"({"mode":"form","value":[["a","1"],["a","2"]]})"},
        {{PreparedBody::Multipart{{{MultipartField::Text{"k", "v"}}, {MultipartField::File{"f", "/tmp/a b"}}}}},
         R"({"mode":"multipart","value":[["k","v"],{"key":"f","src":"/tmp/a b"}]})"},
    };
    for (const auto& c : cases) {
        PreparedRequest request{.method = "POST", .url = "http://x/", .headers = {{"X", "1"}, {"X", "2"}}, .body = c.body};
        std::string want = R"({"method":"POST","url":"http://x/","headers":[["X","1"],["X","2"]],"body":)" +
                           std::string(c.json) + "}";
        EXPECT_EQ(to_json(request), want);
        // Reading the written text must give back an equal record.
        EXPECT_EQ(read_request(want), request) << want;
    }
}

TEST(PreparedRequestJson, ReadsBodiesInEveryAcceptedShape) {
    struct Case {
        std::string_view body;
        PreparedBody want;
    };
    // Key order is free, and extra keys are ignored inside the body and the file entry. A missing
    // contentType reads as none, none may carry a null value, and a body may be a two-element
    // [mode, value] array.
    const Case cases[] = {
        {R"({"mode":"none","value":null})", {PreparedBody::None{}}},
        {R"({"value":null,"mode":"none"})", {PreparedBody::None{}}},
        {R"(["none",null])", {PreparedBody::None{}}},
        {R"({"value":{"content":"aGk="},"mode":"bytes","extra":[1,{"x":2}]})", {PreparedBody::Bytes{"hi", std::nullopt}}},
        {R"({"mode":"bytes","value":{"contentType":"t/x","content":"aGk="}})", {PreparedBody::Bytes{"hi", "t/x"}}},
        {R"(["form",[["a","b"]]])", {PreparedBody::Form{{{"a", "b"}}}}},
        {R"({"value":[["k","v"],{"src":"/p","key":"f","other":1}],"mode":"multipart"})",
         {PreparedBody::Multipart{{{MultipartField::Text{"k", "v"}}, {MultipartField::File{"f", "/p"}}}}}},
    };
    for (const auto& c : cases) EXPECT_EQ(read_request(with_body(c.body)).body, c.want) << c.body;

    // Array form of the whole request.
    EXPECT_EQ(read_request(R"(["GET","http://x/",[["A","1"]],{"mode":"none"}])"),
              (PreparedRequest{.method = "GET", .url = "http://x/", .headers = {{"A", "1"}}}));
}

TEST(PreparedRequestJson, RefusesMalformedRecordsWithTheReadersMessage) {
    struct Case {
        std::string text;
        std::string_view error;
    };
    // The reader's messages are compared verbatim. A none body rejects a non-null value; a
    // duplicate key and an unknown mode fail. Array bodies need exactly two elements, and a bytes
    // value must be an object. A multipart entry must match one of the two field shapes, and the
    // array form of a request needs exactly four elements.
    const Case cases[] = {
        {with_body(R"({"mode":"none","value":{}})"), "invalid type: map, expected unit variant PreparedBody::None"},
        {with_body(R"({"mode":"none","mode":"none"})"), "duplicate field `mode`"},
        {with_body(R"({"mode":"text","value":"x"})"),
         "unknown variant `text`, expected one of `none`, `bytes`, `form`, `multipart`"},
        {with_body(R"({"value":null})"), "missing field `mode`"},
        {with_body(R"({"mode":"form"})"), "missing field `value`"},
        {with_body(R"(["none"])"), "invalid length 1, expected adjacently tagged enum PreparedBody"},
        {with_body(R"(["none",null,1])"), "invalid length 3, expected adjacently tagged enum PreparedBody"},
        {with_body(R"(["bytes",["aGk=",null]])"), "invalid type: sequence, expected struct variant PreparedBody::Bytes"},
        {with_body(R"({"mode":"bytes","value":{"contentType":null}})"), "missing field `content`"},
        {with_body(R"("none")"), "invalid type: string \"none\", expected adjacently tagged enum PreparedBody"},
        {with_body(R"({"mode":"multipart","value":[["a","b","c"]]})"),
         "data did not match any variant of untagged enum MultipartField"},
        {with_body(R"({"mode":"multipart","value":[{"key":"f"}]})"),
         "data did not match any variant of untagged enum MultipartField"},
        {with_body(R"({"mode":"form","value":[["a"]]})"), "invalid length 1, expected a tuple of size 2"},
        {R"({"method":"GET","url":"u","headers":[]})", "missing field `body`"},
        {R"({"method":"GET","url":"u","headers":[["a",1]],"body":{"mode":"none"}})", "invalid type: integer `1`, expected a string"},
        {R"(["GET","u",[]])", "invalid length 3, expected struct PreparedRequest with 4 elements"},
        {R"(5)", "invalid type: integer `5`, expected struct PreparedRequest"},
    };
    for (const auto& c : cases) EXPECT_EQ(request_error(c.text), c.error) << c.text;
}

TEST(PreparedRequestJson, CloneIsDeep) {
    PreparedRequest original{.method = "POST", .url = "http://x/", .headers = {{"A", "1"}},
                             .body = {PreparedBody::Form{{{"k", "v"}}}}};
    PreparedRequest copy = original.clone();
    // Changes to the copy's body and headers must leave the original untouched, which shows that
    // clone copies nested storage.
    std::get<PreparedBody::Form>(copy.body.kind).pairs[0].second = "changed";
    copy.headers[0].second = "changed";
    EXPECT_EQ(std::get<PreparedBody::Form>(original.body.kind).pairs[0].second, "v");
    EXPECT_EQ(original.headers[0].second, "1");
}

TEST(HttpResponseJson, WritesAndReadsBackBytesExactly) {
    // The bytes include NULs, so the length of 17 is passed explicitly; the constructor taking
    // only a C string would stop at the first zero.
    const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff", 17);
    // Repeated header names are kept as separate pairs, in order.
    HttpResponse response{.status = 200, .status_text = "OK", .headers = {{"set-cookie", "a"}, {"set-cookie", "b"}},
                          .body = png, .time_ms = 12, .size_bytes = png.size()};
    std::string text = to_json(response);
    EXPECT_EQ(text, R"({"status":200,"statusText":"OK","headers":[["set-cookie","a"],["set-cookie","b"]],)"
                    R"("body":"iVBORw0KGgoAAAANSUhEUv8=","timeMs":12,"sizeBytes":17})");
    auto back = http_response_from_json(text);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, response);

    // Defaulted fields are written as an empty list, an empty string and zeros.
    HttpResponse empty{.status = 204, .status_text = "No Content"};
    EXPECT_EQ(to_json(empty), R"({"status":204,"statusText":"No Content","headers":[],"body":"","timeMs":0,"sizeBytes":0})");

    // The array form is positional: status, status text, headers, body, time and size.
    auto array = http_response_from_json(R"([404,"Not Found",[],"",3,0])");
    ASSERT_TRUE(array) << array.error().message;
    EXPECT_EQ(*array, (HttpResponse{.status = 404, .status_text = "Not Found", .time_ms = 3}));
}

TEST(HttpResponseJson, RefusesOutOfRangeNumbersAndBadBase64) {
    auto with = [](std::string_view status, std::string_view body, std::string_view time) {
        // The doubled braces are literal braces for fmt; only the status, body and time vary.
        return fmt::format(R"({{"status":{},"statusText":"","headers":[],"body":{},"timeMs":{},"sizeBytes":0}})", status, body, time);
    };
    struct Case {
        std::string text;
        std::string_view error;
    };
    // The status must fit in 16 bits, and the time must be an unsigned 64-bit integer, so
    // negatives, fractions and strings are refused. The body decoder rejects missing padding, a
    // newline and the URL-safe alphabet. Its offset counts from the start of the decoded string,
    // not the JSON text.
    const Case cases[] = {
        {with("70000", "\"\"", "0"), "invalid value: integer `70000`, expected u16"},
        {with("200", "\"\"", "-1"), "invalid value: integer `-1`, expected u64"},
        {with("200", "\"\"", "1.5"), "invalid type: floating point `1.5`, expected u64"},
        {with("200", "\"\"", "\"1\""), "invalid type: string \"1\", expected u64"},
        {with("200", "\"aGk\"", "0"), "invalid base64 padding"},
        {with("200", "\"aG\\nk=\"", "0"), "invalid base64 symbol 0x0a at offset 2"},
        {with("200", "\"-_8=\"", "0"), "invalid base64 symbol 0x2d at offset 0"},
        {R"([200,"",[],"",0])", "invalid length 5, expected struct HttpResponse with 6 elements"},
        {R"([200,"",[],"",0,0,0])", "invalid length 7, expected struct HttpResponse with 6 elements"},
        {R"({"status":200})", "missing field `statusText`"},
    };
    for (const auto& c : cases) EXPECT_EQ(response_error(c.text), c.error) << c.text;
}

TEST(HttpResponseJson, OptionalResponseIsNullOrARecord) {
    json::Writer out;
    // An empty optional is written as null, and null reads back as an empty optional.
    write_json(out, std::optional<HttpResponse>{});
    EXPECT_EQ(out.text(), "null");
    auto none = optional_http_response_from_json("null");
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
    auto some = optional_http_response_from_value(*json::parse(R"([200,"OK",[],"",1,0])"));
    ASSERT_TRUE(some) << some.error().message;
    EXPECT_EQ((*some)->status, 200);
    // "{}" is neither null nor a full record, since every field is missing, so it fails.
    EXPECT_FALSE(optional_http_response_from_json("{}"));
}

TEST(Base64Field, EncodesAndDecodesStrictly) {
    struct Case {
        std::string_view bytes;
        std::string_view text;
    };
    // Each 3 bytes become 4 symbols, and a short last group is padded. 1 byte gives 2 symbols plus
    // "==", and 2 bytes give 3 symbols plus "=". The last two pairs reach the "/" and "+" symbols
    // of the standard alphabet.
    const Case round_trips[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
                                {"\xff\xfe\xfd", "//79"}, {"\xfb\xff", "+/8="}};
    for (auto [bytes, text] : round_trips) {
        EXPECT_EQ(base64_field::encode(bytes), text);
        EXPECT_EQ(base64_field::decode(text), std::string(bytes)) << text;
    }
    using enum base64_field::Base64ErrorKind;
    struct Bad {
        std::string_view text;
        base64_field::Base64ErrorKind kind;
        std::string_view error;
    };
    // A lone symbol is a length error, while 2 or 3 symbols without the exact padding give a
    // padding error. Padding may only end the text. The last symbol before padding must leave its
    // unused bits zero, so "Zh==" fails where "Zg==" decodes. Any other character, including
    // whitespace, "-", "_" and non-ASCII bytes, is reported with its hex value and offset.
    const Bad bad[] = {
        {"Zg", InvalidPadding, "invalid base64 padding"},
        {"Zg=", InvalidPadding, "invalid base64 padding"},
        {"Zg===", InvalidPadding, "invalid base64 padding"},
        {"Zm9v=", InvalidPadding, "invalid base64 padding"},
        {"Zg==Zg==", InvalidPadding, "invalid base64 padding"},
        {"Z", InvalidLength, "invalid base64 length"},
        {"Zh==", InvalidLastSymbol, "invalid last base64 symbol 0x68 at offset 1"},
        {"Zm9=", InvalidLastSymbol, "invalid last base64 symbol 0x39 at offset 2"},
        {"Zm 9v", InvalidSymbol, "invalid base64 symbol 0x20 at offset 2"},
        {"Zm9v\n", InvalidSymbol, "invalid base64 symbol 0x0a at offset 4"},
        {"_-8=", InvalidSymbol, "invalid base64 symbol 0x5f at offset 0"},
        {"Zg=\xff", InvalidSymbol, "invalid base64 symbol 0xff at offset 3"},
    };
    for (auto [text, kind, error] : bad) {
        auto r = base64_field::decode(text);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error().kind, kind) << text;
        EXPECT_EQ(r.error().message, error) << text;
    }
}

}  // namespace
}  // namespace quorvane::http
