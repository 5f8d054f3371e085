// Addresses of the application's own pages.
#include "internal.hpp"

namespace host {

// Keeps any address containing '://'; otherwise one leading slash is dropped, so 'index.html' and
// '/index.html' give the same address.
std::string app_address(std::string_view page) {
    if (page.find("://") != std::string_view::npos) return std::string(page);
    if (!page.empty() && page[0] == '/') page.remove_prefix(1);
    return std::string(kAppOrigin) + "/" + std::string(page);
}

bool shows_page(std::string_view shown, std::string_view page) {
    const std::string address = app_address(page);
    // Only an exact match, or one followed by '?' or '#', counts; 'stopped.htmlx' does not show
    // 'stopped.html'.
    return shown.substr(0, address.size()) == address &&
           (shown.size() == address.size() || shown[address.size()] == '?' || shown[address.size()] == '#');
}

std::string page_to_load_again(std::string_view shown, std::string_view own_url, std::string_view stopped_page) {
    std::string_view page = origin_of_page(shown).local && !shows_page(shown, stopped_page) ? shown : own_url;
    if (!origin_of_page(page).local) return "/";
    page.remove_prefix(kAppOrigin.size());
    return page.empty() || page[0] != '/' ? "/" + std::string(page) : std::string(page);
}

}  // namespace host
