// Native menus described by the page: pop-ups over the web view and the application menu bar.
#include <fmt/format.h>

#include "shell/detail/accelerator.h"
#include "shell/detail/host.h"

namespace quorvane::shell::detail {

namespace {

// Keys under which build_item attaches data to item widgets; on_menu_activate reads them back when
// an item is chosen.
constexpr const char* action_key = "qrv-action";
constexpr const char* predefined_key = "qrv-predefined";

// The id must be a UInt. Anything else gives nullopt, which every operation treats the same as an
// id with no menu.
std::optional<std::uint64_t> read_id(const json::Value& args) {
    const json::Value* id = args.find("id");
    if (!id || id->kind() != json::Kind::UInt) return std::nullopt;
    return id->as_uint();
}

struct PredefinedLook {
    Predefined which;
    const char* label;        // "{}" stands for the product name
    const char* accelerator;  // shown only: the web view handles these keys itself
};

// Gives each predefined item its label and the shortcut it displays. "{}" in a label is filled
// with the product name through fmt::runtime, because the format string is only known at run time.
constexpr PredefinedLook predefined_looks[] = {
    {Predefined::About, "About {}", nullptr},
    {Predefined::Quit, "Quit {}", nullptr},
    {Predefined::Cut, "Cut", "<Primary>x"},
    {Predefined::Copy, "Copy", "<Primary>c"},
    {Predefined::Paste, "Paste", "<Primary>v"},
    {Predefined::SelectAll, "Select All", "<Primary>a"},
    {Predefined::Undo, "Undo", "<Primary>z"},
    {Predefined::Redo, "Redo", "<Primary><Shift>z"},
    {Predefined::Minimize, "Minimize", nullptr},
    {Predefined::Maximize, "Maximize", nullptr},
    {Predefined::Fullscreen, "Toggle Full Screen", nullptr},
    {Predefined::BringAllToFront, "Bring All to Front", nullptr},
};

// Linear search; a value with no entry falls back to the first entry's look.
const PredefinedLook& look_of(Predefined which) {
    for (const PredefinedLook& look : predefined_looks)
        if (look.which == which) return look;
    return predefined_looks[0];
}

// Only sets the text of the item's accelerator label; no key is registered. If parsing fails, key
// is 0 and nothing is shown. If the child is not an accel label, nothing is shown either.
void show_accelerator(GtkWidget* item, const char* gtk_accel) {
    guint key = 0;
    GdkModifierType mods{};
    gtk_accelerator_parse(gtk_accel, &key, &mods);
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(item));
    if (key && GTK_IS_ACCEL_LABEL(child)) gtk_accel_label_set_accel(GTK_ACCEL_LABEL(child), key, mods);
}

}  // namespace

// Builds new widgets on every call. bind_keys passes down to submenus, which are always built as
// plain menus even inside a menu bar.
GtkWidget* Host::build_menu(const std::vector<MenuItem>& items, bool menubar, bool bind_keys) {
    GtkWidget* shell = menubar ? gtk_menu_bar_new() : gtk_menu_new();
    for (const MenuItem& item : items) gtk_menu_shell_append(GTK_MENU_SHELL(shell), build_item(item, bind_keys));
    return shell;
}

// Separators and submenus get no activate handler. Predefined items ignore enabled, accelerator
// and action. Check and plain items share the tail of the method.
GtkWidget* Host::build_item(const MenuItem& item, bool bind_keys) {
    GtkWidget* widget = nullptr;
    switch (item.type) {
        case MenuItem::Type::Separator:
            return gtk_separator_menu_item_new();
        case MenuItem::Type::Submenu:
            widget = gtk_menu_item_new_with_label(item.label.c_str());
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), build_menu(item.items, false, bind_keys));
            gtk_widget_set_sensitive(widget, item.enabled);
            return widget;
        case MenuItem::Type::Predefined: {
            const PredefinedLook& look = look_of(item.predefined);
            // For example, with the product name "Notes", "About {}" becomes "About Notes".
            std::string label = fmt::format(fmt::runtime(look.label), runtime_->config.product_name);
            widget = gtk_menu_item_new_with_label(label.c_str());
            if (look.accelerator) show_accelerator(widget, look.accelerator);
            // Stored as value + 1 so that every enum value gives a non-null pointer. The lookup in
            // on_menu_activate sees null when no data was set, and it subtracts the 1 again.
            g_object_set_data(G_OBJECT(widget), predefined_key,
                              GUINT_TO_POINTER(static_cast<guint>(item.predefined) + 1));
            g_signal_connect(widget, "activate", G_CALLBACK(&Host::on_menu_activate), this);
            return widget;
        }
        case MenuItem::Type::Check:
            widget = gtk_check_menu_item_new_with_label(item.label.c_str());
            // Setting the mark activates the item; the handler is connected only afterwards.
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked);
            break;
        case MenuItem::Type::Item:
            widget = gtk_menu_item_new_with_label(item.label.c_str());
            break;
    }
    gtk_widget_set_sensitive(widget, item.enabled);
    if (!item.accelerator.empty()) {
        // If gtk_accelerator yields no value, the page's accelerator is dropped without an error
        // and the item is built without a shortcut.
        if (auto accel = gtk_accelerator(item.accelerator)) {
            guint key = 0;
            GdkModifierType mods{};
            gtk_accelerator_parse(accel->c_str(), &key, &mods);
            // In the application menu the key works (GTK lets the window's accelerators see keys
            // before the web view, so the page must not act on the same key again); in a
            // pop-up it is only shown.
            if (key && bind_keys && accelerators_)
                gtk_widget_add_accelerator(widget, "activate", accelerators_, key, mods, GTK_ACCEL_VISIBLE);
            else if (key)
                show_accelerator(widget, accel->c_str());
        }
    }
    // An action of 0 is not stored, so choosing such an item queues nothing for the page.
    if (item.action) {
        g_object_set_data(G_OBJECT(widget), action_key, reinterpret_cast<gpointer>(static_cast<std::uintptr_t>(item.action)));
    }
    g_signal_connect(widget, "activate", G_CALLBACK(&Host::on_menu_activate), this);
    return widget;
}

