/*
 * Checks the command permission tables that config::permission_tables builds for a fixed origin:
 * which manifests exist, how many commands and grants there are, and each named command's windows
 * and scope id. Further tests cover commands that must not be granted, the
 * "plugin:service|command" naming form, and how the URL scopes follow the origin. The last test
 * checks that each grant can be traced back to an allow permission in its manifest.
 */
#include <gtest/gtest.h>

#include <set>

#include "config/app_context.hpp"

namespace {

// Passed to permission_tables; it appears in command scopes 2 to 6.
constexpr std::string_view origin = "https://127.0.0.1:47615";

// Counts grants, not commands, since one command name can hold several grants.
std::size_t grant_count(const host::PermissionTables& t) {
    std::size_t n = 0;
    for (const auto& [name, grants] : t.allowed_commands) n += grants.size();
    return n;
}

TEST(Permissions, ShapeOfTheTables) {
    auto t = config::permission_tables(origin);
    std::vector<std::string> keys;
    for (const auto& [k, m] : t.manifests) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"clipboard-manager", "core", "core:app", "core:event", "core:image",
                                              "core:menu", "core:path", "core:resources", "core:tray",
                                              "core:webview", "core:window", "dialog", "drag", "fs", "http",
                                              "opener", "process", "updater"}));
    EXPECT_EQ(t.allowed_commands.size(), 112u);
    // 117 grants over 112 commands means five grants beyond one per command, as the double entries
    // in GrantsByName show.
    EXPECT_EQ(grant_count(t), 117u);
    EXPECT_TRUE(t.denied_commands.empty());
    EXPECT_EQ(t.command_scopes.size(), 6u);
    EXPECT_FALSE(t.app_check);
}

