// The window, its web view, the page's scheme and the bridge's native end.
#include "shell/detail/host.h"

#include <libsoup/soup.h>

#include <fmt/format.h>

#include "shell/detail/assets.h"
#include "shell/detail/bootstrap.h"
#include "shell/detail/dirs.h"
#include "shell/detail/mime.h"

namespace quorvane::shell::detail {

namespace {

// Null-safe: a null URI matches no prefix, so it neither stays inside nor opens externally.
bool starts_with(const char* text, std::string_view prefix) {
    return text && std::string_view(text).starts_with(prefix);
}

// Addresses a click may hand to the desktop's browser or mail program.
bool opens_externally(const char* uri) {
    return starts_with(uri, "http://") || starts_with(uri, "https://") || starts_with(uri, "mailto:") ||
           starts_with(uri, "tel:");
}

// What the web view may navigate to itself: the page's scheme, and blank, srcdoc and blob frames.
bool stays_inside(const char* uri) {
    // Any address on the page's scheme stays inside, whatever follows the colon.
    std::string scheme_prefix = fmt::format("{}:", page_scheme);
    return starts_with(uri, scheme_prefix) || starts_with(uri, "about:blank") || starts_with(uri, "about:srcdoc") ||
           starts_with(uri, "blob:");
}

// Every answer of serve, errors included, goes through here, so each response carries the content
// type, the policy and nosniff, with the whole body held in memory.
void finish_with(WebKitURISchemeRequest* request, guint status, std::string body, std::string_view content_type,
                 const std::string& policy) {
    // g_bytes_new copies the body, and the stream keeps its own reference to the bytes, so this
    // reference can go at once.
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    // The stated length is the body's size, matching what the stream yields.
    GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body.size())));
    webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
    // Once headers are set WebKit takes the content type from them, not from set_content_type.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", std::string(content_type).c_str());
    soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);   // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

// The page's allow-list: run_operation searches these twelve names and refuses any other. A new
// operation needs a Host member taking (args, Responder) and an entry here.
const Host::OperationEntry Host::operations[] = {
    {"window.close", &Host::window_close},
    {"window.minimize", &Host::window_minimize},
    {"window.toggleMaximize", &Host::window_toggle_maximize},
    {"window.startDragging", &Host::window_start_dragging},
    {"window.setTheme", &Host::window_set_theme},
    {"menu.create", &Host::menu_create},
    {"menu.popup", &Host::menu_popup},
    {"menu.setAsAppMenu", &Host::menu_set_as_app_menu},
    {"menu.release", &Host::menu_release},
    {"dialog.message", &Host::dialog_message},
    {"dialog.open", &Host::dialog_open},
    {"dialog.save", &Host::dialog_save},
};

// Only stores its arguments; the context, view and window exist only after open_window.
Host::Host(std::shared_ptr<Runtime> runtime, bool automation)
    : runtime_(std::move(runtime)), automation_(automation), cancellable_(g_cancellable_new()) {}

// Cancel and unsubscribe first, then drop the popup, then destroy the window; its destroy signal
// runs on_destroy while this Host still exists and clears the widget pointers.
Host::~Host() {
    g_cancellable_cancel(cancellable_.get());
    if (portal_subscription_ && session_bus_) g_dbus_connection_signal_unsubscribe(session_bus_.get(), portal_subscription_);
    if (popup_) gtk_widget_destroy(popup_);
    destroy();
}

