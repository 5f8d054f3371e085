// A small program on the host with two windows and in-memory pages: the
// end-to-end harness is checked against it independently of the real program.
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "host/app.hpp"
#include "memory_assets.hpp"

namespace {

// The main page; its only script is the module stored under /main.js, so the echo round trip below
// runs only when that asset is served.
const char* const kMain = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>demo main</title><script type="module" src="/main.js"></script></head>
<body><h1 id="title">main</h1></body></html>)";

// Sets demoReady and invokes echo with an object; the echo branch answers with the body's own JSON
// text, so the page stores the round-tripped object, stringified, in the body's data-echo
// attribute for a test to read.
const char* const kMainJs = R"(window.demoReady = true;
window.__HOST__.invoke("echo", {hello: "world"}).then(v => { document.body.dataset.echo = JSON.stringify(v); });
)";

// The splash page's style tag carries the same placeholder text that MemoryAssets reports as its
// default style nonce placeholder; its transparent body matches the splash window's transparent,
// undecorated setup below.
const char* const kSplash = R"(<!doctype html>
<html><head><meta charset="utf-8"><style nonce="__STYLE_NONCE__">body{background:transparent;margin:0}
#card{background:#fff;border-radius:12px;margin:20px;padding:20px}</style></head>
<body><div id="card">splash</div></body></html>)";

// Says on standard error when the host tells its services that the network
// changed, so a test sees that a service heard it.
class NetworkEar final : public host::Service {
public:
    // The name under which the builder registers this service.
    std::string name() const override { return "network-ear"; }
    host::Result<host::Unit> initialize(const host::ServiceInit&) override {
        std::fprintf(stderr, "[demo] network-ear ready\n");
        return host::Unit{};
    }
    // Takes no calls: returning false leaves every call to other handlers.
    bool handle(host::ServiceCall&) override { return false; }
    // Each notification raises the count before printing, so the second change prints "(2)".
    void network_changed() override {
        ++heard_;
        std::fprintf(stderr, "[demo] network changed (%d)\n", heard_);
    }

private:
    int heard_ = 0;
};

}  // namespace

int main() {
    auto assets = std::make_shared<host::testing::MemoryAssets>();
    assets->files["/index.html"] = kMain;
    assets->files["/main.js"] = kMainJs;
    assets->files["/splash.html"] = kSplash;

    host::GeneratedContext ctx;
    ctx.config.product_name = "HostDemo";
    ctx.config.version = "0.1.0";
    ctx.config.identifier = "org.example.hostdemo";
    ctx.config.csp =
        "default-src 'self' app: ipc: http://ipc.localhost; script-src 'self' app:; style-src 'self' app: "
        "'unsafe-inline'; object-src 'none'";
    host::WindowRecord main_w;
    main_w.label = "main";
    main_w.url = "index.html";
    main_w.title = "Demo";
    // The main window starts hidden; the show_main command shows and focuses it and closes the
    // splash.
    main_w.visible = false;
    main_w.center = true;
    host::WindowRecord splash;
    splash.label = "splash";
    splash.url = "splash.html";
    splash.width = 300;
    splash.height = 300;
    splash.decorations = false;
    splash.transparent = true;
    splash.resizable = false;
    splash.always_on_top = true;
    splash.skip_taskbar = true;
    ctx.config.windows = {main_w, splash};
    ctx.assets = assets;
    // Each listed plugin command is allowed only for the window labelled main; the splash gets no
    // entry here.
    host::ResolvedCommandEntry grant_main;
    grant_main.windows = {"main"};
    for (const char* c : {"plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit", "plugin:event|emit_to",
                          "plugin:window|is_visible", "plugin:window|title", "plugin:window|theme",
                          "plugin:window|set_theme", "plugin:app|name"})
        ctx.permissions.allowed_commands[c] = {grant_main};

    host::Builder builder;
    builder.plugin(std::make_unique<NetworkEar>());
    // Returning true means the command was taken and its responder used or handed on; false leaves
    // the command to the host.
    builder.invoke_handler([](host::Invocation& inv) {
        if (inv.command == "echo") {
            // A raw byte body is answered as {"bytes":[...]}, for example bytes 1 and 2 give
            // {"bytes":[1,2]}; a JSON body is echoed back as its dump.
            if (auto* bytes = std::get_if<std::vector<std::uint8_t>>(&inv.body)) {
                inv.responder.resolve(host::Json({{"bytes", *bytes}}).dump());
                return true;
            }
            inv.responder.resolve(std::get<host::Json>(inv.body).dump());
            return true;
        }
        if (inv.command == "fail") {
            // The inner quotes let a test check how a rejection text with quotes reaches the page.
            inv.responder.reject("it failed \"on purpose\"");
            return true;
        }
        if (inv.command == "log") {
            std::fprintf(stderr, "[page] %s\n", std::get<host::Json>(inv.body).value("message", "").c_str());
            inv.responder.resolve("null");
            return true;
        }
        if (inv.command == "show_main") {
            // A window that is not found is skipped; the results of show, focus and close are
            // ignored.
            if (auto w = inv.app.get_webview_window("main")) {
                (void)w->show();
                (void)w->set_focus();
            }
            if (auto s = inv.app.get_webview_window("splash")) (void)s->close();
            inv.responder.resolve("null");
            return true;
        }
        // Lets a test see how the host deals with a handler that throws instead of answering.
        if (inv.command == "throw") throw std::runtime_error("boom");
        if (inv.command == "later") {
            // Answer from another thread after a short while.
            std::thread([r = std::move(inv.responder)]() mutable {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                r.resolve("\"later\"");
            }).detach();
            return true;
        }
        if (inv.command == "ping_event") {
            (void)inv.app.emit("demo-event", std::get<host::Json>(inv.body));
            inv.responder.resolve("null");
            return true;
        }
        return false;
    });
    auto app = builder.build(std::move(ctx));
    // A failed build prints its error and exits with status 2; otherwise the exit status is
    // whatever run returns.
    if (!app) {
        std::fprintf(stderr, "build failed: %s\n", app.error().c_str());
        return 2;
    }
    return app.value()->run();
}
