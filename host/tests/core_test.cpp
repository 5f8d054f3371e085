/*
 * Tests the host core: JSON string escaping, a Responder answering once across threads, the fatal
 * second managed state of one type, glob patterns, origin locality, and the page loaded again
 * after a stop. Further tests cover the permission check and command routing with scopes, event
 * names and delivery, and window commands confined to their caller. The routing tests build
 * permission tables by hand and dispatch through a fake runtime, each answer landing in a shared
 * record that counts how often the sink ran.
 */
#include <gtest/gtest.h>

#include <thread>

#include "../src/internal.hpp"
#include "fake_runtime.hpp"

using host::Json;

TEST(JsonString, Escapes) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"abc", "\"abc\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
        {std::string("\x00\x01\x1f", 3), "\"\\u0000\\u0001\\u001f\""},
        {"C:\\Users\\x", "\"C:\\\\Users\\\\x\""},
        {"a/b \xC3\xA9 \x7f", "\"a/b \xC3\xA9 \x7f\""},
    };
    // Each case must match the expected literal and parse back to its input, so escaping
    // round-trips; '/' and bytes from 0x7f up stay unescaped.
    for (const auto& c : cases) {
        EXPECT_EQ(host::json_string(c.in), c.out);
        EXPECT_EQ(Json::parse(host::json_string(c.in)).get<std::string>(), c.in);
    }
    // A failure result is not ok, and its payload is the message as a JSON literal.
    const auto f = host::CommandResult::failure_text("too long");
    EXPECT_FALSE(f.ok);
    EXPECT_EQ(f.json, "\"too long\"");
}

TEST(Responder, AnswersOnceAcrossThreads) {
    std::atomic<int> calls{0};
    std::string got;
    host::Responder r([&](host::CommandResult res) {
        ++calls;
        got = res.json;
    });
    EXPECT_FALSE(r.answered());
    std::vector<std::thread> threads;
    // Eight threads race to resolve; the later reject is ignored too, so the sink runs once.
    for (int i = 0; i < 8; ++i) threads.emplace_back([&r, i] { r.resolve(std::to_string(i)); });
    for (auto& t : threads) t.join();
    r.reject("late");
    EXPECT_EQ(calls.load(), 1);
    EXPECT_TRUE(r.answered());
    // One character, since every racing value is a one-digit number.
    EXPECT_EQ(got.size(), 1u);
}

namespace host_test {
struct Started {
    int s = 0;
};
}  // namespace host_test

// Managing a second value of the same type ends the process with a message naming the type.
TEST(ManagedState, SecondValueOfATypeIsFatal) {
    EXPECT_DEATH(
        {
            host::Builder b;
            b.manage(host_test::Started{1});
            b.manage(host_test::Started{2});
        },
        "state for type 'host_test::Started' is already being managed");
}

TEST(Glob, Patterns) {
    struct Case {
        const char* p;
        const char* t;
        bool m;
    } cases[] = {
        {"main", "main", true},        {"main", "mainx", false},     {"main", "splash", false},
        {"*", "", true},               {"m*n", "main", true},        {"m?in", "main", true},
        {"https://**", "https://a/b", true}, {"https://a.com/*", "http://a.com/x", false},
        {"*ash", "splash", true},      {"a*b*c", "abxbyc", true},     {"a*b*c", "abxbyd", false},
    };
    // Covers exact names, '*' matching empty text, '?' as one character, '**' spanning a slash,
    // wildcards in the middle, and a scheme mismatch.
    for (const auto& c : cases) EXPECT_EQ(host::glob_match(c.p, c.t), c.m) << c.p << " ~ " << c.t;
}

TEST(Origin, LocalOnlyForTheAppOrigin) {
    EXPECT_TRUE(host::origin_of_page("app://localhost/index.html").local);
    EXPECT_TRUE(host::origin_of_page("app://localhost").local);
    // A host that only begins with the app host is not the app origin.
    EXPECT_FALSE(host::origin_of_page("app://localhost.evil.com/index.html").local);
    EXPECT_FALSE(host::origin_of_page("https://example.com/").local);
    EXPECT_FALSE(host::origin_of_page("").local);
}

