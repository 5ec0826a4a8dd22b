// The application's link opener with BROWSER set: programs tried in order, the URL one argument
// of its own, never a shell.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "eventually.h"
#include "../scoped_env.h"
#include "../temp_dir.h"
#include "shell/shell.h"

namespace quorvane::shell {
namespace {

using quorvane::testing::ScopedEnv;
using quorvane::testing::TempDir;

// Reads the whole file as bytes; an unopened stream gives an empty string.
std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(LinkOpener, StartsTheBrowserProgramsInOrderWithTheUrlAsOneArgument) {
    TempDir dir;
    const auto out = dir.path() / "out";
    // The script prints each argument followed by "|" into a temporary file and then renames it
    // into place. As a result, out only ever appears complete, and the wait below cannot read a
    // half-written file.
    const auto program = dir.path() / "record.sh";
    std::ofstream(program) << "#!/bin/sh\nprintf '%s|' \"$@\" > " << out.string() << ".tmp && mv " << out.string()
                           << ".tmp " << out.string() << "\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    // Clears the previous output and sets BROWSER only for this call. It returns "failed" when
    // open_with_desktop reports failure, and "never written" if no program ran in time.
    auto opened = [&](const std::string& browser, const std::string& url) {
        std::filesystem::remove(out);
        ScopedEnv env("BROWSER", browser);
        if (!open_with_desktop(url)) return std::string("failed");
        if (!eventually([&] { return std::filesystem::exists(out); })) return std::string("never written");
        return read(out);
    };
    // A space, quotes and "&" would be split or interpreted by a shell. The output matching
    // exactly with a single "|" shows the URL arrived as one argument.
    const std::string url = "https://example.com/a b?x=1&y='2'";
    EXPECT_EQ(opened(program.string(), url), url + "|");
    // BROWSER is a colon-separated list: a missing first program is skipped. Words after the
    // program become arguments ahead of the URL, and a %s is replaced by the URL in place, with no
    // second copy appended.
    EXPECT_EQ(opened("no-such-browser-program:" + program.string() + " --new-tab", url), "--new-tab|" + url + "|");
    EXPECT_EQ(opened(program.string() + " --url=%s --again", url), "--url=" + url + "|--again|");
    EXPECT_EQ(opened("no-such-browser-program", url), "failed");
}

}  // namespace
}  // namespace quorvane::shell
