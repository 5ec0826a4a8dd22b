/*
 * Tests the collector and value reader that turn the two TLS keys, "tlsVerification" and
 * "verifyTls", into one TlsVerification choice. Probe mimics a record that owns other keys. Its
 * reader offers each unknown key to tls_keys::Collector and resolves the held keys only after its
 * own required fields are checked. The tests cover the resolution table, the refused values, where
 * errors are reported inside a larger object, and writing both keys and reading them back.
 */
#include "model/tls_keys.h"

#include <gtest/gtest.h>

#include "support/try.h"

namespace quorvane::model {
namespace {

// A request-shaped record, read the way a request reader must: the TLS keys are held back
// while the record's own keys are read and resolved only after "id" and "name" were found.
struct Probe {
    std::string id;
    std::string name;
    // Stays Inherit unless finish() resolves the held TLS keys to another choice.
    TlsVerification tls = TlsVerification::Inherit;
};

// Reads id and name itself and hands every other key to the collector, skipping those it declines.
// The missing-field checks run before finish(), so a bad or repeated TLS key surfaces only when id
// and name were both present. Every such error is therefore positioned at the end of the object,
// after the last key was read.
json::Result<Probe> read_probe(json::Cursor& c) {
    TRY(json::enter_object(c, "struct Probe"));
    Probe probe;
    tls_keys::Collector tls;
    bool has_id = false;
    bool has_name = false;
    // The loop ends when key() yields no key, which is at the end of the object. TRY returns any
    // read error at once.
    while (auto key = TRY(c.key())) {
        if (*key == "id") {
            probe.id = TRY(json::read_string(c));
            has_id = true;
        } else if (*key == "name") {
            probe.name = TRY(json::read_string(c));
            has_name = true;
        } else if (!TRY(tls.hold(*key, c))) {
            TRY(c.skip());
        }
    }
    if (!has_id) return std::unexpected(json::missing_field("id"));
    if (!has_name) return std::unexpected(json::missing_field("name"));
    // Bad values and duplicates held by the collector are only raised here, after the record's own
    // checks.
    probe.tls = TRY(tls.finish());
    return probe;
}

// Gives the choice's name on success or the error message, so success and failure compare as plain
// strings.
std::string outcome(const json::Result<TlsVerification>& r) {
    return r ? std::string(tls_verification_name(*r)) : r.error().message;
}

// The held members alone, through the value reader: the choice or the error text.
std::string deserialize_text(std::string_view members) {
    auto value = json::parse(members);
    if (!value) return "parse: " + value.error().message;
    // deserialize sees the whole object, so unrelated members such as "url" or "headers" must be
    // ignored rather than refused.
    return outcome(tls_keys::deserialize(value->as_object()));
}

TEST(TlsKeys, ResolvesTheTwoKeysByTheTable) {
    struct Case {
        std::string_view members;
        std::string_view want;
    };
    // A "tlsVerification" string always wins over "verifyTls", in either order. A null
    // "tlsVerification" counts as absent and falls back to "verifyTls". Only verifyTls false gives
    // off, and neither key present gives inherit. Key names are matched case-sensitively.
    const Case cases[] = {
        {R"({})", "inherit"},
        {R"({"tlsVerification":null})", "inherit"},
        {R"({"tlsVerification":null,"verifyTls":false})", "off"},
        {R"({"verifyTls":false})", "off"},
        // The old flag set to true means "the usual rule", never "always check".
        {R"({"verifyTls":true})", "inherit"},
        {R"({"tlsVerification":"on","verifyTls":false})", "on"},
        {R"({"verifyTls":false,"tlsVerification":"on"})", "on"},
        {R"({"tlsVerification":"off","verifyTls":true})", "off"},
        {R"({"tlsVerification":"inherit","verifyTls":false})", "inherit"},
        {R"({"url":"x","tlsVerification":"on","headers":[1]})", "on"},
        // Keys differing only in case are not TLS keys.
        {R"({"TlsVerification":"off","VerifyTls":false})", "inherit"},
    };
    for (const auto& c : cases) EXPECT_EQ(deserialize_text(c.members), c.want) << c.members;
}

TEST(TlsKeys, RefusesBadValuesAndRepeatedKeys) {
    struct Case {
        std::string_view members;
        std::string_view want;
    };
    // Each refused value names what was expected. A non-null verifyTls must be a boolean even when
    // tlsVerification already decides the result. Variant names are case-sensitive. Any repeat of
    // a key is refused, even a repeat of null or of the same value.
    const Case cases[] = {
        {R"({"tlsVerification":"on","verifyTls":null})", "invalid type: null, expected a boolean"},
        {R"({"verifyTls":"false"})", "invalid type: string \"false\", expected a boolean"},
        {R"({"verifyTls":0})", "invalid type: integer `0`, expected a boolean"},
        {R"({"tlsVerification":null,"tlsVerification":"on"})", "duplicate field `tlsVerification`"},
        {R"({"verifyTls":true,"tlsVerification":"on","verifyTls":true})", "duplicate field `verifyTls`"},
        {R"({"tlsVerification":"Off"})", "unknown variant `Off`, expected one of `inherit`, `on`, `off`"},
        {R"({"tlsVerification":""})", "unknown variant ``, expected one of `inherit`, `on`, `off`"},
        {R"({"tlsVerification":1})", "invalid type: integer `1`, expected string or map"},
        {R"({"tlsVerification":false})", "invalid type: boolean `false`, expected string or map"},
        {R"({"tlsVerification":["on"]})", "invalid type: sequence, expected string or map"},
        {R"({"tlsVerification":{"on":null}})", "invalid type: map, expected a string"},
        // The first fault in document order is the one reported.
        {R"({"tlsVerification":5,"verifyTls":null})", "invalid type: integer `5`, expected string or map"},
        {R"({"verifyTls":null,"tlsVerification":5})", "invalid type: null, expected a boolean"},
    };
    for (const auto& c : cases) EXPECT_EQ(deserialize_text(c.members), c.want) << c.members;
}

TEST(TlsKeys, FaultsComeAfterTheRecordsOwnKeysAtTheEndOfTheObject) {
    struct Case {
        std::string_view text;
        std::string_view want;
    };
    const Case cases[] = {
        {R"({"tlsVerification":"bad","name":"n"})", "missing field `id` at line 1 column 36"},
        {R"({"tlsVerification":null,"tlsVerification":1,"id":"a"})", "missing field `name` at line 1 column 53"},
        {R"({"tlsVerification":"bad","id":"a","name":"n"})",
         "unknown variant `bad`, expected one of `inherit`, `on`, `off` at line 1 column 45"},
        {R"({"verifyTls":false,"id":"a","verifyTls":false,"name":"n"})",
         "duplicate field `verifyTls` at line 1 column 57"},
    };
    for (const auto& c : cases) {
        auto r = json::from_text<Probe>(c.text, read_probe);
        EXPECT_EQ(r ? "ok" : r.error().message, c.want) << c.text;
    }
    // The nested verifyTls inside "extra" is skipped along with its whole value, so it is neither
    // a duplicate nor used. The top-level false gives Off.
    auto r = json::from_text<Probe>(R"({"verifyTls":false,"id":"a","name":"n","extra":{"verifyTls":true}})", read_probe);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->tls, TlsVerification::Off);
}

TEST(TlsKeys, WritesBothKeysAndReadsThemBack) {
    struct Case {
        TlsVerification value;
        std::string_view want;
    };
    const Case cases[] = {
        {TlsVerification::Inherit, R"({"id":"a","tlsVerification":"inherit","verifyTls":true})"},
        {TlsVerification::On, R"({"id":"a","tlsVerification":"on","verifyTls":true})"},
        {TlsVerification::Off, R"({"id":"a","tlsVerification":"off","verifyTls":false})"},
    };
    for (const auto& c : cases) {
        json::Writer w;
        w.begin_object();
        w.key("id").string("a");
        tls_keys::serialize(w, c.value);
        w.end_object();
        EXPECT_EQ(w.text(), c.want);
        auto value = json::parse(w.text());
        ASSERT_TRUE(value);
        auto back = tls_keys::deserialize(value->as_object());
        ASSERT_TRUE(back) << back.error().message;
        EXPECT_EQ(*back, c.value) << c.want;
    }
}

}  // namespace
}  // namespace quorvane::model
