// The shell's public face: the application handle, the command table and the builder that runs
// the event loop.
#include "shell/shell.h"

#include <gtk/gtk.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <unistd.h>

#include "shell/detail/dirs.h"
#include "shell/detail/host.h"
#include "shell/detail/runtime.h"

namespace quorvane::shell {

// ---------------------------------------------------------------------------------------------
// AppHandle

void AppHandle::emit(std::string_view event, std::string payload_json) const {
    // Events use id 0, which no call can have. Pushing onto the queue posts a drain to the main
    // loop, so emit may be called from any thread.
    runtime_->queue.push({detail::Outbound::Kind::Event, 0, std::string(event), std::move(payload_json)});
}

// On the main thread the opener runs directly. Elsewhere the call blocks for up to 30 seconds
// while the main loop runs it.
LinkResult AppHandle::open_url(const std::string& url) const { return runtime_->open_url(url); }

void AppHandle::close_window() const {
    // Posted to the main loop so it can be called from pool threads. The weak pointer, together
    // with the host check, makes it do nothing once the runtime is gone or the loop has ended.
    runtime_->post_main([weak = std::weak_ptr(runtime_)] {
        if (auto runtime = weak.lock(); runtime && runtime->host) runtime->host->close();
    });
}

boost::asio::any_io_executor AppHandle::executor() const { return runtime_->executor(); }

void AppHandle::spawn(boost::asio::awaitable<void> task) const {
    // An exception ends the task and nothing else: it must not cross into the pool's threads.
    boost::asio::co_spawn(runtime_->executor(), std::move(task), [](std::exception_ptr) {});
}

bool AppHandle::on_main_thread() const { return runtime_->on_main_thread(); }

void* AppHandle::find_state(std::type_index type) const { return runtime_->registry.find(type); }

// ---------------------------------------------------------------------------------------------
// App

namespace {

// Passed to user_dir as its way of reading the environment.
const char* environment(const char* name) { return std::getenv(name); }

}  // namespace

std::expected<std::filesystem::path, DirError> App::data_dir() const {
    return detail::user_dir(environment, "XDG_DATA_HOME", ".local/share", runtime_->config.identifier);
}

std::expected<std::filesystem::path, DirError> App::config_dir() const {
    return detail::user_dir(environment, "XDG_CONFIG_HOME", ".config", runtime_->config.identifier);
}

// Returns the registry's result. Stored values live until Runtime::shutdown clears the registry.
bool App::insert_state(std::type_index type, std::shared_ptr<void> value) {
    return runtime_->registry.insert(type, std::move(value));
}

// ---------------------------------------------------------------------------------------------
// CommandTable

CommandTable& CommandTable::add_sync(std::string name, SyncHandler handler) {
    // The assert checks only in debug builds. Otherwise a duplicate is appended and find keeps
    // returning the first entry.
    assert(!find(name) && "a command name added twice");
    entries_.push_back({std::move(name), std::move(handler)});
    return *this;
}

CommandTable& CommandTable::add_async(std::string name, AsyncHandler handler) {
    assert(!find(name) && "a command name added twice");
    entries_.push_back({std::move(name), std::move(handler)});
    return *this;
}

const CommandTable::Entry* CommandTable::find(std::string_view name) const {
    // Linear search in insertion order; the first entry with the name wins.
    auto it = std::ranges::find_if(entries_, [&](const Entry& e) { return e.name == name; });
    return it == entries_.end() ? nullptr : &*it;
}

// ---------------------------------------------------------------------------------------------
// Builder

struct Builder::Parts {
    // By default the set-up hook succeeds without doing anything.
    SetupHook setup = [](App&) -> std::expected<void, std::string> { return {}; };
    CommandTable commands;
    LinkOpener link_opener = open_with_desktop;
    // hardware_concurrency may report 0; the default is at least 2 threads.
    std::size_t worker_threads = std::max(2u, std::thread::hardware_concurrency());
    bool return_when_closed = false;
    bool automation = false;
};

Builder::Builder() : parts_(std::make_unique<Parts>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

Builder& Builder::setup(SetupHook hook) {
    parts_->setup = std::move(hook);
    return *this;
}

Builder& Builder::commands(CommandTable table) {
    parts_->commands = std::move(table);
    return *this;
}

Builder& Builder::link_opener(LinkOpener opener) {
    parts_->link_opener = std::move(opener);
    return *this;
}

Builder& Builder::worker_threads(std::size_t count) {
    // An explicit count of 0 becomes 1.
    parts_->worker_threads = std::max<std::size_t>(1, count);
    return *this;
}

Builder& Builder::automation(bool allowed) {
    parts_->automation = allowed;
    return *this;
}

Builder& Builder::return_when_closed() {
    parts_->return_when_closed = true;
    return *this;
}

// Callable only on an rvalue Builder, since it moves the commands and link opener out of parts_.
std::expected<void, ShellError> Builder::run(Config config) && {
    // The desktop names the window's program (its class and launcher) after these.
    g_set_prgname(config.identifier.c_str());
    g_set_application_name(config.product_name.c_str());
    // Fails without a display, before any runtime or window exists.
    if (!gtk_init_check(nullptr, nullptr))
        return std::unexpected(ShellError{ShellErrorKind::Build, "cannot open the display"});

    auto runtime = std::make_shared<detail::Runtime>(std::move(config), std::move(parts_->commands),
                                                     std::move(parts_->link_opener), parts_->worker_threads);
    std::optional<ShellError> failure;
    {
        // The host lives only inside this block, and runtime->host points at it for that time.
        // Resetting the pointer after the loop makes later drains and close_window calls find no
        // host.
        detail::Host host(runtime, parts_->automation);
        runtime->host = &host;

        // When the loop starts: the window first, then the set-up hook, both before any call of
        // the page can arrive (the page is loaded only once the hook has succeeded).
        auto start = [&] {
            // If the window cannot open, the loop is told to quit before the set-up hook runs.
            if (auto opened = host.open_window(); !opened) {
                failure = ShellError{ShellErrorKind::Setup, "Failed to setup app: " + opened.error()};
                gtk_main_quit();
                return;
            }
            App app(runtime);
            std::expected<void, std::string> ready;
            try {
                // Only std::exception is turned into a set-up failure message here.
                ready = parts_->setup(app);
            } catch (const std::exception& e) {
                ready = std::unexpected(std::string(e.what()));
            }
            if (!ready) {
                failure = ShellError{ShellErrorKind::Setup,
                                     "Failed to setup app: error encountered during setup hook: " + ready.error()};
                // The host is destroyed before quitting, so the page is never loaded.
                host.destroy();
                gtk_main_quit();
                return;
            }
            host.load_page();
        };
        // Posted rather than called, so it runs once gtk_main has started the loop.
        runtime->post_main(start);
        gtk_main();
        runtime->host = nullptr;
    }

    if (failure) return std::unexpected(std::move(*failure));
    // When return_when_closed is not set, run never returns after a successful close.
    if (!parts_->return_when_closed) {
        // Nothing of the program is cleaned up at exit: tasks may still run on the pool, and the
        // database and sessions end with the process.
        std::fflush(nullptr);
        // _exit skips destructors and atexit handlers, so fflush first writes out any buffered
        // stdio output.
        _exit(0);
    }
    // Stops and joins the pool and clears the registered state before run returns.
    runtime->shutdown();
    return {};
}

}  // namespace quorvane::shell
