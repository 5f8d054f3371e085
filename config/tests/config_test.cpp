/*
 * Checks the configuration built by the config library: both window records with every flag, the
 * exact CSP text and how it follows the compiled service origin, product, bundle and package
 * identity, updater plugin settings, and the format of the updater public key. It also decodes the
 * default window icon and runs decode_png on good, truncated and garbage input. Each test either
 * builds a new context with build_app_context or calls a config function with a fixed origin.
 */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>
#include <iterator>

#include "config/app_context.hpp"
#include "config/embedded_assets.hpp"

namespace {

// Finds a window by label. It throws instead of returning, so a missing label fails the test
// loudly and no reference is left dangling.
const host::WindowRecord& window(const std::vector<host::WindowRecord>& ws, std::string_view label) {
    for (const auto& w : ws)
        if (w.label == label) return w;
    throw std::runtime_error("no window " + std::string(label));
}

TEST(Windows, MainThenSplashWithTheirOwnChoices) {
    auto ws = config::window_records();
    // Order matters: main must come first, then splash.
    ASSERT_EQ(ws.size(), 2u);
    EXPECT_EQ(ws[0].label, "main");
    EXPECT_EQ(ws[1].label, "splash");

    const auto& m = window(ws, "main");
    EXPECT_EQ(m.url, "index.html");
    EXPECT_EQ(m.title, std::optional<std::string>("Pelmora"));
    EXPECT_EQ(m.width, 1280);
    EXPECT_EQ(m.height, 860);
    EXPECT_EQ(m.min_width, std::optional<double>(980));
    EXPECT_EQ(m.min_height, std::optional<double>(640));
    // a page of the embedded interface, shown once the main page keeps stopping
    EXPECT_EQ(m.stopped_page, "stopped.html");
    // Window records store a relative page, but asset keys begin with "/", so the slash is added
    // before the lookup.
    EXPECT_TRUE(config::embedded_assets()->lookup("/" + m.stopped_page));

    const auto& s = window(ws, "splash");
    EXPECT_EQ(s.url, "splash.html");
    // An empty optional means no title is set, not an empty title.
    EXPECT_FALSE(s.title) << "splash carries the host's default title";
    EXPECT_EQ(s.width, 440);
    EXPECT_EQ(s.height, 480);
    EXPECT_FALSE(s.min_width);
    EXPECT_FALSE(s.min_height);
    EXPECT_EQ(s.stopped_page, "");

    for (const auto* w : {&m, &s}) {
        EXPECT_FALSE(w->max_width);
        EXPECT_FALSE(w->max_height);
        EXPECT_FALSE(w->x);
        EXPECT_FALSE(w->y);
    }

    // Flag by flag: {name, main, splash}.
    struct Flag { const char* name; bool host::WindowRecord::*field; bool main, splash; };
    const Flag flags[] = {
        {"create", &host::WindowRecord::create, true, true},
        {"dragDropEnabled", &host::WindowRecord::drag_drop_enabled, true, true},
        {"center", &host::WindowRecord::center, true, true},
        {"resizable", &host::WindowRecord::resizable, true, false},
        {"maximizable", &host::WindowRecord::maximizable, true, true},
        {"minimizable", &host::WindowRecord::minimizable, true, true},
        {"closable", &host::WindowRecord::closable, true, true},
        {"fullscreen", &host::WindowRecord::fullscreen, false, false},
        {"focus", &host::WindowRecord::focus, true, true},
        {"focusable", &host::WindowRecord::focusable, true, true},
        {"transparent", &host::WindowRecord::transparent, false, true},
        {"maximized", &host::WindowRecord::maximized, false, false},
        {"visible", &host::WindowRecord::visible, false, true},
        {"decorations", &host::WindowRecord::decorations, true, false},
        {"alwaysOnBottom", &host::WindowRecord::always_on_bottom, false, false},
        {"alwaysOnTop", &host::WindowRecord::always_on_top, false, true},
        {"visibleOnAllWorkspaces", &host::WindowRecord::visible_on_all_workspaces, false, false},
        {"contentProtected", &host::WindowRecord::content_protected, false, false},
        {"skipTaskbar", &host::WindowRecord::skip_taskbar, false, true},
        {"noRedirectionBitmap", &host::WindowRecord::no_redirection_bitmap, false, false},
        {"hiddenTitle", &host::WindowRecord::hidden_title, false, false},
        {"acceptFirstMouse", &host::WindowRecord::accept_first_mouse, false, false},
        {"shadow", &host::WindowRecord::shadow, true, false},
        {"incognito", &host::WindowRecord::incognito, false, false},
        {"zoomHotkeysEnabled", &host::WindowRecord::zoom_hotkeys_enabled, false, false},
        {"browserExtensionsEnabled", &host::WindowRecord::browser_extensions_enabled, false, false},
        {"useHttpsScheme", &host::WindowRecord::use_https_scheme, false, false},
        {"javascriptDisabled", &host::WindowRecord::javascript_disabled, false, false},
        {"allowLinkPreview", &host::WindowRecord::allow_link_preview, true, true},
        {"generalAutofillEnabled", &host::WindowRecord::general_autofill_enabled, true, true},
    };
    for (const auto& f : flags) {
        EXPECT_EQ(m.*(f.field), f.main) << "main " << f.name;
        EXPECT_EQ(s.*(f.field), f.splash) << "splash " << f.name;
    }
}

TEST(Policy, ExactTextForTheStandInOrigin) {
    // The origin must appear in exactly two places, img-src and connect-src; every other directive
    // is fixed.
    EXPECT_EQ(config::content_security_policy("https://127.0.0.1:47615"),
              "default-src 'self' app: ipc: ipc://localhost; "
              "script-src 'self' app:; "
              "style-src 'self' app: 'unsafe-inline'; "
              "img-src 'self' app: asset: asset://localhost data: blob: https://127.0.0.1:47615 "
              "https://*.website-files.com https://*.webflow.com; "
              "font-src 'self' app: data:; "
              "connect-src 'self' app: ipc: ipc://localhost https://127.0.0.1:47615; "
              "object-src 'none'; base-uri 'none'; frame-src 'none'");
}

TEST(Policy, FollowsTheCompiledOrigin) {
    auto ctx = build_app_context();
    EXPECT_EQ(config::service_origin(), PELMORA_SERVICE_ORIGIN);
    // The stored policy must be the function's output for the compiled origin, so both follow
    // PELMORA_SERVICE_ORIGIN.
    EXPECT_EQ(ctx.config.csp, config::content_security_policy(PELMORA_SERVICE_ORIGIN));
    EXPECT_NE(ctx.config.csp.find(std::string("connect-src 'self' app: ipc: ipc://localhost ") + PELMORA_SERVICE_ORIGIN),
              std::string::npos);
}

TEST(Configuration, IdentityAndDevelopmentAndPackaging) {
    auto ctx = build_app_context();
    const auto& c = ctx.config;
    EXPECT_EQ(c.product_name, "Pelmora");
    EXPECT_EQ(c.version, "1.0.1");
    EXPECT_EQ(c.identifier, "pro.velbrook.pelmora");
    EXPECT_EQ(c.windows.size(), 2u);
    EXPECT_EQ(c.dev_url, "http://localhost:1420");
    EXPECT_EQ(c.frontend_dist, "../dist");
    EXPECT_EQ(c.bundle.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                         "icons/128x128@2x.png", "icons/icon.icns",
                                                         "icons/icon.ico"}));
    for (const auto& icon : c.bundle.icons)
        EXPECT_TRUE(std::ifstream(std::string(PELMORA_ICONS_DIR) + "/" + icon.substr(6))) << icon << " is committed";
    EXPECT_EQ(c.bundle.macos_minimum_system_version, "10.13");
    EXPECT_EQ(c.bundle.ios_minimum_system_version, "15.0");
    EXPECT_EQ(c.bundle.dmg.width, 660);
    EXPECT_EQ(c.bundle.dmg.height, 400);
    EXPECT_EQ(c.bundle.dmg.app_x, 180);
    EXPECT_EQ(c.bundle.dmg.app_y, 170);
    EXPECT_EQ(c.bundle.dmg.apps_x, 480);
    EXPECT_EQ(c.bundle.dmg.apps_y, 170);
    EXPECT_EQ(c.bundle.rpm_release, "1");

    const auto& p = ctx.package;
    EXPECT_EQ(p.name, "Pelmora");
    EXPECT_EQ(p.version.major, 1u);
    EXPECT_EQ(p.version.minor, 0u);
    EXPECT_EQ(p.version.patch, 1u);
    EXPECT_TRUE(p.version.pre.empty());
    EXPECT_TRUE(p.version.build.empty());
    EXPECT_EQ(p.authors, "Velbrook");
    EXPECT_EQ(p.description, "Pelmora for Mac and Windows");
    EXPECT_EQ(p.crate_name, "pelmora");
}

