// The window's theme. GTK's prefer-dark setting decides the frame's colours and, through WebKit,
// the page's prefers-color-scheme. When the page asks for no theme of its own the desktop's
// colour-scheme preference applies, read from the settings portal; without it, GTK's own setting
// from before the shell changed it (forcing "light" there would make the page's "System" choice
// always resolve to one side).
#include "shell/detail/host.h"

namespace quorvane::shell::detail {

namespace {

constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* settings_interface = "org.freedesktop.portal.Settings";

// org.freedesktop.appearance color-scheme: 1 prefers dark, 2 prefers light, 0 no preference.
std::optional<bool> dark_from_scheme(GVariant* value) {
    GVariant* inner = g_variant_ref(value);
    while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
        GVariant* next = g_variant_get_variant(inner);
        g_variant_unref(inner);
        inner = next;
    }
    std::optional<bool> dark;
    if (g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) {
        guint32 scheme = g_variant_get_uint32(inner);
        if (scheme == 1) dark = true;
        if (scheme == 2) dark = false;
    }
    g_variant_unref(inner);
    return dark;
}

}  // namespace

void Host::start_theme() {
    gboolean initial = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &initial, nullptr);
    initial_dark_ = initial;
    apply_theme();

    g_bus_get(G_BUS_TYPE_SESSION, cancellable_.get(),
              +[](GObject*, GAsyncResult* result, gpointer data) {
                  GError* error = nullptr;
                  GDBusConnection* bus = g_bus_get_finish(result, &error);
                  // No session bus (or the window went away): GTK's own setting stays the desktop's.
                  if (!bus) {
                      g_clear_error(&error);
                      return;
                  }
                  static_cast<Host*>(data)->read_desktop_scheme(bus);
              },
              this);
}

void Host::read_desktop_scheme(GDBusConnection* bus) {
    session_bus_.reset(bus);
    portal_subscription_ = g_dbus_connection_signal_subscribe(
        bus, portal_name, settings_interface, "SettingChanged", portal_path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        +[](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters, gpointer data) {
            const char* space = nullptr;
            const char* key = nullptr;
            GVariant* value = nullptr;
            g_variant_get(parameters, "(&s&sv)", &space, &key, &value);
            if (g_strcmp0(space, "org.freedesktop.appearance") == 0 && g_strcmp0(key, "color-scheme") == 0) {
                auto* self = static_cast<Host*>(data);
                self->desktop_dark_ = dark_from_scheme(value);
                self->apply_theme();
            }
            g_variant_unref(value);
        },
        this, nullptr);
    g_dbus_connection_call(
        bus, portal_name, portal_path, settings_interface, "Read",
        g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, 2000, cancellable_.get(),
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            GError* error = nullptr;
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (!reply) {
                g_clear_error(&error);
                return;
            }
            auto* self = static_cast<Host*>(data);
            GVariant* value = g_variant_get_child_value(reply, 0);
            self->desktop_dark_ = dark_from_scheme(value);
            g_variant_unref(value);
            g_variant_unref(reply);
            self->apply_theme();
        },
        this);
}

void Host::apply_theme() {
    bool dark = theme_dark_ ? *theme_dark_ : desktop_dark_.value_or(initial_dark_);
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
}

}  // namespace quorvane::shell::detail
