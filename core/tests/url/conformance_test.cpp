// The web-platform-tests URL data, read in place from $QUORVANE_TESTDATA/wpt-url.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <unicode/uchar.h>

#include "json/json.h"
#include "url/url.h"

namespace {

namespace fs = std::filesystem;
using quorvane::json::Value;
using quorvane::url::Url;

// Returns the folder only when the variable is set and the folder exists; callers skip their test
// otherwise.
std::optional<fs::path> data_dir() {
    const char* root = std::getenv("QUORVANE_TESTDATA");
    if (!root) return std::nullopt;
    fs::path dir = fs::path(root) / "wpt-url";
    if (!fs::is_directory(dir)) return std::nullopt;
    return dir;
}

// Checking the bounds first keeps the loop inside s. The cast keeps isxdigit defined for bytes
// above 0x7F.
bool is_hex4(std::string_view s, std::size_t at) {
    if (at + 4 > s.size()) return false;
    for (std::size_t i = at; i < at + 4; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

// The data holds lone UTF-16 surrogates ("\uD800"), which a browser turns into U+FFFD before
// the parser sees them. Our JSON reader rightly refuses them, so do that replacement first.
std::string replace_lone_surrogates(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Any byte other than a backslash, and a backslash in the last position, is copied
        // through.
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out += text[i];
            continue;
        }
        // Other escapes are copied as two characters and both are skipped, so the "u" after an
        // escaped backslash is never read as the start of an escape.
        if (text[i + 1] != 'u' || !is_hex4(text, i + 2)) {
            out += text.substr(i, 2);
            ++i;
            continue;
        }
        unsigned unit = std::stoul(std::string(text.substr(i + 2, 4)), nullptr, 16);
        bool high = unit >= 0xD800 && unit <= 0xDBFF;
        bool low = unit >= 0xDC00 && unit <= 0xDFFF;
        if (high && text.substr(i + 6, 2) == "\\u" && is_hex4(text, i + 8)) {
            unsigned next = std::stoul(std::string(text.substr(i + 8, 4)), nullptr, 16);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                out += text.substr(i, 12);
                i += 11;
                continue;
            }
        }
        out += (high || low) ? std::string_view("\\uFFFD") : text.substr(i, 6);
        i += 5;
    }
    return out;
}

// Reads the whole file as bytes. A JSON error is recorded as a test failure, not a skip.
std::optional<Value> load(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    auto value = quorvane::json::parse(replace_lone_surrogates(ss.str()));
    if (!value) {
        ADD_FAILURE() << file << ": " << value.error().message;
        return std::nullopt;
    }
    return std::move(*value);
}

// Gives an empty string when the key is missing or not a string.
std::string text_of(const Value& entry, std::string_view key) {
    const Value* v = entry.find(key);
    return v && v->is_string() ? v->as_string() : std::string();
}

// Compared with the trailing colon, as the data writes the protocol.
bool is_special_protocol(std::string_view protocol) {
    return protocol == "http:" || protocol == "https:" || protocol == "ws:" || protocol == "wss:" ||
           protocol == "ftp:" || protocol == "file:";
}

// Compares every component the entry gives; returns the first difference, "" when none.
std::string compare(const Url& url, const Value& entry) {
    struct Component {
        std::string_view key;
        std::string got;
    };
    const Component components[] = {
        {"href", url.href()},         {"protocol", url.protocol()}, {"username", url.username()},
        {"password", url.password()}, {"host", url.host()},         {"hostname", url.hostname()},
        {"port", url.port()},         {"pathname", url.pathname()}, {"search", url.search()},
        {"hash", url.hash()},         {"origin", url.origin()},
    };
    // Only components the entry gives as strings are compared. The first mismatch in list order,
    // starting with href, is reported.
    for (const auto& [key, got] : components) {
        const Value* want = entry.find(key);
        if (!want || !want->is_string()) continue;
        if (got != want->as_string()) return std::string(key) + ": got `" + got + "`, want `" + want->as_string() + "`";
    }
    return {};
}

TEST(UrlConformance, UrlTestData) {
    auto dir = data_dir();
    if (!dir) GTEST_SKIP() << "wpt-url data not found";
    auto data = load(*dir / "urltestdata.json");
    ASSERT_TRUE(data && data->is_array());

    int total = 0, passed = 0;
    int special_valid = 0, special_valid_passed = 0;
    int failures = 0, failures_passed = 0;
    for (const Value& entry : data->as_array()) {
        // Plain strings in the array are comments and are not counted.
        if (!entry.is_object()) continue;  // comments
        ++total;
        const std::string input = text_of(entry, "input");
        const Value* base = entry.find("base");
        // A base is used only when it is a string; otherwise the input is parsed on its own.
        auto url = base && base->is_string() ? quorvane::url::parse(input, base->as_string())
                                             : quorvane::url::parse(input);
        const Value* failure = entry.find("failure");
        std::string what = "input `" + input + "`" + (base && base->is_string() ? " base `" + base->as_string() + "`" : "");
        // An entry marked as a failure passes only when parsing fails; its other fields are not
        // compared.
        if (failure && failure->is_bool() && failure->as_bool()) {
            ++failures;
            if (!url) {
                ++passed;
                ++failures_passed;
            } else {
                ADD_FAILURE() << what << ": parsed as `" << url->href() << "`, want failure";
            }
            continue;
        }
        // Whether a valid entry counts as special follows the entry's own expected protocol, not
        // the parser's result.
        bool special = is_special_protocol(text_of(entry, "protocol"));
        special_valid += special;
        // A failed parse of a valid entry is reported with the parser's message.
        std::string difference = url ? compare(*url, entry) : "failed: " + url.error().message;
        if (difference.empty()) {
            ++passed;
            special_valid_passed += special;
        } else {
            ADD_FAILURE() << what << ": " << difference;
        }
    }
    // Only the per-entry ADD_FAILURE calls fail the test; the summary just reports counts.
    // EXPECT_GT catches a file with no entries.
    std::cout << "urltestdata.json: " << passed << "/" << total << " passed; special-scheme valid "
              << special_valid_passed << "/" << special_valid << "; failure cases " << failures_passed << "/"
              << failures << "\n";
    EXPECT_GT(total, 0);
}

