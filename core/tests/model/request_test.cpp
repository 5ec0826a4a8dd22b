/*
 * Checks the reading and writing of a single request item and its helpers. Unlike the item and
 * project tests, `text_outcome` and `value_outcome` are kept apart, because here the text reader's
 * position itself is asserted. The tests fix the defaults and the thirteen written keys, a full
 * round trip of every part, key order and dropped keys, and error words and positions. The TLS
 * keys are held back and judged only when the object ends. The tests also cover how
 * `RequestItem::make` upper-cases methods and makes ids, and what `read_draft` accepts.
 */
#include "model/request.h"

#include <gtest/gtest.h>

#include "model/item.h"
#include "model/uuid.h"

namespace quorvane::model {
namespace {

constexpr std::string_view id = "0190c2b4-7e5f-7a3b-8c9d-0123456789ab";

// Builds a whole request object, unlike the item tests' `members`. With an empty `rest` it is just
// `{"id":"…"}`.
std::string with_id(std::string_view rest) {
    return std::string(R"({"id":")") + std::string(id) + "\"" + (rest.empty() ? "" : ",") + std::string(rest) + "}";
}

// Keeps the text reader's message whole, position included.
std::string text_outcome(std::string_view text) {
    auto r = request_item_from_text(text);
    return r ? "ok" : r.error().message;
}

// A parse failure is marked so it cannot be mistaken for a reader error.
std::string value_outcome(std::string_view text) {
    auto v = json::parse(text);
    if (!v) return "parse: " + v.error().message;
    auto r = request_item_from_value(*v);
    return r ? "ok" : r.error().message;
}

// Writes through the item writer, so the output begins with `"type":"request"`.
std::string written(const RequestItem& request) { return item_to_json(Item{request}); }

// Every field not given takes its default: method GET, an empty url and lists, body None, auth
// Inherit, TLS Inherit.
TEST(RequestItem, ReadsOnlyIdAndNameWithEveryDefaultAndWritesThirteenKeys) {
    auto request = request_item_from_text(with_id(R"("name":"n")"));
    ASSERT_TRUE(request) << request.error().message;
    EXPECT_EQ(request->id, id);
    EXPECT_EQ(request->name, "n");
    EXPECT_EQ(request->description, "");
    EXPECT_EQ(request->method, "GET");
    EXPECT_EQ(request->url, "");
    EXPECT_TRUE(request->headers.empty());
    EXPECT_EQ(request->body, Body{});
    EXPECT_TRUE(std::holds_alternative<Body::None>(request->body.variant));
    EXPECT_TRUE(std::holds_alternative<Auth::Inherit>(request->auth.variant));
    EXPECT_EQ(request->scripts, Scripts{});
    EXPECT_TRUE(request->examples.empty());
    EXPECT_EQ(request->tls_verification, TlsVerification::Inherit);

    // The thirteen keys are the tag, the eleven request fields, and "verifyTls", which is true for
    // Inherit.
    EXPECT_EQ(written(*request),
              R"({"type":"request","id":"0190c2b4-7e5f-7a3b-8c9d-0123456789ab","name":"n","description":"",)"
              R"("method":"GET","url":"","headers":[],"body":{"mode":"none"},"auth":{"type":"inherit"},)"
              R"("scripts":{"preRequest":"","test":""},"examples":[],"tlsVerification":"inherit","verifyTls":true})");
}

// The request fills every field with a non-default value, so a field lost in writing or reading
// would break the equality.
TEST(RequestItem, KeepsEveryPartThroughAWriteAndARead) {
    RequestItem request{
        .id = std::string(id),
        .name = "Create user",
        .description = "makes one",
        .method = "post",
        .url = "{{base}}/users?x=1",
        .headers = {{.key = "Accept", .value = "application/json"}, {.key = "X-Off", .enabled = false}},
        .body = {Body::Raw{"{\"a\":1}", RawLanguage::Json}},
        .auth = {Auth::Bearer{"{{token}}"}},
        .scripts = {"pre()", "test()"},
        .examples = {Example{.id = "0190c2b4-7e5f-7a3b-8c9d-0123456789ac",
                             .name = "ok",
                             .request = {.method = "POST", .url = "http://x/users"},
                             .status = 201,
                             .body = "{}",
                             .saved_at = {1700000000, 120000000}}},
        .tls_verification = TlsVerification::Off,
    };
    // `request_item_from_text` accepts the item writer's output, tag included. Reading it as an
    // Item and writing again must reproduce the text exactly.
    for (auto layout : {json::Layout::Compact, json::Layout::Pretty}) {
        std::string text = item_to_json(Item{request}, layout);
        auto back = request_item_from_text(text);
        ASSERT_TRUE(back) << back.error().message;
        EXPECT_EQ(*back, request);
        auto again = item_from_text(text);
        ASSERT_TRUE(again) << again.error().message;
        EXPECT_EQ(item_to_json(*again, layout), text);
    }
    // "post" is kept as written: only the import's constructor upper-cases.
    EXPECT_NE(written(request).find(R"("method":"post")"), std::string::npos);
    // The TLS keys close the object.
    EXPECT_TRUE(written(request).ends_with(R"(,"examples":[{"id":"0190c2b4-7e5f-7a3b-8c9d-0123456789ac","name":"ok",)"
                                           R"("request":{"method":"POST","url":"http://x/users","headers":[],)"
                                           R"("body":{"mode":"none"}},"status":201,"headers":[],"body":"{}",)"
                                           R"("savedAt":"2023-11-14T22:13:20.120Z"}],)"
                                           R"("tlsVerification":"off","verifyTls":false})"))
        << written(request);
}

TEST(RequestItem, TakesKeysInAnyOrderAndDropsUnknownOnes) {
    // tlsVerification "on" wins although verifyTls is false in the input; the stored setting is
    // On.
    auto want = request_item_from_text(with_id(R"("name":"n","method":"PUT","tlsVerification":"on","verifyTls":false)"));
    ASSERT_TRUE(want) << want.error().message;
    EXPECT_EQ(want->tls_verification, TlsVerification::On);
    // Each text has the same fields in another order, or with the tag or skipped keys added. All
    // must read equal and write identical text.
    const std::string same[] = {
        with_id(R"("tlsVerification":"on","verifyTls":false,"name":"n","method":"PUT")"),
        with_id(R"("name":"n","verifyTls":false,"method":"PUT","tlsVerification":"on")"),
        R"({"verifyTls":false,"method":"PUT","tlsVerification":"on","name":"n","id":")" + std::string(id) + "\"}",
        // A draft may carry its item tag; other keys, misspelled ones included, are dropped.
        with_id(R"("type":"request","name":"n","method":"PUT","tlsVerification":"on","verifyTls":false)"),
        with_id(R"("name":"n","params":[{"k":"v"}],"Method":"DELETE","method":"PUT","TlsVerification":"off",)"
                R"("tlsVerification":"on","verifyTls":false,"description":"")"),
    };
    for (const auto& text : same) {
        auto r = request_item_from_text(text);
        ASSERT_TRUE(r) << text << ": " << r.error().message;
        EXPECT_EQ(*r, *want) << text;
        EXPECT_EQ(written(*r), written(*want)) << text;
    }
}

TEST(RequestItem, ReportsTheFirstFaultAndNamesWhatWasExpected) {
    struct Case {
        std::string text;
        std::string_view want;
    };
    // The TLS keys are held back. A bogus tlsVerification or a string verifyTls therefore does not
    // hide a missing id or name.
    const Case cases[] = {
        {"[]", "invalid type: sequence, expected struct RequestItem"},
        {R"("GET /")", "invalid type: string \"GET /\", expected struct RequestItem"},
        {"null", "invalid type: null, expected struct RequestItem"},
        {"{}", "missing field `id`"},
        {R"({"name":"n","tlsVerification":"bogus"})", "missing field `id`"},
        {with_id(""), "missing field `name`"},
        {with_id(R"("verifyTls":"false")"), "missing field `name`"},
        {with_id(R"("name":"a","name":"b")"), "duplicate field `name`"},
        {with_id(R"("name":"a","url":"","url":"")"), "duplicate field `url`"},
        {R"({"id":5,"name":"n"})", "invalid type: integer `5`, expected a formatted UUID string"},
        {R"({"id":"nope","name":"n"})", "UUID parsing failed: invalid length: found 4"},
        {with_id(R"("name":null)"), "invalid type: null, expected a string"},
        {with_id(R"("name":"n","method":null)"), "invalid type: null, expected a string"},
        {with_id(R"("name":"n","description":null)"), "invalid type: null, expected a string"},
        {with_id(R"("name":"n","url":7)"), "invalid type: integer `7`, expected a string"},
        {with_id(R"("name":"n","headers":null)"), "invalid type: null, expected a sequence"},
        {with_id(R"("name":"n","headers":[5])"), "invalid type: integer `5`, expected struct KeyValue"},
        {with_id(R"("name":"n","headers":[{"value":"v"}])"), "missing field `key`"},
        {with_id(R"("name":"n","examples":{})"), "invalid type: map, expected a sequence"},
        {with_id(R"("name":"n","body":null)"), "invalid type: null, expected internally tagged enum Body"},
        {with_id(R"("name":"n","auth":null)"), "invalid type: null, expected internally tagged enum Auth"},
        {with_id(R"("name":"n","scripts":null)"), "invalid type: null, expected struct Scripts"},
        {with_id(R"("name":"n","tlsVerification":"Off")"),
         "unknown variant `Off`, expected one of `inherit`, `on`, `off`"},
        {with_id(R"("name":"n","tlsVerification":"on","verifyTls":null)"), "invalid type: null, expected a boolean"},
        {with_id(R"("name":"n","tlsVerification":null,"tlsVerification":"on")"),
         "duplicate field `tlsVerification`"},
        // The held-back TLS keys are judged after the request's own keys.
        {with_id(R"("tlsVerification":5,"name":7)"), "invalid type: integer `7`, expected a string"},
    };
    // The value reader must give the exact words; the text reader the same words with a line-1
    // position.
    for (const auto& c : cases) {
        EXPECT_EQ(value_outcome(c.text), c.want) << c.text;
        std::string text = text_outcome(c.text);
        EXPECT_TRUE(text.starts_with(std::string(c.want) + " at line 1 column ")) << c.text << " -> " << text;
    }
}

TEST(RequestItem, TextErrorsCarryThePosition) {
    // Own keys are judged in place; the held-back TLS keys at the end of the object.
    EXPECT_EQ(text_outcome(R"({"name":"a","name":"b"})"), "duplicate field `name` at line 1 column 18");
    // The text is 87 characters long, so column 87 is the closing brace. The bad TLS value is
    // reported only when the object ends, after "url" was read.
    EXPECT_EQ(text_outcome(with_id(R"("name":"n","tlsVerification":"x","url":"")")),
              "unknown variant `x`, expected one of `inherit`, `on`, `off` at line 1 column 87");
}

// `make` upper-cases the whole method, including non-ASCII letters: ß becomes SS and the dotless ı
// becomes I. Spaces are kept and an empty method stays empty. Every other field except the id
// equals the defaults.
TEST(RequestItem, MakeUpperCasesTheMethodFullyAndFillsEveryDefault) {
    struct Case {
        std::string_view method;
        std::string_view want;
    };
    constexpr Case cases[] = {
        {"post", "POST"},
        {" get ", " GET "},
        {"", ""},
        {"straße", "STRASSE"},
        {"mkcol-ı", "MKCOL-I"},
    };
    for (auto [method, want] : cases) {
        RequestItem request = RequestItem::make("n", method, "{{u}}/a");
        EXPECT_EQ(request.method, want) << method;
        EXPECT_EQ(request.name, "n");
        EXPECT_EQ(request.url, "{{u}}/a");
        RequestItem expected{.id = request.id, .name = "n", .method = std::string(want), .url = "{{u}}/a"};
        EXPECT_EQ(request, expected);
        // The id is 36 characters long, with '7' at index 14, the version position of the standard
        // UUID text form.
        ASSERT_EQ(request.id.size(), 36u);
        EXPECT_EQ(request.id[14], '7') << request.id;
    }
    // Two calls with the same arguments produce different ids.
    EXPECT_NE(RequestItem::make("a", "GET", "").id, RequestItem::make("a", "GET", "").id);
}

// `read_draft` takes a pointer. Both null and a JSON null give success with no draft inside.
TEST(RequestDraft, AbsentOrNullMeansNoDraftAndAnythingButAnObjectIsRefused) {
    const json::Value null;
    for (const json::Value* absent : {static_cast<const json::Value*>(nullptr), &null}) {
        auto draft = read_draft(absent);
        ASSERT_TRUE(draft) << draft.error().message;
        EXPECT_FALSE(draft->has_value());
    }

    // The same request with and without the item tag must read to equal drafts.
    auto tagged = json::parse(with_id(R"("type":"request","name":"n","url":"http://x")"));
    auto plain = json::parse(with_id(R"("name":"n","url":"http://x")"));
    ASSERT_TRUE(tagged && plain);
    auto a = read_draft(&*tagged);
    auto b = read_draft(&*plain);
    ASSERT_TRUE(a && *a) << (a ? "no draft" : a.error().message);
    EXPECT_EQ(*a, *b);
    EXPECT_EQ((*a)->url, "http://x");

    struct Case {
        json::Value value;
        std::string_view want;
    };
    // A non-object is refused with the request reader's own message, and an empty object fails on
    // the missing id first.
    const Case cases[] = {
        {json::Value("x"), "invalid type: string \"x\", expected struct RequestItem"},
        {json::Value(json::Array{}), "invalid type: sequence, expected struct RequestItem"},
        {json::Value(true), "invalid type: boolean `true`, expected struct RequestItem"},
        {json::Value(json::Object{}), "missing field `id`"},
    };
    for (const auto& c : cases) {
        auto r = read_draft(&c.value);
        ASSERT_FALSE(r) << c.want;
        EXPECT_EQ(r.error().message, c.want);
    }
}

}  // namespace
}  // namespace quorvane::model
