/*
 * Tests UUID text handling and generation. parse_uuid accepts four text forms in either case and
 * reports a distinct error kind and message for each kind of fault. read_uuid with UuidForms::Any
 * or Hyphenated, and read_id, read JSON values and prefix parse faults with "UUID parsing failed:
 * ". new_id and new_uuid make version-7 ids that increase within a thread and do not repeat across
 * threads.
 */
#include "model/uuid.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace quorvane::model {
namespace {

TEST(Uuid, ReadsTheFourFormsInEitherCase) {
    // Every accepted form prints back as this lowercase hyphenated text.
    const std::string want = "0190c2b4-7e5f-7a3b-8c9d-0123456789ab";
    // The forms are hyphenated, plain 32 hex digits, braced, and the urn:uuid: prefix. The braced
    // one mixes cases within one text.
    for (std::string_view text : {
             "0190c2b4-7e5f-7a3b-8c9d-0123456789ab",
             "0190C2B4-7E5F-7A3B-8C9D-0123456789AB",
             "0190c2b47e5f7a3b8c9d0123456789ab",
             "{0190c2b4-7e5f-7a3b-8c9d-0123456789AB}",
             "urn:uuid:0190c2b4-7e5f-7a3b-8c9d-0123456789ab",
         }) {
        auto id = parse_uuid(text);
        ASSERT_TRUE(id) << text << ": " << id.error().message;
        EXPECT_EQ(id->to_string(), want) << text;
    }
}

TEST(Uuid, ExplainsWhyTextIsNoUuid) {
    using enum UuidErrorKind;
    struct Case {
        std::string_view text;
        UuidErrorKind kind;
        std::string_view want;
    };
    // Character positions count from 1. The g is the 36th character, and the Z ends the 32-digit
    // form at 32. The é text is 36 bytes long, since é takes two in UTF-8, so it passes the length
    // check. The é is then reported whole, at character 35. In the last case the mismatched
    // bracket leaves "{" in the first group, which then counts 9 instead of 8.
    const Case cases[] = {
        {"", InvalidLength, "invalid length: found 0"},
        {"abc", InvalidLength, "invalid length: found 3"},
        {"0190c2b4-7e5f-7a3b-8c9d-0123456789ag", InvalidCharacter, "invalid character: found `g` at 36"},
        {"0190c2b47e5f7a3b8c9d0123456789aZ", InvalidCharacter, "invalid character: found `Z` at 32"},
        {"0190c2b4-7e5f-7a3b-8c9d-0123456789é", InvalidCharacter, "invalid character: found `é` at 35"},
        {"0190c2b4-7e5f-7a3b-8c9d", InvalidGroupCount, "invalid group count: expected 5, found 4"},
        // A sixth dash inside the last group is no digit: it used to be skipped, leaving 31 digits.
        {"0190c2b4-7e5f-7a3b-8c9d-0123456789-b", InvalidGroupCount, "invalid group count: expected 5, found 6"},
        {"0190c2b4-7e5f7-a3b-8c9d-0123456789ab", InvalidGroupLength, "invalid group length in group 1: expected 4, found 5"},
        {"{0190c2b4-7e5f-7a3b-8c9d-0123456789ab]", InvalidGroupLength, "invalid group length in group 0: expected 8, found 9"},
    };
    for (const auto& c : cases) {
        auto id = parse_uuid(c.text);
        ASSERT_FALSE(id) << c.text;
        EXPECT_EQ(id.error(), (UuidError{c.kind, std::string(c.want)})) << c.text;
    }
}

// Hyphenated accepts upper case but only the 36-character form, so the braced text fails with
// "expected 36, found 38". Under Any the length error names no expected length. Non-strings are
// refused before any parsing.
TEST(Uuid, ReadIdNamesTheExpectedKindAndTheReason) {
    struct Case {
        std::string_view json;
        UuidForms forms;
        std::string_view want;
    };
    const Case cases[] = {
        {"\"0190C2B4-7E5F-7A3B-8C9D-0123456789AB\"", UuidForms::Any, "0190c2b4-7e5f-7a3b-8c9d-0123456789ab"},
        {"\"0190C2B4-7E5F-7A3B-8C9D-0123456789AB\"", UuidForms::Hyphenated, "0190c2b4-7e5f-7a3b-8c9d-0123456789ab"},
        {"\"{0190c2b4-7e5f-7a3b-8c9d-0123456789ab}\"", UuidForms::Any, "0190c2b4-7e5f-7a3b-8c9d-0123456789ab"},
        {"\"{0190c2b4-7e5f-7a3b-8c9d-0123456789ab}\"", UuidForms::Hyphenated,
         "UUID parsing failed: invalid length: expected 36, found 38"},
        {"5", UuidForms::Any, "invalid type: integer `5`, expected a formatted UUID string"},
        {"null", UuidForms::Hyphenated, "invalid type: null, expected a formatted UUID string"},
        {"\"nope\"", UuidForms::Any, "UUID parsing failed: invalid length: found 4"},
        {"\"nope\"", UuidForms::Hyphenated, "UUID parsing failed: invalid length: expected 36, found 4"},
        {"\"0190c2b4-7e5f-7a3b-8c9d-0123456789ag\"", UuidForms::Hyphenated,
         "UUID parsing failed: invalid character: found `g` at 36"},
    };
    for (const auto& c : cases) {
        auto v = json::parse(c.json);
        ASSERT_TRUE(v);
        json::ValueCursor cursor(*v);
        auto id = read_uuid(cursor, c.forms);
        EXPECT_EQ(id ? id->to_string() : id.error().message, c.want) << c.json;
        // read_id is only checked for Any cases, where it must match read_uuid's text or error
        // exactly.
        if (c.forms != UuidForms::Any) continue;
        // A fresh cursor is needed because read_uuid has already consumed the value.
        json::ValueCursor again(*v);
        auto text = read_id(again);
        EXPECT_EQ(text ? *text : text.error().message, c.want) << c.json;
    }
}

TEST(NewId, IsVersionSevenWithTheRfcVariant) {
    for (int i = 0; i < 100; ++i) {
        std::string id = new_id();
        ASSERT_EQ(id.size(), 36u);
        // Index 14 is the first digit of the third group, the version nibble.
        EXPECT_EQ(id[14], '7') << id;
        // Index 19 starts the fourth group. The variant's top two bits are 10, which allows only
        // 8, 9, a or b.
        EXPECT_NE(std::string_view("89ab").find(id[19]), std::string_view::npos) << id;
        // Printing the parsed id must give the same text back, so new_id already yields the
        // canonical lowercase form.
        EXPECT_EQ(parse_uuid(id)->to_string(), id);
    }
}

TEST(NewId, IdsOfOneMillisecondShareTheTimestampAndIncrease) {
    // Many ids in a row: consecutive ones within one millisecond share the first 48 bits.
    std::vector<Uuid> ids;
    for (int i = 0; i < 1000; ++i) ids.push_back(new_uuid());
    int same_millisecond = 0;
    for (std::size_t i = 1; i < ids.size(); ++i) {
        // Order must be strict even between ids that share a timestamp, so more than the timestamp
        // must grow from one call to the next.
        EXPECT_LT(ids[i - 1], ids[i]);
        // The first 6 bytes are the 48-bit timestamp, so equal prefixes mean the same millisecond.
        if (std::equal(ids[i].bytes.begin(), ids[i].bytes.begin() + 6, ids[i - 1].bytes.begin())) ++same_millisecond;
    }
    // At least one same-millisecond pair is needed, or the strict order above was never tested
    // within a millisecond.
    EXPECT_GT(same_millisecond, 0);
}

TEST(NewId, StrictlyIncreasesPerThreadWithoutDuplicates) {
    constexpr int threads = 4;
    constexpr int per_thread = 10000;
    std::vector<std::vector<std::string>> made(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // Each thread writes only its own inner vector. made is sized before the threads start and
        // is never resized while they run.
        workers.emplace_back([&made, t] {
            made[t].reserve(per_thread);
            for (int i = 0; i < per_thread; ++i) made[t].push_back(new_id());
        });
    }
    for (auto& w : workers) w.join();
    std::set<std::string> all;
    for (const auto& ids : made) {
        // Lowercase hex with fixed hyphen positions compares as text in the same order as the
        // bytes.
        for (std::size_t i = 1; i < ids.size(); ++i) ASSERT_LT(ids[i - 1], ids[i]);
        all.insert(ids.begin(), ids.end());
    }
    // A set of exactly 4 × 10000 = 40000 strings means no id was made twice across threads.
    EXPECT_EQ(all.size(), static_cast<std::size_t>(threads * per_thread));
}

}  // namespace
}  // namespace quorvane::model
