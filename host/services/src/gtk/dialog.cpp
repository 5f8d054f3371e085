// Native dialogs: the save-file chooser and a message box.
#include <gtk/gtk.h>

#include "../internal.hpp"
#include "windows.hpp"

namespace host::services {
namespace {

// alert and confirm go through the message box, which the pages may not call.
constexpr const char* kDialogScript = R"JS((function () {
  window.alert = function (message) {
    return window.__HOST__.invoke("plugin:dialog|message", { message: String(message), kind: "info" });
  };
  window.confirm = function (message) {
    return window.__HOST__.invoke("plugin:dialog|message", { message: String(message), buttons: "OkCancel" });
  };
})();)JS";

// Heap state shared between one dialog and on_response. save chooses between a path answer and a
// true/false answer.
struct Pending {
    Responder responder;
    bool save = true;
};

// Where a save starts when the page names no folder: the user's downloads
// folder, else home (never the program's working folder).
std::string default_save_folder() {
    const gchar* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    if (downloads && g_file_test(downloads, G_FILE_TEST_IS_DIR)) return downloads;
    return g_get_home_dir();
}

// A path that is an existing folder opens there with no name filled in. Otherwise the folder is
// the path's own folder when that is absolute and exists, else the default, and the path's last
// part becomes the name. For example, "/tmp/out/report.txt" with /tmp/out present opens /tmp/out
// named report.txt, while "report.txt" opens the downloads folder named report.txt.
void apply_default_path(GtkFileChooser* chooser, const std::string& path) {
    if (!path.empty() && g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
        gtk_file_chooser_set_current_folder(chooser, path.c_str());
        return;
    }
    std::string folder = default_save_folder();
    if (path.find('/') != std::string::npos) {
        gchar* dir = g_path_get_dirname(path.c_str());
        if (g_path_is_absolute(dir) && g_file_test(dir, G_FILE_TEST_IS_DIR)) folder = dir;
        g_free(dir);
    }
    gtk_file_chooser_set_current_folder(chooser, folder.c_str());
    if (path.empty()) return;
    gchar* base = g_path_get_basename(path.c_str());
    gtk_file_chooser_set_current_name(chooser, base);
    g_free(base);
}

// A save answers with the chosen path as a JSON string, or null when cancelled or closed. A
// message box answers true or false.
void on_response(GtkDialog* dialog, gint response, gpointer data) {
    auto* p = static_cast<Pending*>(data);
    if (p->save) {
        if (response == GTK_RESPONSE_ACCEPT) {
            gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
            if (file) {
                std::string path = file;
                g_free(file);
                // The path is recorded before the page hears of it, so the file service already
                // permits it when the page writes.
                ChosenPaths::instance().add(path);
                p->responder.resolve(Json(path).dump(-1, ' ', false, Json::error_handler_t::replace));
            } else {
                p->responder.resolve("null");  // a location that is not a local file
            }
        } else {
            p->responder.resolve("null");
        }
    } else {
        // Any other response, such as closing the window, counts as false.
        bool ok = response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES;
        p->responder.resolve(ok ? "true" : "false");
    }
    // Pending is freed here and the dialog is destroyed right after, so this handler runs once per
    // dialog.
    delete p;
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

class DialogService final : public Service {
public:
    std::string name() const override { return "dialog"; }
    // Pages get alert and confirm replaced by calls to "message". These return a promise and do
    // not block.
    std::vector<std::string> page_scripts() const override { return {kDialogScript}; }

    bool handle(ServiceCall& call) override {
        if (call.command == "save") save(call);
        else if (call.command == "message") message(call);
        else return false;
        return true;
    }

private:
    static void save(ServiceCall& call) {
        const Json& args = call_args(call);
        // Without an options object, the title is "Save File" and there is no default path.
        Json options = args.contains("options") && args["options"].is_object() ? args["options"] : Json::object();
        std::string title = string_arg(options, "title").value_or("Save File");
        std::string default_path = string_arg(options, "defaultPath").value_or("");
        // parent can be null, in which case the dialog has no transient parent.
        GtkWindow* parent = gtk::find_window(call.webview.label());
        GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SAVE,
                                                        "_Cancel", GTK_RESPONSE_CANCEL, "_Save", GTK_RESPONSE_ACCEPT,
                                                        nullptr);
        auto* chooser = GTK_FILE_CHOOSER(dialog);
        // An existing file is chosen only after the user confirms the overwrite.
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        // Local-only makes get_filename give a local path. on_response still handles a null
        // result.
        gtk_file_chooser_set_local_only(chooser, TRUE);
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
        gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
        apply_default_path(chooser, default_path);
        // handle returns before the user answers. The responder now lives in Pending until
        // on_response.
        auto* p = new Pending{std::move(call.responder), true};
        g_signal_connect(dialog, "response", G_CALLBACK(on_response), p);
        gtk_widget_show(dialog);  // answers later, from the response, while the loop runs
    }

    static void message(ServiceCall& call) {
        const Json& args = call_args(call);
        std::string text = string_arg(args, "message").value_or("");
        std::string buttons = string_arg(args, "buttons").value_or("Ok");
        GtkWindow* parent = gtk::find_window(call.webview.label());
        // The text goes through "%s", so percent signs in the page's message show literally. Any
        // buttons value other than "OkCancel" gives a single OK button.
        GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                                   buttons == "OkCancel" ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK,
                                                   "%s", text.c_str());
        if (auto title = string_arg(args, "title")) gtk_window_set_title(GTK_WINDOW(dialog), title->c_str());
        auto* p = new Pending{std::move(call.responder), false};
        g_signal_connect(dialog, "response", G_CALLBACK(on_response), p);
        gtk_widget_show(dialog);
    }
};

}  // namespace
}  // namespace host::services

std::unique_ptr<host::Service> host::make_dialog() { return std::make_unique<services::DialogService>(); }
