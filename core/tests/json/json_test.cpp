/*
 * Tests the JSON layer: parse turns text into a Value, and record readers built on a Cursor read
 * either straight from text through from_text or from a parsed Value through from_value. Both
 * paths give the same fault words, but only the text path appends "at line N column M". The
 * helpers Sample, Triple and the tagged union show how record readers combine read_fields,
 * require, read_record and read_tagged. The tests pin down fault positions, the nesting limit,
 * number kinds, unsigned width checks, the quick scan against step-by-step reading, error kinds,
 * and the writer's escaping, layout and sorting.
 */
#include "json/json.h"

#include <gtest/gtest.h>

#include <random>

#include "support/try.h"

namespace quorvane::json {
namespace {

// A small record in the shape of the model's records: two required keys, defaults, a list.
struct Sample {
    // id and name are required by the require call below; description and tags default to empty.
    std::string id;
    std::string name;
    std::string description;
    std::vector<std::string> tags;
    bool operator==(const Sample&) const = default;
};

// read_fields calls the callback with the index of each known key it meets, leaving the cursor on
// that key's value, and returns which indices were seen. Unknown keys are skipped, a repeated
// known key is a duplicate fault, and keys match by exact case, so "ID" leaves id missing.
Result<Sample> read_sample(Cursor& c) {
    static constexpr std::array<std::string_view, 4> keys{"id", "name", "description", "tags"};
    Sample s;
    // The switch needs no default because read_fields only passes indices 0 to 3, the positions in
    // keys.
    auto seen = TRY(read_fields(c, "struct Sample", keys, [&](std::size_t field) -> Result<void> {
        switch (field) {
            case 0: s.id = TRY(read_string(c)); break;
            case 1: s.name = TRY(read_string(c)); break;
            case 2: s.description = TRY(read_string(c)); break;
            case 3: s.tags = TRY(read_list<std::string>(c, [](Cursor& c) { return read_string(c); })); break;
        }
        return {};
    }));
    // require runs only after the whole object has been read, so a missing field is placed at the
    // object's end. For {"id":"a","tags":[]} that is column 20, the closing brace.
    TRY(require(keys, seen, {0, 1}));
    return s;
}

std::string text_error(std::string_view text) {
    auto r = from_text<Sample>(text, read_sample);
    return r ? "ok" : r.error().message;
}

// The text is parsed first, and syntax faults are marked "parse: " so they can be told apart from
// record faults, which from_value reports without a position.
std::string value_error(std::string_view text) {
    auto v = parse(text);
    if (!v) return "parse: " + v.error().message;
    auto r = from_value<Sample>(*v, read_sample);
    return r ? "ok" : r.error().message;
}

TEST(JsonReader, ReportsDataErrorsWithPositionInTextAndWithoutInValues) {
    struct Case {
        std::string_view text;
        std::string_view text_error;
        std::string_view value_error;
    };
    const Case cases[] = {
        {R"({"id":"a","tags":[]})", "missing field `name` at line 1 column 20", "missing field `name`"},
        {"{\n  \"id\": \"a\"\n}", "missing field `name` at line 3 column 1", "missing field `name`"},
        {R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 18", "duplicate field `name`"},
        {R"({"ID":"a","name":"n"})", "missing field `id` at line 1 column 21", "missing field `id`"},
        {R"({"id":"a","name":null})", "invalid type: null, expected a string at line 1 column 21",
         "invalid type: null, expected a string"},
        {R"({"id":"a","name":"n","description":null})",
         "invalid type: null, expected a string at line 1 column 39", "invalid type: null, expected a string"},
        {R"({"id":5,"name":"n"})", "invalid type: integer `5`, expected a string at line 1 column 7",
         "invalid type: integer `5`, expected a string"},
        {R"({"id":"a","name":[1]})", "invalid type: sequence, expected a string at line 1 column 18",
         "invalid type: sequence, expected a string"},
        {R"({"id":"a","name":"n","tags":{}})", "invalid type: map, expected a sequence at line 1 column 29",
         "invalid type: map, expected a sequence"},
        {R"("x")", "invalid type: string \"x\", expected struct Sample at line 1 column 3",
         "invalid type: string \"x\", expected struct Sample"},
        {"null", "invalid type: null, expected struct Sample at line 1 column 4",
         "invalid type: null, expected struct Sample"},
        // The first fault wins: the bad id is reported, not the missing name after it.
        {R"({"id":true,"oops":})", "invalid type: boolean `true`, expected a string at line 1 column 10",
         "parse: expected value at line 1 column 19"},
    };
    // In the last case the text path stops at the end of `true` (column 10) before it reaches the
    // bad ":}" at column 19. The value path must parse the whole text first, so it meets the
    // syntax fault instead.
    for (const auto& c : cases) {
        EXPECT_EQ(text_error(c.text), c.text_error) << c.text;
        EXPECT_EQ(value_error(c.text), c.value_error) << c.text;
    }
}

TEST(JsonReader, SkipsUnknownKeysAndAcceptsAnyKeyOrder) {
    const Sample want{"a", "n", "d", {"x", "y"}};
    // Covers both key orders, unknown keys holding nested containers and nulls, and whitespace
    // before and after the record.
    for (std::string_view text : {
             R"({"id":"a","name":"n","description":"d","tags":["x","y"]})",
             R"({"tags":["x","y"],"description":"d","name":"n","id":"a"})",
             R"({"extra":{"deep":[1,{"a":null}],"k":"v"},"id":"a","more":[[],{}],"name":"n","description":"d","tags":["x","y"]})",
             " \n\t{\"id\":\"a\",\"name\":\"n\",\"description\":\"d\",\"tags\":[\"x\",\"y\"]} \r\n",
         }) {
        auto r = from_text<Sample>(text, read_sample);
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(*r, want) << text;
    }
}

TEST(JsonReader, RefusesTextAfterTheRecord) {
    EXPECT_EQ(text_error(R"({"id":"a","name":"n"} {})"), "trailing characters at line 1 column 23");
    EXPECT_EQ(text_error("{\"id\":\"a\",\"name\":\"n\"}\n x"), "trailing characters at line 2 column 2");
}

TEST(JsonReader, NestingStopsAtTheHundredTwentyEighthLevel) {
    auto nested = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    // Depth 127 passes and depth 128 fails, with the fault at column 128, the bracket that opens
    // the 128th level.
    EXPECT_TRUE(parse(nested(127)));
    auto deep = parse(nested(128));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().message, "recursion limit exceeded at line 1 column 128");

    // Inside a record the record's own object counts, and skipped values count too.
    std::string inner = R"({"id":"a","name":"n","x":)" + nested(126) + "}";
    EXPECT_EQ(text_error(inner), "ok");
    std::string too_deep = R"({"id":"a","name":"n","x":)" + nested(127) + "}";
    EXPECT_EQ(text_error(too_deep), "recursion limit exceeded at line 1 column 152");
}

// Text that wraps documents is read with room for the wrapping; each document then meets the
// limit counted from itself, and its fault carries no position.
TEST(JsonReader, AWiderLimitLeavesTheLimitToEachDocumentWithin) {
    auto arrays = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    auto objects = [](std::size_t levels) {
        std::string text = "null";
        for (std::size_t i = 0; i < levels; ++i) text = R"({"a":)" + text + "}";
        return text;
    };
    // With a limit of max_depth + 2, parse accepts 129 nested arrays and refuses 130, two more in
    // each case than the default limit shown above allows.
    EXPECT_TRUE(parse(arrays(129), max_depth + 2));
    auto too_deep = parse(arrays(130), max_depth + 2);
    ASSERT_FALSE(too_deep);
    EXPECT_EQ(too_deep.error().message, "recursion limit exceeded at line 1 column 130");

    struct Case {
        std::string text;
        std::size_t levels;
        bool within;
    };
    const Case cases[] = {
        {arrays(127), max_depth, true},
        {arrays(128), max_depth, false},
        {objects(127), max_depth, true},
        {objects(128), max_depth, false},
        // Every element and member is measured, not only the first.
        {"[[],{},[" + arrays(126) + "]]", max_depth, false},
        {R"({"a":1,"b":[],"c":)" + objects(127) + "}", max_depth, false},
        {R"({"a":1,"b":[],"c":)" + objects(126) + "}", max_depth, true},
        {"5", 0, true},
        {"[]", 0, false},
    };
    for (const Case& c : cases) {
        auto value = parse(c.text, max_depth + 2);
        ASSERT_TRUE(value) << c.text;
        // within_depth measures an already parsed Value against levels. A scalar counts no level
        // ("5" fits in 0) and each container counts one ("[]" does not fit in 0). On failure its
        // error must equal the plain recursion_limit_exceeded() value.
        auto within = within_depth(*value, c.levels);
        EXPECT_EQ(within.has_value(), c.within) << c.text;
        if (!within) {
            EXPECT_EQ(within.error(), recursion_limit_exceeded()) << c.text;
        }
    }
}

TEST(JsonReader, ReadsNumbersByTheWayTheyAreWritten) {
    struct Case {
        std::string_view text;
        Kind kind;
        std::string_view described;
    };
    // The kind follows the spelling. Integers without sign read as UInt and negative ones as Int.
    // A fraction or exponent makes a Float even when the value is whole, and so does an integer
    // too large for 64 unsigned bits. A value that underflows, such as 1e-400, reads as 0.0 rather
    // than failing.
    const Case cases[] = {
        {"0", Kind::UInt, "integer `0`"},
        {"-1", Kind::Int, "integer `-1`"},
        {"200.0", Kind::Float, "floating point `200.0`"},
        {"2e2", Kind::Float, "floating point `200.0`"},
        {"1.5", Kind::Float, "floating point `1.5`"},
        {"18446744073709551615", Kind::UInt, "integer `18446744073709551615`"},
        {"18446744073709551616", Kind::Float, "floating point `18446744073709551616.0`"},
        {"1e300", Kind::Float, "floating point `1e+300`"},
        {"-9223372036854775808", Kind::Int, "integer `-9223372036854775808`"},
        {"1e-400", Kind::Float, "floating point `0.0`"},
    };
    for (const auto& c : cases) {
        auto v = parse(c.text);
        ASSERT_TRUE(v) << c.text << ": " << v.error().message;
        EXPECT_EQ(v->kind(), c.kind) << c.text;
        EXPECT_EQ(describe(*v), c.described) << c.text;
    }
}

TEST(JsonReader, ChecksUnsignedWidths) {
    struct Case {
        std::string_view text;
        std::string_view want;
    };
    const Case cases[] = {
        {"200", "200"},
        {"65535", "65535"},
        {"200.0", "invalid type: floating point `200.0`, expected u16"},
        {"-1", "invalid value: integer `-1`, expected u16"},
        {"70000", "invalid value: integer `70000`, expected u16"},
        {"\"200\"", "invalid type: string \"200\", expected u16"},
    };
    for (const auto& c : cases) {
        auto v = parse(c.text);
        ASSERT_TRUE(v);
        // ValueCursor reads a parsed Value through the same Cursor steps that text reading uses.
        ValueCursor cursor(*v);
        // The second argument is an inclusive maximum: 65535 is accepted and 70000 is an invalid
        // value. A float, even a whole one like 200.0, and a string are invalid types.
        auto r = read_unsigned(cursor, 65535, "u16");
        EXPECT_EQ(r ? std::to_string(*r) : r.error().message, c.want) << c.text;
    }
}

TEST(JsonReader, RejectsMalformedText) {
    struct Case {
        std::string_view text;
        std::string_view want;
    };
    // Empty text faults at column 0, before any byte. In "01" the number ends after 0, so the 1 is
    // trailing. An encoded surrogate and a broken sequence are placed at their first byte (column
    // 2), and the two surrogate escape faults at the escape's last hex digit (column 7).
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"tru", "EOF while parsing a value at line 1 column 3"},
        {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"\xC3\x28\"", "invalid UTF-8 in string at line 1 column 2"},
        {"\"\xED\xA0\x80\"", "invalid UTF-8 in string at line 1 column 2"},
        {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 7"},
        {"\"\\udc00\"", "lone trailing surrogate in hex escape at line 1 column 7"},
        {"01", "trailing characters at line 1 column 2"},
        {"-", "invalid number at line 1 column 1"},
    };
    for (const auto& c : cases) {
        auto v = parse(c.text);
        EXPECT_EQ(v ? "ok" : v.error().message, c.want) << c.text;
    }
}

// Strings are scanned a block of 16 bytes at a time and containers in one quick pass that goes
// back at a fault: faults past the first block, inside escaped text and deep in a container keep
// the words and the position of a byte-by-byte reading.
TEST(JsonReader, PlacesFaultsInLongAndEscapedStringsExactly) {
    struct Case {
        std::string text;
        std::string_view want;
    };
    auto repeat = [](std::string_view piece, int times) {
        std::string out;
        for (int i = 0; i < times; ++i) out += piece;
        return out;
    };
    const std::string a17(17, 'a');
    const std::string a20(20, 'a');
    const Case cases[] = {
        {"\"" + a20 + "\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 22"},
        {"\"" + a17 + "\\q\"", "invalid escape at line 1 column 20"},
        {"\"" + a17 + "\\\"" + std::string(30, 'b') + "\\", "EOF while parsing a string at line 1 column 51"},
        {"\"" + a20 + a20 + "\xC3\x28\"", "invalid UTF-8 in string at line 1 column 42"},
        {"\"" + repeat("\\\"", 20) + "\xFF\"", "invalid UTF-8 in string at line 1 column 42"},
        {"\"" + std::string(30, 'a'), "EOF while parsing a string at line 1 column 31"},
        {"\"" + std::string(15, 'a') + "\\ud800x\"", "unexpected end of hex escape at line 1 column 22"},
        {"{\"k\":\"" + std::string(33, 'x') + "\\t" + std::string(5, 'y') + "\", \"k2\" 1}", "expected `:` at line 1 column 55"},
        {"[1,\n  {\"a\": [true, nul]}]", "expected ident at line 2 column 19"},
    };
    for (const auto& c : cases) {
        auto v = parse(c.text);
        EXPECT_EQ(v ? "ok" : v.error().message, c.want) << c.text;
    }
    // Escapes and a surrogate pair that straddle the block boundary must decode to the same UTF-8
    // bytes as a short string would.
    auto long_escaped = parse("[\"" + a20 + "\\u00e9\\ud83d\\ude00" + a20 + "\\n\"]");
    ASSERT_TRUE(long_escaped);
    EXPECT_EQ(long_escaped->as_array()[0].as_string(), a20 + "\u00e9\U0001F600" + a20 + "\n");
}

// The cursor's own steps, one token at a time: the way the reader goes when its quick pass has
// found a fault.
Result<Value> read_step_by_step(Cursor& c) {
    // Builds a Value one token at a time. key() yields an empty optional when the object closes,
    // element() yields false when the array closes, and everything else goes to scalar(). This is
    // the reference that the quick parse is compared against.
    switch (TRY(c.peek())) {
        case Next::Object: {
            TRY(c.enter_object());
            Object members;
            while (auto k = TRY(c.key())) {
                Value v = TRY(read_step_by_step(c));
                members.emplace_back(std::move(*k), std::move(v));
            }
            return Value(std::move(members));
        }
        case Next::Array: {
            TRY(c.enter_array());
            Array items;
            while (TRY(c.element())) items.push_back(TRY(read_step_by_step(c)));
            return Value(std::move(items));
        }
        default: return c.scalar();
    }
}

// Reads the value and then discards it, as the step-by-step counterpart of Cursor::skip.
Result<bool> skip_step_by_step(Cursor& c) {
    TRY(read_step_by_step(c));
    return true;
}

// A successful Value is compared by its compact written text, so two readers agree only when they
// build the same value, or the same message when both fail.
std::string outcome(const Result<Value>& r) { return r ? write(*r) : "error: " + r.error().message; }
std::string outcome(const Result<bool>& r) { return r ? "ok" : "error: " + r.error().message; }

TEST(JsonReader, QuickAndStepByStepReadingAgreeOnMutatedText) {
    const std::string long_text = std::string(40, 'a') + "\\\"\\n\\u00e9\\ud83d\\ude00\\\\" + std::string(20, 'b');
    const std::vector<std::string> seeds = {
        R"({"a":[1,-2,3.5e1,true,false,null],"b":{"c":"d\u0000e"},"f":[[],{}],"g":18446744073709551616})",
        "{\n  \"list\": [\n    \"" + long_text + "\",\n    {\"k\": \"caf\u00e9 \u20ac\"}\n  ],\r\n\t\"n\": -0.5\n}",
        "[\"" + long_text + long_text + "\", \"x\", [\"" + long_text + "\"]]",
    };
    // The mutation bytes include JSON punctuation, escape letters, a control byte and bytes that
    // are not valid UTF-8 on their own.
    const std::string bytes = "\"\\{}[],: \n0-.eu\x01\x80\xC3\xFFtfnx";
    // The fixed seed keeps all 3000 rounds the same on every run, so a failing text can be
    // replayed.
    std::mt19937 random(1234);
    // Returns a uniform index in [0, n - 1]; n must not be zero, which the !text.empty() check
    // guards for text.size().
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
    for (int round = 0; round < 3000; ++round) {
        std::string text = seeds[pick(seeds.size())];
        // Each round makes one to three edits: erase a byte, insert one, replace one, or cut the
        // text at that point. It stops early once the text is empty.
        for (std::size_t edits = 1 + pick(3); edits > 0 && !text.empty(); --edits) {
            const std::size_t at = pick(text.size());
            switch (pick(4)) {
                case 0: text.erase(at, 1); break;
                case 1: text.insert(at, 1, bytes[pick(bytes.size())]); break;
                case 2: text[at] = bytes[pick(bytes.size())]; break;
                default: text.resize(at); break;
            }
        }
        // The quick parse and the token-by-token reading must give the same value, or the same
        // message with the same position.
        EXPECT_EQ(outcome(parse(text)), outcome(from_text<Value>(text, read_step_by_step))) << text;
        auto skip = [](Cursor& c) -> Result<bool> {
            TRY(c.skip());
            return true;
        };
        EXPECT_EQ(outcome(from_text<bool>(text, skip)), outcome(from_text<bool>(text, skip_step_by_step))) << text;
    }
}

// Each case fails in a single way, so the kind reported is the one that fault must carry.
TEST(JsonReader, ErrorsCarryTheirKind) {
    struct Case {
        std::string_view text;
        ErrorKind kind;
    };
    const Case cases[] = {
        {"{\"id\":", ErrorKind::Syntax},
        {R"({"id":"a","name":5})", ErrorKind::InvalidType},
        {R"({"id":"a"})", ErrorKind::MissingField},
        {R"({"id":"a","id":"b"})", ErrorKind::DuplicateField},
    };
    for (const auto& c : cases) {
        auto r = from_text<Sample>(c.text, read_sample);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().kind, c.kind) << c.text;
    }
    // Two hundred opening brackets hit the depth limit at the 128th before the text runs out, so
    // the kind is RecursionLimit, not a syntax fault.
    EXPECT_EQ(parse(std::string(200, '[')).error().kind, ErrorKind::RecursionLimit);
    EXPECT_EQ(parse("[1] 2").error().kind, ErrorKind::TrailingCharacters);
    EXPECT_EQ(invalid_value("integer `-1`", "u16").kind, ErrorKind::InvalidValue);
    EXPECT_EQ(invalid_length(3, "struct S with 2 elements").kind, ErrorKind::InvalidLength);
    EXPECT_EQ(unknown_variant("x", "`a`").kind, ErrorKind::UnknownVariant);
    EXPECT_EQ(fail("UUID parsing failed: x").error().kind, ErrorKind::Custom);
}

