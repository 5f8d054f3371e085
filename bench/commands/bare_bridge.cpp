// The baseline for the bridge benchmarks: a plain GTK window with a WebKitGTK
// view and one script message handler that answers null at once, with nothing
// of the program's host in between. It loads the page given on the command
// line, which runs its loop against window.webkit.messageHandlers.__bare_ipc
// and posts its result text to the "bench_done" handler; that text goes to
// standard output and the program ends.
//
//   bench_bare_bridge PAGE.html [TIMEOUT_SECONDS]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

int g_exit_code = 1;

gboolean answer_null(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
    JSCValue* null_value = jsc_value_new_null(jsc_value_get_context(value));
    webkit_script_message_reply_return_value(reply, null_value);
    g_object_unref(null_value);
    return TRUE;
}

void page_done(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    gchar* text = jsc_value_to_string(value);
    std::cout << (text ? text : "") << std::endl;
    g_free(text);
    g_exit_code = 0;
    gtk_main_quit();
}

gboolean timed_out(gpointer) {
    std::cerr << "bench_bare_bridge: the page did not finish in time\n";
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: bench_bare_bridge PAGE.html [TIMEOUT_SECONDS]\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << "bench_bare_bridge: cannot read " << argv[1] << "\n";
        return 2;
    }
    std::stringstream page;
    page << in.rdbuf();
    const long timeout_s = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 600;

    gtk_init(&argc, &argv);

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "__bare_ipc", nullptr);
    g_signal_connect(ucm, "script-message-with-reply-received::__bare_ipc", G_CALLBACK(answer_null), nullptr);
    webkit_user_content_manager_register_script_message_handler(ucm, "bench_done");
    g_signal_connect(ucm, "script-message-received::bench_done", G_CALLBACK(page_done), nullptr);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", ucm, nullptr));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);

    webkit_web_view_load_html(view, page.str().c_str(), "http://localhost/");
    g_timeout_add_seconds(static_cast<guint>(timeout_s > 0 ? timeout_s : 600), timed_out, nullptr);
    gtk_main();
    g_object_unref(ucm);
    return g_exit_code;
}
