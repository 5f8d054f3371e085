/*
 * Turns the new_qr and toggle_sidebar menu ids into a menu event, sent only while a main window
 * exists; other ids are ignored.
 */
#include "pelmora/menu.hpp"

namespace pelmora {

void handle_menu_event(const host::ApplicationHandle& app, std::string menu_id) {
    const char* action = nullptr;
    if (menu_id == "new_qr") action = "new";
    else if (menu_id == "toggle_sidebar") action = "sidebar";
    if (!action) return;
    if (!app.get_webview_window("main")) return;
    (void)app.emit("menu", host::Json(action));
}

}  // namespace pelmora
