/*
 * Checks that mime_type_for picks a Content-Type from the path's final extension alone, ignoring
 * letter case, with text types carrying a UTF-8 charset and anything unlisted falling back to
 * application/octet-stream.
 */
#include "shell/detail/mime.h"

#include <gtest/gtest.h>

namespace quorvane::shell::detail {
namespace {

TEST(PageFiles, ContentTypeFollowsTheExtension) {
    struct Case {
        std::string_view path;
        std::string_view want;
    };
    // The last four rows fix the fallback: a name with no dot, a leading-dot name, an unlisted
    // final extension after a known-looking one, and a dot only in a directory segment all give
    // octet-stream.
    const Case cases[] = {
        {"/index.html", "text/html; charset=utf-8"},
        // A module script under any other type leaves the window blank.
        {"/assets/index-DXeHZpzJ.js", "text/javascript; charset=utf-8"},
        {"/assets/worker.mjs", "text/javascript; charset=utf-8"},
        {"/assets/index-BvCnlaSH.css", "text/css; charset=utf-8"},
        {"/assets/INDEX.CSS", "text/css; charset=utf-8"},
        {"/assets/index.js.map", "application/json"},
        {"/manifest.json", "application/json"},
        {"/icons/logo.svg", "image/svg+xml"},
        {"/icons/32x32.png", "image/png"},
        {"/a/b.jpeg", "image/jpeg"},
        {"/favicon.ico", "image/x-icon"},
        {"/fonts/inter.woff2", "font/woff2"},
        {"/engine.wasm", "application/wasm"},
        {"/README", "application/octet-stream"},
        {"/.hidden", "application/octet-stream"},
        {"/archive.tar.zst", "application/octet-stream"},
        {"/dir.js/file", "application/octet-stream"},
    };
    // The path is streamed after a failure so the failing row can be told apart.
    for (auto [path, want] : cases) EXPECT_EQ(mime_type_for(path), want) << path;
}

}  // namespace
}  // namespace quorvane::shell::detail
