/* Bare start-up baseline: one GTK window with one WebKitGTK view showing a
 * tiny blank page. Prints the same markers the program's test build prints,
 * on the same clock (CLOCK_MONOTONIC via g_get_monotonic_time):
 *   [startup] bare loaded <us>       load-changed FINISHED
 *   [startup] bare first-frame <us>  the view's first draw after the load
 * WebKit's default painting mode, or the CPU with BENCH_BARE_CPU=1. */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <stdio.h>

static gboolean loaded = FALSE;

static gboolean on_draw(GtkWidget *view, cairo_t *cr, gpointer data) {
    (void)cr;
    (void)data;
    if (!loaded) return FALSE;
    g_signal_handlers_disconnect_by_func(view, (gpointer)on_draw, NULL);
    fprintf(stderr, "[startup] bare first-frame %lld\n", (long long)g_get_monotonic_time());
    return FALSE;
}

static void on_load(WebKitWebView *view, WebKitLoadEvent event, gpointer data) {
    (void)view;
    (void)data;
    if (event != WEBKIT_LOAD_FINISHED) return;
    loaded = TRUE;
    fprintf(stderr, "[startup] bare loaded %lld\n", (long long)g_get_monotonic_time());
}

int main(int argc, char **argv) {
    gtk_init(&argc, &argv);
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    GtkWidget *view = webkit_web_view_new();
    /* BENCH_BARE_CPU=1: paint on the CPU, as the program does without a GPU render node. */
    const char *cpu = g_getenv("BENCH_BARE_CPU");
    if (cpu && *cpu && g_strcmp0(cpu, "0") != 0)
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load), NULL);
    g_signal_connect(view, "draw", G_CALLBACK(on_draw), NULL);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><html><body></body></html>", "about:blank");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