TEST(JsonReader, DecodesEscapesAndKeepsNulAndDuplicates) {
    auto v = parse(R"({"s":"a\u0000b\ud83d\ude00\n\/","s":1})");
    ASSERT_TRUE(v);
    const Object& members = v->as_object();
    ASSERT_EQ(members.size(), 2u);
    // The length 9 counts a, NUL, b, the four bytes of U+1F600, the newline and the unescaped
    // slash; the NUL does not end the string.
    EXPECT_EQ(members[0].second.as_string(), std::string("a\0b\xF0\x9F\x98\x80\n/", 9));
    // Both "s" members are kept in their written order; parsing does not merge duplicates.
    EXPECT_EQ(members[1].second, Value(1));
}

TEST(JsonWriter, EscapesOnlyWhatItMust) {
    struct Case {
        std::string in;
        std::string_view want;
    };
    const Case cases[] = {
        {"quote \" backslash \\ slash /", R"("quote \" backslash \\ slash /")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
        {"straße 日本 😀", "\"straße 日本 😀\""},
        {"bad \xC3\x28 byte", "\"bad \xEF\xBF\xBD( byte\""},
    };
    for (const auto& c : cases) EXPECT_EQ(write(Value(c.in)), c.want);
}

TEST(JsonWriter, LaysOutCompactAndPretty) {
    auto v = parse(R"({"name":"n","empty":[],"obj":{},"list":[1,{"a":true}],"f":2.0,"z":null})");
    ASSERT_TRUE(v);
    // The compact layout keeps member order as parsed and prints the whole float 2.0 with its
    // fraction.
    EXPECT_EQ(write(*v), R"({"name":"n","empty":[],"obj":{},"list":[1,{"a":true}],"f":2.0,"z":null})");
    // The pretty layout indents two spaces per level, puts a space after each colon, and leaves
    // empty containers as [] and {}.
    EXPECT_EQ(write(*v, Layout::Pretty),
              "{\n"
              "  \"name\": \"n\",\n"
              "  \"empty\": [],\n"
              "  \"obj\": {},\n"
              "  \"list\": [\n"
              "    1,\n"
              "    {\n"
              "      \"a\": true\n"
              "    }\n"
              "  ],\n"
              "  \"f\": 2.0,\n"
              "  \"z\": null\n"
              "}");
}