// What the stopped page loads again is always a page of the application's own
// origin: the one shown, else the window's own, else its root.
TEST(StoppedPage, LoadsAgainOnlyAnOwnPage) {
    struct Case {
        const char *shown, *own, *again;
    } cases[] = {
        {"app://localhost/index.html#qrcodes", "app://localhost/index.html", "/index.html#qrcodes"},
        {"app://localhost/index.html?x=1", "app://localhost/index.html", "/index.html?x=1"},
        {"app://localhost", "app://localhost/index.html", "/"},
        {"app://localhost?x", "app://localhost/index.html", "/?x"},
        {"", "app://localhost/index.html", "/index.html"},
        {"https://example.com/", "app://localhost/index.html", "/index.html"},
        {"app://localhost.example.com/index.html", "app://localhost/index.html", "/index.html"},
        {"app://localhost/stopped.html?page=%2Fx", "app://localhost/index.html", "/index.html"},
        {"app://localhost/stopped.html", "app://localhost/index.html#a", "/index.html#a"},
        {"app://localhost/stopped.htmlx", "app://localhost/index.html", "/stopped.htmlx"},
        {"https://example.com/", "https://example.com/own", "/"},
    };
    // Cases check that query and fragment survive, a bare origin becomes '/', an empty or foreign
    // shown page falls back to the own URL, the stopped page itself is never reloaded, a near-miss
    // name is kept, and a foreign own URL gives '/'.
    for (const auto& c : cases) EXPECT_EQ(host::page_to_load_again(c.shown, c.own, "stopped.html"), c.again) << c.shown;
    EXPECT_EQ(host::app_address("index.html"), "app://localhost/index.html");
    EXPECT_EQ(host::app_address("/stopped.html"), "app://localhost/stopped.html");
    EXPECT_EQ(host::app_address("https://example.com/x"), "https://example.com/x");
}

// ---- permission check and routing ---------------------------------------------

namespace {

// A grant for the given windows, optionally naming a scope id looked up in command_scopes.
host::ResolvedCommandEntry grant(std::vector<std::string> windows, std::optional<std::uint64_t> scope = {}) {
    host::ResolvedCommandEntry e;
    e.windows = std::move(windows);
    e.scope_id = scope;
    return e;
}

// Tables for the routing cases: local grants per window, a deny entry overriding an allow, a
// remote grant for a URL pattern, and scopes per grant and per service.
host::PermissionTables tables() {
    host::PermissionTables t;
    t.allowed_commands["plugin:http|fetch"] = {grant({"main"}, 2)};
    t.allowed_commands["plugin:opener|open_url"] = {grant({"main"}), grant({"main"}, 1)};
    t.allowed_commands["plugin:window|start_dragging"] = {grant({"splash"})};
    t.allowed_commands["plugin:svc|ping"] = {grant({"main"})};
    t.allowed_commands["plugin:svc|unknown"] = {grant({"main"})};
    t.allowed_commands["plugin:svc|boom"] = {grant({"main"})};
    t.allowed_commands["plugin:gone|x"] = {grant({"main"})};
    t.allowed_commands["plugin:svc|denied"] = {grant({"main"})};
    // Both allowed and denied: the routing cases expect a refusal, so deny wins.
    t.denied_commands["plugin:svc|denied"] = {grant({"main"})};
    host::ResolvedCommandEntry remote;
    remote.context = {host::ExecutionContext::Kind::Remote, "https://trusted.example/*"};
    remote.windows = {"main"};
    t.allowed_commands["remote_ok"] = {remote};
    t.allowed_commands["plugin:svc|ping"].push_back(remote);
    // Scope 1 belongs only to the second opener grant; scope 2 carries both an allow and a deny
    // entry.
    t.command_scopes[1] = {{Json{{"url", "https://**"}}}, {}};
    t.command_scopes[2] = {{Json{{"url", "https://svc.example/**"}}}, {Json{{"url", "https://svc.example/admin"}}}};
    t.global_scopes["opener"] = {{Json{{"url", "mailto:*"}}}, {}};
    t.global_scopes["svc"] = {{Json{{"url", "g"}}}, {}};
    return t;
}

// Service 'svc': records the scopes it was given, answers 'ping' with the webview label, throws on
// 'boom', and reports anything else as unknown.
class Svc final : public host::Service {
public:
    std::vector<Json> last_allow, last_deny;
    std::string name() const override { return "svc"; }
    bool handle(host::ServiceCall& call) override {
        last_allow = call.scope_allow;
        last_deny = call.scope_deny;
        if (call.command == "ping") {
            call.responder.resolve(host::json_string(call.webview.label()));
            return true;
        }
        if (call.command == "boom") throw std::runtime_error("kaput");
        return false;
    }
};

struct Answer {
    bool ok = false;
    // '<unanswered>' and a count of 0 show a sink that never ran.
    std::string json = "<unanswered>";
    int count = 0;
};

struct Fixture {
    host::PermissionTables t = tables();
    std::shared_ptr<host::testing::FakeRuntime> rt = std::make_shared<host::testing::FakeRuntime>();
    Svc svc;
    // Optional so the test can reset it later, destroying the Invocation.
    std::optional<host::Invocation> kept;  // an invocation the handler answers later
    // Answers 'known' and 'remote_ok' at once, keeps 'keep' for later, claims 'drop' without
    // answering, and returns false for anything else.
    host::CommandRouter router{t, [this](host::Invocation& inv) {
                                   if (inv.command == "known") {
                                       inv.responder.resolve("1");
                                       return true;
                                   }
                                   if (inv.command == "remote_ok") {
                                       inv.responder.resolve("2");
                                       return true;
                                   }
                                   if (inv.command == "keep") {
                                       kept.emplace(std::move(inv));
                                       return true;
                                   }
                                   if (inv.command == "drop") return true;  // handled, never answered
                                   return false;
                               }};
    Fixture() { router.add_service(&svc); }

