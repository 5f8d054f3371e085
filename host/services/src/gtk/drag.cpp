// Drag-out of files from a window: offers the files as text/uri-list with a
// copy action and shows the image under the pointer. The outcome goes to the
// page's callback.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "../internal.hpp"
#include "windows.hpp"

namespace host::services {
namespace {

constexpr const char* kOutcomeEvent = "host-drag:outcome";

// State for one drag. It is heap-owned from start until on_end frees it, or until start frees it
// when the drag cannot begin.
struct DragJob {
    ApplicationHandle app;
    std::string label;
    // The page's callback id from `onEvent`. It is absent when the page gave none.
    std::optional<std::uint64_t> callback;
    std::vector<std::string> uris;
    GdkPixbuf* icon = nullptr;
    GtkWidget* source = nullptr;  // an invisible widget of our own, so the webview's own drag handling stays out
    bool failed = false;
};

// Without a callback the outcome is dropped. When the runtime cannot deliver it, the event carries
// the id and payload to the same window label.
void deliver(DragJob& job, const Json& outcome) {
    if (!job.callback) return;
    // Only through the runtime, which hands it to the calling window's page:
    // never to whichever window happens to be active.
    if (job.app.runtime()->call_page_callback(job.label, *job.callback, outcome)) return;
    job.app.emit_to(job.label, kOutcomeEvent, Json{{"id", *job.callback}, {"payload", outcome}});
}

// Centres the image on the pointer. For example, a 64x48 image is held at (32, 24).
void on_begin(GtkWidget*, GdkDragContext* ctx, gpointer data) {
    auto* job = static_cast<DragJob*>(data);
    if (job->icon) {
        gtk_drag_set_icon_pixbuf(ctx, job->icon, gdk_pixbuf_get_width(job->icon) / 2,
                                 gdk_pixbuf_get_height(job->icon) / 2);
    }
}

// Builds the NULL-terminated array that gtk_selection_data_set_uris expects, pointing into the
// job's own strings.
void on_get(GtkWidget*, GdkDragContext*, GtkSelectionData* sel, guint, guint, gpointer data) {
    auto* job = static_cast<DragJob*>(data);
    std::vector<gchar*> list;
    for (auto& u : job->uris) list.push_back(const_cast<gchar*>(u.c_str()));
    list.push_back(nullptr);
    gtk_selection_data_set_uris(sel, list.data());
}

// drag-failed comes before drag-end, which reads this flag.
gboolean on_failed(GtkWidget*, GdkDragContext*, GtkDragResult, gpointer data) {
    static_cast<DragJob*>(data)->failed = true;
    return TRUE;  // no snap-back animation
}

// Ends the job in order: report the outcome, release the icon, free the job, then queue the source
// for destruction.
void on_end(GtkWidget* w, GdkDragContext*, gpointer data) {
    auto* job = static_cast<DragJob*>(data);
    if (job->failed) {
        deliver(*job, Json{{"type", "Cancel"}});
    } else {
        // The position is that of the default seat's pointer when the drag ends. It stays (0, 0)
        // when there is no seat or pointer.
        gint x = 0, y = 0;
        GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(w));
        if (GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr)
            gdk_device_get_position(pointer, nullptr, &x, &y);
        deliver(*job, Json{{"type", "Dropped"}, {"position", {{"x", x}, {"y", y}}}});
    }
    if (job->icon) g_object_unref(job->icon);
    // The source is copied out because the job is deleted next.
    GtkWidget* source = job->source;
    delete job;
    // Destroying the source inside its own signal is left to the loop.
    g_idle_add([](gpointer s) -> gboolean {
        gtk_widget_destroy(GTK_WIDGET(s));
        return G_SOURCE_REMOVE;
    }, source);
}

class DragService final : public Service {
public:
    std::string name() const override { return "drag"; }

    bool handle(ServiceCall& call) override {
        if (call.command != "start_drag") return false;
        start(call);
        return true;
    }

private:
    static void start(ServiceCall& call) {
        const Json& args = call_args(call);
        // The job stays in a unique_ptr until the signals are connected, so every early reject
        // below frees it.
        auto job = std::make_unique<DragJob>(DragJob{call.app, call.webview.label(), std::nullopt, {}, nullptr, nullptr, false});
        auto items = args.find("item");
        if (items == args.end() || !items->is_array() || items->empty())
            return call.responder.reject("invalid args `item` for command: expected a list of paths");
        for (const auto& it : *items) {
            if (!it.is_string()) return call.responder.reject("invalid args `item` for command: expected a list of paths");
            auto path = it.get<std::string>();
            // g_filename_to_uri needs an absolute path, so relative ones are refused first with a
            // clearer message.
            if (!g_path_is_absolute(path.c_str())) return call.responder.reject("not an absolute path: " + path);
            GError* err = nullptr;
            gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &err);
            if (!uri) {
                std::string msg = err ? err->message : "invalid path";
                g_clear_error(&err);
                return call.responder.reject(msg);
            }
            job->uris.emplace_back(uri);
            g_free(uri);
        }
        job->callback = uint_arg(args, "onEvent");
        if (auto image = string_arg(args, "image"); image && !image->empty()) {
            // An empty or unreadable image: the drag goes on without one.
            job->icon = gdk_pixbuf_new_from_file(image->c_str(), nullptr);
        }

        GtkWindow* window = gtk::find_window(job->label);
        // With no matching window, the invisible source goes on the default screen.
        GdkScreen* screen = window ? gtk_window_get_screen(window) : gdk_screen_get_default();
        job->source = gtk_invisible_new_for_screen(screen);
        // Realizing gives the invisible widget a GdkWindow to act as the drag source.
        gtk_widget_realize(job->source);
        // Ownership passes to the signal handlers from here, and on_end frees the job.
        DragJob* raw = job.release();
        g_signal_connect(raw->source, "drag-begin", G_CALLBACK(on_begin), raw);
        g_signal_connect(raw->source, "drag-data-get", G_CALLBACK(on_get), raw);
        g_signal_connect(raw->source, "drag-failed", G_CALLBACK(on_failed), raw);
        g_signal_connect(raw->source, "drag-end", G_CALLBACK(on_end), raw);

        GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
        gtk_target_list_add_uri_targets(targets, 0);
        // The current event, possibly null, is the input being handled. GTK uses it to tie the
        // drag to that input.
        GdkEvent* event = gtk_get_current_event();
        // Button 1 and copy only. The coordinates -1, -1 start the drag at the pointer.
        GdkDragContext* ctx = gtk_drag_begin_with_coordinates(raw->source, targets, GDK_ACTION_COPY, 1, event, -1, -1);
        gtk_target_list_unref(targets);
        if (event) gdk_event_free(event);
        // Without a context no drag signals follow, so the cleanup that on_end would do happens
        // here.
        if (!ctx) {
            if (raw->icon) g_object_unref(raw->icon);
            gtk_widget_destroy(raw->source);
            delete raw;
            return call.responder.reject("the drag could not start");
        }
        // Resolves once the drag has begun. The drop or cancel reaches the page later through
        // deliver.
        call.responder.resolve("null");
    }
};

}  // namespace
}  // namespace host::services

std::unique_ptr<host::Service> host::make_drag() { return std::make_unique<services::DragService>(); }
