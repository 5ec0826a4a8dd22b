// The shell in a real window: an X server of its own (Xvfb), the real web view, a test page served
// through the page scheme, and commands called through the bridge.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtk/gtk.h>

#include "eventually.h"
#include "json/json.h"
#include "shell/shell.h"

// posix_spawnp is given environ, so Xvfb inherits this process's environment.
extern char** environ;

namespace quorvane::shell {
namespace {

// An Xvfb that picks a free display itself (-displayfd), so parallel test runs never collide, and
// ends with its last client (-terminate), so a crashed test leaves no server behind. Tests run
// without a display and without a session bus, as CI does. One per process: GTK keeps its
// connection to the first display it opened.
class VirtualDisplay {
public:
    // On any failure (no pipe, Xvfb not found, or no complete display number before the deadline)
    // display_ stays empty. Callers read that as "no X server".
    VirtualDisplay() {
        int fds[2];
        if (pipe(fds) != 0) return;
        std::string fd = std::to_string(fds[1]);
        // The write end is named by its descriptor number, so the child must inherit it open.
        const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1200x24", "-nolisten", "tcp",
                              "-terminate", nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Xvfb gets no copy of the read end. Its stdout and stderr go to /dev/null to keep its
        // output out of the test log.
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // Searches PATH for Xvfb. Failure comes back as the return value rather than in errno.
        int spawned = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        // Once the parent drops its copy of the write end, Xvfb holds the only one. If Xvfb exits
        // without writing, read then returns 0 and the loop stops instead of waiting out the
        // deadline.
        close(fds[1]);
        // pid_ is reset to 0 so that the destructor signals nothing.
        if (spawned != 0) {
            pid_ = 0;
            close(fds[0]);
            return;
        }
        // Xvfb writes the display number once it accepts clients.
        std::string number;
        // poll rewrites revents on every call, so this one pollfd is reused across iterations.
        pollfd ready{fds[0], POLLIN, 0};
        auto deadline = std::chrono::steady_clock::now() + quorvane::patience;
        // Waits in 200 ms slices until quorvane::patience runs out. A poll error ends the wait,
        // and an empty slice just loops to recheck the deadline.
        while (std::chrono::steady_clock::now() < deadline && poll(&ready, 1, 200) >= 0) {
            // POLLHUP counts as ready, so a closed pipe is read through to its end-of-file rather
            // than spun on.
            if (!(ready.revents & (POLLIN | POLLHUP))) continue;
            char buffer[16];
            ssize_t n = read(fds[0], buffer, sizeof buffer);
            // 0 means every writer is gone and Xvfb has exited. A negative value is a read error.
            if (n <= 0) break;
            number.append(buffer, static_cast<std::size_t>(n));
            // The number may arrive in pieces, and reading stops at the first line feed.
            if (number.find('\n') != std::string::npos) break;
        }
        close(fds[0]);
        // Output without a line feed counts as incomplete and leaves display_ empty. For example,
        // "99\n" yields ":99".
        if (!number.empty() && number.back() == '\n') display_ = ":" + number.substr(0, number.size() - 1);
    }
    // Sends SIGTERM and then blocks in waitpid, so the server is reaped before this object is
    // gone.
    ~VirtualDisplay() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& display() const { return display_; }

private:
    // 0 means there is no child to stop.
    pid_t pid_ = 0;
    std::string display_;
};

// Points the process at the virtual display and at fresh per-user directories.
std::filesystem::path prepare_environment() {
    // This is a function-local static. The first call starts Xvfb, later calls in the same process
    // reuse it, and it is stopped only at process exit.
    static VirtualDisplay display;
    // An empty path tells the caller no display is available. The environment has not been touched
    // at this point.
    if (display.display().empty()) return {};
    // The directory is keyed by process id. Repeated calls in one process wipe and reuse the same
    // tree, and separate processes never share one.
    auto home = std::filesystem::temp_directory_path() / ("qrv-shell-test-" + std::to_string(getpid()));
    std::filesystem::remove_all(home);
    // Only cache is created here. The data and config directories are only named.
    std::filesystem::create_directories(home / "cache");
    setenv("DISPLAY", display.display().c_str(), 1);
    // Forces GTK onto its X11 backend so it connects to DISPLAY.
    setenv("GDK_BACKEND", "x11", 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    // No session bus, and no attempt to start one for the X display.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    // Turns off GTK's accessibility bridge, another client of the session bus.
    setenv("NO_AT_BRIDGE", "1", 1);
    return home;
}

// The module tag points at an absolute /assets path, so the script is fetched as a second file
// through the page scheme.
constexpr std::string_view test_page = R"(<!doctype html>
<html><head><meta charset="UTF-8"><script type="module" crossorigin src="/assets/test.js"></script></head>
<body><div id="root"></div></body></html>
)";

// Runs once the page has loaded; every finding goes back in one "report" call.
constexpr std::string_view test_script = R"js(
const q = window.__qrv;
const out = { log: [] };
const settled = (p) => p.then((v) => ({ resolved: v }), (e) => ({ rejected: e }));
// Where the page got to, for the failure message when it never reports.
const step = (name) => q.invoke("step", { name });
try {
  out.secure = window.isSecureContext;
  out.macAgent = /Macintosh|Mac OS X/i.test(navigator.userAgent);
  out.darkAtStart = matchMedia("(prefers-color-scheme: dark)").matches;

  const sent = { n: 1, f: 2.5, s: "\u00fc\u2028\"\\", list: [true, null] };
  const echoed = await q.invoke("echo", sent);
  out.echoSame = JSON.stringify(echoed) === JSON.stringify(sent);

  const unlisten = await q.listen("test://tick", (p) => out.log.push("tick " + p.n));
  out.answer = await q.invoke("ticks_then_answer", { count: 50 }).then((v) => { out.log.push("answer"); return v; });
  out.syncAnswer = await q.invoke("emit_then_answer", {}).then((v) => { out.log.push("sync answer"); return v; });
  unlisten();
  await q.invoke("ticks_then_answer", { count: 3 });
  out.logLength = out.log.length;

  out.unknown = await settled(q.invoke("list-projects", {}));
  out.missing = await settled(q.invoke("needs_id", {}));
  out.failure = await settled(q.invoke("fails", {}));
  out.notObject = await settled(q.invoke("echo", [1]));
  out.hide = await settled(q.shell("window.hide", {}));
  out.state = await q.invoke("read_state", {});

  let saveRan;
  const saved = new Promise((resolve) => { saveRan = resolve; });
  const m1 = await q.menu.create([
    { type: "submenu", label: "File", items: [
      { type: "item", label: "Save", accelerator: "CmdOrCtrl+S", run: () => saveRan("Save ran") },
      { type: "separator" },
      { type: "check", label: "Dark", checked: true, run() {} },
      { type: "predefined", item: "Copy" },
    ] },
  ]);
  const m2 = await q.menu.create([{ type: "submenu", label: "Edit", items: [{ type: "predefined", item: "SelectAll" }] }]);
  out.firstInstall = await q.menu.setAsAppMenu(m1);

  // A key of the application menu, pressed right after the menu was installed, runs the item's
  // action and its press never reaches the page; a key the menu does not claim does.
  const keys = [];
  const released = (key) => new Promise((resolve) => document.addEventListener("keyup", (e) => { if (e.key === key) resolve(); }));
  document.addEventListener("keydown", (e) => keys.push("down " + e.key));
  document.addEventListener("keyup", (e) => keys.push("up " + e.key));
  for (const key of ["s", "j"]) {
    const up = released(key);
    await q.invoke("press_ctrl", { key });
    await step("pressed " + key);
    if (key === "s") out.accelerator = await saved;
    await step("action after " + key);
    await up;
  }
  await step("keys done");
  out.pageKeys = keys;

  out.secondInstall = await q.menu.setAsAppMenu(m2);
  out.menus = [m1, m2];
  await q.menu.release(m1);
  out.badMenu = await settled(q.menu.create([{ type: "bogus" }]));

  await step("policy");
  out.inlineScript = await new Promise((resolve) => {
    document.addEventListener("securitypolicyviolation", (e) => resolve(e.violatedDirective), { once: true });
    const s = document.createElement("script");
    s.textContent = "window.__inlineRan = true";
    document.head.appendChild(s);
    if (window.__inlineRan) resolve("ran");
  });

  const scheme = matchMedia("(prefers-color-scheme: dark)");
  const changed = new Promise((resolve) => scheme.addEventListener("change", () => resolve(scheme.matches), { once: true }));
  await step("theme");
  await q.window.setTheme("light");
  out.darkAfterLight = await changed;
} catch (e) {
  out.error = String(e && e.stack ? e.stack : e);
}
await q.invoke("report", out);
)js";

// Both files are spans over the string constants above, with no copy. Their paths match the page's
// request and the script's src.
const EmbeddedFile test_files[] = {
    {"/index.html", {reinterpret_cast<const unsigned char*>(test_page.data()), test_page.size()}, test_page.size(), false},
    {"/assets/test.js", {reinterpret_cast<const unsigned char*>(test_script.data()), test_script.size()}, test_script.size(), false},
};

// Not the test script's hash: the page's policy gains a script-src with it, and 'self' must still
// let the module run.
const std::string_view test_hashes[] = {"sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU="};

// A key press as the X server would deliver it to the window with the keyboard focus.
void press_ctrl(guint keyval) {
    // Keeps the last visible toplevel whose role is "main". A window with no role is skipped
    // before the comparison.
    GtkWindow* window = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* it = toplevels; it; it = it->next)
        if (gtk_widget_get_visible(GTK_WIDGET(it->data)) && gtk_window_get_role(GTK_WINDOW(it->data)) &&
            std::string_view(gtk_window_get_role(GTK_WINDOW(it->data))) == "main")
            window = GTK_WINDOW(it->data);
    // Frees only the list. GTK still owns the windows in it.
    g_list_free(toplevels);
    // With no such window the press is dropped. The page's wait for the key-up then never ends
    // until the patience timer closes the window.
    if (!window) return;
    GdkDisplay* display = gdk_display_get_default();
    GdkKeymapKey* entries = nullptr;
    gint count = 0;
    // Looks up a hardware keycode for the keyval so the event resembles one from the server. The
    // lookup may find nothing, and the keycode then stays zero.
    gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &entries, &count);
    // A press, then a release. Each goes through gtk_main_do_event and is handled before
    // press_ctrl returns, so the command answers only afterwards.
    for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        // The event holds its own reference to the GdkWindow, and gdk_event_free releases it.
        event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window))));
        event->key.keyval = keyval;
        // Control is the only modifier. The report checks that the agent is not macOS, which is
        // where CmdOrCtrl+S would need Command instead.
        event->key.state = GDK_CONTROL_MASK;
        event->key.time = static_cast<guint32>(g_get_monotonic_time() / 1000);
        if (count > 0) event->key.hardware_keycode = static_cast<guint16>(entries[0].keycode);
        // Attaches the default seat's keyboard as the event's device.
        gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
    // entries may be null when nothing was found, and g_free accepts null.
    g_free(entries);
}

