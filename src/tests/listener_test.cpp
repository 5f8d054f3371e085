// The loopback sign-in listener over real sockets, and its pure request handling.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fake_runtime.hpp"
#include "pelmora/commands.hpp"
#include "pelmora/oauth_listener.hpp"
#include "pelmora/text.hpp"

using host::Json;
using testing_support::Call;
using testing_support::FakeRuntime;
using testing_support::FakeWindow;

namespace {

// Returns -1 when the connection is refused. closes() and http_exchange() depend on this to tell a
// closed port apart from an open one.
int connect_to(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Whether the port refuses connections by the end of the test's patience.
bool closes(std::uint16_t port) {
    const auto until = std::chrono::steady_clock::now() + testing_support::kPatience;
    for (;;) {
        const int fd = connect_to(port);
        if (fd < 0) return true;
        close(fd);
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Sends the request (if any) and reads the whole response.
std::string http_exchange(std::uint16_t port, std::optional<std::string> request) {
    // "<refused>" lets a test compare a refused connection like any other response.
    const int fd = connect_to(port);
    if (fd < 0) return "<refused>";
    // With no request, the write side is shut down, so the listener sees a connection that closes
    // without sending data.
    if (request) send(fd, request->data(), request->size(), MSG_NOSIGNAL);
    else shutdown(fd, SHUT_WR);
    std::string out;
    char buf[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // poll receives kPatience's count as milliseconds. A response that stalls ends the read
        // with whatever has arrived, instead of hanging the test.
        if (poll(&p, 1, static_cast<int>(testing_support::kPatience.count())) <= 0) break;
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    close(fd);
    return out;
}

std::string get(std::string_view target) { return "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"; }

std::string redirect(std::string_view location) {
    return "HTTP/1.1 303 See Other\r\nLocation: " + std::string(location) +
           "\r\nCache-Control: no-store\r\nReferrer-Policy: no-referrer\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

std::string page_response() {
    // Content-Length 622 must match the size of listener_page checked in ResponsesAreByteExact, or
    // this expected response would not be byte-exact.
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
           "Content-Length: 622\r\nConnection: close\r\n\r\n" + std::string(pelmora::listener_page);
}

// Starts one listener through the real oauth_listen command handler on a fake runtime with a
// "main" window. The command's result is the port number as text. The destructor settles the
// runtime, so no work of the listener outlives the test.
struct Listener {
    std::shared_ptr<FakeRuntime> rt = std::make_shared<FakeRuntime>();
    std::uint16_t port = 0;

    explicit Listener(Json args = Json::object(), FakeWindow main = FakeWindow{true, true, false, false}) {
        rt->add_window("main", main);
        Call call;
        auto inv = call.make(rt, "oauth_listen", std::move(args));
        EXPECT_TRUE(pelmora::invoke_handler(inv));
        auto r = call.wait();
        EXPECT_TRUE(r && r->ok);
        port = static_cast<std::uint16_t>(std::stoi(r->json));
    }
    ~Listener() { FakeRuntime::settle(rt); }
    std::vector<FakeRuntime::Emission> events() { return rt->emissions(); }
    bool port_closed() { return closes(port); }
};

// A done address with this prefix passes keep_done_address, as the first DoneAddressRules case
// shows.
const std::string base = "https://127.0.0.1:47615";

}  // namespace

TEST(ListenerPure, ResponsesAreByteExact) {
    EXPECT_EQ(pelmora::listener_not_found.size(), 64u);
    EXPECT_EQ(pelmora::listener_page.size(), 622u);
    EXPECT_TRUE(pelmora::listener_page.starts_with("<!doctype html><html><head><meta charset=\"utf-8\">"));
    EXPECT_NE(pelmora::listener_page.find("<h1>Connected \xE2\x9C\x93 / Connect\xC3\xA9 \xE2\x9C\x93</h1>"), std::string::npos);
    // The page holds no newline, so it goes out as a single line.
    EXPECT_EQ(pelmora::listener_page.find('\n'), std::string_view::npos);
}

TEST(ListenerPure, TargetQueryAndStatus) {
    struct Case {
        std::string received;
        bool callback;
        std::string query;
        std::string status;
    };
    // The cases set these rules. A request is a callback when its target starts with "/callback",
    // matched case-sensitively, so "/callbackfoo" counts and "/Callback" does not. The query is
    // everything after the first '?'. On status, an error of access_denied gives "denied" and any
    // other error gives "error". Failing that, "code=" anywhere gives "ok", even inside
    // "postcode". Anything else gives "error".
    const std::vector<Case> cases = {
        {get("/callback?code=abc&state=xyz"), true, "code=abc&state=xyz", "ok"},
        {get("/callback?error=access_denied&state=xyz"), true, "error=access_denied&state=xyz", "denied"},
        {get("/callback?error=server_error"), true, "error=server_error", "error"},
        {get("/callback"), true, "", "error"},
        {get("/callback?postcode=1"), true, "postcode=1", "ok"},
        {get("/callback?code=1&error=x"), true, "code=1&error=x", "error"},
        {get("/callbackfoo?code=1"), true, "code=1", "ok"},
        {get("/callback/a?code=1?x"), true, "code=1?x", "ok"},
        {get("/callback?a=%22b%5C"), true, "a=%22b%5C", "error"},
        {get("/favicon.ico"), false, "", ""},
        {get("/Callback?code=1"), false, "", ""},
        {"", false, "", ""},
        {"GET", false, "", ""},
        // Any Unicode white space separates the words, runs count as one.
        {"GET\xC2\xA0\xE3\x80\x80/callback?code=9 HTTP/1.1", true, "code=9", "ok"},
        {"  GET \t\r\n /callback?code=2", true, "code=2", "ok"},
        // Invalid UTF-8 becomes U+FFFD and stays in the query.
        {"GET /callback?code=\xFF\xC3 HTTP/1.1", true, "code=\xEF\xBF\xBD\xEF\xBF\xBD", "ok"},
    };
    for (const auto& c : cases) {
        auto r = pelmora::listener_reply(c.received, std::nullopt);
        EXPECT_EQ(r.is_callback, c.callback) << c.received;
        if (!c.callback) {
            EXPECT_EQ(r.response, pelmora::listener_not_found) << c.received;
            continue;
        }
        EXPECT_EQ(r.query, c.query) << c.received;
        EXPECT_EQ(pelmora::callback_status(r.query), c.status) << c.received;
        EXPECT_EQ(r.response, page_response());
    }
}

TEST(ListenerPure, DoneAddressRules) {
    struct Case {
        std::optional<std::string> done;
        bool kept;
    };
    const std::vector<Case> cases = {
        {base + "/connected?app=desktop", true},
        {"http://localhost:3000/x", true},
        {"http://127.0.0.1.evil.example/", true},  // a plain prefix test
        {"http://localhostile.example/", true},
        {"HTTPS://app.pelmora.com/connected", false},
        {"ftp://x", false},
        {"http://example.com/", false},
        {"https://x/" + std::string(289, 'a'), true},   // 299 bytes
        {"https://x/" + std::string(290, 'a'), false},  // 300 bytes
        {"https://x/\nSet-Cookie: a=b", false},
        {"https://x/\r", false},
        {std::nullopt, false},
    };
    for (const auto& c : cases) EXPECT_EQ(pelmora::keep_done_address(c.done).has_value(), c.kept) << c.done.value_or("none");
}

TEST(ListenerSockets, CallbackOutcomes) {
    struct Case {
        Json args;
        std::string target;
        std::string response;
        std::string payload;
    };
    // A kept done address receives status=..., joined with '&' after an existing query or with '?'
    // otherwise. When the address is dropped, the page is served instead. Either way the raw query
    // is emitted as a single oauth-callback event.
    const std::vector<Case> cases = {
        {{{"done", base + "/connected?app=desktop"}}, "/callback?code=abc&state=xyz",
         redirect(base + "/connected?app=desktop&status=ok"), "code=abc&state=xyz"},
        {{{"done", base + "/fr/connecte"}}, "/callback?code=abc", redirect(base + "/fr/connecte?status=ok"), "code=abc"},
        {{{"done", base + "/c"}}, "/callback?error=access_denied&state=xyz", redirect(base + "/c?status=denied"),
         "error=access_denied&state=xyz"},
        {{{"done", base + "/c"}}, "/callback?error=server_error", redirect(base + "/c?status=error"), "error=server_error"},
        {{{"done", base + "/c"}}, "/callback", redirect(base + "/c?status=error"), ""},
        {{{"done", base + "/c"}}, "/callbackfoo?code=1", redirect(base + "/c?status=ok"), "code=1"},
        {Json::object(), "/callback?code=1", page_response(), "code=1"},
        {{{"done", nullptr}}, "/callback?code=1", page_response(), "code=1"},
        {{{"done", "HTTPS://127.0.0.1/x"}}, "/callback?code=1", page_response(), "code=1"},
        {{{"done", "mailto:x@y"}}, "/callback?code=1", page_response(), "code=1"},
        {{{"done", "https://x/" + std::string(290, 'a')}}, "/callback?code=1", page_response(), "code=1"},
        {{{"done", "https://x/\nLocation: https://evil/"}}, "/callback?code=1", page_response(), "code=1"},
        {Json::object(), "/callback?q=\"a\\b\"", page_response(), "q=\"a\\b\""},
    };
    for (const auto& c : cases) {
        Listener l(c.args);
        EXPECT_EQ(http_exchange(l.port, get(c.target)), c.response) << c.target;
        ASSERT_TRUE(l.rt->wait_emissions(1));
        auto e = l.events();
        ASSERT_EQ(e.size(), 1u);
        EXPECT_EQ(e[0].event, "oauth-callback");
        // The event goes to every window: it has no target.
        EXPECT_FALSE(e[0].target);
        EXPECT_EQ(e[0].payload, Json(c.payload));
        // One callback ends the listener, and the port closes.
        EXPECT_TRUE(l.port_closed()) << c.target;
    }
}

// Requests that are not callbacks get the fixed 404 and no event, and the listener keeps accepting
// until a callback arrives.
TEST(ListenerSockets, OtherRequestsGet404AndTheListenerWaits) {
    Listener l;
    const std::string not_found(pelmora::listener_not_found);
    EXPECT_EQ(http_exchange(l.port, get("/favicon.ico")), not_found);
    EXPECT_EQ(http_exchange(l.port, std::nullopt), not_found);  // opened and closed without data
    EXPECT_EQ(http_exchange(l.port, std::string("GET")), not_found);
    EXPECT_TRUE(l.events().empty());
    EXPECT_EQ(http_exchange(l.port, get("/callback?code=z")), page_response());
    ASSERT_TRUE(l.rt->wait_emissions(1));
    EXPECT_TRUE(l.port_closed());
    EXPECT_EQ(l.events().size(), 1u);
}

TEST(ListenerSockets, TwoListenersAreIndependent) {
    Listener a, b;
    // Each listener binds its own port, so ending one leaves the other still answering.
    EXPECT_NE(a.port, b.port);
    EXPECT_EQ(http_exchange(b.port, get("/callback?code=b")), page_response());
    ASSERT_TRUE(b.rt->wait_emissions(1));
    EXPECT_TRUE(b.port_closed());
    EXPECT_EQ(http_exchange(a.port, get("/callback?code=a")), page_response());
    ASSERT_TRUE(a.rt->wait_emissions(1));
    EXPECT_EQ(a.events()[0].payload, Json("code=a"));
    EXPECT_EQ(b.events()[0].payload, Json("code=b"));
}

// Connections are served one at a time. A client that sends nothing blocks the next one until the
// receive timeout ends its turn, which the test bounds between 4.5 and 10 seconds.
TEST(ListenerSockets, SilentClientHoldsTheLoopForTheReceiveTimeoutOnly) {
    Listener l;
    const int silent = connect_to(l.port);
    ASSERT_GE(silent, 0);
    const auto t0 = std::chrono::steady_clock::now();
    // Queued behind the silent one; answered once its receive times out.
    EXPECT_EQ(http_exchange(l.port, get("/callback?code=late")), page_response());
    const auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(waited, std::chrono::milliseconds(4500));
    // not held twice as long: the silent one is let go once, whatever the load
    EXPECT_LT(waited, std::chrono::milliseconds(10000));
    close(silent);
}

TEST(ListenerSockets, MainWindowIsRestoredButAHiddenOneStaysHidden) {
    {
        Listener l(Json::object(), FakeWindow{true, true, false, false});  // visible, minimised
        http_exchange(l.port, get("/callback?code=1"));
        // The callback posts a single task to the runtime, and the window is touched only when
        // that task runs.
        ASSERT_EQ(l.rt->run_posted(1), 1u);
        EXPECT_FALSE(l.rt->window("main")->minimized);
        // A visible window is unminimised and focused.
        EXPECT_EQ(l.rt->log(), (std::vector<std::string>{"is_visible main", "unminimize main", "focus main"}));
    }
    {
        Listener l(Json::object(), FakeWindow{false, false, false, false});  // hidden
        http_exchange(l.port, get("/callback?code=1"));
        ASSERT_EQ(l.rt->run_posted(1), 1u);
        EXPECT_FALSE(l.rt->window("main")->visible);
        // A hidden window is only queried, and it stays hidden.
        EXPECT_EQ(l.rt->log(), (std::vector<std::string>{"is_visible main"}));
    }
}

TEST(ListenerSockets, EndsSilentlyAtItsDeadline) {
    auto rt = std::make_shared<FakeRuntime>();
    rt->add_window("main");
    // Short timings let the deadline pass within the test. When it does, the port closes without
    // emitting an event and without touching any window.
    auto r = pelmora::oauth_listen_with(host::ApplicationHandle(rt), std::nullopt,
                                        {std::chrono::milliseconds(300), std::chrono::milliseconds(20)});
    ASSERT_TRUE(r.ok);
    const auto port = static_cast<std::uint16_t>(std::stoi(r.json));
    ASSERT_TRUE(closes(port)) << "still listening";
    EXPECT_EQ(http_exchange(port, get("/callback?code=1")), "<refused>");
    EXPECT_TRUE(rt->emissions().empty());
    EXPECT_TRUE(rt->log().empty());
}