    // Window and webview get the same label and the origin comes from url; the answer is copied as
    // soon as dispatch returns, so only answers given during dispatch are seen.
    Answer call(const std::string& cmd, std::string window = "main", std::string url = "app://localhost/index.html") {
        auto a = std::make_shared<Answer>();
        host::CommandRequest req{cmd, Json::object(), host::origin_of_page(url), window, window};
        router.dispatch(std::move(req), rt, [a](host::CommandResult r) {
            a->ok = r.ok;
            a->json = r.json;
            ++a->count;
        });
        return *a;
    }
};

}  // namespace

TEST(CommandRouting, Matrix) {
    Fixture f;
    const std::string remote = "https://trusted.example/page";
    struct Case {
        const char* cmd;
        const char* window;
        std::string url;
        bool ok;
        const char* json;
    } cases[] = {
        {"plugin:svc|ping", "main", "app://localhost/index.html", true, "\"main\""},
        {"plugin:svc|ping", "splash", "app://localhost/splash.html", false, "\"Command plugin:svc|ping not allowed by ACL\""},
        {"plugin:svc|ping", "main", remote, true, "\"main\""},
        {"plugin:svc|ping", "main", "https://other.example/", false, "\"Command plugin:svc|ping not allowed by ACL\""},
        {"plugin:svc|unknown", "main", "app://localhost/", false, "\"Command plugin:svc|unknown not found\""},
        {"plugin:svc|notgranted", "main", "app://localhost/", false,
         "\"Command plugin:svc|notgranted not allowed by ACL\""},
        {"plugin:gone|x", "main", "app://localhost/", false, "\"Command plugin:gone|x not found\""},
        {"plugin:svc|denied", "main", "app://localhost/", false, "\"Command plugin:svc|denied not allowed by ACL\""},
        {"plugin:svc|boom", "main", "app://localhost/", false, "\"Command plugin:svc|boom failed: kaput\""},
        {"known", "main", "app://localhost/", true, "1"},
        {"known", "splash", "app://localhost/splash.html", true, "1"},
        {"Known", "main", "app://localhost/", false, "\"Command Known not found\""},
        {"known", "main", remote, false, "\"Command known not allowed by ACL\""},
        {"remote_ok", "main", remote, true, "2"},
        {"drop", "main", "app://localhost/", false, "\"Command drop was dropped without an answer\""},
    };
    // Rows check the ACL by window and remote origin, unknown service or command, a throwing
    // service, case-sensitive program commands, and the dropped-without-answer failure.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.cmd) + " from " + c.window + " at " + c.url);
        const Answer a = f.call(c.cmd, c.window, c.url);
        // Whether the call succeeds, is refused, is unknown, throws or is dropped, the sink must
        // run exactly once.
        EXPECT_EQ(a.count, 1);
        EXPECT_EQ(a.ok, c.ok);
        EXPECT_EQ(a.json, c.json);
    }
}

