/*
 * Tests user_dir, which picks a per-user directory for an application id. It uses the named XDG
 * variable when that holds an absolute path; otherwise it uses HOME joined with the fallback, and
 * failing that, the home from the password database. The environment is passed in as a lookup
 * function, so each case supplies its own map rather than touching the process environment.
 */
#include "shell/detail/dirs.h"

#include <gtest/gtest.h>

#include <map>

namespace quorvane::shell::detail {
namespace {

TEST(UserDirectories, XdgVariableElseHomeFallback) {
    struct Case {
        std::map<std::string, std::string> env;
        const char* variable;
        std::string_view fallback;
        std::string_view want;
    };
    const Case cases[] = {
        {{{"XDG_DATA_HOME", "/x/data"}, {"HOME", "/home/u"}}, "XDG_DATA_HOME", ".local/share", "/x/data/app.id"},
        {{{"HOME", "/home/u"}}, "XDG_DATA_HOME", ".local/share", "/home/u/.local/share/app.id"},
        {{{"HOME", "/home/u"}}, "XDG_CONFIG_HOME", ".config", "/home/u/.config/app.id"},
        // Relative and empty values are ignored, as the XDG rules say.
        {{{"XDG_CONFIG_HOME", "rel/config"}, {"HOME", "/home/u"}}, "XDG_CONFIG_HOME", ".config", "/home/u/.config/app.id"},
        {{{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/u"}}, "XDG_CONFIG_HOME", ".config", "/home/u/.config/app.id"},
    };
    for (const auto& c : cases) {
        // Returns null for a name the case does not set, as getenv does. The pointer stays valid
        // while the case's map lives.
        auto env = [&](const char* name) -> const char* {
            auto it = c.env.find(name);
            return it == c.env.end() ? nullptr : it->second.c_str();
        };
        auto dir = user_dir(env, c.variable, c.fallback, "app.id");
        ASSERT_TRUE(dir) << c.want;
        EXPECT_EQ(dir->string(), c.want);
    }
}

TEST(UserDirectories, WithoutHomeVariableThePasswordEntryServes) {
    // No variable is set at all, not even HOME, which forces the password-database path.
    auto env = [](const char*) -> const char* { return nullptr; };
    auto dir = user_dir(env, "XDG_DATA_HOME", ".local/share", "app.id");
    // Tests run as some user with a home in the password database.
    ASSERT_TRUE(dir) << dir.error().message;
    EXPECT_TRUE(dir->is_absolute());
    EXPECT_TRUE(dir->string().ends_with("/.local/share/app.id")) << dir->string();
}

}  // namespace
}  // namespace quorvane::shell::detail
