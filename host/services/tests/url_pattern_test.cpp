#include <gtest/gtest.h>

#include "host/services.hpp"

using host::Json;
using host::services::parse_url;
using host::services::scope_allows;
using host::services::url_matches;

namespace {

struct Case {
    const char* pattern;
    const char* url;
    bool match;
};

constexpr const char* kOrigin = "https://127.0.0.1:47615/**";

TEST(UrlPattern, OriginWithPathsBelow) {
    const Case cases[] = {
        {kOrigin, "https://127.0.0.1:47615", true},
        {kOrigin, "https://127.0.0.1:47615/", true},
        {kOrigin, "https://127.0.0.1:47615/api/account?x=1#f", true},
        {kOrigin, "HTTPS://127.0.0.1:47615/api", true},            // scheme case
        {kOrigin, "https://127.0.0.1:47615?q", true},
        {kOrigin, "http://127.0.0.1:47615/api", false},            // other scheme
        {kOrigin, "https://127.0.0.1:47616/api", false},           // other port
        {kOrigin, "https://127.0.0.1/api", false},                 // default port is not 47615
        {kOrigin, "https://127.0.0.1:47615.evil.com/api", false},  // port that runs into a host
        {kOrigin, "https://127.0.0.1:47615@evil.com/api", false},  // userinfo, the host is evil.com
        {kOrigin, "https://127.0.0.1.evil.com:47615/", false},
        {kOrigin, "https://evil.com/https://127.0.0.1:47615/", false},
        {kOrigin, "https://127.0.0.1:47615\\@evil.com/", false},   // backslash: parsers disagree, refused
        {kOrigin, "https://127.0.0.1:47615/a b", false},           // spaces refused
        {kOrigin, "https://127.0.0.1:047615/", false},            // six-digit port text
        {kOrigin, "https://127.0.0.1:99999/", false},
        {kOrigin, "https://127.0.0.1%2e:47615/", false},
        {kOrigin, "//127.0.0.1:47615/", false},                    // not absolute
        {kOrigin, "", false},
        {"https://app.pelmora.com/**", "https://APP.Pelmora.com/x", true},  // host case
        {"https://app.pelmora.com/**", "https://app.pelmora.com:443/x", true},  // default port
        {"https://app.pelmora.com:443/**", "https://app.pelmora.com/x", true},
        {"https://app.pelmora.com/**", "https://app.pelmora.com:8443/x", false},
        {"https://app.pelmora.com/**", "https://app.pelmora.com.evil.com/x", false},
        {"https://app.pelmora.com/**", "https://evilapp.pelmora.com/x", false},
        {"https://app.pelmora.com/api/**", "https://app.pelmora.com/api", true},
        {"https://app.pelmora.com/api/**", "https://app.pelmora.com/api/x/y", true},
        {"https://app.pelmora.com/api/**", "https://app.pelmora.com/apix", false},
        {"http://[::1]:8080/**", "http://[::1]:8080/x", true},
        {"http://[::1]:8080/**", "http://[::2]:8080/x", false},
    };
    for (const auto& c : cases) EXPECT_EQ(url_matches(c.pattern, c.url), c.match) << c.pattern << " vs " << c.url;
}

TEST(UrlPattern, StarPatternsOfTheOpener) {
    const Case cases[] = {
        {"https://**", "https://example.org/a/b", true},
        {"https://**", "http://example.org/", false},
        {"https://*", "https://example.org/a?b", true},
        {"http://*", "http://example.org", true},
        {"http://*", "https://example.org", false},
        {"mailto:*", "mailto:someone@example.org", true},
        {"mailto:*", "MAILTO:someone@example.org", true},
        {"tel:*", "tel:+33100000000", true},
        {"tel:*", "mailto:x", false},
        {"https://*", "file:///etc/passwd", false},
        {"https://*", "pelmora://open", false},
        {"https://*", "javascript:alert(1)", false},
        {"https://*.example.org/**", "https://a.example.org/x", true},
        {"https://*.example.org/**", "https://example.org/x", false},
        {"https://example.org/*.png", "https://example.org/a/b.png", true},
        {"https://example.org/*.png", "https://example.org/a/b.svg", false},
    };
    for (const auto& c : cases) EXPECT_EQ(url_matches(c.pattern, c.url), c.match) << c.pattern << " vs " << c.url;
}

TEST(UrlPattern, ParsesAuthorityParts) {
    auto u = parse_url("HTTPS://user:pw@Example.ORG:443/Path?Q#F");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->scheme, "https");
    EXPECT_EQ(u->userinfo, "user:pw");
    EXPECT_EQ(u->host, "example.org");
    EXPECT_FALSE(u->port);  // the default port is dropped
    EXPECT_EQ(u->rest, "/Path?Q#F");  // path case kept
    auto v = parse_url("http://example.org:8080");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->authority(), "example.org:8080");
    EXPECT_EQ(v->rest, "/");
    EXPECT_FALSE(parse_url("https:example.org"));
    EXPECT_FALSE(parse_url("1http://x/"));
}

TEST(UrlPattern, ScopeNeedsAnAllowAndNoDeny) {
    std::vector<Json> allow = {Json{{"url", "https://**"}}, Json{{"url", "mailto:*"}}};
    std::vector<Json> deny = {Json{{"url", "https://bad.example/**"}}};
    EXPECT_TRUE(scope_allows(allow, deny, "https://good.example/x"));
    EXPECT_TRUE(scope_allows(allow, deny, "mailto:a@b.c"));
    EXPECT_FALSE(scope_allows(allow, deny, "https://bad.example/x"));
    EXPECT_FALSE(scope_allows(allow, deny, "http://good.example/x"));
    EXPECT_FALSE(scope_allows({}, {}, "https://good.example/x"));  // no allow entry: nothing passes
    EXPECT_TRUE(scope_allows({Json("https://**")}, {}, "https://x.example/"));  // bare pattern text
    EXPECT_FALSE(scope_allows({Json{{"path", "https://**"}}}, {}, "https://x.example/"));  // not a url entry
}

}  // namespace
