// Run data files in CSV.
#include "fuzz.h"
#include "json/json.h"
#include "runner/data_files.h"

namespace quorvane::fuzz {

using runner::data::DataRow;

std::vector<std::string> seeds() {
    // The reader's own round trip has no CSV writer to start from, so these are written here.
    return {
        "name,age,note\nann,31,\"says \"\"hi\"\"\"\nbob,,\"two\r\nlines\"\n",
        "\xEF\xBB\xBFid,id\r\n1,2\r\n\r\n3,4",
        "caf\u00e9,\u2603\n\"a,b\",c\n",
        "only header\n",
    };
}

void test_one(std::string_view input) {
    auto rows = runner::data::parse_csv(input);
    if (!rows) {
        expect(rows.error().message.starts_with("invalid CSV: "), "a CSV error without its prefix", rows.error().message);
        return;
    }
    // Every row has the header's columns, no more and no fewer.
    for (const DataRow& row : *rows) {
        if (row.size() != rows->front().size()) fail("rows with different columns");
        auto a = row.begin();
        for (auto b = rows->front().begin(); b != rows->front().end(); ++a, ++b)
            expect(a->first == b->first, "rows with different column names", a->first + " / " + b->first);
    }
    // The page hands the file over as text, so only valid UTF-8 comes through the run command;
    // the rows of such a file survive the JSON form they are handed on in.
    if (!json::valid_utf8(input)) return;
    std::string written = runner::data::rows_to_json(*rows);
    auto again = runner::data::parse_json(written);
    if (!again) fail("written rows do not read back", again.error().message + " in " + written);
    expect(*again == *rows, "written rows read back differently", written);
}

}  // namespace quorvane::fuzz
