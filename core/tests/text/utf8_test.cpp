/*
 * Tests the UTF-8 helpers. decode_utf8 reads one sequence at an offset and reports its code point,
 * bytes taken and validity. decode_utf8_lossy replaces each ill-formed part with the bytes in
 * fffd, or treats an encoded surrogate as one character when asked. valid_utf8 and
 * valid_utf8_prefix report well-formedness, and append_utf8 encodes a code point.
 */
#include "text/utf8.h"

#include <gtest/gtest.h>

namespace quorvane::text {
namespace {

// The replacement bytes that the lossy conversion writes for each ill-formed part.
constexpr std::string_view fffd = "\xEF\xBF\xBD";

TEST(Utf8, DecodesCodePointsAndMaximalIllFormedParts) {
    struct Case {
        std::string_view bytes;
        char32_t code_point;
        std::size_t length;
        bool valid;
    };
    const Case cases[] = {
        {"A", U'A', 1, true},
        {"\xC3\xA9", U'\u00E9', 2, true},
        {"\xE2\x82\xAC", U'\u20AC', 3, true},
        {"\xF0\x9F\x98\x80", U'\U0001F600', 4, true},
        {"\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4, true},
        // A sequence cut short counts the bytes that fitted; the byte that broke it is not taken.
        {"\xE2\x82" "A", replacement_character, 2, false},
        {"\xF0\x9F\x98", replacement_character, 3, false},
        // Overlong forms, encoded surrogates, values past U+10FFFF and stray bytes: one byte each.
        {"\xC0\xAF", replacement_character, 1, false},
        {"\xE0\x80\x80", replacement_character, 1, false},
        {"\xED\xA0\x80", replacement_character, 1, false},
        {"\xF4\x90\x80\x80", replacement_character, 1, false},
        {"\x80", replacement_character, 1, false},
        {"\xFF", replacement_character, 1, false},
    };
    for (const auto& c : cases) {
        // Every case decodes at offset 0, so length counts the bytes from the start of the input.
        Utf8Sequence got = decode_utf8(c.bytes, 0);
        EXPECT_EQ(got.code_point, c.code_point) << c.bytes;
        EXPECT_EQ(got.length, c.length) << c.bytes;
        EXPECT_EQ(got.valid, c.valid) << c.bytes;
    }
}

TEST(Utf8, LossyConversionReplacesEachIllFormedPart) {
    struct Case {
        std::string_view bytes;
        std::string want;
        // An encoded surrogate as one character, the way URLs read text.
        std::string want_surrogate_as_one;
    };
    // Expected strings are built by concatenating r, so each case shows how many replacements it
    // gets.
    const std::string r(fffd);
    // The two columns differ only for encoded surrogates: "\xED\xA0\x80" gives three replacements
    // by default but one with AsOneCharacter.
    const Case cases[] = {
        {"abc", "abc", "abc"},
        {"\xEF\xBB\xBF" "bom", "\xEF\xBB\xBF" "bom", "\xEF\xBB\xBF" "bom"},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
        {"a\xFF" "b", "a" + r + "b", "a" + r + "b"},
        {"\xE2\x82" "A", r + "A", r + "A"},
        {"\xE2\x82\xE2\x82\xAC", r + "\xE2\x82\xAC", r + "\xE2\x82\xAC"},
        {"\xC0\xAF", r + r, r + r},
        {"\xF0\x80\x80", r + r + r, r + r + r},
        {"\xED\xA0\x80", r + r + r, r},
        {"x\xED\xBF\xBFy\xED\xA0", "x" + r + r + r + "y" + r + r, "x" + r + "y" + r + r},
        {"\xF4\x90\x80\x80", r + r + r + r, r + r + r + r},
        {"\xF0\x9F\x98", r, r},
        {"\x80\xBF", r + r, r + r},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_utf8_lossy(c.bytes), c.want) << c.bytes;
        EXPECT_EQ(decode_utf8_lossy(c.bytes, EncodedSurrogate::AsOneCharacter), c.want_surrogate_as_one) << c.bytes;
        // Input counts as valid exactly when the lossy conversion changed nothing.
        EXPECT_EQ(valid_utf8(c.bytes), c.want == c.bytes) << c.bytes;
    }
}

// The prefix length is the offset of the first ill-formed byte, or the whole size when there is
// none.
TEST(Utf8, ValidPrefixStopsAtTheFirstIllFormedBytePastLongAsciiRuns) {
    const std::string ascii(21, 'a');
    EXPECT_EQ(valid_utf8_prefix(ascii), ascii.size());
    // 21 + 2 + 21 = 44: the two-byte sequence in the middle is well formed, so the whole string
    // counts.
    EXPECT_EQ(valid_utf8_prefix(ascii + "\xC3\xA9" + ascii), 44u);
    // A lead byte followed by an ASCII byte is ill formed, so the prefix stops at 21, just before
    // it.
    EXPECT_EQ(valid_utf8_prefix(ascii + "\xC3" + ascii), 21u);
    EXPECT_EQ(valid_utf8_prefix("abcdefg\xFF"), 7u);
    EXPECT_EQ(valid_utf8_prefix(""), 0u);
}

// One code point of each encoded length, 1 to 4 bytes, appended to the same string in turn.
TEST(Utf8, EncodesEveryLength) {
    std::string out;
    for (char32_t cp : {U'A', U'\u00E9', U'\u20AC', U'\U0001F600'}) append_utf8(out, cp);
    EXPECT_EQ(out, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace quorvane::text