TEST(JsonWriter, SortsGenericValuesByBytesKeepingTheLastDuplicate) {
    auto v = parse(R"({"b":1,"a":{"y":1,"x":2},"é":0,"B":3,"b":4})");
    ASSERT_TRUE(v);
    // sorted orders keys by their bytes, so "B" (0x42) comes before "a", "b" and "é" (lead byte
    // 0xC3). It sorts nested objects too and keeps 4, the last value of the repeated "b".
    EXPECT_EQ(write(sorted(*v)), R"({"B":3,"a":{"x":2,"y":1},"b":4,"é":0})");
}

// A record in both forms: "a" is required, "b" and "c" have defaults.
struct Triple {
    std::string a;
    std::string b = "-";
    std::string c = "-";
};

// read_record accepts the object form by key or the array form by position, checking the array's
// length against length, and requires index 0 only in the object form. The result joins a, b and
// c, so "x-z" shows that b kept its default.
std::string read_triple(std::string_view text, Length length) {
    static constexpr std::array<std::string_view, 3> keys{"a", "b", "c"};
    const RecordShape shape{"struct Triple", "struct Triple with 3 elements", length};
    auto read = [&](Cursor& c) -> Result<std::string> {
        Triple t;
        TRY(read_record(c, shape, keys, {0}, [&](std::size_t field) -> Result<void> {
            (field == 0 ? t.a : field == 1 ? t.b : t.c) = TRY(read_string(c));
            return {};
        }));
        return t.a + t.b + t.c;
    };
    auto text_read = from_text<std::string>(text, read);
    auto value = parse(text);
    auto value_read = from_value<std::string>(*value, read);
    // Both readers agree but for the position.
    EXPECT_EQ(value_read ? *value_read : value_read.error().message,
              text_read ? *text_read : text_read.error().message.substr(0, text_read.error().message.find(" at line")));
    return text_read ? *text_read : text_read.error().message;
}

