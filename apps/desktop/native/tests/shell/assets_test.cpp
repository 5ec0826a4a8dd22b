/*
 * Tests the embedded page's file table. find_file looks a path up exactly and case-sensitively,
 * with "/" and "" both meaning /index.html. file_contents returns a file's bytes, decompressing
 * those marked compressed and reporting undecodable data as a Damaged error. policy_for appends a
 * script-src directive carrying the page's script hashes only when the path is the page itself.
 */
#include "shell/detail/assets.h"

#include <gtest/gtest.h>

#include "shell/detail/mime.h"

namespace quorvane::shell::detail {
namespace {

// Each EmbeddedFile entry gives path, bytes, size and the compressed flag. These entries are
// uncompressed, so file_contents must hand their bytes back unchanged, as the "x;" check shows.
constexpr unsigned char page_bytes[] = {'<', 'p', '>'};
constexpr unsigned char script_bytes[] = {'x', ';'};
const EmbeddedFile test_files[] = {
    {"/index.html", page_bytes, sizeof page_bytes, false},
    {"/assets/app.js", script_bytes, sizeof script_bytes, false},
};
// Hashes already carry the "sha256-" prefix; policy_for only quotes them.
const std::string_view test_hashes[] = {"sha256-AAAA", "sha256-BBBB"};

TEST(PageFiles, PathsFindTheirFilesAndTheRootIsThePage) {
    // A trailing-slash directory path finds nothing, and neither does a path differing only in
    // letter case.
    EmbeddedPage page{test_files, {}};
    struct Case {
        std::string_view path;
        const char* want;
    };
    const Case cases[] = {
        {"/index.html", "/index.html"}, {"/", "/index.html"},          {"", "/index.html"},
        {"/assets/app.js", "/assets/app.js"}, {"/assets/APP.js", nullptr}, {"/missing.css", nullptr},
        {"/assets/", nullptr},
    };
    for (auto [path, want] : cases) {
        const EmbeddedFile* file = find_file(page, path);
        if (!want) {
            EXPECT_EQ(file, nullptr) << path;
            continue;
        }
        ASSERT_NE(file, nullptr) << path;
        EXPECT_EQ(file->path, want);
    }
    EXPECT_EQ(file_contents(*find_file(page, "/assets/app.js")), "x;");
}

TEST(PageFiles, TheBuiltInPageUnpacksWhole) {
    // Whatever was embedded at build time (the page, or the placeholder when it was not built):
    // every file decompresses to its recorded size and the page is among them.
    EmbeddedPage page = embedded_page();
    ASSERT_NE(find_file(page, "/index.html"), nullptr);
    for (const EmbeddedFile& file : page.files) {
        // The built-in table is expected to hold only compressed files, whatever was embedded.
        EXPECT_TRUE(file.compressed) << file.path;
        auto contents = file_contents(file);
        ASSERT_TRUE(contents) << contents.error().message;
        EXPECT_EQ(contents->size(), file.size) << file.path;
    }
    auto index = file_contents(*find_file(page, "/index.html"));
    EXPECT_NE(index->find("<html"), std::string::npos);
    for (std::string_view hash : page.script_hashes) {
        EXPECT_TRUE(hash.starts_with("sha256-")) << hash;
        EXPECT_EQ(hash.size(), 7u + 44u) << hash;   // base64 of 32 bytes
    }
}

TEST(PageFiles, DamagedCompressedFileIsAnError) {
    constexpr unsigned char garbage[] = {0xff, 0xff, 0xff, 0xff};
    // The recorded size of 10 does not match the four garbage bytes. Decompression must fail with
    // the Damaged kind and a message naming the path.
    EmbeddedFile file{"/x.js", garbage, 10, true};
    auto contents = file_contents(file);
    ASSERT_FALSE(contents);
    EXPECT_EQ(contents.error(), (AssetError{AssetErrorKind::Damaged, "the embedded file /x.js is damaged"}));
}

TEST(PagePolicy, ThePageAddsItsScriptHashesOtherFilesKeepThePolicy) {
    constexpr std::string_view policy = "default-src 'self'; frame-src blob:";
    struct Case {
        std::string_view path;
        std::span<const std::string_view> hashes;
        std::string_view want;
    };
    // The hashes are quoted after 'self' in a new directive, joined to the policy with "; ". A
    // file other than the page, or the page with an empty hash list, gets the policy back
    // unchanged.
    const Case cases[] = {
        {"/index.html", test_hashes, "default-src 'self'; frame-src blob:; script-src 'self' 'sha256-AAAA' 'sha256-BBBB'"},
        {"/", test_hashes, "default-src 'self'; frame-src blob:; script-src 'self' 'sha256-AAAA' 'sha256-BBBB'"},
        {"/assets/app.js", test_hashes, "default-src 'self'; frame-src blob:"},
        {"/index.html", {}, "default-src 'self'; frame-src blob:"},
    };
    for (auto [path, hashes, want] : cases) EXPECT_EQ(policy_for(path, policy, hashes), want) << path;
}

}  // namespace
}  // namespace quorvane::shell::detail
