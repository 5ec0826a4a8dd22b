/*
 * Checks gtk_accelerator, which turns a page's accelerator text into GTK's spelling. Modifiers
 * become bracketed names in the order written: CmdOrCtrl or CommandOrControl in any letter case
 * becomes <Primary>, and a repeated modifier appears once. The key is lower-cased or renamed: ","
 * or Comma becomes comma, "+" or Plus becomes plus, Enter becomes Return, PageDown becomes
 * Page_Down and ArrowUp becomes Up. F24 is accepted, but F0 and F25 are not.
 */
#include "shell/detail/accelerator.h"

#include <gtest/gtest.h>

namespace quorvane::shell::detail {
namespace {

TEST(MenuAccelerators, PageSpellingBecomesGtkSpelling) {
    struct Case {
        std::string_view page;
        std::optional<std::string_view> want;
    };
    const Case cases[] = {
        // Every accelerator of the application menu.
        {"CmdOrCtrl+Shift+N", "<Primary><Shift>n"},
        {"CmdOrCtrl+Comma", "<Primary>comma"},
        {"CmdOrCtrl+Backslash", "<Primary>backslash"},
        {"CmdOrCtrl+Enter", "<Primary>Return"},
        {"CmdOrCtrl+Q", "<Primary>q"},
        {"CmdOrCtrl+W", "<Primary>w"},
        {"CmdOrCtrl+S", "<Primary>s"},
        {"CmdOrCtrl+O", "<Primary>o"},
        {"CmdOrCtrl+M", "<Primary>m"},
        {"CmdOrCtrl+N", "<Primary>n"},
        {"CmdOrCtrl+Shift+E", "<Primary><Shift>e"},
        // Pop-ups show keys without modifiers.
        {"F2", "F2"},
        {"Delete", "Delete"},
        // Other spellings.
        {"cmdorctrl+shift+n", "<Primary><Shift>n"},
        {"CommandOrControl+1", "<Primary>1"},
        {"Ctrl+Alt+T", "<Control><Alt>t"},
        {"Shift+CmdOrCtrl+Z", "<Shift><Primary>z"},
        {"CmdOrCtrl++", "<Primary>plus"},
        {"CmdOrCtrl+Plus", "<Primary>plus"},
        {"CmdOrCtrl+,", "<Primary>comma"},
        {"Alt+F24", "<Alt>F24"},
        {"Shift+Shift+A", "<Shift>a"},
        {"PageDown", "Page_Down"},
        {"ArrowUp", "Up"},
        // Unknown parts give no accelerator rather than a wrong one.
        {"", std::nullopt},
        {"CmdOrCtrl+", std::nullopt},
        {"Hyper+K", std::nullopt},
        {"CmdOrCtrl+F25", std::nullopt},
        {"CmdOrCtrl+F0", std::nullopt},
        {"CmdOrCtrl+Kanji", std::nullopt},
    };
    // Empty text, a trailing plus with no key, an unknown modifier or an unknown key must give
    // nullopt. So each result is compared either with the wanted string or with nullopt.
    for (auto [page, want] : cases) {
        auto got = gtk_accelerator(page);
        if (want)
            EXPECT_EQ(got, std::string(*want)) << page;
        else
            EXPECT_EQ(got, std::nullopt) << page;
    }
}

}  // namespace
}  // namespace quorvane::shell::detail
