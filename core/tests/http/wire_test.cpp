/*
 * Tests the wire helpers: taking a path's last component as a file name, picking a media type from
 * its extension, and checking HTTP tokens and header values byte by byte. Each table prints the
 * failing input beside the expected value.
 */
#include "http/detail/wire.h"

#include <gtest/gtest.h>

namespace quorvane::http::detail {
namespace {

TEST(Wire, FileNamesAreTheLastComponent) {
    struct Case {
        std::string_view path;
        std::optional<std::string> name;
    };
    // A trailing slash or a "." component is skipped, so "dir/./" gives "dir". A path ending at
    // the root, at "." or at ".." gives no name at all rather than an empty string.
    const Case cases[] = {
        {"/home/u/report.pdf", "report.pdf"}, {"report.pdf", "report.pdf"}, {"dir/sub/", "sub"},
        {"dir/./", "dir"},                    {"/", std::nullopt},          {".", std::nullopt},
        {"a/..", std::nullopt},               {"/a b/c d.txt", "c d.txt"},
    };
    for (const auto& c : cases) EXPECT_EQ(file_name_of(c.path), c.name) << c.path;
}

TEST(Wire, MediaTypesFollowTheExtension) {
    struct Case {
        std::string_view path;
        std::string_view type;
    };
    // Matching ignores case (A.JSON) and uses only the last extension (a.tar.gz is gzip). A name
    // with no extension, a leading dot or a trailing dot falls back to octet-stream, and a
    // trailing slash is read through.
    const Case cases[] = {
        {"a.json", "application/json"}, {"A.JSON", "application/json"}, {"x/photo.jpeg", "image/jpeg"},
        {"p.png", "image/png"},         {"s.7z", "application/x-7z-compressed"},
        {"z.zip", "application/zip"},   {"t.txt", "text/plain"},        {"w.woff2", "font/woff2"},
        {"y.yml", "application/yaml"},  {"noext", "application/octet-stream"},
        {".bashrc", "application/octet-stream"}, {"a.unknown", "application/octet-stream"},
        {"a.", "application/octet-stream"}, {"a.tar.gz", "application/gzip"},
        {"d.json/", "application/json"},
    };
    for (auto [path, type] : cases) EXPECT_EQ(media_type_for(path), type) << path;
}

TEST(Wire, TokensAndHeaderValues) {
    for (std::string_view ok : {"GET", "M-SEARCH", "x!#$%&'*+.^_`|~9"}) EXPECT_TRUE(is_token(ok)) << ok;
    for (std::string_view bad : {"", "GET ", "a:b", "a\"", "(x)", "\xC3\x89"}) EXPECT_FALSE(is_token(bad)) << bad;
    EXPECT_TRUE(is_valid_header_value("text/plain; q=1\t\xC3\xA9\x80"));
    // The NUL case needs an explicit length of 3, since a plain C string would end at the NUL. Tab
    // and high bytes pass, but CR, LF, NUL, 0x1F and DEL fail.
    for (std::string_view bad : {std::string_view("a\rb"), std::string_view("a\nb"), std::string_view("a\0b", 3),
                                 std::string_view("\x1f"), std::string_view("\x7f")}) {
        EXPECT_FALSE(is_valid_header_value(bad));
    }
}

}  // namespace
}  // namespace quorvane::http::detail
