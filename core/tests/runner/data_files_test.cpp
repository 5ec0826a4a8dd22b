#include "runner/data_files.h"

#include <gtest/gtest.h>

namespace quorvane::runner::data {
namespace {

// Rows as compact JSON (keys in map order), or the error message.
std::string csv(std::string_view text) {
    auto rows = parse_csv(text);
    return rows ? rows_to_json(*rows) : rows.error().message;
}

std::string from_json(std::string_view text) {
    auto rows = parse_json(text);
    return rows ? rows_to_json(*rows) : rows.error().message;
}

TEST(CsvData, ReadsRowsByTheHeaderRow) {
    struct Case {
        std::string_view text;
        std::string_view want;
    };
    const Case cases[] = {
        {"name,age\nAnn,42", R"([{"age":"42","name":"Ann"}])"},
        {"name,age\nAnn,42\n", R"([{"age":"42","name":"Ann"}])"},
        {"name,age\r\n\r\nAnn,42\r\n\n\rBob,7\r", R"([{"age":"42","name":"Ann"},{"age":"7","name":"Bob"}])"},
        {"\n\nname\rAnn\r\rBob", R"([{"name":"Ann"},{"name":"Bob"}])"},
        {"\xEF\xBB\xBFname,age\nAnn,42", R"([{"age":"42","name":"Ann"}])"},
        // Only one mark, and only at the very start, is dropped.
        {"\xEF\xBB\xBF\xEF\xBB\xBFx\n1", "[{\"\xEF\xBB\xBFx\":\"1\"}]"},
        {"", "[]"},
        {"\xEF\xBB\xBF", "[]"},
        {"name,age\n", "[]"},
        {"name,age", "[]"},
        {"a,a\n1,2", R"([{"a":"2"}])"},
        {" name , age \n x , y ", R"([{" age ":" y "," name ":" x "}])"},
        {",\n1,", R"([{"":""}])"},
        {"a,b\n,", R"([{"a":"","b":""}])"},
        // Quoted fields: separators, line breaks and doubled quotes belong to the field.
        {"a,b\n\"x, \"\"y\"\"\nz\",2", R"([{"a":"x, \"y\"\nz","b":"2"}])"},
        {"a\n\"\"", R"([{"a":""}])"},
        // Malformed quoting is read leniently, never refused.
        {"a,b\nsay \"hi\",2", R"([{"a":"say \"hi\"","b":"2"}])"},
        {"a,b\n\"ab\"cd,2", R"([{"a":"abcd","b":"2"}])"},
        {"a,b\n\"ab\"c\"d\",2", R"([{"a":"abc\"d\"","b":"2"}])"},
        {"a,b\n1,\"open\nto the end", R"([{"a":"1","b":"open\nto the end"}])"},
        {"a,b\n  \"x\",2", R"([{"a":"  \"x\"","b":"2"}])"},
        // No escape character and no comments.
        {"a,b\n#x,c:\\d", R"([{"a":"#x","b":"c:\\d"}])"},
        {"a\n\xC3\xA9t\xC3\xA9", "[{\"a\":\"\xC3\xA9t\xC3\xA9\"}]"},
    };
    for (const auto& c : cases) EXPECT_EQ(csv(c.text), c.want) << c.text;
}

TEST(CsvData, RefusesARecordWithAnotherFieldCountWhereverItIs) {
    struct Case {
        std::string_view text;
        std::string_view want;
    };
    const Case cases[] = {
        {"a,b\n1,2\n3,4\n5,6,7\n8,9",
         "invalid CSV: record 4 (line 4, byte offset 12) has 3 fields, but the header has 2 fields"},
        {"a,b\n1", "invalid CSV: record 2 (line 2, byte offset 4) has 1 field, but the header has 2 fields"},
        // Lines inside quoted fields and blank lines count; the dropped mark still counts as bytes.
        {"\xEF\xBB\xBF" "a\n\"x\ny\"\n\n1,2",
         "invalid CSV: record 3 (line 5, byte offset 12) has 2 fields, but the header has 1 field"},
        {"a\r\n1\r\n2,\r\n", "invalid CSV: record 3 (line 3, byte offset 6) has 2 fields, but the header has 1 field"},
    };
    for (const auto& c : cases) {
        auto rows = parse_csv(c.text);
        ASSERT_FALSE(rows) << c.text;
        EXPECT_EQ(rows.error().kind, DataErrorKind::Csv);
        EXPECT_EQ(rows.error().message, c.want) << c.text;
    }
}

