// Run data files in JSON.
#include "fuzz.h"
#include "json/json.h"
#include "runner/data_files.h"
#include "samples.h"

namespace quorvane::fuzz {

using runner::data::DataRow;

std::vector<std::string> seeds() {
    std::vector<DataRow> rows = {{{"name", "ann"}, {"age", "31"}}, {{"name", "b\u00f6b"}, {"", ""}}};
    json::Value mixed = json::Value(json::Array{json::Value(json::Object{
        {"n", json::Value(-1.5)}, {"b", json::Value(true)}, {"z", json::Value(nullptr)},
        {"o", json::Value(json::Object{{"y", json::Value(1)}, {"x", json::Value(json::Array{})}})},
        {"n", json::Value("later")}})});
    return {runner::data::rows_to_json(rows), runner::data::rows_to_json({}), json::write(mixed),
            json::write(mixed, json::Layout::Pretty)};
}

void test_one(std::string_view input) {
    auto rows = runner::data::parse_json(input);
    if (!rows) return;
    // Rows hold text only, so writing them and reading them back changes nothing, and the
    // writer's form is a fixed point.
    std::string written = runner::data::rows_to_json(*rows);
    auto again = runner::data::parse_json(written);
    if (!again) fail("written rows do not read back", again.error().message + " in " + written);
    expect(*again == *rows, "written rows read back differently", written);
    expect(runner::data::rows_to_json(*again) == written, "writing the rows again gives other text", written);
}

}  // namespace quorvane::fuzz
