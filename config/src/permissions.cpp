// The permission catalogues of the host's services and the grants this
// program takes from them. The allowed-command map is derived from both, so
// what a page may call always follows from the listed grants.
#include <stdexcept>
#include <string>

#include "config/app_context.hpp"

namespace config {
namespace {

using host::Json;
using host::PermissionManifest;
using host::PermissionRecord;
using host::PermissionSetRecord;

// Command names use underscores, permission identifiers dashes: "set_app_theme" becomes
// "set-app-theme".
std::string dashed(std::string_view command) {
    std::string s(command);
    for (char& c : s)
        if (c == '_') c = '-';
    return s;
}

// Command lists of each service. Commands a default set leaves out are still
// catalogued, so granting them stays an explicit, visible choice.
const std::vector<std::string_view> app_commands = {
    "version", "name", std::string_view(host_version_command), "identifier", "bundle_type",
    "supports_multiple_windows", "register_listener", "remove_listener",
    // not in the default set
    "app_show", "app_hide", "default_window_icon", "set_app_theme", "fetch_data_store_identifiers",
    "remove_data_store"};
const std::vector<std::string_view> event_commands = {"listen", "unlisten", "emit", "emit_to"};
const std::vector<std::string_view> image_commands = {"new", "from_bytes", "from_path", "rgba", "size"};
const std::vector<std::string_view> menu_commands = {
    "new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup", "create_default",
    "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled", "set_enabled",
    "set_accelerator", "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp", "is_checked",
    "set_checked", "set_icon"};
const std::vector<std::string_view> path_commands = {"resolve_directory", "resolve", "normalize", "join",
                                                     "dirname", "extname", "basename", "is_absolute"};
const std::vector<std::string_view> resources_commands = {"close"};
const std::vector<std::string_view> tray_commands = {
    "new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
    "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template", "set_show_menu_on_left_click"};
const std::vector<std::string_view> webview_commands = {
    "get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools",
    // not in the default set
    "create_webview", "create_webview_window", "webview_close", "set_webview_size", "set_webview_position",
    "set_webview_focus", "set_webview_zoom", "webview_hide", "webview_show", "print", "reparent",
    "clear_all_browsing_data"};
// The window service's commands come in two lists; only this first one forms its default set.
const std::vector<std::string_view> window_default_commands = {
    "get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
    "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
    "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "title",
    "current_monitor", "primary_monitor", "monitor_from_point", "available_monitors", "cursor_position",
    "theme", "is_always_on_top", "activity_name", "scene_identifier", "internal_toggle_maximize"};
const std::vector<std::string_view> window_extra_commands = {
    "create", "center", "request_user_attention", "set_enabled", "set_resizable", "set_maximizable",
    "set_minimizable", "set_closable", "set_title", "maximize", "unmaximize", "toggle_maximize", "minimize",
    "unminimize", "show", "hide", "close", "destroy", "set_decorations", "set_shadow", "set_always_on_top",
    "set_always_on_bottom", "set_content_protected", "set_size", "set_min_size", "set_max_size",
    "set_position", "set_fullscreen", "set_focus", "set_icon", "set_skip_taskbar", "set_cursor_grab",
    "set_cursor_visible", "set_cursor_icon", "set_cursor_position", "set_ignore_cursor_events",
    "start_dragging", "start_resize_dragging", "set_progress_bar", "set_badge_count", "set_title_bar_style",
    "set_theme", "set_background_color"};

// Takes the first list by value, so neither caller's vector is changed.
std::vector<std::string_view> concat(std::vector<std::string_view> a, const std::vector<std::string_view>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// For prefix "allow-" and "emit_to" this gives identifier "allow-emit-to" with "emit_to" in
// commands_allow; with allow false the command goes to commands_deny instead.
PermissionRecord command_permission(std::string_view prefix, std::string_view command, bool allow) {
    PermissionRecord r;
    r.identifier = std::string(prefix) + dashed(command);
    r.description = std::string(allow ? "Enables" : "Denies") + " the " + std::string(command) +
                    " command without any pre-configured scope.";
    (allow ? r.commands_allow : r.commands_deny).push_back(std::string(command));
    return r;
}

// emplace keeps an existing record, so a command listed twice keeps its first allow and deny
// records.
void add_commands(PermissionManifest& m, const std::vector<std::string_view>& commands) {
    for (auto c : commands) {
        auto a = command_permission("allow-", c, true);
        auto d = command_permission("deny-", c, false);
        m.permissions.emplace(a.identifier, std::move(a));
        m.permissions.emplace(d.identifier, std::move(d));
    }
}

PermissionSetRecord set_of(std::string identifier, std::string description, std::vector<std::string> members) {
    return {std::move(identifier), std::move(description), std::move(members)};
}

// The identifiers are unqualified; Resolver::expand later prefixes them with the manifest that
// holds the set.
std::vector<std::string> allow_ids(const std::vector<std::string_view>& commands) {
    std::vector<std::string> out;
    for (auto c : commands) out.push_back("allow-" + dashed(c));
    return out;
}

// Describes one scope entry: an object that must carry a string url.
Json url_scope_schema() {
    return Json{{"type", "object"},
                {"required", {"url"}},
                {"properties", {{"url", {{"type", "string"}, {"description", "A URL pattern; * matches any text."}}}}}};
}

// Each map key is the manifest name that a qualified permission carries before its last colon.
std::map<std::string, PermissionManifest> build_manifests() {
    std::map<std::string, PermissionManifest> all;

    // Every listed command gets allow and deny records; the defaults pick which of the allow
    // records the default set grants.
    auto core_part = [&](std::string key, const std::vector<std::string_view>& commands,
                         const std::vector<std::string_view>& defaults, std::string what) {
        PermissionManifest m;
        add_commands(m, commands);
        m.default_set = set_of("default", "Default permissions for the " + what + ".", allow_ids(defaults));
        all.emplace(std::move(key), std::move(m));
    };
    // The first eight entries are the commands before app_show, so reordering app_commands changes
    // this default set.
    core_part("core:app", app_commands,
              {app_commands.begin(), app_commands.begin() + 8}, "application");
    core_part("core:event", event_commands, event_commands, "event system");
    core_part("core:image", image_commands, image_commands, "image helpers");
    core_part("core:menu", menu_commands, menu_commands, "menu functions");
    core_part("core:path", path_commands, path_commands, "path functions");
    core_part("core:resources", resources_commands, resources_commands, "resource table");
    core_part("core:tray", tray_commands, tray_commands, "tray functions");
    // The first four webview commands are the read-only ones listed before create_webview.
    core_part("core:webview", webview_commands, {webview_commands.begin(), webview_commands.begin() + 4},
              "webview functions");
    core_part("core:window", concat(window_default_commands, window_extra_commands), window_default_commands,
              "window functions");

    {
        // This manifest has no records of its own; its default set names other manifests' defaults
        // qualified, so granting "core:default" expands into all nine.
        PermissionManifest core;
        core.default_set = set_of("default", "The default permissions of the core services.",
                                  {"core:path:default", "core:event:default", "core:window:default",
                                   "core:webview:default", "core:app:default", "core:image:default",
                                   "core:resources:default", "core:menu:default", "core:tray:default"});
        all.emplace("core", std::move(core));
    }
    {
        PermissionManifest m;
        add_commands(m, {"read_text", "write_text", "read_image", "write_image", "write_html", "clear"});
        all.emplace("clipboard-manager", std::move(m));  // no default: every clipboard use is opted into
    }
    {
        PermissionManifest m;
        add_commands(m, {"open", "save", "message", "ask", "confirm"});
        m.default_set = set_of("default", "Message and question dialogs; file dialogs are granted one by one.",
                               allow_ids({"message", "ask", "confirm"}));
        all.emplace("dialog", std::move(m));
    }
    {
        PermissionManifest m;
        add_commands(m, {"start_drag"});
        m.default_set = set_of("default", "Starting a drag-out of files.", allow_ids({"start_drag"}));
        all.emplace("drag", std::move(m));
    }
    {
        PermissionManifest m;
        add_commands(m, {"open", "write", "write_file", "write_text_file", "read", "read_file", "read_text_file",
                         "read_dir", "close", "exists", "stat", "mkdir", "remove", "rename", "copy_file"});
        // Writing a whole file needs the open and write steps underneath it.
        PermissionRecord wf;
        wf.identifier = "allow-write-file";
        wf.description = "Enables writing a file, with the open and write steps it takes.";
        wf.commands_allow = {"write_file", "open", "write"};
        // Assigning through [] replaces the single-command "allow-write-file" record that
        // add_commands made, so this grant allows three commands while "deny-write-file" still
        // denies only write_file.
        m.permissions["allow-write-file"] = std::move(wf);
        m.default_set = set_of("default", "Reading files and folders the user chose.",
                               allow_ids({"read_dir", "read_file", "read", "read_text_file", "stat", "exists",
                                          "close"}));
        all.emplace("fs", std::move(m));
    }
    {
        PermissionManifest m;
        add_commands(m, {"fetch", "fetch_cancel", "fetch_send", "fetch_read_body", "fetch_cancel_body"});
        m.default_set = set_of("default", "Every fetch step; the addresses come from the grant's scope.",
                               allow_ids({"fetch", "fetch_cancel", "fetch_send", "fetch_read_body",
                                          "fetch_cancel_body"}));
        m.global_scope_schema = url_scope_schema();
        all.emplace("http", std::move(m));
    }
    {
        PermissionManifest m;
        add_commands(m, {"open_url", "open_path", "reveal_item_in_dir"});
        // This record has a scope but no commands, so the resolver adds its four patterns to the
        // opener service's global scope rather than to any command.
        PermissionRecord urls;
        urls.identifier = "allow-default-urls";
        urls.description = "Allows opening mail, telephone and web addresses.";
        urls.scope_allow = Json::array({Json{{"url", "mailto:*"}}, Json{{"url", "tel:*"}}, Json{{"url", "http://*"}},
                                        Json{{"url", "https://*"}}});
        m.permissions[urls.identifier] = std::move(urls);
        m.default_set = set_of("default", "Opening default addresses and revealing items.",
                               {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"});
        m.global_scope_schema = url_scope_schema();
        all.emplace("opener", std::move(m));
    }
    {
        PermissionManifest m;
        add_commands(m, {"exit", "restart"});
        m.default_set = set_of("default", "Exiting and restarting the program.", allow_ids({"exit", "restart"}));
        all.emplace("process", std::move(m));
    }
    {
        PermissionManifest m;
        add_commands(m, {"check", "download", "install", "download_and_install"});
        m.default_set = set_of("default", "The whole update cycle.",
                               allow_ids({"check", "download", "install", "download_and_install"}));
        all.emplace("updater", std::move(m));
    }
    return all;
}

// One granted permission: "<manifest>:<identifier>", for which windows, with
// an optional allow scope.
struct Grant {
    // Text of the form "<manifest>:<identifier>"; the identifier may name a default set, a named
    // set or a single record.
    std::string_view permission;
    std::vector<std::string> windows = {"main"};
    std::optional<Json> scope_allow;
};

Grant grant(std::string_view permission, std::vector<std::string> windows = {"main"},
            std::optional<Json> scope_allow = std::nullopt) {
    return Grant{permission, std::move(windows), std::move(scope_allow)};
}

// In this order: the scoped grants number their scopes as they come.
std::vector<Grant> granted(std::string_view origin) {
    const Json service = Json::array({Json{{"url", std::string(origin) + "/**"}}});
    return {
        grant("core:default"),
        grant("core:event:allow-listen"),
        grant("core:event:allow-unlisten"),
        grant("core:event:allow-emit"),
        grant("core:event:allow-emit-to"),
        grant("core:window:allow-set-theme"),
        // The splash card is its window's drag region.
        grant("core:window:allow-start-dragging", {"splash"}),
        grant("clipboard-manager:allow-read-text"),
        grant("dialog:allow-save"),
        grant("drag:default"),
        grant("fs:allow-write-file"),
        grant("opener:default"),
        grant("opener:allow-open-url", {"main"}, Json::array({Json{{"url", "https://**"}}})),
        grant("process:allow-restart"),
        grant("updater:default"),
        // The HTTP service may only reach the web service.
        grant("http:default", {"main"}, service),
    };
}

// The plug-in key as it appears in command names: core services drop "core:".
std::string command_prefix(std::string_view manifest) {
    // "core:window" gives "plugin:window|" and "fs" gives "plugin:fs|".
    if (manifest.starts_with("core:")) manifest.remove_prefix(5);
    return "plugin:" + std::string(manifest) + "|";
}

// Refers to the manifests stored inside the tables it fills, so both must stay in place while it
// runs; scope ids start at 1 and are never reused.
struct Resolver {
    const std::map<std::string, PermissionManifest>& manifests;
    host::PermissionTables& out;
    std::uint64_t next_scope = 1;

    // Expands a qualified permission into (manifest, record) pairs, sets first
    // to last.
    void expand(std::string_view qualified, std::vector<std::pair<std::string, const PermissionRecord*>>& into,
                int depth) {
        // The depth limit stops a set that contains itself, directly or through others, and throws
        // instead of recursing without end.
        if (depth > 8) throw std::logic_error("permission sets nest too deep");
        // Splits at the last colon: "core:window:allow-set-theme" gives manifest "core:window" and
        // identifier "allow-set-theme".
        auto colon = qualified.rfind(':');
        if (colon == std::string_view::npos) throw std::logic_error("unqualified permission");
        std::string manifest(qualified.substr(0, colon));
        std::string_view id = qualified.substr(colon + 1);
        auto m = manifests.find(manifest);
        if (m == manifests.end()) throw std::logic_error("unknown manifest " + manifest);
        const PermissionSetRecord* set = nullptr;
        // "default" means the default set when there is one; a manifest without one, such as the
        // clipboard, looks for a record named "default" and throws when none exists.
        if (id == "default" && m->second.default_set) set = &*m->second.default_set;
        else if (auto s = m->second.permission_sets.find(std::string(id)); s != m->second.permission_sets.end())
            set = &s->second;
        if (set) {
            for (const auto& member : set->permissions) {
                // Members of another manifest's set are written qualified.
                bool qualified_member = member.find(':') != std::string::npos;
                // Unqualified members are taken from the set's own manifest.
                expand(qualified_member ? member : manifest + ":" + member, into, depth + 1);
            }
            return;
        }
        auto p = m->second.permissions.find(std::string(id));
        if (p == m->second.permissions.end()) throw std::logic_error("unknown permission " + std::string(qualified));
        // Stores a pointer into the manifest map, which stays valid because std::map nodes do not
        // move and the map is not changed while resolving.
        into.emplace_back(manifest, &p->second);
    }

    // Unknown manifests or permissions throw from here, so permission_tables fails as a whole
    // rather than dropping a grant.
    void add(const Grant& g) {
        std::vector<std::pair<std::string, const PermissionRecord*>> records;
        expand(g.permission, records, 0);
        for (const auto& [manifest, rec] : records) {
            std::vector<Json> allow;
            // The grant's scope entries come first, then the record's own.
            if (g.scope_allow)
                for (const auto& v : *g.scope_allow) allow.push_back(v);
            if (rec->scope_allow)
                for (const auto& v : *rec->scope_allow) allow.push_back(v);
            std::vector<Json> deny;
            if (rec->scope_deny)
                for (const auto& v : *rec->scope_deny) deny.push_back(v);

            // Global scopes are keyed by the manifest name without "core:".
            std::string key = manifest.starts_with("core:") ? manifest.substr(5) : manifest;
            // For "opener:default", allow-default-urls has no commands, so its mail, telephone and
            // web patterns land in global_scopes["opener"].
            if (rec->commands_allow.empty() && rec->commands_deny.empty()) {
                // A scope without commands widens the service's global scope.
                auto& global = out.global_scopes[key];
                global.allow.insert(global.allow.end(), allow.begin(), allow.end());
                global.deny.insert(global.deny.end(), deny.begin(), deny.end());
                continue;
            }
            // Each call makes a new entry, and a scoped one gets a fresh scope id, so a record
            // with several commands would register the same scope under several ids.
            auto entry_for_command = [&]() {
                host::ResolvedCommandEntry e;
                e.windows = g.windows;
                if (!allow.empty() || !deny.empty()) {
                    // Ids follow the grant order: "opener:allow-open-url" is the first scoped
                    // grant and gets 1, and the five fetch records of "http:default" get 2 to 6.
                    e.scope_id = next_scope++;
                    out.command_scopes[*e.scope_id] = host::ResolvedScopeEntry{allow, deny};
                }
                return e;
            };
            // A command granted twice gets two entries: "plugin:opener|open_url" gets one without
            // a scope from "opener:default" and one with scope 1 from the scoped grant.
            for (const auto& c : rec->commands_allow)
                out.allowed_commands[command_prefix(manifest) + c].push_back(entry_for_command());
            for (const auto& c : rec->commands_deny)
                out.denied_commands[command_prefix(manifest) + c].push_back(entry_for_command());
        }
    }
};

}  // namespace

host::PermissionTables permission_tables(std::string_view origin) {
    host::PermissionTables t;
    t.manifests = build_manifests();
    Resolver r{t.manifests, t};
    // Grants are resolved in the order granted lists them, which fixes the scope ids.
    for (const auto& g : granted(origin)) r.add(g);
    t.app_check = false;
    return t;
}

}  // namespace config