TEST(Updater, OnlyPluginSettingWithEndpointKeyAndMode) {
    auto ctx = build_app_context();
    // plugins holds a single entry, so no other plugin gets settings.
    ASSERT_EQ(ctx.config.plugins.size(), 1u);
    const auto& u = ctx.config.plugins.at("updater");
    EXPECT_EQ(u, (host::Json{
                     {"endpoints", {std::string(PELMORA_SERVICE_ORIGIN) +
                                    "/api/desktop/update/{{target}}/{{arch}}/{{current_version}}"}},
                     {"pubkey", PELMORA_UPDATER_PUBKEY},
                     {"windows", {{"installMode", "passive"}}},
                 }));
    // The origin is joined directly to the path, and the double-brace placeholders stay literal
    // for the updater to fill in.
    EXPECT_EQ(config::updater_settings("https://127.0.0.1:47615", "K")["endpoints"][0],
              "https://127.0.0.1:47615/api/desktop/update/{{target}}/{{arch}}/{{current_version}}");
}

TEST(Updater, PublicKeyIsAMinisignPublicKeyFile) {
    std::string b64(config::updater_pubkey());
    // 152 base64 characters decode to at most 114 bytes, so the 152-byte buffer is always large
    // enough.
    ASSERT_EQ(b64.size(), 152u);
    std::vector<unsigned char> file(b64.size());
    std::size_t len = 0;
    ASSERT_EQ(sodium_base642bin(file.data(), file.size(), b64.data(), b64.size(), nullptr, &len, nullptr,
                                sodium_base64_VARIANT_ORIGINAL),
              0);
    std::string text(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(len));
    ASSERT_TRUE(text.starts_with("untrusted comment: ")) << text;
    ASSERT_EQ(text.back(), '\n');
    auto nl = text.find('\n');
    // Takes the second line without its final newline: the length is the total minus the first
    // line and its newline, minus one more for the trailing '\n'.
    std::string key_line = text.substr(nl + 1, text.size() - nl - 2);
    EXPECT_EQ(key_line.find('\n'), std::string::npos) << "exactly two lines";
    std::vector<unsigned char> key(64);
    ASSERT_EQ(sodium_base642bin(key.data(), key.size(), key_line.data(), key_line.size(), nullptr, &len, nullptr,
                                sodium_base64_VARIANT_ORIGINAL),
              0);
    // 2 algorithm bytes plus an 8-byte key id plus a 32-byte Ed25519 key make 42.
    ASSERT_EQ(len, 42u) << "algorithm, key id, Ed25519 key";
    EXPECT_EQ(key[0], 'E');
    EXPECT_EQ(key[1], 'd');
    // The comment names the key id, as minisign writes it (little-endian, upper-case hex).
    char id[17];
    // Prints key id bytes 2 to 9 in reverse: i = 0 writes key[9] and i = 7 writes key[2]. Each
    // snprintf writes two hex digits and a terminator, and the last terminator lands at id[16].
    for (int i = 0; i < 8; ++i) std::snprintf(id + 2 * i, 3, "%02X", key[static_cast<std::size_t>(9 - i)]);
    EXPECT_NE(text.find(id), std::string::npos) << text;
}