// Whether `utf8` holds a code point that the Unicode version of our ICU has not assigned yet.
// Such names cannot map the way newer tables say; they fail as invalid instead.
bool has_code_point_unknown_to_icu(std::string_view utf8) {
    for (std::size_t i = 0; i < utf8.size();) {
        auto b0 = static_cast<unsigned char>(utf8[i]);
        // The length comes from the lead byte alone, so the input is assumed to be well formed.
        // The mask 0x7F >> n keeps 5, 4 or 3 payload bits for n = 2, 3 or 4; for example, C3 A9
        // gives 0x03, then (0x03 << 6) | 0x29 = 0xE9.
        std::size_t n = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
        UChar32 cp = n == 1 ? b0 : b0 & (0x7F >> n);
        // The loop stops at the end of the string, so a cut-off sequence yields a partial value
        // instead of reading past the end.
        for (std::size_t k = 1; k < n && i + k < utf8.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        if (u_charType(cp) == U_UNASSIGNED) return true;
        i += n;
    }
    return false;
}

// toascii.json and IdnaTestV2.json: a host in "https://{input}/x" becomes `output`, or the
// URL does not parse when `output` is null.
void run_host_file(const std::string& name) {
    auto dir = data_dir();
    if (!dir) GTEST_SKIP() << "wpt-url data not found";
    auto data = load(*dir / name);
    ASSERT_TRUE(data && data->is_array());
    int total = 0, passed = 0, newer_unicode = 0;
    for (const Value& entry : data->as_array()) {
        if (!entry.is_object()) continue;
        const std::string input = text_of(entry, "input");
        if (input.empty()) continue;  // "https:///x" has the host "x": no way to pass an empty host
        ++total;
        const Value* output = entry.find("output");
        // Only entries that expect a host are left out. Entries that expect failure still run,
        // since failing is what an unassigned code point leads to anyway.
        if (output && output->is_string() && has_code_point_unknown_to_icu(input)) {
            ++newer_unicode;
            continue;
        }
        // The input is wrapped in a special URL so the host goes through the full host parsing
        // with domain-to-ASCII.
        auto url = quorvane::url::parse("https://" + input + "/x");
        if (!output || output->is_null()) {
            if (!url) {
                ++passed;
            } else {
                ADD_FAILURE() << name << " `" << input << "`: parsed as `" << url->href() << "`, want failure";
            }
            continue;
        }
        const std::string& want = output->as_string();
        if (!url) {
            ADD_FAILURE() << name << " `" << input << "`: failed with " << url.error().message << ", want `" << want << "`";
        } else if (url->host() != want || url->hostname() != want || url->pathname() != "/x" ||
                   url->href() != "https://" + want + "/x") {
            ADD_FAILURE() << name << " `" << input << "`: got `" << url->href() << "`, want host `" << want << "`";
        } else {
            ++passed;
        }
    }
    std::cout << name << ": " << passed << "/" << total << " passed, " << newer_unicode
              << " left out for code points newer than ICU " << U_UNICODE_VERSION << "\n";
    EXPECT_GT(total, 0);
}

// Both host files share the same runner and its rules.
TEST(UrlConformance, ToAscii) { run_host_file("toascii.json"); }

TEST(UrlConformance, IdnaTestV2) { run_host_file("IdnaTestV2.json"); }

// The query and the fragment of a special URL encode their text as UTF-8.
TEST(UrlConformance, PercentEncoding) {
    auto dir = data_dir();
    if (!dir) GTEST_SKIP() << "wpt-url data not found";
    auto data = load(*dir / "percent-encoding.json");
    ASSERT_TRUE(data && data->is_array());
    int total = 0;
    for (const Value& entry : data->as_array()) {
        if (!entry.is_object()) continue;
        const Value* output = entry.find("output");
        // Only entries with a UTF-8 output string are used; others are skipped without being
        // counted.
        const Value* utf8 = output ? output->find("utf-8") : nullptr;
        if (!utf8 || !utf8->is_string()) continue;
        ++total;
        const std::string input = text_of(entry, "input");
        // The same input goes into both the query and the fragment; the host only has to parse.
        auto url = quorvane::url::parse("https://doesnotmatter.invalid/?" + input + "#" + input);
        ASSERT_TRUE(url) << input;
        // The expected values include the leading "?" and "#".
        EXPECT_EQ(url->search(), "?" + utf8->as_string()) << input;
        EXPECT_EQ(url->hash(), "#" + utf8->as_string()) << input;
    }
    EXPECT_GT(total, 0);
}

}  // namespace
