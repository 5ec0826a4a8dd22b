#include "variables/scopes.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace quorvane::variables {
namespace {

using model::Variable;
using namespace std::chrono;

Variable var(std::string key, std::string value, bool enabled = true) {
    return Variable{std::nullopt, std::move(key), std::move(value), enabled, false};
}

std::string resolve(std::string_view text, const Scopes& scopes) {
    return resolve_with_depth(text, scopes, resolve_depth);
}

TEST(Substitution, ScansOnceLeftToRightAndKeepsWhatItCannotResolve) {
    Scopes scopes;
    scopes.environment = {
        {"host", "abc"},     {"name", "N"},         {"a{{b", "Z"},       {"ho st", "spaced"},
        {"$GUID", "no"},     {"$uuid", "no"},       {"$foo", "no"},      {"open", "{{"},
        {"close", "host}}"},
    };
    struct Case {
        std::string_view text;
        std::string_view want;
    };
    const Case cases[] = {
        {"", ""},
        {"no references } } { {", "no references } } { {"},
        {"x{{ host }}y", "xabcy"},
        {"{{host}}{{host}}", "abcabc"},
        {"{{missing }}", "{{missing }}"},
        {"{{}}", "{{}}"},
        {"{{ \t\n }}", "{{ \t\n }}"},
        {"abc {{name", "abc {{name"},
        {"{{host}} {{name", "abc {{name"},
        {"a}}b{{name}}c", "a}}bNc"},
        {"{{{name}}}", "{{{name}}}"},
        {"{{a{{b}}", "Z"},
        {"{{ {{host}} }}", "{{ {{host}} }}"},
        {"{{Host}}", "{{Host}}"},
        {"{{ho st}}", "spaced"},
        {"{{ho  st}}", "{{ho  st}}"},
        // Unicode White_Space at both ends, not only ASCII: NBSP, ideographic space, NEL, U+2028.
        {"{{\u00a0host\u3000}}", "abc"},
        {"{{\u0085host\u2028}}", "abc"},
        // Not white space: zero-width space stays part of the name.
        {"{{\u200bhost}}", "{{\u200bhost}}"},
        // A "$" name never reaches the scopes, even when a variable has the exact key.
        {"{{$GUID}}", "{{$GUID}}"},
        {"{{$uuid}}", "{{$uuid}}"},
        {"{{ $foo }}", "{{ $foo }}"},
        {"{{$Timestamp}}", "{{$Timestamp}}"},
        // An inserted value is not scanned again at the same level.
        {"{{open}}{{close}}", "{{host}}"},
    };
    for (const auto& c : cases) EXPECT_EQ(resolve(c.text, scopes), c.want) << c.text;
}

TEST(Substitution, EmptyNameResolvesOnlyWhenAnEmptyKeyExists) {
    Scopes scopes;
    scopes.globals = {{"", "E"}};
    EXPECT_EQ(resolve("[{{}}][{{   }}][{{\u3000}}]", scopes), "[E][E][E]");
}

TEST(Substitution, DepthCutsChainsAndCycles) {
    Scopes chain;
    chain.project = {{"a", "{{b}}"}, {"b", "{{c}}"}, {"c", "{{d}}"}, {"d", "{{e}}"},
                     {"e", "{{f}}"}, {"f", "{{g}}"}, {"g", "end"}};
    EXPECT_EQ(resolve("{{a}}", chain), "{{g}}");
    EXPECT_EQ(resolve_with_depth("{{a}}", chain, 6), "end");
    EXPECT_EQ(resolve_with_depth("{{a}}", chain, 0), "{{b}}");
    EXPECT_EQ(resolve_with_depth("{{f}}", chain, 0), "{{g}}");

    Scopes self;
    self.local = {{"a", "{{a}}"}};
    EXPECT_EQ(resolve("{{a}}", self), "{{a}}");
    self.local = {{"a", "x{{a}}"}};
    EXPECT_EQ(resolve("{{a}}", self), "xxxxxx{{a}}");
    // The largest depth the type allows still ends.
    EXPECT_EQ(resolve_with_depth("{{a}}", self, 255), std::string(256, 'x') + "{{a}}");
}

TEST(Substitution, SelfReferencesStopAtTheGrowthBound) {
    // Unbounded, sixteen references in a 92-byte value expand to 84 MB, and forty to about
    // 100 GB. Both end at the bound with the rest of the text kept as written.
    for (int references : {16, 40}) {
        std::string value = "{{a}}";
        for (int i = 1; i < references; ++i) value += "{{a}}";
        value += std::string(92 - 5 * 16, '.');
        Scopes scopes;
        scopes.project = {{"a", value}};

        std::string out = resolve("<{{a}}>", scopes);
        EXPECT_GT(out.size(), max_substitution_growth) << references;
        // Past the bound: at most one stored value and the unexpanded rest of each level.
        EXPECT_LE(out.size(), max_substitution_growth + 7 + (resolve_depth + 2) * value.size()) << references;
        EXPECT_TRUE(out.starts_with("<" + value)) << references;
        EXPECT_TRUE(out.ends_with("{{a}}" + std::string(92 - 5 * 16, '.') + ">")) << references;
    }
}

TEST(Substitution, PastTheBoundTheRestStaysAsWritten) {
    Scopes scopes;
    scopes.project = {{"a", "[{{b}}{{b}}]"}, {"b", "bbbb"}, {"c", std::string(40, 'c')}};
    struct Case {
        std::string_view text;
        std::size_t max_growth;
        std::string_view want;
    };
    const Case cases[] = {
        {"{{a}}{{a}}", 100, "[bbbbbbbb][bbbbbbbb]"},
        // The bound is passed inside the second value: its rest and the text's stay as written.
        {"{{a}}{{a}}", 0, "[bbbbbbbb][{{b}}{{b}}]"},
        {"{{a}}{{a}}", 1, "[bbbbbbbb][bbbb{{b}}]"},
        {"{{a}}{{a}}", 10, "[bbbbbbbb][bbbbbbbb]"},
        {"{{a}} {{a}} {{a}}-", 0, "[bbbbbbbb] [bbbbbbbb] {{a}}-"},
        // Dynamic names and unresolved references after that point stay as written too.
        {"{{c}}{{$guid}}{{missing}}{{c}}", 0, "cccccccccccccccccccccccccccccccccccccccc{{$guid}}{{missing}}{{c}}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resolve_with_depth(c.text, scopes, resolve_depth, c.max_growth), c.want)
            << c.text << " growing at most " << c.max_growth;
    }
}

TEST(Scopes, LooksUpLocalThenIterationDataThenEnvironmentThenProjectThenGlobals) {
    Scopes scopes = Scopes::from_sources({var("a", "global"), var("p", "global"), var("g", "global")},
                                         {var("a", "project"), var("p", "project")},
                                         {var("a", "environment")});
    EXPECT_TRUE(scopes.iteration_data.empty());
    EXPECT_TRUE(scopes.local.empty());
    EXPECT_EQ(resolve("{{a}} {{p}} {{g}}", scopes), "environment project global");

    scopes.iteration_data["a"] = "row";
    EXPECT_EQ(scopes.get("a"), "row");
    scopes.local["a"] = "local";
    EXPECT_EQ(scopes.get("a"), "local");
    EXPECT_EQ(scopes.get("A"), std::nullopt);
    EXPECT_EQ(scopes.get(" a"), std::nullopt);  // no trimming in the lookup itself
}

TEST(Scopes, GetHandsOutStoredValuesUnresolved) {
    Scopes scopes;
    scopes.project = {{"url", "{{host}}/x"}, {"host", "h"}};
    auto value = scopes.get("url");
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, "{{host}}/x");
    EXPECT_EQ(value->data(), scopes.project.at("url").data());
}

TEST(Scopes, OnlyEnabledVariablesCountAndTheLaterDuplicateWins) {
    // A disabled environment variable does not hide the project's.
    Scopes scopes = Scopes::from_sources({}, {var("a", "2")}, {var("a", "1", false)});
    EXPECT_EQ(resolve("{{a}}", scopes), "2");

    EXPECT_EQ(enabled_map({var("a", "first"), var("a", "second")}), (VariableMap{{"a", "second"}}));
    // A later disabled duplicate does not remove the enabled one.
    EXPECT_EQ(enabled_map({var("a", "on"), var("a", "off", false)}), (VariableMap{{"a", "on"}}));
    EXPECT_TRUE(enabled_map({var("a", "off", false)}).empty());
    EXPECT_TRUE(enabled_map({}).empty());

    // Byte order: upper case before lower case before non-ASCII.
    VariableMap map = enabled_map({var("é", "3"), var("b", "2"), var("B", "1")});
    std::vector<std::string> keys;
    for (const auto& [key, value] : map) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"B", "b", "é"}));

    Variable with_id{"01890a5d-ac96-774b-bcce-b302099a8057", "s", "v", true, true};
    EXPECT_EQ(enabled_map({with_id}), (VariableMap{{"s", "v"}}));
}

