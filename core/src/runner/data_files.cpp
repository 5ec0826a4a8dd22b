#include "runner/data_files.h"

#include <fmt/format.h>

namespace quorvane::runner::data {

DataError DataError::csv(std::string_view description) {
    return {DataErrorKind::Csv, fmt::format("invalid CSV: {}", description)};
}

DataError DataError::json(std::string_view description) {
    return {DataErrorKind::Json, fmt::format("invalid JSON: {}", description)};
}

DataError DataError::not_array_of_objects() {
    return {DataErrorKind::NotArrayOfObjects, "a JSON data file must be an array of objects"};
}

namespace {

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

std::string count_fields(std::size_t n) { return fmt::format("{} field{}", n, n == 1 ? "" : "s"); }

// Reads records one at a time. Spreadsheets write all sorts of near-CSV, so malformed quoting is
// read in the most forgiving way rather than refused: only a wrong field count is an error.
class CsvReader {
public:
    // `base` is how many bytes were dropped in front of `text`, so positions name the file's bytes.
    CsvReader(std::string_view text, std::size_t base) : text_(text), base_(base) {}

    struct Record {
        std::vector<std::string> fields;
        std::size_t number;  // 1 for the first record, the header
        std::size_t line;    // where the record starts, from 1
        std::size_t byte;    // where the record starts, from 0
    };

    // The next record, or false at the end of the text. Blank lines are passed over.
    bool next(Record& record) {
        while (pos_ < text_.size() && is_break(text_[pos_])) take_break();
        if (pos_ >= text_.size()) return false;

        record.fields.clear();
        record.number = ++records_;
        record.line = line_;
        record.byte = base_ + pos_;
        for (;;) {
            record.fields.push_back(read_field());
            if (pos_ < text_.size() && text_[pos_] == ',') {
                ++pos_;
                continue;
            }
            break;
        }
        if (pos_ < text_.size()) take_break();
        return true;
    }

private:
    static bool is_break(char c) { return c == '\n' || c == '\r'; }

    // One line break: LF, CR, or CR LF.
    void take_break() {
        if (text_[pos_] == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n') ++pos_;
        ++pos_;
        ++line_;
    }

    std::string read_field() {
        std::string field;
        if (pos_ < text_.size() && text_[pos_] == '"') {
            ++pos_;
            // Inside quotes until the closing quote; an unclosed field runs to the end of the text.
            while (pos_ < text_.size()) {
                char c = text_[pos_];
                if (c == '"') {
                    if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '"') {
                        field += '"';
                        pos_ += 2;
                        continue;
                    }
                    ++pos_;
                    break;
                }
                if (c == '\n' || (c == '\r' && !(pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n'))) ++line_;
                field += c;
                ++pos_;
            }
        }
        // An unquoted field, or what follows a closing quote: quotes here are ordinary characters.
        std::size_t start = pos_;
        while (pos_ < text_.size() && text_[pos_] != ',' && !is_break(text_[pos_])) ++pos_;
        field.append(text_.substr(start, pos_ - start));
        return field;
    }

    std::string_view text_;
    std::size_t base_;
    std::size_t pos_ = 0;
    std::size_t line_ = 1;
    std::size_t records_ = 0;
};

}  // namespace

std::expected<std::vector<DataRow>, DataError> parse_csv(std::string_view text) {
    std::size_t base = 0;
    if (text.starts_with(byte_order_mark)) {
        text.remove_prefix(byte_order_mark.size());
        base = byte_order_mark.size();
    }
    CsvReader reader(text, base);
    CsvReader::Record record;
    if (!reader.next(record)) return std::vector<DataRow>{};
    const std::vector<std::string> header = std::move(record.fields);

    std::vector<DataRow> rows;
    while (reader.next(record)) {
        if (record.fields.size() != header.size()) {
            return std::unexpected(DataError::csv(fmt::format(
                "record {} (line {}, byte offset {}) has {}, but the header has {}", record.number, record.line,
                record.byte, count_fields(record.fields.size()), count_fields(header.size()))));
        }
        DataRow row;
        // Left to right, so the rightmost of repeated column names wins.
        for (std::size_t i = 0; i < header.size(); ++i) row.insert_or_assign(header[i], std::move(record.fields[i]));
        rows.push_back(std::move(row));
    }
    return rows;
}

std::expected<std::vector<DataRow>, DataError> parse_json(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed) return std::unexpected(DataError::json(parsed.error().message));
    if (!parsed->is_array()) return std::unexpected(DataError::not_array_of_objects());

    std::vector<DataRow> rows;
    rows.reserve(parsed->as_array().size());
    for (const json::Value& element : parsed->as_array()) {
        if (!element.is_object()) return std::unexpected(DataError::not_array_of_objects());
        DataRow row;
        for (const auto& [key, value] : element.as_object()) row.insert_or_assign(key, as_text(value));
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string as_text(const json::Value& value) {
    switch (value.kind()) {
        case json::Kind::Null: return {};
        case json::Kind::String: return value.as_string();
        case json::Kind::Array:
        case json::Kind::Object: return json::write(json::sorted(value));
        default: return json::write(value);
    }
}

void write_rows(json::Writer& w, const std::vector<DataRow>& rows) {
    w.begin_array();
    for (const DataRow& row : rows) {
        w.begin_object();
        for (const auto& [column, value] : row) w.key(column).string(value);
        w.end_object();
    }
    w.end_array();
}

std::string rows_to_json(const std::vector<DataRow>& rows) {
    json::Writer w;
    write_rows(w, rows);
    return w.take();
}

}  // namespace quorvane::runner::data
