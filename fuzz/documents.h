// The checks every JSON document reader gets: the text and value readers agree, and what the
// writer makes of a record reads back as the same record and writes the same text again.
#pragma once

#include <string>
#include <string_view>

#include "fuzz.h"
#include "json/json.h"

namespace quorvane::fuzz {

// The text reader and the reader over a parsed value give the same record, or fail with the
// same message, the text form adding its position. Answers what the text reader read.
template <typename FromText, typename FromValue>
auto check_readers_agree(std::string_view text, FromText from_text, FromValue from_value) {
    auto by_text = from_text(text);
    auto parsed = json::parse(text);
    if (!parsed) {
        // A document the text reader accepts is well-formed JSON.
        if (by_text) fail("the text reader accepted what the parser refuses", parsed.error().message);
        return by_text;
    }
    auto by_value = from_value(*parsed);
    if (by_text && !by_value) fail("only the text reader accepted the document", by_value.error().message);
    if (!by_text && by_value) fail("only the value reader accepted the document", by_text.error().message);
    if (by_text) {
        expect(*by_text == *by_value, "the readers read different records");
    } else if (!by_text.error().message.starts_with(by_value.error().message + " at line ")) {
        fail("the readers report different errors", by_text.error().message + " / " + by_value.error().message);
    }
    return by_text;
}

// The record written and read again is the same record, and writes the same text.
template <typename Record, typename ToText, typename FromText>
void check_round_trip(const Record& record, ToText to_text, FromText from_text) {
    std::string written = to_text(record);
    expect(json::valid_utf8(written), "the writer made invalid UTF-8", written);
    auto again = from_text(written);
    if (!again) fail("what the writer made does not read back", again.error().message + " in " + written);
    expect(*again == record, "the record read back differs", written);
    std::string rewritten = to_text(*again);
    if (rewritten != written) fail("writing the record read back gives other text", written + " / " + rewritten);
}

// Both checks for a document with a writer.
template <typename FromText, typename FromValue, typename ToText>
void check_document(std::string_view text, FromText from_text, FromValue from_value, ToText to_text) {
    auto record = check_readers_agree(text, from_text, from_value);
    if (record) check_round_trip(*record, to_text, from_text);
}

}  // namespace quorvane::fuzz
