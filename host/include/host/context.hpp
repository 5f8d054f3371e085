// What a program hands to the host in one piece: windows, policy, assets,
// icon, identity and permission tables. Plain data, no platform types.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace host {

using Json = nlohmann::json;

struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;  // width * height * 4, rows top to bottom
};

// One window of the configuration; defaults are the host's.
struct WindowRecord {
    std::string label = "main";
    std::string url = "index.html";
    std::optional<std::string> title;  // absent: the host's default title
    double width = 800;
    double height = 600;
    std::optional<double> min_width, min_height, max_width, max_height, x, y;
    bool create = true;
    bool drag_drop_enabled = true;
    bool center = false;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool fullscreen = false;
    bool focus = true;
    bool focusable = true;
    bool transparent = false;
    bool maximized = false;
    bool visible = true;
    bool decorations = true;
    bool always_on_bottom = false;
    bool always_on_top = false;
    bool visible_on_all_workspaces = false;
    bool content_protected = false;
    bool skip_taskbar = false;
    bool no_redirection_bitmap = false;
    bool hidden_title = false;
    bool accept_first_mouse = false;
    bool shadow = true;
    bool incognito = false;
    bool zoom_hotkeys_enabled = false;
    bool browser_extensions_enabled = false;
    bool use_https_scheme = false;
    bool javascript_disabled = false;
    bool allow_link_preview = true;
    bool general_autofill_enabled = true;
    // An application page (a path like "url") that the window shows once its
    // page's process has ended too often in a row; it gets the page to load
    // again as its query "page", a path on the application's origin. Empty:
    // the view is left as it ended.
    std::string stopped_page;
};

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre, build;
};

struct PackageIdentity {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string crate_name;  // the package name
};

struct BundleSettings {
    std::vector<std::string> icons;
    std::string macos_minimum_system_version;
    std::string ios_minimum_system_version;
    struct { double width = 0, height = 0, app_x = 0, app_y = 0, apps_x = 0, apps_y = 0; } dmg;
    std::string rpm_release;
};

struct AppConfiguration {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowRecord> windows;
    std::string csp;
    std::string dev_url;
    std::string frontend_dist;
    BundleSettings bundle;
    std::map<std::string, Json> plugins;  // plug-in name -> its section
};

// ---- assets ----------------------------------------------------------------

struct CspHashEntry {
    enum class Kind { Script, Style } kind = Kind::Script;
    std::string source;  // "'sha256-...'"
};

class AssetProvider {
public:
    virtual ~AssetProvider() = default;
    virtual void prepare() {}
    // Decompressed bytes of the asset, or none (missing or corrupt).
    virtual std::optional<std::vector<std::uint8_t>> lookup(std::string_view key) const = 0;
    // All (key, compressed bytes) pairs, in table order.
    virtual std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> entries() const = 0;
    // The page's own hashes, then the global ones.
    virtual std::vector<CspHashEntry> page_hashes(std::string_view page_key) const = 0;
    // The placeholder texts the server replaces with fresh nonces.
    virtual std::string_view script_nonce_placeholder() const = 0;
    virtual std::string_view style_nonce_placeholder() const = 0;
};

// ---- permissions -----------------------------------------------------------

struct PermissionRecord {
    std::optional<std::uint64_t> version;
    std::string identifier;
    std::optional<std::string> description;
    std::vector<std::string> commands_allow;
    std::vector<std::string> commands_deny;
    std::optional<Json> scope_allow;
    std::optional<Json> scope_deny;
    std::optional<std::vector<std::string>> platforms;
};

struct PermissionSetRecord {
    std::string identifier;
    std::string description;
    std::vector<std::string> permissions;
};

struct PermissionManifest {
    std::optional<PermissionSetRecord> default_set;
    std::map<std::string, PermissionRecord> permissions;
    std::map<std::string, PermissionSetRecord> permission_sets;
    std::optional<Json> global_scope_schema;
};

struct ExecutionContext {
    enum class Kind { Local, Remote } kind = Kind::Local;
    std::string url_pattern;  // Remote only
};

struct ResolvedCommandEntry {
    std::optional<std::uint64_t> scope_id;
    std::vector<std::string> windows;   // glob patterns
    std::vector<std::string> webviews;  // glob patterns
    ExecutionContext context;
};

struct ResolvedScopeEntry {
    std::vector<Json> allow;  // {"url": pattern}
    std::vector<Json> deny;
};

struct PermissionTables {
    std::map<std::string, PermissionManifest> manifests;
    std::map<std::string, std::vector<ResolvedCommandEntry>> allowed_commands;
    std::map<std::string, std::vector<ResolvedCommandEntry>> denied_commands;
    std::map<std::uint64_t, ResolvedScopeEntry> command_scopes;
    std::map<std::string, ResolvedScopeEntry> global_scopes;
    bool app_check = false;  // true: the program's own commands are checked too
};

struct GeneratedContext {
    AppConfiguration config;
    std::shared_ptr<const AssetProvider> assets;
    std::optional<RgbaImage> default_window_icon;
    PackageIdentity package;
    PermissionTables permissions;
};

}  // namespace host