TEST(Icon, DefaultWindowIconIsTheLogoAt32Pixels) {
    auto ctx = build_app_context();
    ASSERT_TRUE(ctx.default_window_icon);
    const auto& icon = *ctx.default_window_icon;
    EXPECT_EQ(icon.width, 32u);
    EXPECT_EQ(icon.height, 32u);
    ASSERT_EQ(icon.rgba.size(), 32u * 32u * 4u);
    // Row-major RGBA addressing: pixel (3, 8) starts at (8 * 32 + 3) * 4 = 1036.
    auto px = [&](std::uint32_t x, std::uint32_t y) { return &icon.rgba[(y * icon.width + x) * 4]; };
    EXPECT_EQ(px(0, 0)[3], 0) << "rounded corner is transparent";
    // Top-left area is light blue, bottom-right dark blue: rows run top to bottom.
    const auto* tl = px(3, 8);
    const auto* br = px(28, 24);
    EXPECT_EQ(tl[3], 255);
    EXPECT_GT(tl[2], 200);
    EXPECT_LT(tl[0], 120);
    EXPECT_GT(tl[1], br[1]) << "gradient goes from #3b8bff to #0b57cc";
}

// Encodes a pixbuf as PNG into a g_malloc buffer, copies it out, then frees the buffer with
// g_free.
std::vector<std::uint8_t> png_of(GdkPixbuf* pb) {
    gchar* buf = nullptr;
    gsize size = 0;
    EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pb, &buf, &size, "png", nullptr, nullptr));
    std::vector<std::uint8_t> out(buf, buf + size);
    g_free(buf);
    return out;
}