// App state registered with manage and fetched by type in read_state. It is atomic so that
// increments from any thread stay exact.
struct Counter {
    std::atomic<int> reads = 0;
};

// Shared by the handlers, the timeout coroutine and the test body, each of which touches it only
// under mutex. async_on_main starts true, so if ticks_then_answer never runs, its check still
// fails.
struct Observed {
    std::mutex mutex;
    std::string report;
    std::string echo_args;
    std::string step = "start";
    bool async_on_main = true;
    bool timed_out = false;
};

// Writes one report member back as JSON text so expectations compare exact spellings. A missing
// key yields "<absent>", which no JSON value spells.
std::string member(const json::Value& report, std::string_view key) {
    const json::Value* v = report.find(key);
    return v ? json::write(*v) : "<absent>";
}

Config test_config() {
    Config config;
    config.product_name = "Quorvane";
    config.version = "0.0.0-test";
    config.identifier = "app.quorvane.shell-test";
    config.window = {.label = "main", .title = "Quorvane", .page = "index.html", .width = 1200, .height = 800,
                     .min_width = 900, .min_height = 560, .dark = true};
    // The policy itself has no script-src, so scripts fall under default-src 'self'.
    config.content_security_policy =
        "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: https: http:; "
        "connect-src ipc: http://qrv.localhost; frame-src blob:";
    // Views into the namespace-scope arrays above, which outlive the run.
    config.page = {test_files, test_hashes};
    return config;
}

