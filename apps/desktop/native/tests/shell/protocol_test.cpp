/*
 * Exercises the bridge protocol helpers. parse_call splits a page message into a JSON header line
 * and an argument tail kept verbatim. The refusal builders phrase rejection texts. delivery_script
 * turns a batch of queued Outbound messages into one window.__qrv.__deliver call per message, and
 * js_string and error_json build the escaped literals those calls embed. describe flattens each
 * parse result to one string so that every case is a single comparable row.
 */
#include "shell/detail/protocol.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "shell/shell.h"

namespace quorvane::shell::detail {
namespace {

// A call prints as "id kind [name] [payload]", with brackets that expose trailing spaces and line
// feeds. A failure prints as "bad id: reason", where "-" means the header gave no usable id.
std::string describe(const std::expected<Call, BadCall>& parsed) {
    if (parsed) {
        return fmt::format("{} {} [{}] [{}]", parsed->id, parsed->kind == CallKind::Invoke ? "invoke" : "shell",
                           parsed->name, parsed->payload);
    }
    return fmt::format("bad {}: {}", parsed.error().id ? std::to_string(*parsed.error().id) : "-",
                       parsed.error().reason);
}

TEST(BridgeMessage, HeaderLineThenArgumentsVerbatim) {
    struct Case {
        std::string_view message;
        std::string_view want;
    };
    // An id must be a positive integer no larger than 9007199254740991, the largest integer a
    // JavaScript number holds exactly. Zero, negatives, fractions and 9007199254740992 all count
    // as no id. Header key order does not matter. Once an id is read, later faults in the kind or
    // the name carry it. A missing kind reads as an unknown kind, and a non-string name reads as
    // no command.
    const Case cases[] = {
        {"{\"id\":7,\"kind\":\"invoke\",\"name\":\"get_project\"}\n{\"id\":\"x\"}", "7 invoke [get_project] [{\"id\":\"x\"}]"},
        // The arguments pass untouched: number spelling, key order, duplicates, even line feeds.
        {"{\"id\":1,\"kind\":\"invoke\",\"name\":\"a\"}\n{\"n\":1.50,\"n\":2}\n", "1 invoke [a] [{\"n\":1.50,\"n\":2}\n]"},
        {"{\"id\":2,\"kind\":\"invoke\",\"name\":\"a\"}\nnot json", "2 invoke [a] [not json]"},
        {"{\"kind\":\"shell\",\"name\":\"menu.create\",\"id\":3}\n{}", "3 shell [menu.create] [{}]"},
        // Names are taken as they are; matching is the dispatcher's business.
        {"{\"id\":4,\"kind\":\"invoke\",\"name\":\"Get_Project \"}\n{}", "4 invoke [Get_Project ] [{}]"},
        {"{\"id\":9007199254740991,\"kind\":\"invoke\",\"name\":\"a\"}\n{}", "9007199254740991 invoke [a] [{}]"},
        {"{\"id\":5,\"kind\":\"invoke\",\"name\":\"a\"}", "bad -: no line feed after the header"},
        {"[5]\n{}", "bad -: header: not an object"},
        {"{\"kind\":\"invoke\",\"name\":\"a\"}\n{}", "bad -: header: no call id"},
        {"{\"id\":0,\"kind\":\"invoke\",\"name\":\"a\"}\n{}", "bad -: header: no call id"},
        {"{\"id\":-1,\"kind\":\"invoke\",\"name\":\"a\"}\n{}", "bad -: header: no call id"},
        {"{\"id\":1.5,\"kind\":\"invoke\",\"name\":\"a\"}\n{}", "bad -: header: no call id"},
        {"{\"id\":9007199254740992,\"kind\":\"invoke\",\"name\":\"a\"}\n{}", "bad -: header: no call id"},
        {"{\"id\":6,\"kind\":\"emit\",\"name\":\"a\"}\n{}", "bad 6: unknown kind of bridge call"},
        {"{\"id\":6,\"name\":\"a\"}\n{}", "bad 6: unknown kind of bridge call"},
        {"{\"id\":8,\"kind\":\"invoke\"}\n{}", "bad 8: the call names no command"},
        {"{\"id\":8,\"kind\":\"invoke\",\"name\":5}\n{}", "bad 8: the call names no command"},
    };
    // Each failing row is tagged with its raw message.
    for (const auto& [message, want] : cases) EXPECT_EQ(describe(parse_call(message)), want) << message;

    // A header that is not JSON at all says so with the reader's own words.
    std::string broken = describe(parse_call("{\"id\":5,\"kind\":\"invoke\"\n{}"));
    // The header never parsed, so no id is recovered and the output shows "-". Only this prefix is
    // pinned.
    EXPECT_TRUE(broken.starts_with("bad -: header: ")) << broken;
}

// Command and argument names are quoted exactly as given, so a trailing space stays visible inside
// the quotes.
TEST(BridgeRefusal, TextsNameTheCommandTheKeyAndTheReason) {
    EXPECT_EQ(unknown_command("list-projects").text, "unknown command \"list-projects\"");
    EXPECT_EQ(unknown_command("get_project ").text, "unknown command \"get_project \"");
    EXPECT_EQ(missing_argument("get_project", "id").text, "command \"get_project\": missing required argument \"id\"");
    EXPECT_EQ(invalid_argument("get_project", "id", "not a UUID").text,
              "command \"get_project\": invalid argument \"id\": not a UUID");
}

// Each kind becomes a lowercase verb. An event passes its channel name as a quoted string, while
// every other kind passes its numeric id bare.
TEST(BridgeDelivery, EveryMessageBecomesOneDeliverCallInQueueOrder) {
    const Outbound batch[] = {
        {Outbound::Kind::Event, 0, "run://event", "{\"runId\":\"r\"}"},
        {Outbound::Kind::Resolve, 12, {}, "null"},
        {Outbound::Kind::Reject, 13, {}, error_json("notFound", "project x not found")},
        {Outbound::Kind::Refuse, 14, {}, "unknown command \"a\""},
        {Outbound::Kind::Menu, 3, {}, {}},
    };
    // The text always goes as an escaped string, even when it is already JSON or is empty, as in
    // the Menu row. Each call ends in ";\n".
    EXPECT_EQ(delivery_script(batch),
              "window.__qrv.__deliver(\"event\",\"run://event\",\"{\\\"runId\\\":\\\"r\\\"}\");\n"
              "window.__qrv.__deliver(\"resolve\",12,\"null\");\n"
              "window.__qrv.__deliver(\"reject\",13,\"{\\\"code\\\":\\\"notFound\\\",\\\"message\\\":\\\"project x not found\\\"}\");\n"
              "window.__qrv.__deliver(\"refuse\",14,\"unknown command \\\"a\\\"\");\n"
              "window.__qrv.__deliver(\"menu\",3,\"\");\n");
}

TEST(BridgeDelivery, StringsAreSafeJavaScriptLiterals) {
    struct Case {
        std::string_view text;
        std::string_view want;
    };
    const Case cases[] = {
        {"plain", "\"plain\""},
        {"quote \" backslash \\", "\"quote \\\" backslash \\\\\""},
        {"line\nfeed\r\ttab", "\"line\\nfeed\\r\\ttab\""},
        {std::string_view("nul\0x", 5), "\"nul\\u0000x\""},
        // U+2028 may stand in a string literal since ES2019, raw.
        {"ü\u2028", "\"ü\u2028\""},
        // Invalid UTF-8 must not reach the script text.
        {"bad \xff byte", "\"bad \xEF\xBF\xBD byte\""},
        {"</script>", "\"</script>\""},
    };
    // The input is streamed after a failure so the failing row can be identified.
    for (const auto& [text, want] : cases) EXPECT_EQ(js_string(text), want) << text;
}

// The code comes before the message, and both are escaped with the same string rules.
TEST(BridgeDelivery, CommandErrorsCarryCodeThenMessage) {
    EXPECT_EQ(error_json("store", "disk \"full\""), "{\"code\":\"store\",\"message\":\"disk \\\"full\\\"\"}");
    // Empty inputs still produce both keys.
    EXPECT_EQ(error_json("", ""), "{\"code\":\"\",\"message\":\"\"}");
}

}  // namespace
}  // namespace quorvane::shell::detail
