// The page scripts of the dialog and opener services, run in a real webview
// with a recording stand-in for the host object.
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <chrono>

#include "host/services.hpp"

using host::Json;

namespace {

// Fake host object: every invoke is appended to window.__calls as [cmd, args] and then rejected
// with an ACL-style message, so the injected page scripts see each host call fail while the test
// can read back exactly what was asked for.
constexpr const char* kRecorder = R"JS(
window.__calls = [];
window.__HOST__ = {
  invoke: function (cmd, args) {
    window.__calls.push([cmd, args]);
    return Promise.reject("Command " + cmd + " not allowed by ACL");
  },
  transformCallback: function () { return 1; }
};)JS";

// One link per case the click tests cover. The window listener is added last by the page, so
// __prevented holds the defaultPrevented state after the event has bubbled, and preventDefault
// keeps the test page from navigating away.
constexpr const char* kPage = R"HTML(<!doctype html><body>
<a id="blank" href="https://example.org/a" target="_blank">a</a>
<a id="plain" href="https://example.org/b">b</a>
<a id="mail" href="mailto:hi@example.org" target="_blank">m</a>
<a id="file" href="file:///etc/passwd" target="_blank">f</a>
<a id="custom" href="pelmora://x" target="_blank">c</a>
<a id="rel" href="/docs" target="_blank">r</a>
<a id="nested" href="https://example.org/n" target="_blank"><span id="inner">n</span></a>
<a id="nohref" target="_blank"><span id="inner2">x</span></a>
<a id="cancelled" href="https://example.org/c" target="_blank">c</a>
<script>document.getElementById("cancelled").addEventListener("click", function (e) { e.preventDefault(); });
// Last in line: note whether the click was cancelled, then keep the page where it is.
window.addEventListener("click", function (e) { window.__prevented = e.defaultPrevented; e.preventDefault(); });</script>
</body>)HTML";

class PageScripts : public ::testing::Test {
protected:
    // Scripts must be registered before the load starts so they run at document start.
    // g_object_ref_sink takes the view's floating reference, so the view is still held after the
    // window is destroyed and TearDown can release it.
    void SetUp() override {
        view_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
        g_object_ref_sink(view_);
        WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(view_);
        // The recorder is added first so that window.__HOST__ exists before the dialog and opener
        // scripts run.
        std::vector<std::string> scripts = {kRecorder};
        for (auto& s : host::make_dialog()->page_scripts()) scripts.push_back(s);
        for (auto& s : host::make_opener()->page_scripts()) scripts.push_back(s);
        for (auto& s : scripts) {
            auto* us = webkit_user_script_new(s.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
            webkit_user_content_manager_add_script(ucm, us);
            webkit_user_script_unref(us);
        }
        window_ = gtk_offscreen_window_new();
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
        gtk_widget_show_all(window_);
        bool loaded = false;
        // The unary plus turns the capture-less lambda into a plain function pointer for
        // G_CALLBACK; the flag is reached through the user-data pointer.
        g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent ev, gpointer done) {
                             if (ev == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(done) = true;
                         }), &loaded);
        webkit_web_view_load_html(view_, kPage, "https://app.test/index.html");
        ASSERT_TRUE(pump([&] { return loaded; }));
    }
    void TearDown() override {
        gtk_widget_destroy(window_);
        g_object_unref(view_);
    }

    // Runs the default main context one blocking iteration at a time until done() holds. It
    // answers false once 15 seconds have passed, and the check comes only between iterations.
    static bool pump(const std::function<bool()>& done) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            g_main_context_iteration(nullptr, TRUE);
        }
        return true;
    }

    // Evaluates an expression and answers its value as JSON.
    Json eval(const std::string& expr) {
        struct Out {
            bool done = false;
            std::string json;
        } out;
        // The expression is wrapped in a function call and JSON.stringify, so the returned string
        // is JSON text that Json::parse can read. A failed evaluation yields the JSON string
        // "<error>".
        std::string script = "JSON.stringify((function(){ return " + expr + "; })())";
        webkit_web_view_evaluate_javascript(
            view_, script.c_str(), -1, nullptr, nullptr, nullptr,
            +[](GObject* src, GAsyncResult* res, gpointer data) {
                auto* o = static_cast<Out*>(data);
                JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(src), res, nullptr);
                if (v) {
                    gchar* s = jsc_value_to_string(v);
                    o->json = s ? s : "null";
                    g_free(s);
                    g_object_unref(v);
                } else {
                    o->json = "\"<error>\"";
                }
                o->done = true;
            },
            &out);
        EXPECT_TRUE(pump([&] { return out.done; }));
        return Json::parse(out.json);
    }

    // Clicks the element with the modifiers; answers whether the page's own navigation was cancelled.
    Json click(const std::string& id, const std::string& init = "{}") {
        // The init object overrides the defaults, so "{button: 1}" sends a middle-button click.
        // The answer is the __prevented value written by the page's final window listener.
        return eval("(function(){ var o = Object.assign({bubbles: true, cancelable: true, button: 0}, " + init +
                    "); var e = new MouseEvent('click', o); document.getElementById('" + id +
                    "').dispatchEvent(e); return window.__prevented; })()");
    }

    // splice(0) empties the array and returns what it held, so each read covers only the calls
    // made since the previous read.
    Json calls() { return eval("window.__calls.splice(0)"); }

    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
};

