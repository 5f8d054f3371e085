/*
 * Tests the asset server and its helpers against an in-memory asset table. They cover how app
 * addresses map to stored files and content types, which responses carry the content security
 * policy, and how the splash page's style nonce is made fresh and matched in the header. Further
 * cases check the error for a missing main page, the order of fallback lookups, address-to-path
 * decoding, and how the policy gets nonces and hashes per directive.
 */
#include <gtest/gtest.h>

#include "../src/internal.hpp"
#include "memory_assets.hpp"

using host::AssetResponse;
using host::CspHashEntry;
using host::testing::MemoryAssets;

namespace {

// Base policy; served pages get global hashes and nonces appended to its script-src and style-src
// directives.
const std::string kPolicy =
    "default-src 'self' app:; script-src 'self' app:; style-src 'self' app: 'unsafe-inline'; object-src 'none'";

MemoryAssets table() {
    MemoryAssets a;
    a.files["/index.html"] = "<!doctype html><html><head><script src=\"/assets/app.js\"></script></head></html>";
    // Holds the '__STYLE_NONCE__' placeholder that serving replaces with a fresh number.
    a.files["/splash.html"] =
        "<!DOCTYPE html><html><head><style nonce=\"__STYLE_NONCE__\">body{}</style></head></html>";
    a.files["/assets/app.js"] = "console.log(1)";
    a.files["/assets/app.css"] = "body{color:red}";
    a.files["/logo.svg"] = "<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>";
    a.files["/docs/index.html"] = "<html><body>docs</body></html>";
    // Text extension but HTML content: expected as text/html, so content decides over the
    // extension.
    a.files["/notes.txt"] = "<html> not really a note";
    // Binary extension whose leading bytes make the server report image/png.
    a.files["/img.bin"] = std::string("\x89PNG\r\n\x1a\n....", 12);
    // A UTF-8 file name, reached in the cases below through its percent-encoded address.
    a.files["/caf\xC3\xA9.css"] = "a{}";
    // Global script hashes, expected appended to script-src of served pages in this order.
    a.global = {{CspHashEntry::Kind::Script, "'sha256-main'"}, {CspHashEntry::Kind::Script, "'sha256-splash'"}};
    return a;
}

std::string body(const AssetResponse& r) { return std::string(r.body.begin(), r.body.end()); }

std::string header(const AssetResponse& r, const std::string& name) {
    for (const auto& [n, v] : r.headers)
        if (n == name) return v;
    return "<none>";
}

// Rising numbers, kept across all calls in the run, so each served splash page gets a distinct
// nonce.
std::uint64_t counter_nonce() {
    static std::uint64_t n = 1000;
    return ++n;
}

}  // namespace

TEST(AssetServer, AddressesFindTheirAsset) {
    const auto a = table();
    struct Case {
        const char* address;
        const char* served;  // content of which key
        const char* type;
    } cases[] = {
        {"app://localhost/", "/index.html", "text/html"},
        {"app://localhost", "/index.html", "text/html"},
        {"app://localhost/index.html", "/index.html", "text/html"},
        {"app://localhost/index", "/index.html", "text/html"},
        {"app://localhost/qrcodes/list", "/index.html", "text/html"},
        {"app://localhost/splash.html?x=1#top", "/splash.html", "text/html"},
        {"app://localhost/assets/app.js#frag", "/assets/app.js", "text/javascript"},
        {"app://localhost/assets/app.css?v=2", "/assets/app.css", "text/css"},
        {"app://localhost/logo%2Esvg", "/logo.svg", "image/svg+xml"},
        {"app://localhost/assets\\app.js", "/assets/app.js", "text/javascript"},
        {"app://localhost/docs/", "/docs/index.html", "text/html"},
        {"app://localhost/docs", "/docs/index.html", "text/html"},
        {"app://localhost/notes.txt", "/notes.txt", "text/html"},  // recognised by content
        {"app://localhost/img.bin", "/img.bin", "image/png"},
        {"app://localhost/caf%C3%A9.css", "/caf\xC3\xA9.css", "text/css"},
    };
    // Each address, with or without trailing slash, query, fragment, percent escape or backslash,
    // must resolve to its file; unknown routes such as '/qrcodes/list' fall back to index.html,
    // and directories to their index.html.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        AssetResponse r = host::serve_asset(a, kPolicy, c.address, counter_nonce);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.content_type, c.type);
        EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "app://localhost");
        // The splash body is not compared, since serving rewrites its nonce placeholder.
        if (std::string(c.served) != "/splash.html") {
            EXPECT_EQ(body(r), a.files.at(c.served));
        }
    }
}

TEST(AssetServer, OnlyPagesCarryThePolicy) {
    const auto a = table();
    EXPECT_EQ(header(host::serve_asset(a, kPolicy, "app://localhost/assets/app.css"), "Content-Security-Policy"),
              "<none>");
    EXPECT_EQ(header(host::serve_asset(a, kPolicy, "app://localhost/logo.svg"), "Content-Security-Policy"), "<none>");
    // A route that names no asset gets the main page and its policy.
    const auto r = host::serve_asset(a, kPolicy, "app://localhost/stats");
    // A page's policy gains both global script hashes after 'self' app:; other directives stay as
    // given.
    EXPECT_EQ(header(r, "Content-Security-Policy"),
              "default-src 'self' app:; script-src 'self' app: 'sha256-main' 'sha256-splash'; "
              "style-src 'self' app: 'unsafe-inline'; object-src 'none'");
}

