// The link opener: the programs of BROWSER, the convention desktop link openers follow, or the
// desktop's default handler through GIO.
#include <gdk/gdk.h>
#include <gio/gio.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.h"

namespace quorvane::shell {

namespace {

// Deleters that let unique_ptr free GLib's error and string-vector types.
struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct ArgvFree {
    void operator()(gchar** argv) const { g_strfreev(argv); }
};
using ArgvPtr = std::unique_ptr<gchar*, ArgvFree>;

// One BROWSER entry started with the URL as an argument of its own: no shell ever sees it.
LinkResult start_program(std::string_view command, const std::string& url) {
    gchar** raw = nullptr;
    GError* raw_error = nullptr;
    // On failure raw is left unset, so there is nothing to free.
    if (!g_shell_parse_argv(std::string(command).c_str(), nullptr, &raw, &raw_error)) {
        ErrorPtr error(raw_error);
        return std::unexpected(std::string(error ? error->message : "an unreadable BROWSER entry"));
    }
    ArgvPtr parsed(raw);
    std::vector<std::string> words;
    bool placed = false;
    // g_shell_parse_argv yields a null-terminated vector.
    for (gchar** word = parsed.get(); *word; ++word) {
        std::string text = *word;
        // Every %s in every word becomes the URL; the search resumes past the inserted text, so a
        // URL that contains "%s" is not expanded again. Example: "firefox %s" gives [firefox,
        // url].
        for (std::size_t at = text.find("%s"); at != std::string::npos; at = text.find("%s", at + url.size())) {
            text.replace(at, 2, url);
            placed = true;
        }
        words.push_back(std::move(text));
    }
    // No %s anywhere: the URL goes last, e.g. "xdg-open" gives [xdg-open, url].
    if (!placed) words.push_back(url);
    std::vector<gchar*> argv;
    // argv points into `words`, which must outlive the spawn.
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    // Without G_SPAWN_DO_NOT_REAP_CHILD GLib reaps the program itself; nothing waits for it.
    raw_error = nullptr;
    // G_SPAWN_SEARCH_PATH finds bare program names on PATH.
    if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &raw_error)) {
        ErrorPtr error(raw_error);
        return std::unexpected(std::string(error ? error->message : "the program did not start"));
    }
    return {};
}

LinkResult open_with_default_handler(const std::string& url) {
    GError* raw = nullptr;
    GdkDisplay* display = gdk_display_get_default();
    // Without a default display no launch context is passed.
    GdkAppLaunchContext* context = display ? gdk_display_get_app_launch_context(display) : nullptr;
    gboolean ok = g_app_info_launch_default_for_uri(url.c_str(), context ? G_APP_LAUNCH_CONTEXT(context) : nullptr, &raw);
    if (context) g_object_unref(context);
    ErrorPtr error(raw);
    if (ok) return {};
    return std::unexpected(std::string(error && error->message ? error->message : "no application opens it"));
}

}  // namespace

// An unset or empty BROWSER goes to the default handler. Otherwise the colon-separated entries are
// tried in order: the first that starts wins, and if none starts, the error of the last one tried
// is returned. Example: "a:b" with a failing tries b.
LinkResult open_with_desktop(const std::string& url) {
    const char* browser = std::getenv("BROWSER");
    if (!browser || !*browser) return open_with_default_handler(url);
    std::string_view entries = browser;
    LinkResult last = std::unexpected(std::string("BROWSER names no program"));
    while (!entries.empty()) {
        const std::size_t colon = entries.find(':');
        const std::string_view entry = entries.substr(0, colon);
        entries = colon == std::string_view::npos ? std::string_view() : entries.substr(colon + 1);
        // Blank entries are skipped; if every entry is blank the result is "BROWSER names no
        // program".
        if (entry.find_first_not_of(' ') == std::string_view::npos) continue;
        last = start_program(entry, url);
        if (last) return last;
    }
    return last;
}

}  // namespace quorvane::shell
