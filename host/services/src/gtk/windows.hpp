// Finding the GTK window and webview behind a window label.
#pragma once

#include <gtk/gtk.h>

#include <string_view>

namespace host::services::gtk {

// The toplevel tagged with the label (kWindowLabelKey); failing that, the
// active toplevel, then the first visible one. Null when there is none.
GtkWindow* find_window(std::string_view label);

// The first webview inside the window, or null.
GtkWidget* find_webview(GtkWindow* window);

}  // namespace host::services::gtk