// Builds the context, content manager, view and window in that order, so the scheme, the bridge
// and the bootstrap script are all in place before the view exists and before load_page. The first
// failing step returns its message; what was built before stays in the members.
std::expected<void, std::string> Host::open_window() {
    const Config& config = runtime_->config;

    // Local storage and the rest of the page's data persist under the data directory; the cache
    // goes where caches go.
    auto env = [](const char* name) -> const char* { return std::getenv(name); };
    // Example: XDG_DATA_HOME unset, HOME=/home/u, identifier "app": the web data goes under
    // /home/u/.local/share/app/webview.
    auto data = user_dir(env, "XDG_DATA_HOME", ".local/share", config.identifier);
    if (!data) return std::unexpected(std::move(data.error().message));
    auto cache = user_dir(env, "XDG_CACHE_HOME", ".cache", config.identifier);
    if (!cache) return std::unexpected(std::move(cache.error().message));
    GObjectPtr<WebKitWebsiteDataManager> data_manager(webkit_website_data_manager_new(
        "base-data-directory", (*data / "webview").c_str(), "base-cache-directory", (*cache / "webview").c_str(),
        nullptr));
    // The context keeps the data manager, so the local reference may go at the end of this
    // function.
    context_.reset(webkit_web_context_new_with_website_data_manager(data_manager.get()));

    std::string scheme(page_scheme);
    // The handler receives this Host as user data, and there is no destroy notify.
    webkit_web_context_register_uri_scheme(context_.get(), scheme.c_str(), &Host::on_scheme_request, this, nullptr);
    // Secure: the page needs a secure context (clipboard, crypto). CORS-enabled: the built page
    // loads its module script with `crossorigin`.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    // Off unless asked for: a WebDriver session would otherwise be able to drive the window.
    webkit_web_context_set_automation_allowed(context_.get(), automation_ ? TRUE : FALSE);
    if (automation_)
        g_signal_connect(context_.get(), "automation-started", G_CALLBACK(&Host::on_automation_started), this);

    content_.reset(webkit_user_content_manager_new());
    // The signal's detail is the channel name, so only messages on that channel reach
    // on_script_message.
    g_signal_connect(content_.get(), (std::string("script-message-received::") + message_channel).c_str(),
                     G_CALLBACK(&Host::on_script_message), this);
    if (!webkit_user_content_manager_register_script_message_handler(content_.get(), message_channel))
        return std::unexpected(std::string("cannot register the bridge's message channel"));
    // Injected at document start into the top frame only: it runs before the page's own scripts
    // and never in subframes.
    std::string bootstrap(bootstrap_script());
    WebKitUserScript* script = webkit_user_script_new(bootstrap.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_.get(), script);
    // The content manager keeps its own reference to the script.
    webkit_user_script_unref(script);

    // The context and the content manager are given as construction properties, since a view's web
    // context can be set only at construction.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "user-content-manager",
                                         content_.get(), "is-controlled-by-automation", automation_ ? TRUE : FALSE,
                                         nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&Host::on_decide_policy), this);
    g_signal_connect(view_, "context-menu", G_CALLBACK(&Host::on_context_menu), this);
    // Without these masks on_button and on_motion would not see the events that
    // window.startDragging relies on.
    gtk_widget_add_events(GTK_WIDGET(view_), GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
    g_signal_connect(view_, "button-press-event", G_CALLBACK(&Host::on_button), this);
    g_signal_connect(view_, "button-release-event", G_CALLBACK(&Host::on_button), this);
    g_signal_connect(view_, "motion-notify-event", G_CALLBACK(&Host::on_motion), this);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(window_);
    gtk_window_set_title(window, config.window.title.c_str());
    gtk_window_set_role(window, config.window.label.c_str());
    gtk_window_set_default_size(window, config.window.width, config.window.height);
    GdkGeometry limits{};
    limits.min_width = config.window.min_width;
    limits.min_height = config.window.min_height;
    // Only the minimum size is a hint; GDK_HINT_MIN_SIZE makes the other fields ignored.
    gtk_window_set_geometry_hints(window, nullptr, &limits, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(window, TRUE);
    gtk_window_set_decorated(window, TRUE);
    accelerators_ = gtk_accel_group_new();
    gtk_window_add_accel_group(window, accelerators_);
    g_object_unref(accelerators_);   // the window holds it
    // on_destroy nulls the widget pointers, so the methods that check window_ or view_ do nothing
    // afterwards.
    g_signal_connect(window_, "destroy", G_CALLBACK(&Host::on_destroy), this);

    layout_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // Packed with expand and fill, the view takes all the space the box has left.
    gtk_box_pack_end(GTK_BOX(layout_), GTK_WIDGET(view_), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window_), layout_);

    theme_dark_ = config.window.dark;
    start_theme();

    gtk_widget_show_all(window_);
    // Keys go to the page from the start, without a click into it first.
    gtk_widget_grab_focus(GTK_WIDGET(view_));
    gtk_window_present(window);
    return {};
}

// Drops one leading slash; example: page "/index.html" loads page_origin + "/index.html", not a
// double slash.
void Host::load_page() {
    if (!view_) return;
    std::string page = runtime_->config.window.page;
    if (page.starts_with('/')) page.erase(0, 1);
    webkit_web_view_load_uri(view_, fmt::format("{}/{}", page_origin, page).c_str());
}