// The predefined mark takes precedence over an action. An item with neither does nothing.
void Host::on_menu_activate(GtkMenuItem* item, Host* self) {
    if (auto predefined = reinterpret_cast<std::uintptr_t>(g_object_get_data(G_OBJECT(item), predefined_key))) {
        self->run_predefined(static_cast<Predefined>(predefined - 1));
        return;
    }
    auto action = reinterpret_cast<std::uintptr_t>(g_object_get_data(G_OBJECT(item), action_key));
    // Pushing onto the queue schedules a drain on the main loop, which sends the action number to
    // the page as a "menu" delivery.
    if (action) self->runtime_->queue.push({Outbound::Kind::Menu, action, {}, {}});
}

// Editing commands need the web view and are skipped without it. Window operations are skipped
// when there is no window.
void Host::run_predefined(Predefined which) {
    auto edit = [this](const char* command) {
        if (view_) webkit_web_view_execute_editing_command(view_, command);
    };
    GtkWindow* window = window_ ? GTK_WINDOW(window_) : nullptr;
    switch (which) {
        case Predefined::About: show_about(); break;
        case Predefined::Quit: close(); break;
        case Predefined::Cut: edit(WEBKIT_EDITING_COMMAND_CUT); break;
        case Predefined::Copy: edit(WEBKIT_EDITING_COMMAND_COPY); break;
        case Predefined::Paste: edit(WEBKIT_EDITING_COMMAND_PASTE); break;
        case Predefined::SelectAll: edit(WEBKIT_EDITING_COMMAND_SELECT_ALL); break;
        case Predefined::Undo: edit(WEBKIT_EDITING_COMMAND_UNDO); break;
        case Predefined::Redo: edit(WEBKIT_EDITING_COMMAND_REDO); break;
        case Predefined::Minimize:
            if (window) gtk_window_iconify(window);
            break;
        case Predefined::Maximize:
            // Acts as a toggle: a maximized window is restored, any other is maximized.
            if (window && gtk_window_is_maximized(window))
                gtk_window_unmaximize(window);
            else if (window)
                gtk_window_maximize(window);
            break;
        case Predefined::Fullscreen:
            if (window) {
                // The GdkWindow is null until the window is realized; in that case the window is
                // put into full screen.
                GdkWindow* gdk = gtk_widget_get_window(window_);
                if (gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN))
                    gtk_window_unfullscreen(window);
                else
                    gtk_window_fullscreen(window);
            }
            break;
        case Predefined::BringAllToFront:
            if (window) gtk_window_present(window);
            break;
    }
}

// Without a window there is no parent for the dialog, so nothing is shown.
void Host::show_about() {
    if (!window_) return;
    const Config& config = runtime_->config;
    gtk_show_about_dialog(GTK_WINDOW(window_), "program-name", config.product_name.c_str(), "version",
                          config.version.c_str(), "title", fmt::format("About {}", config.product_name).c_str(),
                          nullptr);
}

// ---------------------------------------------------------------------------------------------
// Operations

void Host::menu_create(const json::Value& args, Responder responder) {
    // A missing "items" key and a malformed list are refused with different messages; the second
    // carries MenuError's path text.
    const json::Value* items = args.find("items");
    if (!items) {
        responder.answer(Refuse{"shell operation \"menu.create\": missing \"items\""});
        return;
    }
    auto menu = read_menu_items(*items);
    if (!menu) {
        responder.answer(Refuse{fmt::format("shell operation \"menu.create\": {}", menu.error().message)});
        return;
    }
    // Ids come from a counter that only grows, so a released id is never handed out again by this
    // Host. The id is answered as JSON number text, e.g. "3".
    std::uint64_t id = next_menu_++;
    // The model is stored, not widgets. Each pop-up and each application menu builds its own
    // widgets from it, so one menu can serve both at once.
    menus_.emplace(id, std::move(*menu));
    responder.answer(Resolve{std::to_string(id)});
}

