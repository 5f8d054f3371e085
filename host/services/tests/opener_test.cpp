#include <gtest/gtest.h>

#include "host/services.hpp"
#include "support.hpp"

using host::Json;
using svctest::Caller;

namespace {

// The scopes the host hands the opener: its global scope plus "https://**".
std::vector<Json> opener_allow() {
    return {Json{{"url", "mailto:*"}}, Json{{"url", "tel:*"}}, Json{{"url", "http://*"}}, Json{{"url", "https://*"}},
            Json{{"url", "https://**"}}};
}

TEST(OpenerService, RefusesAddressesOutsideTheScopes) {
    auto opener = host::make_opener();
    Caller c;
    for (const char* url : {"file:///etc/passwd", "pelmora://open", "javascript:alert(1)", "ftp://example.org/",
                            "smb://host/share", "data:text/html,x", "https://a b", "not a url"}) {
        auto a = c.call_wait(*opener, "open_url", {{"url", url}}, opener_allow());
        EXPECT_EQ(a->error(), std::string("Not allowed to open url ") + url) << url;
    }
    // Without any allow entry even an https address stays closed.
    auto a = c.call_wait(*opener, "open_url", {{"url", "https://example.org/"}});
    EXPECT_EQ(a->error(), "Not allowed to open url https://example.org/");
    // A deny entry wins over the allow entries.
    a = c.call_wait(*opener, "open_url", {{"url", "https://blocked.example/x"}}, opener_allow(),
                    {Json{{"url", "https://blocked.example/**"}}});
    EXPECT_EQ(a->error(), "Not allowed to open url https://blocked.example/x");
    // A scope that would allow everything still lets no other scheme out.
    a = c.call_wait(*opener, "open_url", {{"url", "file:///etc/passwd"}}, {Json{{"url", "file:*"}}});
    EXPECT_EQ(a->error(), "Not allowed to open url file:///etc/passwd");
}

TEST(OpenerService, UnknownCommandsAreNotHandled) {
    auto opener = host::make_opener();
    bool handled = true;
    Caller c;
    c.call(*opener, "open_path", Json::object(), {}, {}, &handled);
    EXPECT_FALSE(handled);
}

}  // namespace
