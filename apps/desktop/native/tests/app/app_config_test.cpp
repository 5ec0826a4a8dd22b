/*
 * Checks that app_config describes a single main window with its default and minimum sizes and a
 * dark look, carries the expected name, version and identifier, sets the content security policy
 * word for word, and bundles the index page among its page files.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "lib.h"

namespace quorvane {
namespace {

TEST(AppConfig, OneWindowWithItsSizesAndThePagesPolicy) {
    shell::Config config = app_config();
    EXPECT_EQ(config.product_name, "Quorvane");
    EXPECT_EQ(config.version, "0.2.12");
    EXPECT_EQ(config.identifier, app_identifier);
    EXPECT_EQ(config.window.label, "main");
    EXPECT_EQ(config.window.title, "Quorvane");
    EXPECT_EQ(config.window.page, "index.html");
    EXPECT_EQ(config.window.width, 1200);
    EXPECT_EQ(config.window.height, 800);
    EXPECT_EQ(config.window.min_width, 900);
    EXPECT_EQ(config.window.min_height, 560);
    EXPECT_TRUE(config.window.dark);
    EXPECT_EQ(config.content_security_policy,
              "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: https: http:; "
              "connect-src ipc: http://qrv.localhost; frame-src blob:");
    // The window names its page without a leading slash, while the bundled files are keyed by
    // absolute path, so the slashed form is what must be present.
    EXPECT_TRUE(std::ranges::any_of(config.page.files, [](const auto& file) { return file.path == "/index.html"; }));
}

}  // namespace
}  // namespace quorvane
