// Menu events: the two menu items become the event "menu" for the pages.
#pragma once

#include <string>

#include "host/app.hpp"

namespace pelmora {

void handle_menu_event(const host::ApplicationHandle& app, std::string menu_id);

}  // namespace pelmora
