// The core "window" service: theme, dragging, maximise toggle and queries.
#include "backend.hpp"

namespace host::gtkb {

namespace {

// Answers the twelve "window" commands for the window that made the call; the call is matched in
// handle() and carried out in run() on the main thread.
class WindowService final : public Service {
public:
    explicit WindowService(GtkRuntime& rt) : rt_(rt) {}
    std::string name() const override { return "window"; }

    bool handle(ServiceCall& call) override {
        static const char* const known[] = {"set_theme", "start_dragging", "internal_toggle_maximize", "is_visible",
                                            "is_focused", "is_maximized", "is_minimized", "theme", "title",
                                            "scale_factor", "inner_size", "outer_size"};
        bool is_known = false;
        // Unknown commands return false so the caller can report them as not found; nothing is
        // moved out of the call in that case.
        for (const char* k : known) is_known = is_known || call.command == k;
        if (!is_known) return false;

        // Window work belongs on the main thread, where the bridge delivers calls.
        auto shared = std::make_shared<ServiceCall>(std::move(call));
        auto app = shared->app;
        auto r = app.run_on_main_thread([this, shared] { run(*shared); });
        // When the event loop is gone the task is discarded unrun, so the call is answered here;
        // `shared` is still alive through this local copy.
        if (!r) shared->responder.reject(r.error());
        return true;
    }

private:
    // Each branch answers exactly once; a missing label or window entry rejects before any GTK
    // call is made.
    void run(ServiceCall& call) {
        auto label = calling_window_label(call);
        if (!label) {
            call.responder.reject(label.error());
            return;
        }
        WindowEntry* w = rt_.entry(label.value());
        if (!w) {
            call.responder.reject("window not found");
            return;
        }
        GtkWindow* win = GTK_WINDOW(w->window);
        GdkWindow* gdk = gtk_widget_get_window(w->window);
        const std::string& c = call.command;
        if (c == "set_theme") {
            const Json* args = std::get_if<Json>(&call.body);
            // A byte body, a non-object, or an object without "value" all read as null, so they
            // clear the stored theme instead of being rejected.
            const Json value = (args && args->is_object() && args->contains("value")) ? (*args)["value"] : Json();
            if (value.is_string() && (value == "light" || value == "dark")) w->theme = value.get<std::string>();
            else if (value.is_null()) w->theme.reset();
            else {
                call.responder.reject("invalid args `value` for command `set_theme`: expected \"light\", \"dark\" or null");
                return;
            }
            // GTK keeps the preference per screen; the page's colour scheme follows it.
            const bool dark = w->theme ? *w->theme == "dark" : rt_.system_prefers_dark();
            // An explicit theme wins; with none stored, the system preference decides.
            g_object_set(rt_.settings(), "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
            call.responder.resolve("null");
        } else if (c == "start_dragging") {
            start_drag(win);
            call.responder.resolve("null");
        } else if (c == "internal_toggle_maximize") {
            // A window that is not resizable is left as it is, but the call still resolves null.
            if (w->resizable) {
                if (gtk_window_is_maximized(win)) gtk_window_unmaximize(win);
                else gtk_window_maximize(win);
            }
            call.responder.resolve("null");
        } else if (c == "is_visible") {
            call.responder.resolve(gtk_widget_get_visible(w->window) ? "true" : "false");
        } else if (c == "is_focused") {
            call.responder.resolve(gtk_window_is_active(win) ? "true" : "false");
        } else if (c == "is_maximized") {
            call.responder.resolve(gtk_window_is_maximized(win) ? "true" : "false");
        } else if (c == "is_minimized") {
            // A window with no GdkWindow yet reports false.
            const bool iconified = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED);
            call.responder.resolve(iconified ? "true" : "false");
        } else if (c == "theme") {
            const bool dark = w->theme ? *w->theme == "dark" : rt_.system_prefers_dark();
            call.responder.resolve(dark ? "\"dark\"" : "\"light\"");
        } else if (c == "title") {
            const char* t = gtk_window_get_title(win);
            call.responder.resolve(json_string(t ? t : ""));
        } else if (c == "scale_factor") {
            call.responder.resolve(std::to_string(gtk_widget_get_scale_factor(w->window)));
        } else if (c == "inner_size" || c == "outer_size") {
            const int scale = gtk_widget_get_scale_factor(w->window);
            int width = 0, height = 0;
            if (c == "inner_size") {
                GtkAllocation a;
                gtk_widget_get_allocation(GTK_WIDGET(w->view), &a);
                width = a.width;
                height = a.height;
            } else if (gdk) {
                GdkRectangle r;
                gdk_window_get_frame_extents(gdk, &r);
                width = r.width;
                height = r.height;
            } else {
                gtk_window_get_size(win, &width, &height);
            }
            // Sizes are reported in device pixels: an 800×600 allocation at scale 2 gives
            // {"width":1600,"height":1200}.
            Json size = {{"width", width * scale}, {"height", height * scale}};
            call.responder.resolve(size.dump());
        }
    }

    // Without a pointer device this returns silently, and the caller still resolves null.
    static void start_drag(GtkWindow* win) {
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(win));
        GdkSeat* seat = gdk_display_get_default_seat(display);
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!pointer) return;
        int x = 0, y = 0;
        // Root (screen) coordinates, which gtk_window_begin_move_drag expects.
        gdk_device_get_position(pointer, nullptr, &x, &y);
        guint32 time = GDK_CURRENT_TIME;
        // The task runs from a queued main-thread call, usually with no input event, so button 1
        // and the current time are the defaults.
        guint button = 1;
        if (GdkEvent* ev = gtk_get_current_event()) {
            time = gdk_event_get_time(ev);
            guint b = 0;
            // A zero button, as on non-button events, keeps the default of 1.
            if (gdk_event_get_button(ev, &b) && b) button = b;
            // gtk_get_current_event returns a copy the caller must free.
            gdk_event_free(ev);
        }
        gtk_window_begin_move_drag(win, static_cast<gint>(button), x, y, time);
    }

    // Held by reference: the runtime must outlive this service.
    GtkRuntime& rt_;
};

}  // namespace

std::unique_ptr<Service> make_window_service(GtkRuntime& rt) { return std::make_unique<WindowService>(rt); }

}  // namespace host::gtkb