// Expected __calls content for a single opener request: [["plugin:opener|open_url", {"url":
// url}]].
Json open_call(const std::string& url) { return Json::array({Json::array({"plugin:opener|open_url", {{"url", url}}})}); }

TEST_F(PageScripts, LinkClicksThatLeaveTheWindowGoToTheOpener) {
    struct Case {
        const char* id;
        const char* init;
        Json expected;  // the host calls made
    };
    const Case cases[] = {
        {"blank", "{}", open_call("https://example.org/a")},
        {"inner", "{}", open_call("https://example.org/n")},      // the nearest enclosing link
        {"mail", "{}", open_call("mailto:hi@example.org")},
        {"rel", "{}", open_call("https://app.test/docs")},        // resolved against the page
        {"plain", "{ctrlKey: true}", open_call("https://example.org/b")},
        {"plain", "{shiftKey: true}", open_call("https://example.org/b")},
        {"plain", "{}", Json::array()},                           // no new window asked for
        {"blank", "{metaKey: true}", Json::array()},
        {"blank", "{altKey: true}", Json::array()},
        {"blank", "{button: 1}", Json::array()},                  // not the primary button
        {"file", "{}", Json::array()},
        {"custom", "{}", Json::array()},
        {"inner2", "{}", Json::array()},                          // a link without an address
        {"cancelled", "{}", Json::array()},                       // a handler cancelled it first
    };
    // Each case reads calls() right after its click, so no case sees another case's calls.
    for (const auto& c : cases) {
        Json prevented = click(c.id, c.init);
        EXPECT_EQ(calls(), c.expected) << c.id << " " << c.init;
        // The click is cancelled exactly when the opener was called, or for "cancelled", whose own
        // handler cancels it. For example, "plain" with "{}" makes no call and stays uncancelled.
        EXPECT_EQ(prevented, !c.expected.empty() || std::string(c.id) == "cancelled") << c.id;
    }
}

// The comma expressions make each eval answer 0 whatever alert or confirm returns. Each call
// records one dialog message, and the rejection from the recorder surfaces as the Promise checked
// last.
TEST_F(PageScripts, AlertAndConfirmCallTheMessageBoxAndFail) {
    EXPECT_EQ(eval("(window.alert('hello'), 0)"), 0);
    EXPECT_EQ(eval("(window.confirm('sure?'), 0)"), 0);
    Json made = calls();
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[0][0], "plugin:dialog|message");
    EXPECT_EQ(made[0][1]["message"], "hello");
    EXPECT_EQ(made[1][0], "plugin:dialog|message");
    EXPECT_EQ(made[1][1]["message"], "sure?");
    // The refusal reaches the caller as a rejected promise, not a dialog.
    EXPECT_EQ(eval("window.confirm('x') instanceof Promise"), true);
}

}  // namespace
