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

}  // namespace
}  // namespace quorvane::text
