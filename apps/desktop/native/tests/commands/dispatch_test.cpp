/*
 * Exercises the two halves of a command: reading its arguments out of the page's JSON text, and
 * turning its answer into a reply. Each test builds a handler with sync_command or async_command
 * from argument readers such as uuid, text, integer, optional, word, list, texts and named. It
 * calls the handler through call, which renders the reply with describe, and compares that text
 * with one expected string. A probe command whose body prints its argument with the shown
 * overloads makes each reader's result visible, so every case either resolves to the printed value
 * or refuses with the reader's message. The last tests hold the static command table against the
 * commands the modules register.
 */
#include "commands/dispatch.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <set>

#include "commands/app.h"
#include "commands/updates.h"
#include "commands/workspace.h"
#include "model/model.h"

namespace quorvane::commands {
namespace {

namespace asio = boost::asio;

// What a reply says, in one comparable text.
std::string describe(const shell::Reply& reply) {
    // The word before each part tells the three reply kinds apart, so a resolve whose JSON happens
    // to look like an error text can never compare equal to a reject or a refuse.
    if (const auto* r = std::get_if<shell::Resolve>(&reply)) return "resolve " + r->json;
    if (const auto* r = std::get_if<shell::Reject>(&reply)) return "reject " + r->code + ": " + r->message;
    return "refuse " + std::get<shell::Refuse>(reply).text;
}

// The handler needs no application: none of these commands reaches for one.
shell::AppHandle no_app() { return shell::AppHandle(nullptr); }

// Main-thread handlers answer at once, so their reply is described directly.
std::string call(const shell::SyncHandler& handler, std::string_view args) { return describe(handler(no_app(), args)); }

std::string call(const shell::AsyncHandler& handler, std::string args) {
    // A fresh io_context per call keeps tasks from different cases apart; run() drives the spawned
    // coroutine to its end before get() is called, so get() does not wait and rethrows anything
    // the coroutine threw.
    asio::io_context context;
    auto reply = asio::co_spawn(context, handler(no_app(), std::move(args)), asio::use_future);
    context.run();
    return describe(reply.get());
}

std::string shown(const std::string& text) { return json::write(json::Value(text)); }
// The "uuid " prefix keeps a parsed id apart from a plain text holding the same characters.
std::string shown(const model::Uuid& id) { return "uuid " + id.to_string(); }
std::string shown(std::int64_t number) { return std::to_string(number); }
template <typename T>
std::string shown(const std::optional<T>& value) { return value ? shown(*value) : "none"; }
template <typename T>
std::string shown(const std::vector<T>& values) {
    std::string out = "[";
    // out.size() > 1 means something already follows the opening bracket, so every element but the
    // first gets a comma: two ids print as [uuid a,uuid b], and an empty vector as [].
    for (const auto& value : values) out += (out.size() > 1 ? "," : "") + shown(value);
    return out + "]";
}
std::string shown(const std::map<std::string, std::string>& values) {
    std::string out = "{";
    // std::map iterates in key order, so the printed object is sorted whatever order the JSON
    // used: b then a prints as {a=1,b=2}.
    for (const auto& [key, value] : values) out += (out.size() > 1 ? "," : "") + key + "=" + value;
    return out + "}";
}

// Reads one argument through a command that answers what it received.
template <typename A>
std::string read_one(const A& argument, std::string_view args) {
    // The probe's JsonText is passed on as the answer text as it stands, so a resolved case reads
    // as "resolve " followed by exactly what shown printed.
    auto handler = sync_command("probe", [](auto value) { return JsonText{shown(value)}; }, argument);
    return call(handler, args);
}

// A well-formed lowercase UUID text, reused wherever a case needs a valid id and in the expected
// not-found messages.
constexpr std::string_view id = "0190b3c4-5e6f-7a8b-9c0d-1e2f3a4b5c6d";

struct Case {
    std::string_view args;
    std::string want;
};

void check(const auto& argument, std::initializer_list<Case> cases) {
    // Streaming the argument text onto a failed expectation names the row that failed.
    for (const auto& [args, want] : cases) EXPECT_EQ(read_one(argument, args), want) << args;
}

// Uppercase hex is accepted and prints lowercased. The key match is case-sensitive, so "ID" counts
// as missing. The length check reports the found length: 32 without hyphens, 38 with braces and 45
// with the urn prefix. The last row has the right length but a non-hex digit, so its reason is
// taken from model::parse_uuid rather than written out here.
TEST(CommandArguments, UuidIsReadToTheModelsUuid) {
    check(uuid("id"), {
        {R"({"id":"0190b3c4-5e6f-7a8b-9c0d-1e2f3a4b5c6d"})", "resolve uuid 0190b3c4-5e6f-7a8b-9c0d-1e2f3a4b5c6d"},
        {R"({"id":"0190B3C4-5E6F-7A8B-9C0D-1E2F3A4B5C6D"})", "resolve uuid 0190b3c4-5e6f-7a8b-9c0d-1e2f3a4b5c6d"},
        {R"({})", R"(refuse command "probe": missing required argument "id")"},
        {R"({"ID":"0190b3c4-5e6f-7a8b-9c0d-1e2f3a4b5c6d"})", R"(refuse command "probe": missing required argument "id")"},
        {R"({"id":null})", R"(refuse command "probe": invalid argument "id": invalid type: null, expected a formatted UUID string)"},
        {R"({"id":5})", R"(refuse command "probe": invalid argument "id": invalid type: integer `5`, expected a formatted UUID string)"},
        {R"({"id":"nope"})", R"(refuse command "probe": invalid argument "id": UUID parsing failed: invalid length: expected 36, found 4)"},
        {R"({"id":"0190b3c45e6f7a8b9c0d1e2f3a4b5c6d"})",
         R"(refuse command "probe": invalid argument "id": UUID parsing failed: invalid length: expected 36, found 32)"},
        {R"({"id":"{0190b3c4-5e6f-7a8b-9c0d-1e2f3a4b5c6d}"})",
         R"(refuse command "probe": invalid argument "id": UUID parsing failed: invalid length: expected 36, found 38)"},
        {R"({"id":"urn:uuid:0190b3c4-5e6f-7a8b-9c0d-1e2f3a4b5c6d"})",
         R"(refuse command "probe": invalid argument "id": UUID parsing failed: invalid length: expected 36, found 45)"},
        {R"({"id":"0190b3c4-5e6f-7a8b-9c0d-1e2f3a4b5c6g"})", "refuse command \"probe\": invalid argument \"id\": UUID parsing failed: " +
                                                             model::parse_uuid("0190b3c4-5e6f-7a8b-9c0d-1e2f3a4b5c6g").error().message},
    });
}

// Nothing is trimmed or rejected inside a string: the empty text, the surrounding spaces and the
// embedded NUL all come back unchanged, while any non-string, null included, is a type error.
TEST(CommandArguments, TextIsAnyStringUnchanged) {
    check(text("name"), {
        {R"({"name":""})", "resolve \"\""},
        {R"({"name":"  a\u0000b "})", "resolve \"  a\\u0000b \""},
        {R"({"name":5})", R"(refuse command "probe": invalid argument "name": invalid type: integer `5`, expected a string)"},
        {R"({"name":null})", R"(refuse command "probe": invalid argument "name": invalid type: null, expected a string)"},
    });
}

// Both ends of the signed 64-bit range are accepted. One past the maximum is refused as an invalid
// value rather than an invalid type, and 2.0 is refused as floating point even though it is whole,
// as is a number written as a string.
TEST(CommandArguments, IntegerIsWholeAndSigned64) {
    check(integer("version"), {
        {R"({"version":0})", "resolve 0"},
        {R"({"version":-7})", "resolve -7"},
        {R"({"version":9223372036854775807})", "resolve 9223372036854775807"},
        {R"({"version":-9223372036854775808})", "resolve -9223372036854775808"},
        {R"({"version":9223372036854775808})",
         R"(refuse command "probe": invalid argument "version": invalid value: integer `9223372036854775808`, expected i64)"},
        {R"({"version":2.0})", R"(refuse command "probe": invalid argument "version": invalid type: floating point `2.0`, expected i64)"},
        {R"({"version":"2"})", R"(refuse command "probe": invalid argument "version": invalid type: string "2", expected i64)"},
    });
}

// A missing key and an explicit null both give none, but an empty string still counts as present
// and is refused as a UUID of length 0.
TEST(CommandArguments, OptionalTakesMissingAndNullAsNoValue) {
    check(optional(uuid("before")), {
        {R"({})", "resolve none"},
        {R"({"before":null})", "resolve none"},
        {R"({"before":"0190b3c4-5e6f-7a8b-9c0d-1e2f3a4b5c6d"})", "resolve uuid 0190b3c4-5e6f-7a8b-9c0d-1e2f3a4b5c6d"},
        {R"({"before":""})", R"(refuse command "probe": invalid argument "before": UUID parsing failed: invalid length: expected 36, found 0)"},
    });
}

// Only an exact match counts: no case folding and no trimming, and any non-string lists the
// allowed words in the order they were given.
TEST(CommandArguments, WordIsOneOfItsListInLowerCase) {
    check(word("format", {"csv", "json"}), {
        {R"({"format":"csv"})", "resolve \"csv\""},
        {R"({"format":"json"})", "resolve \"json\""},
        {R"({"format":"CSV"})", "refuse command \"probe\": invalid argument \"format\": unknown variant `CSV`, expected one of `csv`, `json`"},
        {R"({"format":" csv"})", "refuse command \"probe\": invalid argument \"format\": unknown variant ` csv`, expected one of `csv`, `json`"},
        {R"({"format":1})", "refuse command \"probe\": invalid argument \"format\": invalid type: integer `1`, expected one of `csv`, `json`"},
    });
}

// A single value not wrapped in an array is refused, and an element of the wrong kind is reported
// under the list's name with the element reader's own reason, without its index.
TEST(CommandArguments, ListReadsEveryElementAsItsKind) {
    check(list("ids", read_uuid), {
        {R"({"ids":[]})", "resolve []"},
        {R"({"ids":["0190b3c4-5e6f-7a8b-9c0d-1e2f3a4b5c6d"]})", "resolve [uuid 0190b3c4-5e6f-7a8b-9c0d-1e2f3a4b5c6d]"},
        {R"({"ids":"0190b3c4-5e6f-7a8b-9c0d-1e2f3a4b5c6d"})",
         R"(refuse command "probe": invalid argument "ids": invalid type: string "0190b3c4-5e6f-7a8b-9c0d-1e2f3a4b5c6d", expected a sequence)"},
        {R"({"ids":[7]})", R"(refuse command "probe": invalid argument "ids": invalid type: integer `7`, expected a formatted UUID string)"},
    });
}

// Values are read into a std::map, so keys print sorted, and with the duplicate key a the later
// value 3 is kept; a non-string value or an array instead of an object is refused.
TEST(CommandArguments, ObjectOfTextsNeedsStringValues) {
    check(texts("values"), {
        {R"({"values":{}})", "resolve {}"},
        {R"({"values":{"b":"2","a":"1"}})", "resolve {a=1,b=2}"},
        {R"({"values":{"a":"1","a":"3"}})", "resolve {a=3}"},
        {R"({"values":{"a":1}})", R"(refuse command "probe": invalid argument "values": invalid type: integer `1`, expected a string)"},
        {R"({"values":["a"]})", R"(refuse command "probe": invalid argument "values": invalid type: sequence, expected a map)"},
    });
}

// A reader passed to named is called with the argument's value, so saving and re-serializing the
// project must give back the same JSON text.
TEST(CommandArguments, NamedTypeIsReadByItsModelReader) {
    model::Project project;
    project.id = std::string(id);
    project.name = "Shop";
    std::string project_json = model::project_to_json(project);
    auto handler = sync_command(
        "save_project", [](model::Project p) { return JsonText{model::project_to_json(p)}; },
        named("project", model::read_project));

    EXPECT_EQ(call(handler, R"({"project":)" + project_json + "}"), "resolve " + project_json);
    // The reader's own reason, as the model words it.
    json::Value wrong = json::Array{};
    // The expected reason is produced by model::project_from_value on an empty array, so the test
    // follows whatever wording the model uses.
    EXPECT_EQ(call(handler, R"({"project":[]})"),
              "refuse command \"save_project\": invalid argument \"project\": " +
                  model::project_from_value(wrong).error().message);
}

// Readers run in the order they are listed and stop at the first failure, and the body runs only
// once every reader has succeeded, which is what the runs counter shows.
TEST(CommandArguments, FirstFailureInRowOrderRefusesAndTheCommandDoesNotRun) {
    int runs = 0;
    auto handler = sync_command(
        "update_suite",
        [&](model::Uuid, std::int64_t) {
            ++runs;
            return JsonText{"1"};
        },
        uuid("suiteId"), integer("version"));
    // Both are wrong: the first of the row is named.
    EXPECT_EQ(call(handler, R"({"version":"x"})"), R"(refuse command "update_suite": missing required argument "suiteId")");
    // With suiteId now valid, the next reader's type error is the one reported.
    EXPECT_EQ(call(handler, R"({"suiteId":"0190b3c4-5e6f-7a8b-9c0d-1e2f3a4b5c6d","version":"x"})"),
              R"(refuse command "update_suite": invalid argument "version": invalid type: string "x", expected i64)");
    EXPECT_EQ(runs, 0);
    // Once both arguments read, the body runs exactly once and its JsonText is answered as it
    // stands.
    EXPECT_EQ(call(handler, R"({"suiteId":"0190b3c4-5e6f-7a8b-9c0d-1e2f3a4b5c6d","version":3})"), "resolve 1");
    EXPECT_EQ(runs, 1);
}

// Readers look up only their own keys, so unrelated members are never inspected. A body that
// returns std::string is answered as a JSON string, hence the quotes around the id.
TEST(CommandArguments, MembersTheCommandDoesNotTakeAreIgnored) {
    auto handler = sync_command("get_project", [](model::Uuid got) { return got.to_string(); }, uuid("id"));
    EXPECT_EQ(call(handler, R"({"app":1,"state":{},"session":null,"sync":[],"id":"0190b3c4-5e6f-7a8b-9c0d-1e2f3a4b5c6d","x":true})"),
              "resolve \"0190b3c4-5e6f-7a8b-9c0d-1e2f3a4b5c6d\"");
    auto list_projects = sync_command("list_projects", [] { return JsonText{"[]"}; });
    // A command with no readers takes no notice of an id it was never asked for.
    EXPECT_EQ(call(list_projects, R"({"id":"0190b3c4-5e6f-7a8b-9c0d-1e2f3a4b5c6d"})"), "resolve []");
}

TEST(CommandArguments, UnreadableArgumentTextFailsTheFirstArgumentRead) {
    auto needs_id = sync_command("get_project", [](model::Uuid got) { return got.to_string(); }, uuid("id"));
    // When the whole argument text is not an object, the failure surfaces as the first reader's
    // error, "expected a map", rather than as a separate parse error.
    EXPECT_EQ(call(needs_id, "[1]"), R"(refuse command "get_project": invalid argument "id": invalid type: sequence, expected a map)");
    // Two hundred nested arrays are passed as the id's value; only the prefix is compared, so the
    // reader's exact reason is left open.
    std::string deep = std::string(200, '[') + std::string(200, ']');
    EXPECT_TRUE(call(needs_id, R"({"id":)" + deep + "}").starts_with(R"(refuse command "get_project": invalid argument "id": )"));
    // A command without arguments reads nothing, so it runs.
    auto no_arguments = sync_command("app_info", [] { return JsonText{"{}"}; });
    EXPECT_EQ(call(no_arguments, R"({"junk":)" + deep + "}"), "resolve {}");
}

// Each answer kind maps to one reply. A successful void resolves to null, JsonText passes through
// unchanged, std::string is written as an escaped JSON string and json::Value is written out. An
// error rejects with its code word and message; from_server keeps the code as given, even with an
// empty message.
TEST(CommandAnswers, ValueErrorAndNothing) {
    struct Case {
        shell::SyncHandler handler;
        std::string want;
    };
    const Case cases[] = {
        {sync_command("a", [] { return std::expected<void, CommandError>(); }), "resolve null"},
        {sync_command("b", [] { return std::expected<JsonText, CommandError>(JsonText{R"({"x":1})"}); }), R"(resolve {"x":1})"},
        {sync_command("c", [] { return std::string("say \"hi\"\n"); }), R"(resolve "say \"hi\"\n")"},
        {sync_command("d", [] { return json::Value(true); }), "resolve true"},
        {sync_command("e", [] { return std::expected<JsonText, CommandError>(std::unexpected(CommandError::not_found("request", id))); }),
         "reject notFound: request 0190b3c4-5e6f-7a8b-9c0d-1e2f3a4b5c6d not found"},
        {sync_command("f", [] { return std::expected<void, CommandError>(std::unexpected(CommandError::from_server("x", ""))); }), "reject x: "},
        {sync_command("g", [] { return std::expected<void, CommandError>(std::unexpected(CommandError{ErrorCode::Invalid, "a project needs a name"})); }),
         "reject invalid: a project needs a name"},
    };
    // None of these handlers takes arguments, so "{}" is enough for each.
    for (const auto& [handler, want] : cases) EXPECT_EQ(call(handler, "{}"), want);
}

TEST(CommandAnswers, CommandReceivesTheApplicationHandleWhenItAsks) {
    bool got_app = false;
    // A body whose first parameter is an application handle receives the one the caller passed,
    // here the null one from no_app, and the readers fill only the parameters after it.
    auto handler = sync_command("open_external", [&](const shell::AppHandle&, std::string url) {
        got_app = true;
        return url;
    }, text("url"));
    EXPECT_EQ(call(handler, R"({"url":"https://example.com"})"), R"(resolve "https://example.com")");
    EXPECT_TRUE(got_app);
}

TEST(CommandAnswers, TaskReadsItsArgumentsAndAwaitsItsCommand) {
    // The task's readers run before the coroutine does: the missing suiteId is refused without the
    // body being started.
    auto awaiting = async_command(
        "send_test_email",
        [](shell::AppHandle, model::Uuid suite) -> asio::awaitable<std::expected<std::string, CommandError>> {
            co_return "sent " + suite.to_string();
        },
        uuid("suiteId"));
    EXPECT_EQ(call(awaiting, R"({"suiteId":"0190b3c4-5e6f-7a8b-9c0d-1e2f3a4b5c6d"})"),
              R"(resolve "sent 0190b3c4-5e6f-7a8b-9c0d-1e2f3a4b5c6d")");
    EXPECT_EQ(call(awaiting, "{}"), R"(refuse command "send_test_email": missing required argument "suiteId")");

    // An async command may also be built from a plain function that returns expected instead of an
    // awaitable, and its error still rejects with its code word.
    auto plain = async_command("list_users", [] { return std::expected<void, CommandError>(std::unexpected(CommandError{ErrorCode::Offline, "no"})); });
    EXPECT_EQ(call(plain, "{}"), "reject offline: no");
}

// ---------------------------------------------------------------------------------------------
// The command table

static_assert(is_command("app_info", Runs::MainThread));
// is_command is usable at compile time and needs both the name and the kind to match.
static_assert(!is_command("app_info", Runs::Task));
static_assert(is_command("check_for_update", Runs::Task));
// Name matching is case-sensitive.
static_assert(!is_command("App_info", Runs::MainThread));

TEST(CommandTable, FiftySixNamesTwentyOnTheMainThread) {
    // Collecting the names in sets means a name listed twice would count once and lower the total
    // below 56.
    std::set<std::string_view> names;
    std::set<std::string_view> main_thread;
    for (const KnownCommand& known : command_table) {
        names.insert(known.name);
        if (known.runs == Runs::MainThread) main_thread.insert(known.name);
        // Every name must fall within 5 to 19 characters.
        EXPECT_GE(known.name.size(), 5u) << known.name;
        EXPECT_LE(known.name.size(), 19u) << known.name;
    }
    EXPECT_EQ(names.size(), 56u);
    const std::set<std::string_view> want = {
        "save_example",     "open_suite_run",  "open_docs",        "open_external",   "render_markdown",
        "get_sync_status",  "export_native",   "parse_run_data",   "save_local_values", "get_local_values",
        "save_globals",     "get_globals",     "save_environment", "list_environments", "create_project",
        "save_projects",    "save_project",    "get_project",      "list_projects",   "app_info",
    };
    // The main-thread set is compared as a whole, so any name moved to or from the main thread
    // fails here.
    EXPECT_EQ(main_thread, want);
}

// Every command registered by the modules that exist bears a name of the table and runs where the
// table says; a name of the table that is not registered yet stays unknown to the bridge.
TEST(CommandTable, EveryRegisteredCommandIsInTheTableWithItsKind) {
    shell::CommandTable table;
    // All three modules register into the same fresh table, as the application would register
    // them.
    register_app_commands(table);
    register_update_commands(table);
    register_workspace_commands(table);

    std::vector<std::string_view> registered;
    for (const KnownCommand& known : command_table) {
        const shell::CommandTable::Entry* entry = table.find(known.name);
        // The table may list commands that no module registers yet; those are skipped rather than
        // failed.
        if (!entry) continue;
        registered.push_back(known.name);
        // A registered handler is synchronous exactly when the table says it runs on the main
        // thread.
        EXPECT_EQ(std::holds_alternative<shell::SyncHandler>(entry->handler), known.runs == Runs::MainThread) << known.name;
    }
    // These fifteen names must be registered, so the skipping above cannot let them go missing
    // unnoticed.
    for (std::string_view name : {"app_info", "check_for_update", "list_projects", "get_project", "save_project",
                                  "save_projects", "create_project", "delete_project", "list_environments",
                                  "save_environment", "delete_environment", "get_globals", "save_globals",
                                  "get_local_values", "save_local_values"})
        EXPECT_NE(std::find(registered.begin(), registered.end(), name), registered.end()) << name;
}

}  // namespace
}  // namespace quorvane::commands