// No callback is given, so the result and any script error are not reported; it does nothing once
// the view is gone.
void Host::deliver(const std::string& script) {
    if (!view_) return;
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

// A close request (it passes through delete-event), whereas destroy tears the window down at once.
void Host::close() {
    if (window_) gtk_window_close(GTK_WINDOW(window_));
}

// Also reached from the destructor; after on_destroy window_ is null, so a second call is
// harmless.
void Host::destroy() {
    if (window_) gtk_widget_destroy(window_);
}

// Runs for any destruction of the window, whether by close(), by destroy() or by the user.
void Host::on_destroy(GtkWidget*, Host* self) {
    self->window_ = nullptr;
    self->layout_ = nullptr;
    self->view_ = nullptr;
    self->menubar_ = nullptr;
    self->accelerators_ = nullptr;
    // The application ends with its last window.
    if (gtk_main_level() > 0) gtk_main_quit();
}

// ---------------------------------------------------------------------------------------------
// Automation

void Host::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, Host* self) {
    // The session drives the one window there is; it never gets a second one.
    g_signal_connect(session, "create-web-view", G_CALLBACK(&Host::on_automation_create_web_view), self);
}

// Returns the existing view, so the session drives the one window.
WebKitWebView* Host::on_automation_create_web_view(WebKitAutomationSession*, Host* self) { return self->view_; }

// ---------------------------------------------------------------------------------------------
// Page scheme

void Host::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
    static_cast<Host*>(self)->serve(request);
}

// The policy is computed per path before the lookup, so the 404 and 500 answers carry it too.
void Host::serve(WebKitURISchemeRequest* request) {
    const Config& config = runtime_->config;
    std::string_view path = webkit_uri_scheme_request_get_path(request);
    std::string policy = policy_for(path, config.content_security_policy, config.page.script_hashes);
    const EmbeddedFile* file = find_file(config.page, path);
    if (!file) {
        finish_with(request, 404, "not found", "text/plain; charset=utf-8", policy);
        return;
    }
    auto contents = file_contents(*file);
    if (!contents) {
        finish_with(request, 500, std::move(contents.error().message), "text/plain; charset=utf-8", policy);
        return;
    }
    finish_with(request, 200, std::move(*contents), mime_type_for(file->path), policy);
}

// ---------------------------------------------------------------------------------------------
// Navigation, context menu, pointer

gboolean Host::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                Host* self) {
    // Response and other decisions return FALSE, which leaves them to WebKit's default handling.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // New-window actions are never allowed, even for inside addresses; they fall through to the
    // refusal.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && stays_inside(uri)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // Anything else would replace the page (a file dropped beside the drop zone, a link) or open
    // a second window: refuse it, and hand links the user clicked to the desktop instead.
    webkit_policy_decision_ignore(decision);
    // Example: a clicked https link is ignored by the view and handed to open_url; a script
    // setting location.href to an https address is only dropped.
    if (opens_externally(uri) && webkit_navigation_action_is_user_gesture(action)) self->open_externally(uri);
    return TRUE;
}

// The result is discarded, so a failure to open the link goes unreported.
void Host::open_externally(const std::string& uri) { (void)runtime_->open_url(uri); }

gboolean Host::on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, Host*) {
    // The page opens its own native menus; WebKit's would come on top of them.
    return TRUE;
}

// Returns FALSE so WebKit still receives every press and release.
gboolean Host::on_button(GtkWidget*, GdkEventButton* event, Host* self) {
    self->pointer_x_ = event->x;
    self->pointer_y_ = event->y;
    if (event->type == GDK_BUTTON_PRESS) {
        // Copied because GTK owns the event only for this handler; the reset frees the previous
        // copy.
        self->last_press_.reset(gdk_event_copy(reinterpret_cast<GdkEvent*>(event)));
        self->button_down_ = true;
    } else if (event->type == GDK_BUTTON_RELEASE) {
        self->button_down_ = false;
    }
    return FALSE;
}

gboolean Host::on_motion(GtkWidget*, GdkEventMotion* event, Host* self) {
    self->pointer_x_ = event->x;
    self->pointer_y_ = event->y;
    return FALSE;
}

