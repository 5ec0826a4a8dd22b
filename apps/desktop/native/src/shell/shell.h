// The window shell: one GTK window whose web view shows the page, the bridge that carries the
// page's calls to native handlers and sends answers and events back, and the native menus,
// dialogs and window operations the page may use.
//
// GTK and WebKit stay behind this header. The shell knows nothing of commands: the application
// hands it a `CommandTable` of named handlers that take their arguments as JSON text and answer
// JSON text, an error {code, message}, or a refusal text.
//
// What the page sees, `window.__qrv` (installed before any page script runs):
//   invoke(name, args)      -> Promise: resolves with the JSON answer; rejects with {code, message}
//                              when the command failed, or with a plain string when the bridge
//                              refused the call (no such command, argument missing or unreadable).
//   listen(event, handler)  -> Promise of an unlisten function; `handler(payload)`.
//   menu.create(items) -> id, menu.popup(id, {x, y}?), menu.setAsAppMenu(id) -> previous id or null,
//   menu.release(id); dialog.message(text, {title, kind, okLabel, cancelLabel, yesNo}) -> label,
//   dialog.open({title}) -> path or null, dialog.save({title, defaultName}) -> path or null;
//   window.close(), window.minimize(), window.toggleMaximize(), window.startDragging(),
//   window.setTheme("light" | "dark" | null). These wrap shell(operation, args); the operations
//   offered are exactly those above, and any other name is refused. Shell operations reject with
//   a plain string. A primary-button press on an element carrying `data-qrv-drag-region` (not on
//   a control inside it) moves the window.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <variant>
#include <vector>

namespace quorvane::shell {

namespace detail {
class Runtime;
}

// ---------------------------------------------------------------------------------------------
// Built-in configuration

// One file of the page as built into the binary.
struct EmbeddedFile {
    std::string_view path;                  // "/index.html", "/assets/index-….js"
    std::span<const unsigned char> bytes;   // brotli-compressed when `compressed`
    std::size_t size = 0;                   // the file's size once decompressed
    bool compressed = true;
};

struct EmbeddedPage {
    std::span<const EmbeddedFile> files;
    // CSP hash sources ("sha256-<base64>") of the module scripts that index.html loads.
    std::span<const std::string_view> script_hashes;
};

// The page's build output, taken in when this program was built (a placeholder page that says
// the page is not built when there was none).
EmbeddedPage embedded_page();

struct WindowConfig {
    std::string label = "main";
    std::string title;
    std::string page = "index.html";
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    bool dark = true;   // the frame's theme at opening; the page changes it with window.setTheme
};

struct Config {
    std::string product_name;
    std::string version;
    std::string identifier;   // reverse-domain; names the per-user data and config directories
    WindowConfig window;
    std::string content_security_policy;
    EmbeddedPage page;
};

// ---------------------------------------------------------------------------------------------
// Answers

struct Resolve {
    std::string json;   // the answer as JSON text ("null" when there is none)
};
struct Reject {
    std::string code;
    std::string message;
};
struct Refuse {
    std::string text;   // reaches the page as a plain string
};
using Reply = std::variant<Resolve, Reject, Refuse>;

// The bridge's refusals. What each names is fixed; the page shows the text unchanged.
Refuse unknown_command(std::string_view name);
Refuse missing_argument(std::string_view command, std::string_view key);
Refuse invalid_argument(std::string_view command, std::string_view key, std::string_view reason);

// ---------------------------------------------------------------------------------------------
// The application handle: what commands and background tasks reach the application through.
// Cheap to copy; every member may be called from any thread. Registered state (one value per
// type, registered by the set-up hook) lives until the process ends.

using LinkResult = std::expected<void, std::string>;

class AppHandle {
public:
    explicit AppHandle(std::shared_ptr<detail::Runtime> runtime) : runtime_(std::move(runtime)) {}

    // Sends an event with a JSON payload to the page. Events and answers leave through one
    // queue, so whatever a thread emitted before it answered a call reaches the page first.
    void emit(std::string_view event, std::string payload_json) const;

    // Opens an http, https or mailto URL in the desktop's browser. Runs the launch on the main
    // thread; from another thread it waits for that launch.
    LinkResult open_url(const std::string& url) const;

    // Closes the window; the application ends with it.
    void close_window() const;

    template <typename T>
    T& state() const {
        T* value = try_state<T>();
        assert(value && "state looked up before the set-up hook registered it");
        return *value;
    }
    template <typename T>
    T* try_state() const {
        return static_cast<T*>(find_state(typeid(T)));
    }