TEST(JsonData, ReadsAnArrayOfObjectsInFileOrderWithSortedKeys) {
    struct Case {
        std::string_view text;
        std::string_view want;
    };
    const Case cases[] = {
        {"[]", "[]"},
        {" \n[ ]\t", "[]"},
        {R"([{"name":"Ann","age":"42"},{"name":"Bob"},{}])", R"([{"age":"42","name":"Ann"},{"name":"Bob"},{}])"},
        {R"([{"k":"a","k":"b"}])", R"([{"k":"b"}])"},
        {R"([{"s":"tab\tquote\" \u00e9 \ud83d\ude00"}])", "[{\"s\":\"tab\\tquote\\\" \xC3\xA9 \xF0\x9F\x98\x80\"}]"},
    };
    for (const auto& c : cases) EXPECT_EQ(from_json(c.text), c.want) << c.text;
}

TEST(JsonData, RefusesWhatIsNotAnArrayOfObjects) {
    struct Case {
        std::string_view text;
        DataErrorKind kind;
        std::string_view want;
    };
    const Case cases[] = {
        {R"({"a":"1"})", DataErrorKind::NotArrayOfObjects, "a JSON data file must be an array of objects"},
        {R"([{"a":"1"},2])", DataErrorKind::NotArrayOfObjects, "a JSON data file must be an array of objects"},
        {R"([[]])", DataErrorKind::NotArrayOfObjects, "a JSON data file must be an array of objects"},
        {"null", DataErrorKind::NotArrayOfObjects, "a JSON data file must be an array of objects"},
        {"", DataErrorKind::Json, "invalid JSON: EOF while parsing a value at line 1 column 0"},
        {"[{\"a\":1},]", DataErrorKind::Json, "invalid JSON: trailing comma at line 1 column 10"},
        {"[]\n[]", DataErrorKind::Json, "invalid JSON: trailing characters at line 2 column 1"},
        // A byte order mark is not white space in JSON.
        {"\xEF\xBB\xBF[]", DataErrorKind::Json, "invalid JSON: expected value at line 1 column 1"},
    };
    for (const auto& c : cases) {
        auto rows = parse_json(c.text);
        ASSERT_FALSE(rows) << c.text;
        EXPECT_EQ(rows.error().kind, c.kind) << c.text;
        EXPECT_EQ(rows.error().message, c.want) << c.text;
    }
}

TEST(JsonData, TurnsEveryValueIntoText) {
    struct Case {
        std::string_view json;
        std::string_view want;
    };
    const Case cases[] = {
        {"null", ""},
        {"true", "true"},
        {"false", "false"},
        {R"("a\"b")", "a\"b"},
        {"42", "42"},
        {"-7", "-7"},
        {"18446744073709551615", "18446744073709551615"},
        {"1.50", "1.5"},
        {"1e2", "100.0"},
        {"-0.0", "-0.0"},
        {R"([1, "x", {"z": 1, "y": [true, null]}])", R"([1,"x",{"y":[true,null],"z":1}])"},
        {R"({"z": "1", "y": {"b": 2, "a": 1}})", R"({"y":{"a":1,"b":2},"z":"1"})"},
        {"{}", "{}"},
    };
    for (const auto& c : cases) {
        auto value = json::parse(c.json);
        ASSERT_TRUE(value) << c.json;
        EXPECT_EQ(as_text(*value), c.want) << c.json;
    }
}

TEST(JsonData, RowValuesOfEveryKindBecomeText) {
    EXPECT_EQ(from_json(R"([{"n":null,"t":true,"f":1.50,"a":[1,"s"],"o":{"z":1,"y":2}}])"),
              R"([{"a":"[1,\"s\"]","f":"1.5","n":"","o":"{\"y\":2,\"z\":1}","t":"true"}])");
}

}  // namespace
}  // namespace quorvane::runner::data