void Host::menu_popup(const json::Value& args, Responder responder) {
    auto id = read_id(args);
    // A missing or malformed id becomes end(), giving the same refusal as an unknown id.
    auto menu = id ? menus_.find(*id) : menus_.end();
    if (menu == menus_.end()) {
        responder.answer(Refuse{"shell operation \"menu.popup\": no menu with that id"});
        return;
    }
    // The view has a GdkWindow only once it is realized, so a pop-up before the window is shown is
    // refused.
    GdkWindow* over = view_ ? gtk_widget_get_window(GTK_WIDGET(view_)) : nullptr;
    if (!over) {
        responder.answer(Refuse{"shell operation \"menu.popup\": the window is not shown"});
        return;
    }
    // At the given point in CSS pixels of the web view (they are the view's own pixels), else at
    // the pointer's last position over the view.
    const json::Value* x = args.find("x");
    const json::Value* y = args.find("y");
    // A 1×1 rectangle at the point. It falls back to the last pointer position when x or y is
    // absent or not a number.
    GdkRectangle at{static_cast<int>(pointer_x_), static_cast<int>(pointer_y_), 1, 1};
    // Both coordinates must be numbers; otherwise the pointer position is used for both. Fractions
    // are cut toward zero by the cast, so 10.7 becomes 10.
    if (x && y && x->is_number() && y->is_number())
        at = {static_cast<int>(x->as_number()), static_cast<int>(y->as_number()), 1, 1};

    // One pop-up at a time: the previous one goes when the next one opens (not when it closes,
    // which GTK signals before the chosen item's activation).
    if (popup_) gtk_widget_destroy(popup_);
    // bind_keys is false, so a pop-up's accelerators are only displayed.
    popup_ = build_menu(menu->second, false, false);
    gtk_menu_attach_to_widget(GTK_MENU(popup_), GTK_WIDGET(view_), nullptr);
    // Clears popup_ only if it still points at the destroyed menu, so the destruction of an older
    // pop-up never forgets a newer one.
    g_signal_connect(popup_, "destroy", G_CALLBACK(+[](GtkWidget* widget, Host* self) {
                         if (self->popup_ == widget) self->popup_ = nullptr;
                     }),
                     this);
    gtk_widget_show_all(popup_);
    // With north-west gravity on both the rectangle and the menu, the menu's top-left corner sits
    // at the chosen point.
    gtk_menu_popup_at_rect(GTK_MENU(popup_), over, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST,
                           last_press_.get());
    // Answered at once, before the user chooses. A choice reaches the page later as a separate
    // "menu" delivery.
    responder.answer(Resolve{"null"});
}

void Host::menu_set_as_app_menu(const json::Value& args, Responder responder) {
    auto id = read_id(args);
    auto menu = id ? menus_.find(*id) : menus_.end();
    if (menu == menus_.end()) {
        responder.answer(Refuse{"shell operation \"menu.setAsAppMenu\": no menu with that id"});
        return;
    }
    if (!layout_) {
        responder.answer(Refuse{"shell operation \"menu.setAsAppMenu\": the window is closed"});
        return;
    }
    // A menu bar with bind_keys true, so its accelerators really trigger items in this window.
    GtkWidget* bar = build_menu(menu->second, true, true);
    // The new bar is packed and shown before the old one is destroyed.
    gtk_box_pack_start(GTK_BOX(layout_), bar, FALSE, FALSE, 0);
    gtk_widget_show_all(bar);
    if (menubar_) gtk_widget_destroy(menubar_);   // its accelerators go with it
    menubar_ = bar;
    // GTK looks accelerators up in a table it rebuilds from an idle callback of low priority; a
    // busy page keeps that callback waiting, and meanwhile the new keys go to the web view
    // instead (and the replaced menu's keys to nothing). Rebuild the table now.
    if (window_) g_signal_emit_by_name(window_, "keys-changed");
    // Answers the previous application menu's id, or null if there was none. Setting the same id
    // again answers that same id.
    auto previous = std::exchange(app_menu_, *id);
    responder.answer(Resolve{previous ? std::to_string(*previous) : "null"});
}

// Always resolves null, even for a missing or unknown id. A pop-up already built from the released
// menu stays open.
void Host::menu_release(const json::Value& args, Responder responder) {
    auto id = read_id(args);
    // erase yields 1 only when the menu existed. The bar is torn down only if the released menu is
    // the current application menu.
    if (id && menus_.erase(*id) && app_menu_ == id) {
        // Its actions are gone from the page; the bar would only offer dead items.
        if (menubar_) gtk_widget_destroy(menubar_);
        menubar_ = nullptr;
        app_menu_.reset();
        if (window_) g_signal_emit_by_name(window_, "keys-changed");
    }
    responder.answer(Resolve{"null"});
}

}  // namespace quorvane::shell::detail