// ---------------------------------------------------------------------------------------------
// Bridge

void Host::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, Host* self) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    // A message that is not a string is dropped unanswered.
    if (!jsc_value_is_string(value)) return;
    char* text = jsc_value_to_string(value);
    std::string message(text ? text : "");
    g_free(text);
    self->receive(message);
}

void Host::receive(std::string_view message) {
    // Only the page served from our scheme may call; navigation elsewhere is refused anyway.
    const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
    // Example: page_origin + "/index.html" passes; a null URI or about:blank fails and nothing is
    // answered.
    if (!starts_with(uri, fmt::format("{}/", page_origin))) return;

    auto call = parse_call(message);
    if (!call) {
        // A readable id with a bad body gets a refusal; without an id there is nobody to answer.
        if (call.error().id) Responder(runtime_, *call.error().id).answer(Refuse{call.error().reason});
        return;
    }
    // Invoke calls go to the command table through the runtime; every other call is treated as a
    // shell operation.
    if (call->kind == CallKind::Invoke) {
        runtime_->dispatch(std::move(*call));
        return;
    }
    run_operation(*call, Responder(runtime_, call->id));
}

void Host::run_operation(const Call& call, Responder responder) {
    const OperationEntry* entry = nullptr;
    // A linear scan over the twelve entries of `operations`.
    for (const OperationEntry& e : operations)
        if (e.name == call.name) entry = &e;
    if (!entry) {
        // The page gets exactly the operations above; everything else (hide, maximize, set a
        // title, confirm, ask, …) is refused.
        responder.answer(Refuse{fmt::format("shell operation \"{}\" is not allowed", call.name)});
        return;
    }
    auto args = json::parse(call.payload);
    // The arguments must be a JSON object even for operations that ignore them; for those, "{}"
    // suffices.
    if (!args || !args->is_object()) {
        responder.answer(Refuse{fmt::format("shell operation \"{}\": the arguments are not a JSON object", call.name)});
        return;
    }
    // No exception may cross the GTK callback this runs in; the responder went with the call
    // and answers for it while unwinding.
    try {
        (this->*(entry->run))(*args, std::move(responder));
    } catch (...) {
    }
}

// ---------------------------------------------------------------------------------------------
// Window operations

void Host::window_close(const json::Value&, Responder responder) {
    // Answers first, then asks the window to close.
    responder.answer(Resolve{"null"});
    close();
}

void Host::window_minimize(const json::Value&, Responder responder) {
    if (window_) gtk_window_iconify(GTK_WINDOW(window_));
    responder.answer(Resolve{"null"});
}

void Host::window_toggle_maximize(const json::Value&, Responder responder) {
    if (window_) {
        if (gtk_window_is_maximized(GTK_WINDOW(window_)))
            gtk_window_unmaximize(GTK_WINDOW(window_));
        else
            gtk_window_maximize(GTK_WINDOW(window_));
    }
    responder.answer(Resolve{"null"});
}

void Host::window_start_dragging(const json::Value&, Responder responder) {
    // The window manager takes over the press that is still held; once released there is
    // nothing to drag.
    if (window_ && last_press_ && button_down_) {
        const GdkEventButton& press = last_press_->button;
        gtk_window_begin_move_drag(GTK_WINDOW(window_), static_cast<gint>(press.button), static_cast<gint>(press.x_root),
                                   static_cast<gint>(press.y_root), press.time);
        // Cleared so that a second call before the next press starts no drag; the window manager
        // gets the release now.
        button_down_ = false;
    }
    responder.answer(Resolve{"null"});
}

// A missing or null theme clears the override, "dark" or "light" sets it, and anything else is
// refused with the theme left as it was.
void Host::window_set_theme(const json::Value& args, Responder responder) {
    const json::Value* theme = args.find("theme");
    if (!theme || theme->is_null()) {
        theme_dark_.reset();
    } else if (theme->is_string() && (theme->as_string() == "dark" || theme->as_string() == "light")) {
        theme_dark_ = theme->as_string() == "dark";
    } else {
        responder.answer(Refuse{"shell operation \"window.setTheme\": the theme must be \"light\", \"dark\" or null"});
        return;
    }
    apply_theme();
    responder.answer(Resolve{"null"});
}

}  // namespace quorvane::shell::detail
