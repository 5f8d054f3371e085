// Pieces of the portable core shared with the platform backend. Nothing here
// is part of the public contract.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/app.hpp"

namespace host {

inline constexpr std::string_view kAppScheme = "app";
inline constexpr std::string_view kAppOrigin = "app://localhost";
inline constexpr std::string_view kDefaultTitle = "Application";  // for a program that names none

// Command name -> the keys of its arguments that are read as byte lists.
using ByteListArguments = std::map<std::string, std::set<std::string, std::less<>>, std::less<>>;

// Parses a page message like Json::parse (a discarded value when it is not
// JSON); the listed arguments that hold only plain integers 0 to 255 come out
// as binary values.
Json parse_host_message(std::string_view text, const ByteListArguments& byte_lists);

struct Builder::Parts {
    struct StateSlot {
        std::string type_name;
        std::shared_ptr<const void> value;
    };
    std::unordered_map<std::type_index, StateSlot> state;
    SetupHook setup;
    MenuEventHook menu;
    std::vector<std::unique_ptr<Service>> services;  // registration order, names unique
    InvocationHandler invoke;
    ByteListArguments byte_lists;
};

// The backend's entry: creates the loop on the calling thread and the app.
Result<std::unique_ptr<App>> backend_build(std::unique_ptr<Builder::Parts> parts, GeneratedContext context);

// Demangled type name for reports.
std::string readable_type_name(const char* mangled);

// ---- asset server ------------------------------------------------------------

struct AssetResponse {
    int status = 200;
    std::string content_type;
    std::vector<std::uint8_t> body;
    std::vector<std::pair<std::string, std::string>> headers;
};

using NonceSource = std::function<std::uint64_t()>;
std::uint64_t random_nonce();  // operating system's random source

// Address (full request URI, or a path) -> path as the asset server names it.
std::string asset_path_from_address(std::string_view address);
std::string content_type_for(std::string_view path, const std::vector<std::uint8_t>& body);
std::string apply_policy(std::string_view policy, std::string& page,
                         const std::vector<CspHashEntry>& hashes, std::string_view script_placeholder,
                         std::string_view style_placeholder, const NonceSource& nonce);
AssetResponse serve_asset(const AssetProvider& assets, std::string_view policy, std::string_view address,
                          const NonceSource& nonce = random_nonce);

// ---- permission check --------------------------------------------------------

struct CallOrigin {
    bool local = true;
    std::string url;  // the page's address
};
CallOrigin origin_of_page(std::string_view page_url);

bool glob_match(std::string_view pattern, std::string_view text);

// ---- page addresses ------------------------------------------------------------

// The full address of a page given as a path on the application's origin
// ("index.html", "/index.html"), or the address itself when it is one.
std::string app_address(std::string_view page);
// Whether the address `shown` is that page, with or without a query or a hash.
bool shows_page(std::string_view shown, std::string_view page);
// What the stopped page loads again, as a path on the application's origin:
// the address the view showed when it is the application's own and not the
// stopped page itself, else the window's own page, else "/".
std::string page_to_load_again(std::string_view shown, std::string_view own_url, std::string_view stopped_page);

struct AclDecision {
    bool allowed = false;
    std::vector<const ResolvedCommandEntry*> grants;  // the matching grants, in table order
};
AclDecision check_command(const PermissionTables& tables, std::string_view command, const CallOrigin& origin,
                          std::string_view window_label, std::string_view webview_label);
// Allow/deny entries of the grants' command scopes, then of the service's global scope.
void gather_scopes(const PermissionTables& tables, std::string_view service,
                   const std::vector<const ResolvedCommandEntry*>& grants, std::vector<Json>& allow,
                   std::vector<Json>& deny);

std::string not_found_text(std::string_view command);
std::string acl_refusal_text(std::string_view command);

// ---- command routing -----------------------------------------------------------

struct CommandRequest {
    std::string command;
    InvokeBody body;
    CallOrigin origin;
    std::string window_label;
    std::string webview_label;
};

class CommandRouter {
public:
    CommandRouter(const PermissionTables& tables, InvocationHandler handler)
        : tables_(tables), handler_(std::move(handler)) {}
    // A later service of the same name replaces the earlier one.
    void add_service(Service* service);
    Service* service(std::string_view name) const;
    // Answers through `reply` exactly once (possibly later, from any thread).
    void dispatch(CommandRequest request, const std::shared_ptr<Runtime>& runtime, Responder::Sink reply) const;

private:
    void route(CommandRequest request, const std::shared_ptr<Runtime>& runtime, const std::shared_ptr<void>& once) const;
    const PermissionTables& tables_;
    InvocationHandler handler_;
    std::map<std::string, Service*, std::less<>> services_;
};

// ---- events ----------------------------------------------------------------------

bool valid_event_name(std::string_view name);

class EventHub {
public:
    struct PageListener {
        std::uint64_t id;
        std::string label;  // the page's webview label
        std::string event;
        std::uint64_t handler;  // page callback id
    };
    using NativeListener = std::function<void(const Json&)>;

    std::uint64_t listen(std::string label, std::string event, std::uint64_t handler);
    void unlisten(std::string_view label, std::string_view event, std::uint64_t id);
    void forget_page(std::string_view label);
    std::uint64_t listen_native(std::string event, NativeListener fn);
    void unlisten_native(std::uint64_t id);
    // Listeners of the name, page listeners restricted to the target label if given.
    std::vector<PageListener> page_listeners(std::string_view event, const std::optional<std::string>& target) const;
    std::vector<NativeListener> native_listeners(std::string_view event) const;

private:
    mutable std::mutex m_;
    std::uint64_t next_ = 1;
    std::vector<PageListener> pages_;
    std::vector<std::pair<std::uint64_t, std::pair<std::string, NativeListener>>> natives_;
};

// Delivers an event as the runtime's emit does: page listeners through their
// callbacks, then native listeners.
Result<Unit> deliver_event(Runtime& rt, EventHub& hub, std::optional<std::string> target, std::string_view event,
                           const Json& payload);

std::unique_ptr<Service> make_event_service(std::shared_ptr<EventHub> hub);
std::unique_ptr<Service> make_app_service();

// The window a window command acts on: always the caller's. Grants are given
// per calling window, so a "label" naming any other window is refused rather
// than letting one window (the splash, say) move or query another.
Result<std::string> calling_window_label(const ServiceCall& call);
inline constexpr const char* kOtherWindowRefused = "window commands act only on the calling window";

// JSON text for a script: invalid UTF-8 replaced instead of throwing.
std::string to_json_text(const Json& value);

}  // namespace host
