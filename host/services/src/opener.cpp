// Opens addresses in the desktop's default handler, within the scopes.
#include <gio/gio.h>

#include "internal.hpp"

namespace host::services {
namespace {

// Clicks on outside links go to the system browser instead of the window.
constexpr const char* kLinkScript = R"JS((function () {
  document.addEventListener("click", function (e) {
    if (e.button !== 0 || e.defaultPrevented || e.metaKey || e.altKey) return;
    var el = e.target;
    while (el && !(el.tagName === "A" && el.getAttribute("href"))) el = el.parentElement;
    if (!el) return;
    if (!(el.target === "_blank" || e.ctrlKey || e.shiftKey)) return;
    var url;
    try { url = new URL(el.href, window.location.href); } catch (_) { return; }
    var p = url.protocol;
    if (p !== "http:" && p !== "https:" && p !== "mailto:" && p !== "tel:") return;
    e.preventDefault();
    window.__HOST__.invoke("plugin:opener|open_url", { url: url.href });
  });
})();)JS";

// Serves "open_url", which the page or its link script calls; "reveal_item_in_dir" is always
// refused.
class OpenerService final : public Service {
public:
    std::string name() const override { return "opener"; }
    // The single page script turns a left click on a link with target _blank, or with Ctrl or
    // Shift held, into an open_url call for http, https, mailto or tel addresses instead of a
    // navigation.
    std::vector<std::string> page_scripts() const override { return {kLinkScript}; }

    bool handle(ServiceCall& call) override {
        if (call.command == "open_url") {
            open_url(call);
            return true;
        }
        if (call.command == "reveal_item_in_dir") {
            call.responder.reject("revealing files is not supported");
            return true;
        }
        // False means the command is not this service's.
        return false;
    }

private:
    static void open_url(ServiceCall& call) {
        // A missing or non-text url is refused before parsing.
        auto url = string_arg(call_args(call), "url");
        if (!url) return call.responder.reject("invalid args `url` for command: expected text");
        auto parsed = parse_url(*url);
        // Only web and mail/phone addresses leave the program, whatever a scope says.
        bool known = parsed && (parsed->scheme == "http" || parsed->scheme == "https" ||
                                parsed->scheme == "mailto" || parsed->scheme == "tel");
        // Both the fixed scheme list and the call's scope must accept the address; either one
        // alone refuses it.
        if (!known || !scope_allows(call.scope_allow, call.scope_deny, *url))
            return call.responder.reject("Not allowed to open url " + *url);
        GError* err = nullptr;
        // The desktop's default handler for the scheme opens the address; the GError text, when
        // one is set, becomes the rejection.
        if (!g_app_info_launch_default_for_uri(url->c_str(), nullptr, &err)) {
            std::string msg = err ? err->message : "cannot open the address";
            // g_clear_error frees the error and sets the pointer back to null.
            g_clear_error(&err);
            return call.responder.reject(msg);
        }
        // The page gets JSON null on success.
        call.responder.resolve("null");
    }
};

}  // namespace
}  // namespace host::services

// Each call builds a fresh service that holds no state.
std::unique_ptr<host::Service> host::make_opener() { return std::make_unique<services::OpenerService>(); }