TEST(Substitution, DynamicNamesGiveAFreshValueAtEachUse) {
    const std::regex uuid_v7("[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    Scopes scopes;
    // A variable named like a dynamic name is never consulted.
    scopes.environment = {{"g", "{{$guid}}"}, {"$timestamp", "no"}, {"$guid", "no"}};

    std::string two = resolve("{{$guid}}-{{$guid}}", scopes);
    ASSERT_EQ(two.size(), 73u);
    EXPECT_TRUE(std::regex_match(two.substr(0, 36), uuid_v7)) << two;
    EXPECT_TRUE(std::regex_match(two.substr(37), uuid_v7)) << two;
    EXPECT_NE(two.substr(0, 36), two.substr(37));

    std::string via_variable = resolve("{{g}} {{g}}", scopes);
    ASSERT_EQ(via_variable.size(), 73u);
    EXPECT_TRUE(std::regex_match(via_variable.substr(0, 36), uuid_v7)) << via_variable;
    EXPECT_NE(via_variable.substr(0, 36), via_variable.substr(37));

    auto before = system_clock::now();
    std::string seconds_text = resolve("{{ $timestamp }}", scopes);
    std::string iso = resolve("{{$isoTimestamp}}", scopes);
    auto after = system_clock::now();
    EXPECT_TRUE(std::regex_match(seconds_text, std::regex("[1-9][0-9]*"))) << seconds_text;
    auto seconds_value = std::stoll(seconds_text);
    EXPECT_GE(seconds_value, floor<seconds>(before).time_since_epoch().count());
    EXPECT_LE(seconds_value, floor<seconds>(after).time_since_epoch().count());
    EXPECT_TRUE(std::regex_match(iso, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)"))) << iso;
    EXPECT_GE(iso, iso_timestamp(before));
    EXPECT_LE(iso, iso_timestamp(after));
}

TEST(Substitution, RandomIntCoversZeroToOneThousandInclusive) {
    Scopes scopes;
    const std::regex decimal("0|[1-9][0-9]*");
    std::set<int> seen;
    for (int i = 0; i < 20000; ++i) {
        std::string text = resolve("{{$randomInt}}", scopes);
        ASSERT_TRUE(std::regex_match(text, decimal)) << text;
        int n = std::stoi(text);
        ASSERT_GE(n, 0);
        ASSERT_LE(n, 1000);
        seen.insert(n);
    }
    // 20,000 draws miss a given value with a chance of about e^-20.
    EXPECT_TRUE(seen.contains(0));
    EXPECT_TRUE(seen.contains(1000));
}

TEST(Timestamps, FormatWholeSecondsAndTruncatedMilliseconds) {
    struct Case {
        system_clock::time_point at;
        std::string_view unix_text;
        std::string_view iso_text;
    };
    const Case cases[] = {
        {system_clock::time_point{}, "0", "1970-01-01T00:00:00.000Z"},
        {sys_days{2001y / 2 / 3} + 4h + 5min + 6s + 7ms, "981173106", "2001-02-03T04:05:06.007Z"},
        {sys_days{2024y / 2 / 29} + 23h + 59min + 59s + 999999us, "1709251199", "2024-02-29T23:59:59.999Z"},
        // Before 1970 both round down, toward the past.
        {system_clock::time_point{} - 1ms, "-1", "1969-12-31T23:59:59.999Z"},
        {system_clock::time_point{} - 1500ms, "-2", "1969-12-31T23:59:58.500Z"},
        {sys_days{1900y / 1 / 1} + 1us, "-2208988800", "1900-01-01T00:00:00.000Z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(unix_timestamp(c.at), c.unix_text) << c.iso_text;
        EXPECT_EQ(iso_timestamp(c.at), c.iso_text);
    }
}

}  // namespace
}  // namespace quorvane::variables
