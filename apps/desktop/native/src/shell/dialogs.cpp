// Message and file dialogs for the page. All of them answer from their response signal: a
// nested loop (gtk_dialog_run) would let further calls of the page run inside this one.
#include <fmt/format.h>

#include "shell/detail/host.h"

namespace quorvane::shell::detail {

namespace {

// Returns the string under `key`, or an empty string when the key is missing or holds something
// else; callers read empty as "not given", so a non-string argument falls back to the default.
std::string text_of(const json::Value& args, std::string_view key) {
    const json::Value* v = args.find(key);
    return v && v->is_string() ? v->as_string() : std::string();
}

// Owned by the dialog's response handler: the heap object is released into g_signal_connect_data
// and deleted by free_message_answer when that closure is freed. If the dialog goes away without a
// response, the Responder's destructor answers for it.
struct MessageAnswer {
    Responder responder;
    std::string ok;
    std::string cancel;   // empty: one button
};

// The temporary unique_ptr dies at once and deletes the answer, which runs the Responder's
// destructor.
void free_message_answer(gpointer data, GClosure*) { std::unique_ptr<MessageAnswer>(static_cast<MessageAnswer*>(data)); }

void on_message_response(GtkDialog* dialog, gint response, MessageAnswer* answer) {
    // OK and Yes count as the first button; Cancel, No and the close codes count as the second.
    bool ok = response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES;
    // Escape and the window's close button count as the second button, or as the only one.
    const std::string& label = ok || answer->cancel.empty() ? answer->ok : answer->cancel;
    answer->responder.answer(Resolve{js_string(label)});
    // Destroying the dialog eventually frees the handler's closure and so the MessageAnswer; since
    // it has answered already, its destructor sends nothing more.
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Same ownership scheme as MessageAnswer, for the native file choosers.
struct FileAnswer {
    Responder responder;
};

void free_file_answer(gpointer data, GClosure*) { std::unique_ptr<FileAnswer>(static_cast<FileAnswer*>(data)); }

void on_file_response(GtkNativeDialog* chooser, gint response, FileAnswer* answer) {
    // The JSON literal null: cancelling, closing the chooser, or accepting without a filename all
    // resolve to null rather than refuse.
    std::string json = "null";
    if (response == GTK_RESPONSE_ACCEPT) {
        // gtk_file_chooser_get_filename returns a newly allocated string, hence the g_free.
        if (char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))) {
            json = js_string(path);
            g_free(path);
        }
    }
    answer->responder.answer(Resolve{std::move(json)});
    // The chooser was kept alive for this answer.
    g_object_unref(chooser);
}

}  // namespace

// Needs the window as its parent, so it refuses without one; otherwise it shows a modal dialog and
// returns at once, and the page's promise stays open until on_message_response answers.
void Host::dialog_message(const json::Value& args, Responder responder) {
    if (!window_) {
        responder.answer(Refuse{"shell operation \"dialog.message\": the window is closed"});
        return;
    }
    std::string text = text_of(args, "text");
    std::string title = text_of(args, "title");
    std::string kind = text_of(args, "kind");
    // Example: kind "warning" gives a warning dialog, "error" an error dialog; anything else, a
    // missing kind included, gives an info dialog.
    GtkMessageType type = kind == "warning" ? GTK_MESSAGE_WARNING : kind == "error" ? GTK_MESSAGE_ERROR : GTK_MESSAGE_INFO;

    const json::Value* yes_no = args.find("yesNo");
    // Only a JSON true selects Yes/No; the string "true" or the number 1 keep the OK and cancel
    // labels.
    bool yes_no_buttons = yes_no && yes_no->is_bool() && yes_no->as_bool();
    auto answer = std::make_unique<MessageAnswer>(MessageAnswer{std::move(responder), "OK", ""});
    if (yes_no_buttons) {
        answer->ok = "Yes";
        answer->cancel = "No";
    } else {
        // An empty okLabel keeps "OK"; an empty or missing cancelLabel leaves a single button.
        if (std::string ok = text_of(args, "okLabel"); !ok.empty()) answer->ok = ok;
        answer->cancel = text_of(args, "cancelLabel");
    }

    // The title is the dialog's headline and the text stands below it.
    GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(window_), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                               type, GTK_BUTTONS_NONE, "%s", title.empty() ? text.c_str() : title.c_str());
    // Example: title "Save?" and text "Unsaved changes" give the headline "Save?" with the text
    // beneath; with no title the text itself is the headline and there is no secondary text.
    if (!title.empty()) gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str());
    // Without a title the dialog's window is titled with the configured product name.
    gtk_window_set_title(GTK_WINDOW(dialog), title.empty() ? runtime_->config.product_name.c_str() : title.c_str());
    if (yes_no_buttons) {
        gtk_dialog_add_button(GTK_DIALOG(dialog), "No", GTK_RESPONSE_NO);
        gtk_dialog_add_button(GTK_DIALOG(dialog), "Yes", GTK_RESPONSE_YES);
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_YES);
    } else {
        // The cancel button exists only when a cancel label was given.
        if (!answer->cancel.empty()) gtk_dialog_add_button(GTK_DIALOG(dialog), answer->cancel.c_str(), GTK_RESPONSE_CANCEL);
        gtk_dialog_add_button(GTK_DIALOG(dialog), answer->ok.c_str(), GTK_RESPONSE_OK);
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    }
    // From here the closure owns the answer; `answer` is empty afterwards.
    g_signal_connect_data(dialog, "response", G_CALLBACK(on_message_response), answer.release(), free_message_answer,
                          GConnectFlags(0));
    gtk_widget_show(dialog);
}

// Unlike dialog_message it also works with the window closed, leaving the chooser without a
// parent. One file only; on_file_response resolves with its path or null.
void Host::dialog_open(const json::Value& args, Responder responder) {
    std::string title = text_of(args, "title");
    // The chooser starts with a reference owned here; on_file_response drops it, so the chooser
    // stays alive while it is shown.
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        title.empty() ? "Open File" : title.c_str(), window_ ? GTK_WINDOW(window_) : nullptr,
        GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), FALSE);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    auto answer = std::make_unique<FileAnswer>(FileAnswer{std::move(responder)});
    g_signal_connect_data(chooser, "response", G_CALLBACK(on_file_response), answer.release(), free_file_answer,
                          GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

// Like dialog_open, but for saving: GTK asks before an existing file is overwritten, and
// defaultName, when given, is pre-filled as the file name.
void Host::dialog_save(const json::Value& args, Responder responder) {
    std::string title = text_of(args, "title");
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        title.empty() ? "Save File" : title.c_str(), window_ ? GTK_WINDOW(window_) : nullptr,
        GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
    if (std::string name = text_of(args, "defaultName"); !name.empty())
        gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), name.c_str());
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    auto answer = std::make_unique<FileAnswer>(FileAnswer{std::move(responder)});
    g_signal_connect_data(chooser, "response", G_CALLBACK(on_file_response), answer.release(), free_file_answer,
                          GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace quorvane::shell::detail
