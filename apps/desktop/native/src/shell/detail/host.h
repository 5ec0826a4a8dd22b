// The GTK side of the shell: the window, its web view and everything the page may do to them.
// Main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "shell/detail/menu_model.h"
#include "shell/detail/runtime.h"

namespace quorvane::shell::detail {

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GdkEventFree {
    void operator()(GdkEvent* event) const { gdk_event_free(event); }
};
using EventPtr = std::unique_ptr<GdkEvent, GdkEventFree>;

// The scheme the page is served from, and the page's origin under it.
inline constexpr std::string_view page_scheme = "quorvane";
inline constexpr std::string_view page_origin = "quorvane://localhost";

class Host {
public:
    // automation: a WebDriver session may drive the window's web view (tests of the real window).
    explicit Host(std::shared_ptr<Runtime> runtime, bool automation = false);
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    std::expected<void, std::string> open_window();
    void load_page();
    void deliver(const std::string& script);
    // As the window's close button would.
    void close();
    // At once, after a failed start.
    void destroy();

    // A message posted by the bootstrap script.
    void receive(std::string_view message);

private:
    using Operation = void (Host::*)(const json::Value& args, Responder responder);
    struct OperationEntry {
        std::string_view name;
        Operation run;
    };
    static const OperationEntry operations[];

    void run_operation(const Call& call, Responder responder);

    // Window
    void window_close(const json::Value&, Responder);
    void window_minimize(const json::Value&, Responder);
    void window_toggle_maximize(const json::Value&, Responder);
    void window_start_dragging(const json::Value&, Responder);
    void window_set_theme(const json::Value&, Responder);

    // Menus (menus.cpp)
    void menu_create(const json::Value&, Responder);
    void menu_popup(const json::Value&, Responder);
    void menu_set_as_app_menu(const json::Value&, Responder);
    void menu_release(const json::Value&, Responder);
    // bind_keys: the accelerators work (application menu) rather than only being shown (pop-up).
    GtkWidget* build_menu(const std::vector<MenuItem>& items, bool menubar, bool bind_keys);
    GtkWidget* build_item(const MenuItem& item, bool bind_keys);
    void run_predefined(Predefined which);
    void show_about();

    // Dialogs (dialogs.cpp)
    void dialog_message(const json::Value&, Responder);
    void dialog_open(const json::Value&, Responder);
    void dialog_save(const json::Value&, Responder);

    // Theme (theme.cpp)
    void start_theme();
    void apply_theme();
    void read_desktop_scheme(GDBusConnection* bus);

    // Signal handlers
    static void on_destroy(GtkWidget*, Host* self);
    static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, Host* self);
    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     Host* self);
    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, Host*);
    static gboolean on_button(GtkWidget*, GdkEventButton* event, Host* self);
    static gboolean on_motion(GtkWidget*, GdkEventMotion* event, Host* self);
    static void on_menu_activate(GtkMenuItem* item, Host* self);
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, Host* self);
    static WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, Host* self);

    void serve(WebKitURISchemeRequest* request);
    void open_externally(const std::string& uri);

    std::shared_ptr<Runtime> runtime_;
    bool automation_ = false;
    GtkWidget* window_ = nullptr;   // owned by GTK (toplevel); null once destroyed
    GtkWidget* layout_ = nullptr;   // vertical box: app menu bar, web view
    WebKitWebView* view_ = nullptr;
    GtkAccelGroup* accelerators_ = nullptr;
    GObjectPtr<WebKitWebContext> context_;
    GObjectPtr<WebKitUserContentManager> content_;

    // Menus: descriptions by id; widgets are built when a menu is installed or popped up.
    std::map<std::uint64_t, std::vector<MenuItem>> menus_;
    std::uint64_t next_menu_ = 1;
    std::optional<std::uint64_t> app_menu_;
    GtkWidget* menubar_ = nullptr;
    GtkWidget* popup_ = nullptr;

    // The pointer over the web view: where pop-ups open "at the pointer", and the press that
    // starts a window drag (it must still be held).
    EventPtr last_press_;
    bool button_down_ = false;
    double pointer_x_ = 0;
    double pointer_y_ = 0;

    // Theme: the page's choice, else the desktop's.
    std::optional<bool> theme_dark_;
    std::optional<bool> desktop_dark_;   // from the desktop's settings portal, when it answered
    bool initial_dark_ = false;          // GTK's own setting before the shell changed it
    GObjectPtr<GDBusConnection> session_bus_;
    guint portal_subscription_ = 0;
    GObjectPtr<GCancellable> cancellable_;
};

}  // namespace quorvane::shell::detail
