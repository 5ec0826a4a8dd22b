// The JSON reader and writer: the parser, the pull reader's capture and skip, and the writer.
#include "fuzz.h"
#include "json/json.h"
#include "model/project.h"
#include "samples.h"

namespace quorvane::fuzz {

namespace {

using json::Cursor;
using json::Layout;
using json::Value;

std::string describe(const json::Result<Value>& r) { return r ? json::write(*r) : "error: " + r.error().message; }

// Every object's keys strictly ascending, at every level.
bool keys_ascend(const Value& v) {
    if (v.is_array()) {
        for (const Value& element : v.as_array())
            if (!keys_ascend(element)) return false;
    } else if (v.is_object()) {
        const json::Object& members = v.as_object();
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (i > 0 && !(members[i - 1].first < members[i].first)) return false;
            if (!keys_ascend(members[i].second)) return false;
        }
    }
    return true;
}

}  // namespace

std::vector<std::string> seeds() {
    std::vector<std::string> out;
    for (const Value& v : sample_values()) {
        out.push_back(json::write(v));
        out.push_back(json::write(v, Layout::Pretty));
    }
    out.push_back(model::project_to_json(sample_project(), Layout::Pretty));
    // Around the nesting limit.
    for (std::size_t levels : {json::max_depth, json::max_depth + 1, json::max_depth + 2})
        out.push_back(std::string(levels, '[') + std::string(levels, ']'));
    return out;
}

void test_one(std::string_view input) {
    auto parsed = json::parse(input);

    // The pull reader over text sees the same document, or the same first fault.
    auto captured = json::from_text<Value>(input, [](Cursor& c) { return c.capture(); });
    if (parsed.has_value() != captured.has_value() || (parsed ? *parsed != *captured : parsed.error().message != captured.error().message))
        fail("parse and the text reader's capture differ", describe(parsed) + " / " + describe(captured));
    auto skipped = json::from_text<bool>(input, [](Cursor& c) -> json::Result<bool> {
        if (auto r = c.skip(); !r) return std::unexpected(r.error());
        return true;
    });
    if (parsed.has_value() != skipped.has_value() || (!parsed && parsed.error().message != skipped.error().message))
        fail("parse and the text reader's skip differ", describe(parsed) + " / " + (skipped ? "ok" : skipped.error().message));

    // Read with room for two levels of wrapping, the text holds the same value, and the limit met
    // afterwards refuses exactly what the plain reader refused for its depth.
    auto wide = json::parse(input, json::max_depth + 2);
    if (parsed) {
        expect(wide && *wide == *parsed, "the wider reader reads other text", describe(wide));
        expect(json::within_depth(*wide).has_value(), "a value the reader took is past its limit");
    } else if (wide) {
        expect(parsed.error().kind == json::ErrorKind::RecursionLimit, "the wider reader takes a fault",
               parsed.error().message);
        expect(!json::within_depth(*wide), "a value too deep to read is within the limit");
    }

    if (!parsed) return;
    const Value& value = *parsed;

    // The reader over a value hands the value back whole.
    auto walked = json::from_value<Value>(value, [](Cursor& c) { return c.capture(); });
    if (!walked || *walked != value) fail("the value reader's capture differs", describe(walked));

    // Written in either layout, the value reads back the same and writes the same text again.
    for (Layout layout : {Layout::Compact, Layout::Pretty}) {
        std::string written = json::write(value, layout);
        expect(json::valid_utf8(written), "the writer made invalid UTF-8", written);
        auto again = json::parse(written);
        if (!again) fail("written JSON does not parse", again.error().message + " in " + written);
        expect(*again == value, "written JSON reads back differently", written);
        expect(json::write(*again, layout) == written, "writing again gives other text", written);
    }

    // Sorting is idempotent and keeps one member per key.
    Value sorted = json::sorted(value);
    expect(keys_ascend(sorted), "sorted keys do not ascend", json::write(sorted));
    expect(json::sorted(sorted) == sorted, "sorting twice differs from sorting once");
    auto sorted_again = json::parse(json::write(sorted));
    expect(sorted_again && *sorted_again == sorted, "a sorted value does not read back");
}

}  // namespace quorvane::fuzz