TEST(CommandRouting, AppCheckFlagChecksOwnCommandsToo) {
    Fixture f;
    // With app_check, the local program command 'known' needs a grant, which these tables lack.
    f.t.app_check = true;
    EXPECT_EQ(f.call("known").json, "\"Command known not allowed by ACL\"");
}

TEST(CommandRouting, LaterAnswerArrivesOnce) {
    Fixture f;
    auto a = std::make_shared<Answer>();
    host::CommandRequest req{"keep", Json::object(), host::origin_of_page("app://localhost/"), "main", "main"};
    f.router.dispatch(std::move(req), f.rt, [a](host::CommandResult r) {
        a->json = r.json;
        ++a->count;
    });
    // 'keep' is held by the handler, so nothing is answered when dispatch returns.
    EXPECT_EQ(a->count, 0);
    // Answered from another thread; destroying the kept invocation afterwards must not send a
    // second, dropped-call answer.
    std::thread([&] { f.kept->responder.resolve("\"done\""); }).join();
    f.kept.reset();
    EXPECT_EQ(a->count, 1);
    EXPECT_EQ(a->json, "\"done\"");
}

TEST(CommandRouting, ScopesOfMatchingGrantsThenGlobal) {
    host::PermissionTables t = tables();
    std::vector<host::Json> allow, deny;
    auto d = host::check_command(t, "plugin:opener|open_url", {true, ""}, "main", "main");
    // Both opener grants match the main window.
    ASSERT_EQ(d.grants.size(), 2u);
    host::gather_scopes(t, "opener", d.grants, allow, deny);
    // Only the second grant names a scope, so allow holds scope 1 and then the global opener
    // scope.
    EXPECT_EQ(Json(allow), Json::parse(R"([{"url":"https://**"},{"url":"mailto:*"}])"));
    EXPECT_TRUE(deny.empty());

    Fixture f;
    (void)f.call("plugin:svc|ping");
    // A grant without a scope still yields the service's global scope.
    EXPECT_EQ(Json(f.svc.last_allow), Json::parse(R"([{"url":"g"}])"));
    allow.clear();
    d = host::check_command(t, "plugin:http|fetch", {true, ""}, "main", "main");
    host::gather_scopes(t, "http", d.grants, allow, deny);
    EXPECT_EQ(Json(allow), Json::parse(R"([{"url":"https://svc.example/**"}])"));
    // http has no global scope, so allow and deny come only from scope 2.
    EXPECT_EQ(Json(deny), Json::parse(R"([{"url":"https://svc.example/admin"}])"));
}

TEST(CommandRouting, WebviewPatternAloneIsEnough) {
    host::PermissionTables t;
    host::ResolvedCommandEntry e;
    e.webviews = {"spl*"};
    t.allowed_commands["plugin:a|b"] = {e};
    // A grant listing only webview patterns matches on the webview label, whatever the window.
    EXPECT_TRUE(host::check_command(t, "plugin:a|b", {true, ""}, "other", "splash").allowed);
    // The window label comes before the webview label, so window 'splash' with webview 'main' is
    // refused.
    EXPECT_FALSE(host::check_command(t, "plugin:a|b", {true, ""}, "splash", "main").allowed);
}

// ---- events --------------------------------------------------------------------

TEST(Events, NamesAndDelivery) {
    // Letters, digits, '-', '/', ':' and '_' pass; empty text, space, '.', non-ASCII and '*' do
    // not.
    for (const char* ok : {"menu", "oauth-callback", "a/b:c_d-9"}) EXPECT_TRUE(host::valid_event_name(ok)) << ok;
    for (const char* bad : {"", "a b", "a.b", "é", "a*"}) EXPECT_FALSE(host::valid_event_name(bad)) << bad;

    host::testing::FakeRuntime rt;
    host::EventHub hub;
    const auto m1 = hub.listen("main", "menu", 11);
    const auto s1 = hub.listen("splash", "menu", 21);
    // A listener for another event, which must not be called.
    hub.listen("main", "other", 12);
    std::vector<Json> native;
    const auto n = hub.listen_native("menu", [&](const Json& p) { native.push_back(p); });

    // A broadcast reaches both pages' listeners, main first, and the native listener; each page
    // call carries the event, the listener id and the payload.
    ASSERT_TRUE(host::deliver_event(rt, hub, std::nullopt, "menu", "new").ok());
    ASSERT_EQ(rt.page_calls.size(), 2u);
    EXPECT_EQ(rt.page_calls[0].label, "main");
    EXPECT_EQ(rt.page_calls[0].id, 11u);
    EXPECT_EQ(rt.page_calls[0].payload, (Json{{"event", "menu"}, {"id", m1}, {"payload", "new"}}));
    EXPECT_EQ(rt.page_calls[1].payload["id"], s1);
    EXPECT_EQ(native, std::vector<Json>{"new"});

    rt.page_calls.clear();
    // A target label limits delivery to that page.
    ASSERT_TRUE(host::deliver_event(rt, hub, std::string("splash"), "menu", 1).ok());
    ASSERT_EQ(rt.page_calls.size(), 1u);
    EXPECT_EQ(rt.page_calls[0].label, "splash");

    rt.page_calls.clear();
    hub.unlisten("main", "menu", m1);
    hub.unlisten("main", "menu", s1);  // another page's listener: not ours to remove
    // Drops every listener of the splash page, s1 included.
    hub.forget_page("splash");
    hub.unlisten_native(n);
    // With all listeners gone nothing reaches pages, and native still holds only the earlier
    // payload.
    ASSERT_TRUE(host::deliver_event(rt, hub, std::nullopt, "menu", 2).ok());
    EXPECT_TRUE(rt.page_calls.empty());
    EXPECT_EQ(native.size(), 1u);

    // An invalid event name makes delivery fail.
    EXPECT_FALSE(host::deliver_event(rt, hub, std::nullopt, "bad name", 1).ok());
}

// A window command names its window only to confirm it: a page may not reach
// another window through "label", whatever that window's grants allow.
TEST(WindowCommands, ActOnlyOnTheCallingWindow) {
    auto rt = std::make_shared<host::testing::FakeRuntime>();
    struct Case {
        const char* caller;
        host::InvokeBody body;
        const char* expect;  // label, or the error text
        bool ok;
    } cases[] = {
        {"splash", Json::object(), "splash", true},
        {"splash", Json{{"label", "splash"}}, "splash", true},
        {"splash", Json{{"label", nullptr}}, "splash", true},
        {"main", Json{{"value", "dark"}}, "main", true},
        {"splash", Json{{"label", "main"}}, "window commands act only on the calling window", false},
        {"main", Json{{"label", "splash"}}, "window commands act only on the calling window", false},
        {"main", Json{{"label", "nowhere"}}, "window commands act only on the calling window", false},
        {"main", Json{{"label", ""}}, "window commands act only on the calling window", false},
        {"main", Json{{"label", 3}}, "invalid args `label`: expected a string", false},
        {"main", Json::array({"splash"}), "main", true},
        {"main", std::vector<std::uint8_t>{1, 2}, "main", true},
    };
    for (auto& c : cases) {
        host::ServiceCall call{"start_dragging", c.body, host::WebviewWindow(rt, c.caller), host::ApplicationHandle(rt),
                               host::Responder([](host::CommandResult) {}), {}, {}};
        // Accepts a missing or null label or one equal to the caller, refuses any other string
        // including empty, rejects non-strings, and treats array or byte bodies as naming no
        // label.
        auto r = host::calling_window_label(call);
        SCOPED_TRACE(std::string(c.caller) + " " + (std::get_if<Json>(&c.body) ? std::get<Json>(c.body).dump() : "bytes"));
        ASSERT_EQ(r.ok(), c.ok);
        EXPECT_EQ(c.ok ? r.value() : r.error(), c.expect);
    }
}
