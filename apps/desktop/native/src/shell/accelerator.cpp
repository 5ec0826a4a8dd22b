/*
 * Turns an accelerator such as "CmdOrCtrl+Shift+N" into GTK's form "<Primary><Shift>n".
 * gtk_accelerator splits off the key, maps each modifier word through the modifiers table, and
 * hands the key to key_name. key_name accepts a single letter or digit, F1 to F24, and the names
 * in the keys table. Any unknown piece makes the whole result nullopt.
 */
#include "shell/detail/accelerator.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace quorvane::shell::detail {

namespace {

// Lowercases byte by byte; taking unsigned char keeps bytes above 127 from reaching tolower as
// negative values.
std::string lower(std::string_view s) {
    std::string out(s);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// Modifier words, compared without letter case. CmdOrCtrl is Ctrl on this desktop, which GTK
// spells <Primary>.
constexpr std::array<std::pair<std::string_view, std::string_view>, 13> modifiers{{
    {"cmdorctrl", "<Primary>"},
    {"commandorcontrol", "<Primary>"},
    {"ctrl", "<Control>"},
    {"control", "<Control>"},
    {"cmd", "<Super>"},
    {"command", "<Super>"},
    {"super", "<Super>"},
    {"meta", "<Super>"},
    {"alt", "<Alt>"},
    {"option", "<Alt>"},
    {"altgr", "<Mod5>"},
    {"shift", "<Shift>"},
    {"primary", "<Primary>"},
}};

// Named keys and punctuation, compared without letter case, to GTK key names.
constexpr std::array<std::pair<std::string_view, std::string_view>, 46> keys{{
    {"comma", "comma"}, {",", "comma"},
    {"period", "period"}, {".", "period"},
    {"slash", "slash"}, {"/", "slash"},
    {"backslash", "backslash"}, {"\\", "backslash"},
    {"semicolon", "semicolon"}, {";", "semicolon"},
    {"quote", "apostrophe"}, {"'", "apostrophe"},
    {"backquote", "grave"}, {"`", "grave"},
    {"minus", "minus"}, {"-", "minus"},
    {"equal", "equal"}, {"=", "equal"},
    {"plus", "plus"},
    {"bracketleft", "bracketleft"}, {"[", "bracketleft"},
    {"bracketright", "bracketright"}, {"]", "bracketright"},
    {"space", "space"},
    {"tab", "Tab"},
    {"enter", "Return"}, {"return", "Return"},
    {"escape", "Escape"}, {"esc", "Escape"},
    {"backspace", "BackSpace"},
    {"delete", "Delete"}, {"del", "Delete"},
    {"insert", "Insert"},
    {"home", "Home"}, {"end", "End"},
    {"pageup", "Page_Up"}, {"pagedown", "Page_Down"},
    {"up", "Up"}, {"down", "Down"}, {"left", "Left"}, {"right", "Right"},
    {"arrowup", "Up"}, {"arrowdown", "Down"}, {"arrowleft", "Left"}, {"arrowright", "Right"},
    {"printscreen", "Print"},
}};

std::optional<std::string> key_name(std::string_view key) {
    // A single letter or digit is its own key name in lower case: "N" gives "n". A lone "f" is
    // caught here, before the F-key test.
    if (key.size() == 1 && std::isalnum(static_cast<unsigned char>(key[0])))
        return std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(key[0]))));
    std::string k = lower(key);
    // F1 … F24
    if (k.size() >= 2 && k.size() <= 3 && k[0] == 'f' &&
        std::all_of(k.begin() + 1, k.end(), [](unsigned char c) { return std::isdigit(c); })) {
        // The size checks leave one or two digits after 'f', so stoi cannot fail: "F12" gives
        // "F12", while "F0" and "F25" give nullopt.
        int n = std::stoi(k.substr(1));
        if (n >= 1 && n <= 24) return "F" + std::to_string(n);
        return std::nullopt;
    }
    // Several spellings share one GTK name: "esc" and "escape" both give "Escape".
    for (auto [known, name] : keys)
        if (known == k) return std::string(name);
    return std::nullopt;
}

}  // namespace

std::optional<std::string> gtk_accelerator(std::string_view accelerator) {
    // The key is what follows the last '+', unless that '+' is the key itself ("CmdOrCtrl++").
    if (accelerator.empty()) return std::nullopt;
    // With a trailing "++", the split falls on the first '+' of the pair. For "CmdOrCtrl++" (size
    // 11), split is 9, so the key is "+" and the modifiers are "CmdOrCtrl". Without a '+', the
    // split is npos and the whole string is the key.
    std::size_t split = accelerator.size() >= 2 && accelerator.ends_with("++") ? accelerator.size() - 2
                                                                             : accelerator.rfind('+');
    std::string_view key = split == std::string_view::npos ? accelerator : accelerator.substr(split + 1);
    std::string_view mods = split == std::string_view::npos ? std::string_view{} : accelerator.substr(0, split);
    // The keys table has no "+", so it becomes "plus", which the table passes through.
    if (key == "+") key = "plus";

    std::string out;
    while (!mods.empty()) {
        auto plus = mods.find('+');
        // Each pass takes the lowercased word up to the next '+' and removes it from mods together
        // with that separator.
        std::string word = lower(mods.substr(0, plus));
        mods = plus == std::string_view::npos ? std::string_view{} : mods.substr(plus + 1);
        auto it = std::ranges::find_if(modifiers, [&](auto& m) { return m.first == word; });
        if (it == modifiers.end()) return std::nullopt;
        // A modifier is written once: "Ctrl+Control+S" gives "<Control>s".
        if (out.find(it->second) == std::string::npos) out += it->second;
    }
    auto name = key_name(key);
    if (!name) return std::nullopt;
    return out + *name;
}

}  // namespace quorvane::shell::detail
