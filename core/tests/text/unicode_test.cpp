#include "text/unicode.h"

#include <gtest/gtest.h>

namespace quorvane::text {
namespace {

TEST(Unicode, TrimsWhiteSpacePropertyNotBytes) {
    struct Case {
        std::string_view in;
        std::string_view want;
    };
    const Case cases[] = {
        {"  name\t\n", "name"},
        {"\u00a0\u3000name\u2028\u0085", "name"},
        {"\u2003 a b \u205f", "a b"},
        // U+00E0 ends in 0xA0 and U+0105 in 0x85: bytes of other characters are not spaces.
        {"\u00e0\u0105", "\u00e0\u0105"},
        {"\u200b", "\u200b"},  // zero width space is not White_Space
        {" \u00a0 ", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.in), c.want) << c.in;
}

TEST(Unicode, UpperCasesFullyAndWithoutLocale) {
    struct Case {
        std::string_view in;
        std::string_view want;
    };
    const Case cases[] = {
        {"get", "GET"},
        {"straße", "STRASSE"},
        {"istanbul", "ISTANBUL"},
        {"ﬁx", "FIX"},
        {"é", "É"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(to_upper(c.in), c.want) << c.in;
}

TEST(Unicode, DecodesUtf8ReplacingEachMaximalIllFormedPart) {
    struct Case {
        std::string_view bytes;
        std::string_view want;
    };
    const Case cases[] = {
        {"abc", "abc"},
        {"\xEF\xBB\xBF" "bom", "\xEF\xBB\xBF" "bom"},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
        // A truncated sequence is one replacement; the byte that broke it is read again.
        {"\xE2\x82" "A", "\xEF\xBF\xBD" "A"},
        {"\xE2\x82\xE2\x82\xAC", "\xEF\xBF\xBD\xE2\x82\xAC"},
        // Overlong forms, surrogates and bytes that never start a sequence: one each.
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xF0\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
        {"\x80\xBF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_utf8_lossy(c.bytes), c.want) << c.bytes;
}

}  // namespace
}  // namespace quorvane::text