TEST(RealWindow, PageCallsCommandsAndSeesEventsBeforeTheAnswer) {
    auto home = prepare_environment();
    // The test fails, rather than skips, when Xvfb is unavailable.
    ASSERT_FALSE(home.empty()) << "Xvfb did not start (scripts/setup.sh installs it)";

    // Every handler lambda and the timeout coroutine hold their own copy, so Observed lives as
    // long as any of them does.
    auto observed = std::make_shared<Observed>();
    // Captured by reference, since run returns before the vector is read.
    std::vector<std::string> opened_links;

    CommandTable commands;
    commands
        .add_sync("echo",
                  [observed](const AppHandle&, std::string_view args) -> Reply {
                      std::lock_guard lock(observed->mutex);
                      observed->echo_args = std::string(args);
                      return Resolve{std::string(args)};
                  })
        .add_sync("needs_id",
                  [](const AppHandle&, std::string_view args) -> Reply {
                      auto value = json::parse(args);
                      // Only the presence of the id key is checked. Text that is not JSON gets the
                      // same refusal.
                      if (!value || !value->find("id")) return missing_argument("needs_id", "id");
                      return Resolve{"null"};
                  })
        .add_sync("press_ctrl",
                  [](const AppHandle&, std::string_view args) -> Reply {
                      auto value = json::parse(args);
                      // Turns the first byte of the key string into a keyval. The page sends a
                      // single ASCII letter.
                      press_ctrl(gdk_unicode_to_keyval(value->find("key")->as_string()[0]));
                      return Resolve{"null"};
                  })
        .add_sync("step",
                  [observed](const AppHandle&, std::string_view args) -> Reply {
                      std::lock_guard lock(observed->mutex);
                      observed->step = std::string(args);
                      return Resolve{"null"};
                  })
        .add_sync("fails", [](const AppHandle&, std::string_view) -> Reply { return Reject{"notFound", "project p not found"}; })
        .add_sync("read_state",
                  [](const AppHandle& app, std::string_view) -> Reply {
                      // The increment happens before the read, so the first call answers 1, as the
                      // report expects.
                      return Resolve{std::to_string(++app.state<Counter>().reads)};
                  })
        .add_sync("emit_then_answer",
                  [](const AppHandle& app, std::string_view) -> Reply {
                      // An event emitted from a synchronous command. The page expects this tick
                      // before the command's answer.
                      app.emit("test://tick", "{\"n\":\"sync\"}");
                      return Resolve{"\"sync done\""};
                  })
        .add_async("ticks_then_answer",
                   [observed](AppHandle app, std::string args) -> boost::asio::awaitable<Reply> {
                       {
                           std::lock_guard lock(observed->mutex);
                           observed->async_on_main = app.on_main_thread();
                       }
                       auto value = json::parse(args);
                       // When the arguments fail to parse, the count is zero and no ticks are
                       // sent.
                       std::uint64_t count = value ? value->find("count")->as_uint() : 0;
                       // Ticks carry n from 0 to count-1. With count 50, the page logs "tick 0" to
                       // "tick 49" ahead of "answer".
                       for (std::uint64_t i = 0; i < count; ++i) app.emit("test://tick", fmt::format("{{\"n\":{}}}", i));
                       co_return Resolve{"\"done\""};
                   })
        .add_sync("report", [observed](const AppHandle& app, std::string_view args) -> Reply {
            {
                std::lock_guard lock(observed->mutex);
                observed->report = std::string(args);
            }
            // The page's last call closes the window. Because of return_when_closed, that makes
            // run return.
            app.close_window();
            return Resolve{"null"};
        });

    Builder builder;
    builder.commands(std::move(commands))
        .link_opener([&opened_links](const std::string& url) -> LinkResult {
            opened_links.push_back(url);
            return {};
        })
        .return_when_closed()
        .setup([observed](App& app) -> std::expected<void, std::string> {
            // Registers the Counter that read_state fetches by type.
            app.manage(std::make_shared<Counter>());
            // The whole exchange takes about a second; past the tests' patience the window closes
            // and the test fails on the missing report.
            app.spawn([](AppHandle handle, std::shared_ptr<Observed> observed) -> boost::asio::awaitable<void> {
                // The timer runs on the coroutine's own executor for the full patience interval.
                boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, quorvane::patience);
                co_await timer.async_wait(boost::asio::use_awaitable);
                {
                    std::lock_guard lock(observed->mutex);
                    observed->timed_out = true;
                }
                // Closing the window makes run return, so the failure message shows timed_out and
                // the last recorded step.
                handle.close_window();
            }(app.handle(), observed));
            return {};
        });

    // Blocks until the window closes, either through report or through the timer.
    auto ran = std::move(builder).run(test_config());
    ASSERT_TRUE(ran) << ran.error().message;
    // The directory is removed before the report checks, so failing expectations leave no
    // directory behind.
    std::filesystem::remove_all(home);

    // Held for the rest of the checks. It pairs with the handlers' locks so their writes are
    // visible here.
    std::lock_guard lock(observed->mutex);
    ASSERT_FALSE(observed->timed_out) << "the page never reported; its last step: " << observed->step;
    auto parsed = json::parse(observed->report);
    ASSERT_TRUE(parsed) << observed->report;
    const json::Value& report = *parsed;
    ASSERT_EQ(member(report, "error"), "<absent>");

    // Served through the page scheme as a secure context with the module script running.
    EXPECT_EQ(member(report, "secure"), "true");
    // A non-macOS agent pairs with press_ctrl sending Control rather than Command.
    EXPECT_EQ(member(report, "macAgent"), "false");
    EXPECT_EQ(member(report, "darkAtStart"), "true");

    // Arguments reach the command as the page's own JSON text, and the answer comes back whole.
    EXPECT_EQ(observed->echo_args, "{\"n\":1,\"f\":2.5,\"s\":\"\u00fc\u2028\\\"\\\\\",\"list\":[true,null]}");
    EXPECT_EQ(member(report, "echoSame"), "true");

    // Every event a command emitted arrived before its answer; none after unlistening.
    std::string want_log = "[";
    // Fifty ticks numbered 0 to 49, then "answer", then the sync tick and "sync answer". The three
    // ticks sent after unlisten are absent, so the length is 50 + 3 = 53.
    for (int i = 0; i < 50; ++i) want_log += fmt::format("\"tick {}\",", i);
    want_log += "\"answer\",\"tick sync\",\"sync answer\"]";
    EXPECT_EQ(member(report, "log"), want_log);
    EXPECT_EQ(member(report, "logLength"), "53");
    EXPECT_EQ(member(report, "answer"), "\"done\"");
    EXPECT_EQ(member(report, "syncAnswer"), "\"sync done\"");
    // Recorded on entry to ticks_then_answer. True would mean the awaitable ran on the main
    // thread.
    EXPECT_FALSE(observed->async_on_main) << "an asynchronous command ran on the main thread";

    // Refusals are plain strings; a command's failure is its {code, message}.
    EXPECT_EQ(member(report, "unknown"), "{\"rejected\":\"unknown command \\\"list-projects\\\"\"}");
    EXPECT_EQ(member(report, "missing"), "{\"rejected\":\"command \\\"needs_id\\\": missing required argument \\\"id\\\"\"}");
    EXPECT_EQ(member(report, "failure"), "{\"rejected\":{\"code\":\"notFound\",\"message\":\"project p not found\"}}");
    EXPECT_EQ(member(report, "notObject"), "{\"rejected\":\"command \\\"echo\\\": the arguments must be an object\"}");
    EXPECT_EQ(member(report, "hide"), "{\"rejected\":\"shell operation \\\"window.hide\\\" is not allowed\"}");
    // The first read_state call in this run answers 1.
    EXPECT_EQ(member(report, "state"), "1");

    // Menus: installing answers the menu it replaced.
    EXPECT_EQ(member(report, "firstInstall"), "null");
    EXPECT_EQ(member(report, "menus"), "[1,2]");
    EXPECT_EQ(member(report, "secondInstall"), "1");
    EXPECT_EQ(member(report, "badMenu"),
              "{\"rejected\":\"shell operation \\\"menu.create\\\": items[0]: unknown item type \\\"bogus\\\"\"}");

    EXPECT_EQ(member(report, "accelerator"), "\"Save ran\"");
    // Ctrl+S is consumed by the accelerator, so only its key-up reaches the page. Ctrl+J is not
    // claimed and reaches the page as both down and up.
    EXPECT_EQ(member(report, "pageKeys"), "[\"up s\",\"down j\",\"up j\"]");

    // The policy header reached the page: inline scripts do not run.
    std::string inline_script = member(report, "inlineScript");
    // Only the start of the directive name is pinned.
    EXPECT_TRUE(inline_script.starts_with("\"script-src")) << inline_script;

    // The page's theme follows the window's.
    EXPECT_EQ(member(report, "darkAfterLight"), "false");
    EXPECT_TRUE(opened_links.empty());
}

}  // namespace
}  // namespace quorvane::shell

