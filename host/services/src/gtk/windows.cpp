/*
 * Finds the GTK toplevel and webview that services act on. find_window takes the toplevel tagged
 * with the label when there is one, else the active toplevel, else the first visible one holding a
 * webview. find_webview uses the webview tag on the window or searches its widget tree
 * depth-first.
 */
#include "windows.hpp"

#include <webkit2/webkit2.h>

#include <cstring>
#include <string>

#include "host/services.hpp"

namespace host::services::gtk {

GtkWindow* find_window(std::string_view label) {
    std::string wanted(label);
    GList* all = gtk_window_list_toplevels();
    GtkWindow* tagged = nullptr;
    GtkWindow* active = nullptr;
    GtkWindow* visible = nullptr;
    for (GList* l = all; l; l = l->next) {
        auto* w = GTK_WINDOW(l->data);
        auto* tag = static_cast<const char*>(g_object_get_data(G_OBJECT(w), kWindowLabelKey));
        // A tag match ends the scan at once, even for a window that is not of toplevel type.
        if (tag && wanted == tag) {
            tagged = w;
            break;
        }
        if (gtk_window_get_window_type(w) != GTK_WINDOW_TOPLEVEL) continue;
        if (!active && gtk_window_is_active(w)) active = w;
        // A visible window counts as a fallback only when it holds a webview.
        if (!visible && gtk_widget_get_visible(GTK_WIDGET(w)) && find_webview(w)) visible = w;
    }
    // Frees only the list. The windows in it belong to GTK.
    g_list_free(all);
    if (tagged) return tagged;
    return active ? active : visible;
}

namespace {
void search(GtkWidget* w, gpointer out) {
    auto** found = static_cast<GtkWidget**>(out);
    // Stops descending once a webview is found. forall also visits internal children.
    if (*found) return;
    if (WEBKIT_IS_WEB_VIEW(w)) {
        *found = w;
        return;
    }
    if (GTK_IS_CONTAINER(w)) gtk_container_forall(GTK_CONTAINER(w), search, out);
}
}  // namespace

GtkWidget* find_webview(GtkWindow* window) {
    GtkWidget* found = nullptr;
    if (window) {
        // The backend tags each window with its webview; otherwise search the tree.
        gpointer tagged = g_object_get_data(G_OBJECT(window), "host-webview");
        if (tagged && WEBKIT_IS_WEB_VIEW(tagged)) return GTK_WIDGET(tagged);
    }
    if (window) search(GTK_WIDGET(window), &found);
    return found;
}

}  // namespace host::services::gtk