TEST(AssetServer, SplashNonceMatchesItsHeaderAndIsFreshEachTime) {
    const auto a = table();
    auto nonce_of = [](const AssetResponse& r) {
        const std::string b(r.body.begin(), r.body.end());
        // Adding 7 skips the text nonce=" to reach the value.
        auto start = b.find("nonce=\"") + 7;
        return b.substr(start, b.find('"', start) - start);
    };
    const auto r1 = host::serve_asset(a, kPolicy, "app://localhost/splash.html");
    const auto r2 = host::serve_asset(a, kPolicy, "app://localhost/splash.html");
    const std::string n1 = nonce_of(r1), n2 = nonce_of(r2);
    // Two requests must get different nonces, digits only, with the placeholder gone and the same
    // value inside style-src.
    EXPECT_NE(n1, n2);
    EXPECT_EQ(n1.find_first_not_of("0123456789"), std::string::npos) << n1;
    EXPECT_EQ(body(r1).find("__STYLE_NONCE__"), std::string::npos);
    EXPECT_NE(header(r1, "Content-Security-Policy").find("style-src 'self' app: 'unsafe-inline' 'nonce-" + n1 + "';"),
              std::string::npos)
        << header(r1, "Content-Security-Policy");
}

TEST(AssetServer, MissingMainPageIsA500NamingThePath) {
    MemoryAssets a;
    a.files["/x.js"] = "1";
    struct Case {
        const char* address;
        const char* text;
    } cases[] = {
        {"app://localhost/", "asset not found: index.html"},
        {"app://localhost/a/b/", "asset not found: a/b"},
        {"app://localhost/%FFx", "asset not found: \xEF\xBF\xBDx"},  // invalid UTF-8 replaced
    };
    // With no index.html the fallback fails with status 500 and a text/plain body naming the
    // decoded path; invalid UTF-8 after decoding becomes the replacement character.
    for (const auto& c : cases) {
        const auto r = host::serve_asset(a, kPolicy, c.address);
        EXPECT_EQ(r.status, 500);
        EXPECT_EQ(r.content_type, "text/plain");
        EXPECT_EQ(body(r), c.text);
    }
}

TEST(AssetServer, FallbackOrderOfLookups) {
    auto a = table();
    // Cleared so only the lookups of this one request are recorded.
    a.asked.clear();
    (void)host::serve_asset(a, kPolicy, "app://localhost/missing");
    // The exact path, then with '.html', then as a directory index, and last the main page.
    EXPECT_EQ(a.asked, (std::vector<std::string>{"/missing", "/missing.html", "/missing/index.html", "/index.html"}));
}

TEST(AssetPath, CutDecodeAndTrim) {
    struct Case {
        const char* address;
        const char* path;
    } cases[] = {
        {"app://localhost/", "index.html"},   {"", "index.html"},
        {"/a/b/", "a/b"},                     {"app://localhost//a", "/a"},  // only one leading "/" goes
        {"app://localhost/a%20b", "a b"},     {"app://localhost/%zz", "%zz"},  // not a valid escape: kept
        {"app://localhost/a?b/c#d", "a"},     {"app://localhost/%", "%"},
        {"app://localhost/%E2%82", "\xEF\xBF\xBD"},
    };
    // Query and fragment are cut, one leading slash dropped, trailing slash trimmed, valid escapes
    // decoded, broken ones kept, and an empty path becomes index.html.
    for (const auto& c : cases) EXPECT_EQ(host::asset_path_from_address(c.address), c.path) << c.address;
}

TEST(Policy, NoncesThenHashesPerDirective) {
    std::string page = "<script nonce=\"S\"></script><script nonce=\"S\"></script><style nonce=\"T\"></style>";
    std::uint64_t n = 0;
    // Counting from 1 makes the order of nonces visible.
    auto seq = [&] { return ++n; };
    const std::vector<CspHashEntry> hashes = {{CspHashEntry::Kind::Style, "'sha256-st'"},
                                              {CspHashEntry::Kind::Script, "'sha256-a'"},
                                              {CspHashEntry::Kind::Script, "'sha256-b'"}};
    const std::string csp = host::apply_policy("script-src 'self';style-src 'self'  ;img-src data:", page, hashes, "S",
                                               "T", seq);
    // Each placeholder gets its own nonce in page order (scripts 1 and 2, style 3), nonces come
    // before the hashes of the matching kind, and directive spacing becomes '; '.
    EXPECT_EQ(csp, "script-src 'self' 'nonce-1' 'nonce-2' 'sha256-a' 'sha256-b'; style-src 'self' 'nonce-3' "
                   "'sha256-st'; img-src data:");
    EXPECT_EQ(page, "<script nonce=\"1\"></script><script nonce=\"2\"></script><style nonce=\"3\"></style>");
}

TEST(Policy, WithoutTheDirectiveThePageKeepsItsPlaceholder) {
    std::string page = "<style nonce=\"T\"></style>";
    // Without a style-src directive the page keeps its 'T' placeholder and the policy is
    // unchanged.
    const std::string csp = host::apply_policy("default-src 'self'", page, {}, "S", "T", [] { return 7ull; });
    EXPECT_EQ(csp, "default-src 'self'");
    EXPECT_EQ(page, "<style nonce=\"T\"></style>");
}