TEST(Permissions, GrantsByName) {
    auto t = config::permission_tables(origin);
    // windows and scopes run in parallel, one element per grant, in the order the table holds
    // them.
    struct Case { const char* name; std::vector<std::vector<std::string>> windows; std::vector<std::optional<std::uint64_t>> scopes; };
    const std::vector<std::string> main = {"main"};
    const Case cases[] = {
        {"plugin:app|version", {main}, {std::nullopt}},
        {"plugin:app|app_host_version", {main}, {std::nullopt}},
        {"plugin:clipboard-manager|read_text", {main}, {std::nullopt}},
        {"plugin:dialog|save", {main}, {std::nullopt}},
        {"plugin:drag|start_drag", {main}, {std::nullopt}},
        {"plugin:event|listen", {main, main}, {std::nullopt, std::nullopt}},
        {"plugin:event|emit_to", {main, main}, {std::nullopt, std::nullopt}},
        {"plugin:fs|open", {main}, {std::nullopt}},
        {"plugin:fs|write", {main}, {std::nullopt}},
        {"plugin:fs|write_file", {main}, {std::nullopt}},
        {"plugin:http|fetch", {main}, {2}},
        {"plugin:http|fetch_cancel", {main}, {3}},
        {"plugin:http|fetch_send", {main}, {4}},
        {"plugin:http|fetch_read_body", {main}, {5}},
        {"plugin:http|fetch_cancel_body", {main}, {6}},
        {"plugin:image|from_bytes", {main}, {std::nullopt}},
        {"plugin:menu|set_as_help_menu_for_nsapp", {main}, {std::nullopt}},
        {"plugin:opener|open_url", {main, main}, {std::nullopt, 1}},
        {"plugin:opener|reveal_item_in_dir", {main}, {std::nullopt}},
        {"plugin:path|resolve_directory", {main}, {std::nullopt}},
        {"plugin:process|restart", {main}, {std::nullopt}},
        {"plugin:resources|close", {main}, {std::nullopt}},
        {"plugin:tray|set_icon_with_as_template", {main}, {std::nullopt}},
        {"plugin:updater|download_and_install", {main}, {std::nullopt}},
        {"plugin:webview|internal_toggle_devtools", {main}, {std::nullopt}},
        {"plugin:window|internal_toggle_maximize", {main}, {std::nullopt}},
        {"plugin:window|set_theme", {main}, {std::nullopt}},
        {"plugin:window|start_dragging", {{"splash"}}, {std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto it = t.allowed_commands.find(c.name);
        ASSERT_NE(it, t.allowed_commands.end());
        ASSERT_EQ(it->second.size(), c.windows.size());
        for (std::size_t i = 0; i < c.windows.size(); ++i) {
            EXPECT_EQ(it->second[i].windows, c.windows[i]);
            EXPECT_TRUE(it->second[i].webviews.empty());
            EXPECT_EQ(it->second[i].context.kind, host::ExecutionContext::Kind::Local);
            // An empty scope id means the grant has no command scope; a number is a key into
            // command_scopes, checked in ScopesFollowTheOrigin.
            EXPECT_EQ(it->second[i].scope_id, c.scopes[i]);
        }
    }
}

TEST(Permissions, WhatIsNotGranted) {
    auto t = config::permission_tables(origin);
    for (const char* name : {"plugin:process|exit", "plugin:window|close", "plugin:window|set_size",
                             "plugin:fs|read_file", "plugin:clipboard-manager|write_text", "plugin:dialog|open",
                             "plugin:opener|open_path", "plugin:app|app_hide", "plugin:webview|create_webview",
                             "session_get", "log_js"})
        EXPECT_EQ(t.allowed_commands.count(name), 0u) << name;
    // Splash may drag its window and nothing else.
    for (const auto& [name, grants] : t.allowed_commands)
        for (const auto& g : grants) {
            // start_dragging is left out because its grant belongs to the splash window.
            if (name != "plugin:window|start_dragging") {
                EXPECT_EQ(g.windows, std::vector<std::string>{"main"}) << name;
            }
        }
}

TEST(Permissions, EveryCommandNameHasTheServiceForm) {
    auto t = config::permission_tables(origin);
    const std::set<std::string> services = {"app", "clipboard-manager", "dialog", "drag", "event", "fs", "http",
                                            "image", "menu", "opener", "path", "process", "resources", "tray",
                                            "updater", "webview", "window"};
    std::set<std::string> seen;
    for (const auto& [name, grants] : t.allowed_commands) {
        ASSERT_TRUE(name.starts_with("plugin:")) << name;
        auto bar = name.find('|');
        ASSERT_NE(bar, std::string::npos) << name;
        // Skips the seven characters of "plugin:" to get the service name before the bar.
        seen.insert(name.substr(7, bar - 7));
        EXPECT_GT(name.size(), bar + 1);
    }
    EXPECT_EQ(seen, services);
    // The host version command must use a different name from the app's "version" command;
    // GrantsByName shows both granted.
    EXPECT_NE(config::host_version_command, "version");
}

TEST(Permissions, ScopesFollowTheOrigin) {
    auto t = config::permission_tables(origin);
    using host::Json;
    ASSERT_EQ(t.command_scopes.count(1), 1u);
    // Scope 1 allows any https URL; it is the second open_url grant's scope.
    EXPECT_EQ(t.command_scopes.at(1).allow, (std::vector<Json>{Json{{"url", "https://**"}}}));
    for (std::uint64_t id = 2; id <= 6; ++id) {
        ASSERT_EQ(t.command_scopes.count(id), 1u) << id;
        // Scopes 2 to 6 are the five http fetch commands, each limited to paths under the given
        // origin.
        EXPECT_EQ(t.command_scopes.at(id).allow, (std::vector<Json>{Json{{"url", "https://127.0.0.1:47615/**"}}})) << id;
        EXPECT_TRUE(t.command_scopes.at(id).deny.empty());
    }
    EXPECT_TRUE(t.command_scopes.at(1).deny.empty());

    ASSERT_EQ(t.global_scopes.size(), 1u);
    const auto& opener = t.global_scopes.at("opener");
    EXPECT_EQ(opener.allow, (std::vector<Json>{Json{{"url", "mailto:*"}}, Json{{"url", "tel:*"}},
                                                Json{{"url", "http://*"}}, Json{{"url", "https://*"}}}));
    EXPECT_TRUE(opener.deny.empty());

    // A different origin changes the http scopes in the same way, so the origin is not fixed in
    // the tables.
    auto release = config::permission_tables("https://app.pelmora.com");
    EXPECT_EQ(release.command_scopes.at(2).allow, (std::vector<Json>{Json{{"url", "https://app.pelmora.com/**"}}}));
}

TEST(Permissions, ManifestsCatalogueEveryGrantedCommand) {
    auto t = config::permission_tables(origin);
    // Each granted command has its allow- permission in the manifest it came from.
    for (const auto& [name, grants] : t.allowed_commands) {
        auto bar = name.find('|');
        std::string service = name.substr(7, bar - 7);
        std::string command = name.substr(bar + 1);
        // A service without a manifest of its own is found under "core:", so "window" maps to
        // "core:window" while "fs" stays "fs".
        std::string key = t.manifests.count(service) ? service : "core:" + service;
        ASSERT_EQ(t.manifests.count(key), 1u) << name;
        const auto& m = t.manifests.at(key);
        bool found = false;
        for (const auto& [id, rec] : m.permissions)
            for (const auto& c : rec.commands_allow) found = found || c == command;
        EXPECT_TRUE(found) << name;
    }
    // The core set names the nine core defaults.
    const auto& core = t.manifests.at("core");
    ASSERT_TRUE(core.default_set);
    EXPECT_EQ(core.default_set->permissions.size(), 9u);
    EXPECT_TRUE(t.manifests.at("core:window").permissions.count("allow-start-dragging"));
    // Start dragging is a permission in the manifest but not in the default set, so it reaches a
    // window only through an explicit grant.
    for (const auto& p : t.manifests.at("core:window").default_set->permissions)
        EXPECT_NE(p, "allow-start-dragging") << "dragging is granted to the splash window alone";
}

}  // namespace
