// Run data files: the CSV or JSON text a user picks to drive a project run, turned into rows.
// Each row becomes the iteration-data scope of one iteration.
#pragma once

#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"

namespace quorvane::runner::data {

// Column name to text, in ascending byte order of the names (the order rows are written in).
using DataRow = std::map<std::string, std::string>;

enum class DataErrorKind { Csv, Json, NotArrayOfObjects };

struct DataError {
    DataErrorKind kind;
    // The whole text the user sees: "invalid CSV: …", "invalid JSON: …" or the array rule.
    std::string message;

    static DataError csv(std::string_view description);
    static DataError json(std::string_view description);
    static DataError not_array_of_objects();
};

// A lenient RFC 4180 reader: "," between fields; LF, CR or CRLF end a record; quotes only
// where a field starts with one; blank lines skipped; fields kept untrimmed. The first record
// names the columns; every later record must have as many fields, or nothing is returned. A
// leading UTF-8 byte order mark is dropped. A repeated column name keeps its rightmost value.
std::expected<std::vector<DataRow>, DataError> parse_csv(std::string_view text);

// One JSON array of objects, each object a row with `as_text` of its values; for a key given
// twice in one object, the last value counts.
std::expected<std::vector<DataRow>, DataError> parse_json(std::string_view text);

// A JSON value as a row holds it: null empty, strings unescaped, true/false and numbers as the
// writer prints them, arrays and objects as compact JSON with sorted keys.
std::string as_text(const json::Value& value);

// The rows as a JSON array of objects whose values are all strings.
void write_rows(json::Writer& w, const std::vector<DataRow>& rows);
std::string rows_to_json(const std::vector<DataRow>& rows);

}  // namespace quorvane::runner::data
