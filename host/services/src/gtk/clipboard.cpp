// Reading clipboard text (the CLIPBOARD selection).
#include <gtk/gtk.h>

#include "../internal.hpp"

namespace host::services {
namespace {

constexpr const char* kNoText = "The clipboard contains no text";

class ClipboardService final : public Service {
public:
    std::string name() const override { return "clipboard-manager"; }

    bool handle(ServiceCall& call) override {
        if (call.command != "read_text") return false;
        // The responder moves to the heap because the answer arrives in a callback after handle
        // returns. Whichever path finishes deletes it, exactly once.
        auto* pending = new Responder(std::move(call.responder));
        auto start = [pending] {
            GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
            // The owner may be another program: the text comes back later, on the loop.
            gtk_clipboard_request_text(cb, [](GtkClipboard*, const gchar* text, gpointer data) {
                auto* r = static_cast<Responder*>(data);
                // The text is serialized as a JSON string. Invalid UTF-8 is replaced with U+FFFD
                // instead of throwing.
                if (text) r->resolve(Json(text).dump(-1, ' ', false, Json::error_handler_t::replace));
                else r->reject(kNoText);
                delete r;
            }, pending);
        };
        // When scheduling on the main thread fails, start never runs. The pending responder is
        // therefore rejected and freed here.
        if (auto done = call.app.run_on_main_thread(start); !done) {
            pending->reject(done.error());
            delete pending;
        }
        return true;
    }
};

}  // namespace
}  // namespace host::services

std::unique_ptr<host::Service> host::make_clipboard() { return std::make_unique<services::ClipboardService>(); }