namespace quorvane::shell {
namespace {

TEST(RealWindow, FailingSetupHookEndsStartUpWithItsText) {
    auto home = prepare_environment();
    ASSERT_FALSE(home.empty()) << "Xvfb did not start (scripts/setup.sh installs it)";
    bool resolved_dirs = false;
    Builder builder;
    // Before failing, the hook records whether both the data and config directories resolve inside
    // setup.
    builder.return_when_closed().setup([&](App& app) -> std::expected<void, std::string> {
        resolved_dirs = app.data_dir().has_value() && app.config_dir().has_value();
        // The hook's own text must appear verbatim at the end of the run's error message.
        return std::unexpected(std::string("the database was created by a newer Quorvane (schema 9, this version supports 3)"));
    });
    auto ran = std::move(builder).run(test_config());
    // Cleanup comes before the assertions, so a failed check leaves no directory behind.
    std::filesystem::remove_all(home);
    ASSERT_FALSE(ran);
    EXPECT_TRUE(resolved_dirs);
    EXPECT_EQ(ran.error().kind, ShellErrorKind::Setup);
    // The hook's text follows two fixed prefixes, one for setup and one for the hook.
    EXPECT_EQ(ran.error().message,
              "Failed to setup app: error encountered during setup hook: the database was created by a newer "
              "Quorvane (schema 9, this version supports 3)");
}

}  // namespace
}  // namespace quorvane::shell