TEST(JsonRecords, ReadObjectsAndArraysWithTheirLengthRules) {
    struct Case {
        std::string_view text;
        Length length;
        std::string_view want;
    };
    // The array form does not enforce the required field: [] under at_most(3) gives "--" with an
    // empty a. Length faults are placed at the closing bracket, column 9 in ["x","y"]. A wrong
    // element type is reported at that element, column 6 in ["x",5], before any length check.
    const Case cases[] = {
        {R"({"c":"z","a":"x"})", Length::exactly(3), "x-z"},
        {R"({"b":"y"})", Length::exactly(3), "missing field `a` at line 1 column 9"},
        {R"(["x","y","z"])", Length::exactly(3), "xyz"},
        {R"(["x","y"])", Length::exactly(3), "invalid length 2, expected struct Triple with 3 elements at line 1 column 9"},
        // Values past the last key are skipped, whatever they are, so the length found is told.
        {R"(["x","y","z",{"deep":[1]},5])", Length::exactly(3),
         "invalid length 5, expected struct Triple with 3 elements at line 1 column 28"},
        {R"([])", Length::at_most(3), "--"},
        {R"(["x"])", Length::at_most(3), "x--"},
        {R"(["x","y","z","w"])", Length::at_most(3),
         "invalid length 4, expected struct Triple with 3 elements at line 1 column 17"},
        {R"(["x","y"])", Length::between(2, 3), "xy-"},
        {R"(["x"])", Length::between(2, 3), "invalid length 1, expected struct Triple with 3 elements at line 1 column 5"},
        {R"(["x",5])", Length::between(2, 3), "invalid type: integer `5`, expected a string at line 1 column 6"},
        {R"("x")", Length::exactly(3), "invalid type: string \"x\", expected struct Triple at line 1 column 3"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_triple(c.text, c.length), c.want) << c.text;
}

// A union in the shape of the model's: "kind" names the variant, "a" needs "x", "b" has no field.
std::string read_union(std::string_view text) {
    // read_tagged finds "kind" wherever it stands in the object and hands the tag, with a cursor
    // over the other members, to the lambda. The "b" variant reads no fields, so its extra "y" is
    // skipped, while "a" reads "x" with read_fields and require.
    auto read_one = [](Cursor& c) {
        return read_tagged<std::string>(c, "internally tagged enum U", "kind",
                                        [](std::string_view tag, Cursor& fields) -> Result<std::string> {
                                            if (tag == "b") return std::string("b");
                                            if (tag != "a") return std::unexpected(unknown_variant(tag, "`a` or `b`"));
                                            static constexpr std::array<std::string_view, 1> keys{"x"};
                                            std::string x;
                                            auto seen = TRY(read_fields(fields, "struct A", keys, [&](std::size_t) -> Result<void> {
                                                x = TRY(read_string(fields));
                                                return {};
                                            }));
                                            TRY(require(keys, seen, {0}));
                                            return "a:" + x;
                                        });
    };
    // Each list item is followed by ";", so "a:1;a:2;b;" shows three items read in order.
    auto read = [&](Cursor& c) -> Result<std::string> {
        auto list = TRY(read_list<std::string>(c, read_one));
        std::string joined;
        for (const auto& item : list) joined += item + ";";
        return joined;
    };
    auto text_read = from_text<std::string>(text, read);
    // The value path runs only when the text parses, since a syntax fault leaves no Value to read.
    if (auto value = parse(text)) {
        auto value_read = from_value<std::string>(*value, read);
        EXPECT_EQ(value_read ? *value_read : value_read.error().message,
                  text_read ? *text_read : text_read.error().message.substr(0, text_read.error().message.find(" at line")))
            << text;
    }
    return text_read ? *text_read : text_read.error().message;
}

TEST(JsonRecords, ReadUnionsWhereverTheirTagStandsAndPlaceFaultsAtTheirEnd) {
    struct Case {
        std::string_view text;
        std::string_view want;
    };
    // Positions fall at the end of the object even when the faulty value is earlier: the `5` ends
    // at column 18 but the fault is told at column 25. The list stops at its first bad item, so
    // the first case reports column 13, the first object's closing brace. The array form is
    // refused at column 13, where the inner array closes.
    const Case cases[] = {
        {R"([{"kind":"a","x":"1"},{"x":"2","kind":"a"},{"kind":"b","y":[{}]}])", "a:1;a:2;b;"},
        // The variant's faults are told at the end of its object, wherever the tag stands.
        {R"([{"kind":"a"} ,{"kind":"a"}])", "missing field `x` at line 1 column 13"},
        {R"([{"kind":"a","x":5,"y":0}])", "invalid type: integer `5`, expected a string at line 1 column 25"},
        {R"([{"x":5,"kind":"a"}])", "invalid type: integer `5`, expected a string at line 1 column 19"},
        {R"([{"kind":"a","x":"1","kind":"a"}])", "duplicate field `kind` at line 1 column 32"},
        {R"([{"kind":"b","kind":"b"}])", "duplicate field `kind` at line 1 column 24"},
        {R"([{"x":"1"}])", "missing field `kind` at line 1 column 10"},
        {R"([{"kind":1}])", "invalid type: integer `1`, expected variant identifier at line 1 column 11"},
        {R"([{"kind":"c"}])", "unknown variant `c`, expected `a` or `b` at line 1 column 13"},
        {R"([["kind","a"]])", "invalid type: sequence, expected internally tagged enum U at line 1 column 13"},
        // A syntax fault anywhere in the object comes first.
        {R"([{"kind":"a","x":5,"y":[1 2]}])", "expected `,` or `]` at line 1 column 27"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_union(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace quorvane::json