TEST(Icon, DecodeCasesAndFailures) {
    // An opaque RGB image gets full alpha; odd widths exercise row padding.
    GdkPixbuf* rgb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 3, 2);
    // The fill value is 0xRRGGBBAA; with no alpha channel its low byte is ignored, so every pixel
    // is 11 22 33.
    gdk_pixbuf_fill(rgb, 0x11223300);
    auto png = png_of(rgb);
    g_object_unref(rgb);
    auto img = config::decode_png(png);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->width, 3u);
    EXPECT_EQ(img->height, 2u);
    // 3 x 2 pixels times 4 bytes is 24.
    ASSERT_EQ(img->rgba.size(), 24u);
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(img->rgba[i * 4 + 0], 0x11);
        EXPECT_EQ(img->rgba[i * 4 + 1], 0x22);
        EXPECT_EQ(img->rgba[i * 4 + 2], 0x33);
        EXPECT_EQ(img->rgba[i * 4 + 3], 0xff);
    }

    std::ifstream in(std::string(PELMORA_ICONS_DIR) + "/32x32.png", std::ios::binary);
    std::vector<std::uint8_t> real{std::istreambuf_iterator<char>(in), {}};
    ASSERT_GT(real.size(), 100u);
    EXPECT_TRUE(config::decode_png(real));
    std::vector<std::uint8_t> truncated(real.begin(), real.begin() + static_cast<std::ptrdiff_t>(real.size() / 2));
    // Half the file lacks IEND, so complete_png rejects it before gdk-pixbuf can return a partial
    // image.
    EXPECT_FALSE(config::decode_png(truncated));
    // An empty span fails the eight-byte signature length check.
    EXPECT_FALSE(config::decode_png({}));
    std::vector<std::uint8_t> garbage(64, 0x5a);
    // 64 bytes that lack the signature are rejected at the first check.
    EXPECT_FALSE(config::decode_png(garbage));
}

}  // namespace