    // The asynchronous runtime: a thread pool where asynchronous commands and tasks run.
    boost::asio::any_io_executor executor() const;
    // Runs a task on the asynchronous runtime; nobody waits for it. An exception ends the task.
    void spawn(boost::asio::awaitable<void> task) const;

    bool on_main_thread() const;

private:
    void* find_state(std::type_index type) const;
    std::shared_ptr<detail::Runtime> runtime_;
};

// ---------------------------------------------------------------------------------------------
// Commands

// Runs to its end on the main thread, one call at a time, in the order the page made them.
using SyncHandler = std::function<Reply(const AppHandle& app, std::string_view args_json)>;
// Runs as a task on the asynchronous runtime; answers whenever it is done.
using AsyncHandler = std::function<boost::asio::awaitable<Reply>(AppHandle app, std::string args_json)>;

class CommandTable {
public:
    struct Entry {
        std::string name;
        std::variant<SyncHandler, AsyncHandler> handler;
    };

    CommandTable& add_sync(std::string name, SyncHandler handler);
    CommandTable& add_async(std::string name, AsyncHandler handler);
    // Exact, case-sensitive match of the whole name; nullptr when no command bears it.
    const Entry* find(std::string_view name) const;

private:
    std::vector<Entry> entries_;
};

// ---------------------------------------------------------------------------------------------
// Start-up

// Why a per-user directory cannot be named.
enum class DirErrorKind {
    NoHome,   // "could not determine the home directory"
};

struct DirError {
    DirErrorKind kind;
    std::string message;

    // The error of `kind` with its fixed text; the only place the texts are built.
    static DirError make(DirErrorKind kind);
    bool operator==(const DirError&) const = default;
};

// The application under construction, as the set-up hook sees it (main thread, window open,
// no call handled yet).
class App {
public:
    explicit App(std::shared_ptr<detail::Runtime> runtime) : runtime_(std::move(runtime)) {}

    // $XDG_DATA_HOME (else ~/.local/share) and $XDG_CONFIG_HOME (else ~/.config), each followed
    // by the application identifier. Fails when no home directory can be found.
    std::expected<std::filesystem::path, DirError> data_dir() const;
    std::expected<std::filesystem::path, DirError> config_dir() const;

    // Registers a value that commands and tasks look up by its type. Registering a type twice
    // is a bug.
    template <typename T>
    T& manage(std::shared_ptr<T> value) {
        T& ref = *value;
        [[maybe_unused]] bool fresh = insert_state(typeid(T), std::move(value));
        assert(fresh && "a state type registered twice");
        return ref;
    }

    AppHandle handle() const { return AppHandle(runtime_); }
    void spawn(boost::asio::awaitable<void> task) const { handle().spawn(std::move(task)); }

private:
    bool insert_state(std::type_index type, std::shared_ptr<void> value);
    std::shared_ptr<detail::Runtime> runtime_;
};

// Any failure text becomes a fatal start-up error.
using SetupHook = std::function<std::expected<void, std::string>(App& app)>;
// Opens a URL with the desktop's default handler; always called on the main thread.
using LinkOpener = std::function<LinkResult(const std::string& url)>;

// The application's link opener. When the environment variable BROWSER is set, its programs
// (a ":"-separated list, each a command line; "%s" in it stands for the URL, else the URL is its
// last argument) are tried in order and the first that starts opens the URL; otherwise the
// desktop's default handler for the URL's scheme does. Never waits for the program, never runs
// a shell. Call it on the main thread.
LinkResult open_with_desktop(const std::string& url);

enum class ShellErrorKind {
    Build,   // the shell could not start (no display, no thread pool)
    Setup,   // the window could not be opened, or the set-up hook failed
};

struct ShellError {
    ShellErrorKind kind;
    // Build: the reason. Setup: the whole fatal text, "Failed to setup app: …".
    std::string message;
};

class Builder {
public:
    Builder();
    ~Builder();
    Builder(Builder&&) noexcept;
    Builder& operator=(Builder&&) noexcept;

    Builder& setup(SetupHook hook);
    Builder& commands(CommandTable table);
    // Replaces the desktop's link opener (tests).
    Builder& link_opener(LinkOpener opener);
    Builder& worker_threads(std::size_t count);
    // Lets a WebDriver session drive the window's web view (end-to-end tests); off by default.
    Builder& automation(bool allowed);
    // run() returns when the window has closed, instead of ending the process (tests).
    Builder& return_when_closed();

    // Opens the configured window, calls the set-up hook, loads the page and runs the event loop
    // on the calling thread (the main thread) until the window closes. Then the process ends with
    // status 0, unless return_when_closed() was asked for.
    std::expected<void, ShellError> run(Config config) &&;

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

}  // namespace quorvane::shell
