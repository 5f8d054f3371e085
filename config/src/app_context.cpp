/*
 * Builds the host's context from compile-time constants and the two macros the build must supply.
 * build_app_context calls the config functions in turn: app_configuration (window records, content
 * security policy, bundle settings and updater plug-in settings), the embedded asset table, the
 * default window icon, the package identity and the permission tables. The version text is parsed
 * and checked at compile time, so the numeric version in the package identity always matches the
 * version string in the configuration.
 */
#include "config/app_context.hpp"

#include <string>

#ifndef PELMORA_SERVICE_ORIGIN
#error "PELMORA_SERVICE_ORIGIN must be defined by the build"
#endif
#ifndef PELMORA_UPDATER_PUBKEY
#error "PELMORA_UPDATER_PUBKEY must be defined by the build"
#endif

namespace config {
namespace {

// Scheme and origin texts of our host (see docs/host-protocol.md).
constexpr std::string_view app_scheme = "app:";
// Each of these services is listed both as a bare scheme and as its localhost origin, and
// content_security_policy puts both forms into the same source lists.
constexpr std::string_view ipc_scheme = "ipc:";
constexpr std::string_view ipc_origin = "ipc://localhost";
constexpr std::string_view asset_scheme = "asset:";
constexpr std::string_view asset_origin = "asset://localhost";
// Where the web service keeps the users' site images.
constexpr std::string_view webflow_files = "https://*.website-files.com";
constexpr std::string_view webflow_sites = "https://*.webflow.com";

constexpr std::string_view product_name = "Pelmora";
constexpr std::string_view product_version = "1.0.1";
constexpr std::string_view product_identifier = "pro.velbrook.pelmora";

// When ok is false the text was rejected and all three numbers are zero.
struct ParsedVersion { std::uint64_t major, minor, patch; bool ok; };

// The version is a constant, so it is parsed (and checked) at compile time.
constexpr ParsedVersion parse_version(std::string_view text) {
    // part indexes the dotted component being read; digit_seen tracks whether the current
    // component has any digit yet.
    std::uint64_t parts[3] = {0, 0, 0};
    std::size_t part = 0;
    bool digit_seen = false;
    for (char c : text) {
        if (c == '.') {
            if (!digit_seen || ++part > 2) return {0, 0, 0, false};
            digit_seen = false;
        } else if (c >= '0' && c <= '9') {
            parts[part] = parts[part] * 10 + static_cast<std::uint64_t>(c - '0');
            digit_seen = true;
        } else {
            // Any character other than a digit or a dot, a sign or a space included, rejects the
            // whole text.
            return {0, 0, 0, false};
        }
    }
    // Only exactly three components with a digit after the last dot pass: "1.0" ends with part 1
    // and "1.0." with no trailing digit, so both fail, while "1.0.1" yields {1, 0, 1, true}.
    return {parts[0], parts[1], parts[2], part == 2 && digit_seen};
}
// Changing product_version without updating the numbers asserted below stops the build.
constexpr ParsedVersion parsed_version = parse_version(product_version);
static_assert(parsed_version.ok && parsed_version.major == 1 && parsed_version.minor == 0 &&
              parsed_version.patch == 1);

// Appends each source after a space, in the given order: ("object-src", {"'none'"}) gives
// "object-src 'none'".
std::string join_directive(std::string_view name, std::initializer_list<std::string_view> sources) {
    std::string out(name);
    for (auto s : sources) {
        out += ' ';
        out += s;
    }
    return out;
}

}  // namespace

// The #error checks above make the build fail unless both macros are defined, so these never lack
// a value.
std::string_view service_origin() { return PELMORA_SERVICE_ORIGIN; }
std::string_view updater_pubkey() { return PELMORA_UPDATER_PUBKEY; }

// Returns the main window first, then the splash window.
std::vector<host::WindowRecord> window_records() {
    host::WindowRecord main;
    main.label = "main";
    main.url = "index.html";
    main.title = std::string(product_name);
    main.width = 1280;
    main.height = 860;
    main.min_width = 980;
    main.min_height = 640;
    main.center = true;
    main.visible = false;  // shown by the splash hand-over
    main.stopped_page = "stopped.html";

    host::WindowRecord splash;
    splash.label = "splash";
    splash.url = "splash.html";
    // Larger than the card its page draws, to leave room for the card's shadow.
    splash.width = 440;
    splash.height = 480;
    splash.center = true;
    splash.resizable = false;
    splash.transparent = true;
    splash.decorations = false;
    splash.always_on_top = true;
    splash.skip_taskbar = true;
    splash.shadow = false;

    // Fields not set here keep the defaults of host::WindowRecord.
    return {main, splash};
}

// The service origin is added only to img-src and connect-src, so pages may load images from it
// and send requests to it, but no scripts, styles or frames.
std::string content_security_policy(std::string_view origin) {
    const std::string directives[] = {
        join_directive("default-src", {"'self'", app_scheme, ipc_scheme, ipc_origin}),
        join_directive("script-src", {"'self'", app_scheme}),
        join_directive("style-src", {"'self'", app_scheme, "'unsafe-inline'"}),
        join_directive("img-src", {"'self'", app_scheme, asset_scheme, asset_origin, "data:", "blob:", origin,
                                   webflow_files, webflow_sites}),
        join_directive("font-src", {"'self'", app_scheme, "data:"}),
        join_directive("connect-src", {"'self'", app_scheme, ipc_scheme, ipc_origin, origin}),
        join_directive("object-src", {"'none'"}),
        join_directive("base-uri", {"'none'"}),
        join_directive("frame-src", {"'none'"}),
    };
    // Joins the directives with "; " and leaves no separator after the last one.
    std::string policy;
    for (const auto& d : directives) {
        if (!policy.empty()) policy += "; ";
        policy += d;
    }
    return policy;
}

// The endpoint is the origin followed by a fixed path; the double-braced placeholder fields stay
// in the string as literal text.
host::Json updater_settings(std::string_view origin, std::string_view pubkey) {
    return host::Json{
        {"endpoints", host::Json::array({std::string(origin) +
                                         "/api/desktop/update/{{target}}/{{arch}}/{{current_version}}"})},
        {"pubkey", std::string(pubkey)},
        {"windows", {{"installMode", "passive"}}},
    };
}

host::AppConfiguration app_configuration(std::string_view origin, std::string_view pubkey) {
    host::AppConfiguration c;
    c.product_name = product_name;
    c.version = product_version;
    c.identifier = product_identifier;
    c.windows = window_records();
    // Uses the same origin as the updater settings and, through build_app_context, the permission
    // grants.
    c.csp = content_security_policy(origin);
    // Recorded for development builds only; the program serves its pages
    // from the embedded assets.
    c.dev_url = "http://localhost:1420";
    c.frontend_dist = "../dist";
    c.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                      "icons/icon.ico"};
    c.bundle.macos_minimum_system_version = "10.13";
    c.bundle.ios_minimum_system_version = "15.0";
    c.bundle.dmg.width = 660;
    c.bundle.dmg.height = 400;
    c.bundle.dmg.app_x = 180;
    c.bundle.dmg.app_y = 170;
    c.bundle.dmg.apps_x = 480;
    c.bundle.dmg.apps_y = 170;
    c.bundle.rpm_release = "1";
    c.plugins["updater"] = updater_settings(origin, pubkey);
    return c;
}

host::PackageIdentity package_identity() {
    host::PackageIdentity p;
    p.name = product_name;
    // The numeric parts come from the compile-time parse of product_version, not from a second
    // constant.
    p.version.major = parsed_version.major;
    p.version.minor = parsed_version.minor;
    p.version.patch = parsed_version.patch;
    p.authors = "Velbrook";
    p.description = "Pelmora for Mac and Windows";
    p.crate_name = "pelmora";
    return p;
}

}  // namespace config

// service_origin is passed to both app_configuration and permission_tables, so the policy, the
// updater endpoint and the HTTP grant's scope all name one origin.
host::GeneratedContext build_app_context() {
    host::GeneratedContext ctx;
    ctx.config = config::app_configuration(config::service_origin(), config::updater_pubkey());
    ctx.assets = config::embedded_assets();
    ctx.default_window_icon = config::load_default_window_icon();
    ctx.package = config::package_identity();
    ctx.permissions = config::permission_tables(config::service_origin());
    return ctx;
}
