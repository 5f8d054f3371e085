// Addresses of the application's own pages.
#include "internal.hpp"

namespace host {

std::string app_address(std::string_view page) {
    if (page.find("://") != std::string_view::npos) return std::string(page);
    if (!page.empty() && page[0] == '/') page.remove_prefix(1);
    return std::string(kAppOrigin) + "/" + std::string(page);
}

std::string page_to_load_again(std::string_view shown, std::string_view own_url, std::string_view stopped_page) {
    const std::string stopped = app_address(stopped_page);
    const bool is_stopped = shown.substr(0, stopped.size()) == stopped &&
                            (shown.size() == stopped.size() || shown[stopped.size()] == '?' || shown[stopped.size()] == '#');
    std::string_view page = origin_of_page(shown).local && !is_stopped ? shown : own_url;
    if (!origin_of_page(page).local) return "/";
    page.remove_prefix(kAppOrigin.size());
    return page.empty() || page[0] != '/' ? "/" + std::string(page) : std::string(page);
}

}  // namespace host
