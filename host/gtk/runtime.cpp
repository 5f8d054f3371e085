#include <fcntl.h>
#include <libsoup/soup.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "backend.hpp"

namespace host::gtkb {

namespace {

#if PELMORA_TEST_BUILD
// Test builds only: the e2e harness reads the program's standard error from
// the file that PELMORA_STDERR_FILE names (appended, so a restart keeps it).
const bool stderr_redirected = [] {
    const char* path = std::getenv("PELMORA_STDERR_FILE");
    if (!path || !*path) return false;
    int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
    return true;
}();

// WebKitWebDriver starts the program with its inspector address in the
// environment; the harness also passes "--automation".
bool started_by_driver() {
    if (const char* server = std::getenv("WEBKIT_INSPECTOR_SERVER"); server && *server) return true;
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t pos = 0;
    while (pos < all.size()) {
        std::string arg(all.c_str() + pos);
        if (arg == "--automation") return true;
        pos += arg.size() + 1;
    }
    return false;
}
#endif

struct Task {
    std::function<void()> fn;
};

gboolean run_task(gpointer data) {
    auto* t = static_cast<Task*>(data);
    if (t->fn) t->fn();
    return G_SOURCE_REMOVE;
}
void free_task(gpointer data) { delete static_cast<Task*>(data); }

GdkPixbuf* pixbuf_from(const RgbaImage& img) {
    if (img.width == 0 || img.height == 0 || img.rgba.size() != std::size_t(img.width) * img.height * 4) return nullptr;
    GBytes* bytes = g_bytes_new(img.rgba.data(), img.rgba.size());
    GdkPixbuf* pb = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(img.width),
                                              static_cast<int>(img.height), static_cast<int>(img.width * 4));
    g_bytes_unref(bytes);
    return pb;
}

// How long hidden windows wait for the shown ones' first frame.
constexpr guint kDeferredLoadLimitMs = 1500;

// Without a GPU render node, GL is a software rasteriser, and compositing
// through it is far slower than painting on the CPU: an animated page's first
// frame takes about a second instead of a tenth, and animations stutter.
bool software_gl_only() {
    if (const char* forced = std::getenv("LIBGL_ALWAYS_SOFTWARE"); forced && *forced && std::string_view(forced) != "0")
        return true;
    GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
    if (!dir) return true;
    bool render_node = false;
    while (const char* name = g_dir_read_name(dir))
        if (g_str_has_prefix(name, "renderD")) render_node = true;
    g_dir_close(dir);
    return !render_node;
}

}  // namespace

struct Callbacks {
    static gboolean first_ready(gpointer self) {
        static_cast<GtkRuntime*>(self)->first_ready();
        return G_SOURCE_REMOVE;
    }
    // A shown window's first draw after its load: its page is on screen.
    static gboolean shown_painted(GtkWidget* view, cairo_t*, gpointer self) {
        if (!g_object_get_data(G_OBJECT(view), "host-page-finished")) return FALSE;
        g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(shown_painted), self);
        static_cast<GtkRuntime*>(self)->start_deferred_loads();
        return FALSE;
    }
    static gboolean deferred_timeout(gpointer self) {
        auto* rt = static_cast<GtkRuntime*>(self);
        rt->deferred_timer_ = 0;
        rt->start_deferred_loads();
        return G_SOURCE_REMOVE;
    }
#if PELMORA_TEST_BUILD
    static gboolean first_draw(GtkWidget* view, cairo_t*, gpointer) {
        // The first draw after the load is the page's first frame on screen.
        if (!g_object_get_data(G_OBJECT(view), "host-loaded")) return FALSE;
        g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(first_draw), nullptr);
        auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(view), "host-webview-label"));
        std::fprintf(stderr, "[startup] %s first-frame %lld\n", label ? label : "?",
                     static_cast<long long>(g_get_monotonic_time()));
        return FALSE;
    }
#endif
    // WebKit zooms every page by the desktop's text scale (the screen's
    // resolution over 96 dpi). A window of fixed size holds its page at one
    // CSS pixel per window unit: the page was laid out for that size, and
    // zoomed it is cut.
    static void hold_zoom(GdkScreen* screen, GParamSpec*, gpointer view) {
        const double dpi = gdk_screen_get_resolution(screen);
        webkit_web_view_set_zoom_level(WEBKIT_WEB_VIEW(view), dpi > 0 ? 96.0 / dpi : 1.0);
    }
    static void destroyed(GtkWidget* widget, gpointer self) { static_cast<GtkRuntime*>(self)->window_destroyed(widget); }
    static gboolean message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer data) {
        auto* w = static_cast<WindowEntry*>(data);
        auto* rt = static_cast<GtkRuntime*>(g_object_get_data(G_OBJECT(w->window), "host-runtime"));
        rt->handle_message(*w, value, reply);
        return TRUE;
    }
    static void process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self) {
        static_cast<GtkRuntime*>(self)->page_process_ended(view, reason);
    }
    static void scheme(WebKitURISchemeRequest* request, gpointer self) { static_cast<GtkRuntime*>(self)->serve(request); }
    static void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
        if (event == WEBKIT_LOAD_FINISHED) {
            g_object_set_data(G_OBJECT(view), "host-page-finished", GINT_TO_POINTER(1));
            static_cast<GtkRuntime*>(self)->page_loaded(view);
        }
        if (event != WEBKIT_LOAD_COMMITTED) return;
        auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(view), "host-webview-label"));
        if (!label) return;
        auto* rt = static_cast<GtkRuntime*>(self);
        if (WindowEntry* w = rt->entry(label)) {
            const gchar* uri = webkit_web_view_get_uri(view);
            w->committed_url = uri ? uri : "";
            rt->page_committed(*w);
        }
        // A new document has no callbacks: its listeners end with the old one,
        // and so does what it asked of the services.
        rt->hub_->forget_page(label);
        for (auto& s : rt->parts_->services) s->document_committed(label);
    }
#if PELMORA_TEST_BUILD
    static GtkWidget* create_view(WebKitAutomationSession*, gpointer self) {
        return GTK_WIDGET(static_cast<GtkRuntime*>(self)->create_automation_view());
    }
    static void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
        auto* rt = static_cast<GtkRuntime*>(self);
        WebKitApplicationInfo* info = webkit_application_info_new();
        const auto& v = rt->context_.package.version;
        webkit_application_info_set_name(info, rt->context_.config.product_name.c_str());
        webkit_application_info_set_version(info, static_cast<guint64>(v.major), static_cast<guint64>(v.minor),
                                            static_cast<guint64>(v.patch));
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view", G_CALLBACK(create_view), self);
    }
    static void automated_view_closed(WebKitWebView* view, gpointer) {
        GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
        if (GTK_IS_WINDOW(top)) gtk_widget_destroy(top);
    }
#endif
};

GtkRuntime::GtkRuntime(std::unique_ptr<Builder::Parts> parts, GeneratedContext context)
    : parts_(std::move(parts)), context_(std::move(context)), main_thread_(std::this_thread::get_id()),
      hub_(std::make_shared<EventHub>()) {
#if PELMORA_TEST_BUILD
    automation_ = started_by_driver();
    if (const char* marks = std::getenv("PELMORA_STARTUP_MARKS"); marks && *marks == '1') startup_marks_ = true;
#endif
    cpu_rendering_ = software_gl_only();
    std::string base = std::string(g_get_user_data_dir()) + "/" + context_.config.identifier;
    std::string cache = std::string(g_get_user_cache_dir()) + "/" + context_.config.identifier;
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", base.c_str(),
                                                                    "base-cache-directory", cache.c_str(), nullptr);
    web_context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_register_uri_scheme(web_context_, std::string(kAppScheme).c_str(), Callbacks::scheme, this,
                                           nullptr);
    WebKitSecurityManager* sec = webkit_web_context_get_security_manager(web_context_);
    webkit_security_manager_register_uri_scheme_as_secure(sec, std::string(kAppScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, std::string(kAppScheme).c_str());
#if PELMORA_TEST_BUILD
    // Test builds talk to a local stand-in whose certificate is made when it
    // starts; its images load in the pages too, so the webview trusts it as
    // the host's HTTP service does.
    if (GTlsCertificate* ca = g_tls_certificate_new_from_file(PELMORA_STANDIN_CA, nullptr)) {
        webkit_web_context_allow_tls_certificate_for_host(web_context_, ca, "127.0.0.1");
        g_object_unref(ca);
    }
    if (automation_) {
        webkit_web_context_set_automation_allowed(web_context_, TRUE);
        g_signal_connect(web_context_, "automation-started", G_CALLBACK(Callbacks::automation_started), this);
    }
#endif
    gboolean dark = FALSE;
    if (GtkSettings* s = gtk_settings_get_default()) g_object_get(s, "gtk-application-prefer-dark-theme", &dark, nullptr);
    system_dark_ = dark;

    page_scripts_.push_back(kBridgeScript);
    router_ = std::make_unique<CommandRouter>(context_.permissions, parts_->invoke);
}

GtkRuntime::~GtkRuntime() {
    alive_ = false;
    network_watch_.reset();
    if (deferred_timer_) g_source_remove(deferred_timer_);
    if (web_context_) g_object_unref(web_context_);
}

Result<Unit> GtkRuntime::init_services() {
    core_services_.push_back(make_event_service(hub_));
    core_services_.push_back(make_window_service(*this));
    core_services_.push_back(make_app_service());
    ApplicationHandle app(shared_from_this());
    auto init = [&](Service& s) -> Result<Unit> {
        const std::string name = s.name();
        auto it = context_.config.plugins.find(name);
        ServiceInit si{app, context_, it == context_.config.plugins.end() ? nullptr : &it->second};
        auto r = s.initialize(si);
        if (!r) return Result<Unit>::error("failed to initialize plugin `" + name + "`: " + r.error());
        return Unit{};
    };
    for (auto& s : core_services_) {
        if (auto r = init(*s); !r) return r;
        router_->add_service(s.get());
    }
    for (auto& s : parts_->services) {
        if (auto r = init(*s); !r) return r;
        router_->add_service(s.get());
        for (auto& script : s->page_scripts()) page_scripts_.push_back(std::move(script));
    }
    return Unit{};
}

int GtkRuntime::run() {
    network_watch_ = std::make_unique<NetworkWatch>([this] { tell_network_changed(); });
    g_idle_add_full(G_PRIORITY_DEFAULT, Callbacks::first_ready, this, nullptr);
    gtk_main();
    alive_ = false;
    return exit_code_;
}

// Windows are created in list order, but the pages of hidden windows (the
// main window behind the splash) load only once the shown windows have drawn
// their first frame: the views share one web process, so a heavier page
// loading at the same time would hold the splash back until it was nearly
// over. A shown page that never paints delays them by at most a moment.
// Under automation the hidden pages follow at once, after the shown ones have
// started: the driver waits for its first page before anything else.
void GtkRuntime::first_ready() {
    bool any_shown = false;
    for (const auto& record : context_.config.windows)
        if (record.create && record.visible) any_shown = true;
    for (const auto& record : context_.config.windows)
        if (record.create) {
            WindowEntry& w = create_window(record, automation_, any_shown && !record.visible);
            if (record.visible && !automation_)
                g_signal_connect(w.view, "draw", G_CALLBACK(Callbacks::shown_painted), this);
        }
    if (!any_shown || automation_) start_deferred_loads();
    else deferred_timer_ = g_timeout_add(kDeferredLoadLimitMs, Callbacks::deferred_timeout, this);
    if (context_.assets) {
        // prepare() is const-less on the interface but the provider is shared read-only.
        const_cast<AssetProvider&>(*context_.assets).prepare();
    }
    if (parts_->setup) {
        auto r = parts_->setup(ApplicationHandle(shared_from_this()));
        if (!r) HOST_FATAL("Failed to setup app: error encountered during setup hook: " + r.error());
    }
}

// A page whose process has ended unasked (a crash inside the engine, or the
// engine's memory limit) leaves its window blank: the page is loaded again,
// unless it keeps ending soon after each new load. Once the stopped page is
// shown nothing is loaded again unasked: a process that dies whatever it shows
// would otherwise go on for ever.
void GtkRuntime::page_process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason reason) {
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(view), "host-webview-label"));
    WindowEntry* w = label ? entry(label) : nullptr;
    if (!w) return;
    const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "went over its memory limit" : "crashed";
    if (w->stopped_shown) {
        std::fprintf(stderr, "[webview] %s: the stopped page's process %s; loading nothing more\n", label, why);
        return;
    }
    constexpr gint64 kSoonUs = 30 * G_USEC_PER_SEC;
    constexpr int kMostInARow = 3;
    const gint64 now = g_get_monotonic_time();
    w->quick_process_ends = w->last_process_end_us && now - w->last_process_end_us < kSoonUs ? w->quick_process_ends + 1 : 1;
    w->last_process_end_us = now;
    if (w->quick_process_ends > kMostInARow) {
        std::fprintf(stderr, "[webview] %s: the page's process %s again, %d times within %d s each; %s\n", label, why,
                     w->quick_process_ends, static_cast<int>(kSoonUs / G_USEC_PER_SEC),
                     w->stopped_page.empty() ? "not loading it again" : "showing the stopped page");
        if (!w->stopped_page.empty()) show_stopped_page(*w);
        return;
    }
    std::fprintf(stderr, "[webview] %s: the page's process %s; loading the page again\n", label, why);
    // at the address it last showed, its hash included
    webkit_web_view_reload(view);
}

// In place of a page that keeps ending, the program's page that says so, with
// a way to load it again.
void GtkRuntime::show_stopped_page(WindowEntry& w) {
    w.stopped_shown = true;
    const gchar* uri = webkit_web_view_get_uri(w.view);
    const std::string again = page_to_load_again(uri ? uri : w.committed_url, w.own_url, w.stopped_page);
    char* query = g_uri_escape_string(again.c_str(), nullptr, FALSE);
    const std::string url = app_address(w.stopped_page) + "?page=" + query;
    g_free(query);
    webkit_web_view_load_uri(w.view, url.c_str());
}

// The stopped page's button leads away from it: the page it loads gets its
// reloads again, counted afresh.
void GtkRuntime::page_committed(WindowEntry& w) {
    if (!w.stopped_shown || shows_page(w.committed_url, w.stopped_page)) return;
    w.stopped_shown = false;
    w.quick_process_ends = 0;
    w.last_process_end_us = 0;
}

// Kept connections may lead nowhere now: every service hears it.
void GtkRuntime::tell_network_changed() {
    for (auto& s : core_services_) s->network_changed();
    for (auto& s : parts_->services) s->network_changed();
}

void GtkRuntime::page_loaded(WebKitWebView* view) {
#if PELMORA_TEST_BUILD
    g_object_set_data(G_OBJECT(view), "host-loaded", GINT_TO_POINTER(1));
    if (startup_marks_) {
        auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(view), "host-webview-label"));
        std::fprintf(stderr, "[startup] %s loaded %lld\n", label ? label : "?",
                     static_cast<long long>(g_get_monotonic_time()));
    }
#else
    (void)view;
#endif
}

void GtkRuntime::start_deferred_loads() {
    if (deferred_started_) return;
    deferred_started_ = true;
    if (deferred_timer_) g_source_remove(deferred_timer_);
    deferred_timer_ = 0;
    std::vector<WebKitWebView*> views;
    std::vector<std::string> urls;
    {
        std::lock_guard<std::mutex> lock(windows_m_);
        for (auto& [label, w] : windows_)
            if (!w->deferred_url.empty()) {
                views.push_back(w->view);
                urls.push_back(std::exchange(w->deferred_url, {}));
            }
    }
    for (size_t i = 0; i < views.size(); ++i) webkit_web_view_load_uri(views[i], urls[i].c_str());
}

WindowEntry& GtkRuntime::create_window(const WindowRecord& rec, bool automated, bool defer_load) {
    auto w = std::make_unique<WindowEntry>();
    w->label = rec.label;
    w->resizable = rec.resizable;

    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    w->window = win;
    const std::string title = rec.title.value_or(context_.config.product_name.empty() ? std::string(kDefaultTitle)
                                                                                      : context_.config.product_name);
    gtk_window_set_title(GTK_WINDOW(win), title.c_str());
    const int width = static_cast<int>(rec.width), height = static_cast<int>(rec.height);
    gtk_window_set_default_size(GTK_WINDOW(win), width, height);
    if (!rec.resizable) gtk_widget_set_size_request(win, width, height);
    gtk_window_set_resizable(GTK_WINDOW(win), rec.resizable);
    GdkGeometry geo{};
    int hints = 0;
    if (rec.min_width || rec.min_height) {
        geo.min_width = static_cast<int>(rec.min_width.value_or(0));
        geo.min_height = static_cast<int>(rec.min_height.value_or(0));
        hints |= GDK_HINT_MIN_SIZE;
    }
    if (rec.max_width || rec.max_height) {
        geo.max_width = static_cast<int>(rec.max_width.value_or(G_MAXSHORT));
        geo.max_height = static_cast<int>(rec.max_height.value_or(G_MAXSHORT));
        hints |= GDK_HINT_MAX_SIZE;
    }
    if (hints) gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &geo, static_cast<GdkWindowHints>(hints));
    if (rec.center) gtk_window_set_position(GTK_WINDOW(win), GTK_WIN_POS_CENTER);
    else if (rec.x && rec.y) gtk_window_move(GTK_WINDOW(win), static_cast<int>(*rec.x), static_cast<int>(*rec.y));
    gtk_window_set_decorated(GTK_WINDOW(win), rec.decorations);
    gtk_window_set_deletable(GTK_WINDOW(win), rec.closable);
    gtk_window_set_keep_above(GTK_WINDOW(win), rec.always_on_top);
    gtk_window_set_keep_below(GTK_WINDOW(win), rec.always_on_bottom);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(win), rec.skip_taskbar);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(win), rec.skip_taskbar);
    gtk_window_set_focus_on_map(GTK_WINDOW(win), rec.focus);
    gtk_window_set_accept_focus(GTK_WINDOW(win), rec.focusable);
    if (rec.visible_on_all_workspaces) gtk_window_stick(GTK_WINDOW(win));
    if (rec.maximized) gtk_window_maximize(GTK_WINDOW(win));
    if (rec.fullscreen) gtk_window_fullscreen(GTK_WINDOW(win));
    if (context_.default_window_icon)
        if (GdkPixbuf* pb = pixbuf_from(*context_.default_window_icon)) {
            gtk_window_set_icon(GTK_WINDOW(win), pb);
            g_object_unref(pb);
        }
    if (rec.transparent) {
        GdkScreen* screen = gtk_widget_get_screen(win);
        if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(win, rgba);
        gtk_widget_set_app_paintable(win, TRUE);
    }

    w->ucm = webkit_user_content_manager_new();
    const gchar* const app_pages[] = {kAppPages, nullptr};
    auto add_script = [&](const std::string& source, const char* world) {
        constexpr auto frames = WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
        constexpr auto start = WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START;
        WebKitUserScript* us = world ? webkit_user_script_new_for_world(source.c_str(), frames, start, world, app_pages, nullptr)
                                     : webkit_user_script_new(source.c_str(), frames, start, app_pages, nullptr);
        webkit_user_content_manager_add_script(w->ucm, us);
        webkit_user_script_unref(us);
    };
    add_script(kBridgeWorldScript, kBridgeWorld);
    for (const auto& script : page_scripts_) add_script(script, nullptr);
    // In the host's world only: a document that our script does not reach
    // (any other origin) has no message handler in any world it can run in.
    webkit_user_content_manager_register_script_message_handler_with_reply(w->ucm, kMessageHandler, kBridgeWorld);
    g_signal_connect(w->ucm, (std::string("script-message-with-reply-received::") + kMessageHandler).c_str(),
                     G_CALLBACK(Callbacks::message), w.get());

    w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                           w->ucm, "is-controlled-by-automation", automated ? TRUE : FALSE, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(w->view);
    webkit_settings_set_enable_javascript(settings, !rec.javascript_disabled);
    // Automated views too: through software GL their pages' animations barely
    // advance. (WebKit's automation cannot screenshot CPU-painted views.)
    if (cpu_rendering_)
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
#if PELMORA_TEST_BUILD
    webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
    if (!rec.resizable) {
        GdkScreen* screen = gtk_widget_get_screen(win);
        Callbacks::hold_zoom(screen, nullptr, w->view);
        g_signal_connect_object(screen, "notify::resolution", G_CALLBACK(Callbacks::hold_zoom), w->view, GConnectFlags(0));
    }
    if (rec.transparent) {
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(w->view, &clear);
    }
    g_object_set_data(G_OBJECT(w->view), "host-webview-label", w->label.data());
    g_signal_connect(w->view, "load-changed", G_CALLBACK(Callbacks::load_changed), this);
    g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(Callbacks::process_ended), this);
#if PELMORA_TEST_BUILD
    if (startup_marks_) g_signal_connect(w->view, "draw", G_CALLBACK(Callbacks::first_draw), nullptr);
#endif
#if PELMORA_TEST_BUILD
    // The driver closes browsing contexts through the view's close request.
    if (automated) g_signal_connect(w->view, "close", G_CALLBACK(Callbacks::automated_view_closed), nullptr);
#endif
    gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(w->view));

    g_object_set_data(G_OBJECT(win), "host-window-label", w->label.data());
    g_object_set_data(G_OBJECT(win), "host-webview", w->view);
    g_object_set_data(G_OBJECT(win), "host-runtime", this);
    g_signal_connect(win, "destroy", G_CALLBACK(Callbacks::destroyed), this);

    const std::string url = app_address(rec.url);
    w->own_url = url;
    w->stopped_page = rec.stopped_page;
    if (defer_load) w->deferred_url = url;
    else webkit_web_view_load_uri(w->view, url.c_str());

    gtk_widget_show(GTK_WIDGET(w->view));
    if (rec.visible) gtk_widget_show(win);
    else gtk_widget_realize(win);

    WindowEntry& ref = *w;
    std::lock_guard<std::mutex> lock(windows_m_);
    windows_[w->label] = std::move(w);
    return ref;
}

WebKitWebView* GtkRuntime::create_automation_view() {
#if PELMORA_TEST_BUILD
    // The driver's first browsing context is the program's own main page, so
    // tests reach it without a blank extra window.
    if (!handed_main_to_driver_) {
        handed_main_to_driver_ = true;
        for (const auto& rec : context_.config.windows)
            if (WindowEntry* w = entry(rec.label)) return w->view;
    }
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(win), 800, 600);
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "is-controlled-by-automation", TRUE, nullptr));
    g_signal_connect(view, "close", G_CALLBACK(Callbacks::automated_view_closed), nullptr);
    gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
    g_signal_connect(win, "destroy", G_CALLBACK(Callbacks::destroyed), this);
    automation_windows_.push_back(win);
    gtk_widget_show_all(win);
    return view;
#else
    return nullptr;
#endif
}

void GtkRuntime::window_destroyed(GtkWidget* widget) {
    bool none_left = false;
    std::string gone;
    {
        std::lock_guard<std::mutex> lock(windows_m_);
        for (auto it = windows_.begin(); it != windows_.end(); ++it)
            if (it->second->window == widget) {
                gone = it->first;
                windows_.erase(it);
                break;
            }
        std::erase(automation_windows_, widget);
        none_left = windows_.empty() && automation_windows_.empty();
    }
    if (!gone.empty()) hub_->forget_page(gone);
    if (none_left) gtk_main_quit();  // the last window has gone: exit code stays as set (0 by default)
}

WindowEntry* GtkRuntime::entry(std::string_view label) {
    std::lock_guard<std::mutex> lock(windows_m_);
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
}

GtkSettings* GtkRuntime::settings() const { return gtk_settings_get_default(); }

// Run in the host's world, where only the application's own documents have
// the bridge: a document of another origin gets nothing.
void GtkRuntime::evaluate(WindowEntry& w, const std::string& script) {
    webkit_web_view_evaluate_javascript(w.view, script.c_str(), static_cast<gssize>(script.size()), kBridgeWorld,
                                        nullptr, nullptr, nullptr, nullptr);
}

std::string page_callback_script(std::uint64_t callback_id, const Json& payload) {
    return "window.__hostDeliver&&window.__hostDeliver(" + std::to_string(callback_id) + "," +
           json_string(to_json_text(payload)) + ")";
}

// ---- Runtime ------------------------------------------------------------------

Result<Unit> GtkRuntime::post(std::function<void()> task) {
    if (!alive_) return Result<Unit>::error("the event loop is no longer running");
    g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new Task{std::move(task)}, free_task);
    return Unit{};
}

bool GtkRuntime::has_webview_window(std::string_view label) const {
    std::lock_guard<std::mutex> lock(windows_m_);
    return windows_.find(label) != windows_.end();
}

#define HOST_WINDOW_OR_FAIL(T)                                                 \
    WindowEntry* w = entry(label);                                             \
    if (!w) return Result<T>::error("window not found: " + std::string(label))

Result<bool> GtkRuntime::window_is_visible(std::string_view label) {
    HOST_WINDOW_OR_FAIL(bool);
    return static_cast<bool>(gtk_widget_get_visible(w->window));
}

Result<bool> GtkRuntime::window_is_minimized(std::string_view label) {
    HOST_WINDOW_OR_FAIL(bool);
    GdkWindow* gw = gtk_widget_get_window(w->window);
    return gw != nullptr && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

Result<Unit> GtkRuntime::window_show(std::string_view label) {
    HOST_WINDOW_OR_FAIL(Unit);
    gtk_widget_show(w->window);
    return Unit{};
}

Result<Unit> GtkRuntime::window_focus(std::string_view label) {
    HOST_WINDOW_OR_FAIL(Unit);
    gtk_window_present(GTK_WINDOW(w->window));
    return Unit{};
}

Result<Unit> GtkRuntime::window_unminimize(std::string_view label) {
    HOST_WINDOW_OR_FAIL(Unit);
    gtk_window_deiconify(GTK_WINDOW(w->window));
    return Unit{};
}

Result<Unit> GtkRuntime::window_close(std::string_view label) {
    auto self = shared_from_this();
    return post([self, name = std::string(label)] {
        if (WindowEntry* w = self->entry(name)) gtk_widget_destroy(w->window);  // gone already: nothing to do
    });
}

Result<Unit> GtkRuntime::emit(std::optional<std::string> target, std::string_view event, const Json& payload) {
    return deliver_event(*this, *hub_, std::move(target), event, payload);
}

void GtkRuntime::exit(int code) {
    auto quit = [this, code] {
        exit_code_ = code;
        exit_requested_ = true;
        gtk_main_quit();
    };
    if (on_main_thread()) quit();
    else (void)post(quit);
}

const void* GtkRuntime::state_by_type(std::type_index t) const {
    auto it = parts_->state.find(t);
    return it == parts_->state.end() ? nullptr : it->second.value.get();
}

Result<Unit> GtkRuntime::call_page_callback(std::string_view label, std::uint64_t callback_id, const Json& payload) {
    std::string script = page_callback_script(callback_id, payload);
    if (on_main_thread()) {
        WindowEntry* w = entry(label);
        if (!w) return Result<Unit>::error("window not found: " + std::string(label));
        evaluate(*w, script);
        return Unit{};
    }
    if (!has_webview_window(label)) return Result<Unit>::error("window not found: " + std::string(label));
    auto self = shared_from_this();
    return post([self, name = std::string(label), script = std::move(script)] {
        if (WindowEntry* w = self->entry(name)) self->evaluate(*w, script);
    });
}

std::uint64_t GtkRuntime::listen_native(std::string event, std::function<void(const Json&)> listener) {
    return hub_->listen_native(std::move(event), std::move(listener));
}

void GtkRuntime::unlisten_native(std::uint64_t id) { hub_->unlisten_native(id); }

// ---- command bridge -------------------------------------------------------------

void GtkRuntime::handle_message(WindowEntry& w, JSCValue* value, WebKitScriptMessageReply* reply) {
    // The answer goes back as an error message (plain text, prefixed so the
    // host's world tells it from a real failure), never as a JSC value: an
    // answer can come long after WebKit has released the context the message
    // arrived in, and building a value in it then corrupts the engine.
    webkit_script_message_reply_ref(reply);
    auto finish = [reply](const std::string& text) {
        const std::string answer = kAnswerPrefix + text;
        webkit_script_message_reply_return_error_message(reply, answer.c_str());
        webkit_script_message_reply_unref(reply);
    };
    auto self = shared_from_this();
    Responder::Sink sink = [self, finish](CommandResult r) {
        std::string value_text = std::move(r.json);
        if (!Json::accept(value_text)) {
            value_text = json_string("the command answered with text that is not JSON");
            r.ok = false;
        }
        std::string text = std::string("{\"ok\":") + (r.ok ? "true" : "false") + ",\"value\":" + value_text + "}";
        if (self->on_main_thread()) finish(text);
        else g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new Task{[finish, text] { finish(text); }}, free_task);
    };

    CommandRequest req;
    req.window_label = w.label;
    req.webview_label = w.label;
    // Judged by the document that sent the message, never by a load that has
    // not committed yet.
    req.origin = origin_of_page(w.committed_url);
    Json message;
    if (jsc_value_is_string(value)) {
        char* raw = jsc_value_to_string(value);
        message = parse_host_message(raw ? raw : "", parts_->byte_lists);
        g_free(raw);
    }
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
        sink(CommandResult::failure_text("malformed host message"));
        return;
    }
    req.command = message["cmd"].get<std::string>();
    if (message.contains("bytes") && message["bytes"].is_string()) {
        const std::string b64 = message["bytes"].get<std::string>();
        gsize len = 0;
        guchar* data = g_base64_decode(b64.c_str(), &len);
        req.body = std::vector<std::uint8_t>(data, data + len);
        g_free(data);
    } else {
        // Moved, not copied: a large argument (a drag image's byte list) is
        // millions of JSON nodes.
        auto args = message.find("args");
        req.body = args != message.end() ? std::move(*args) : Json::object();
    }
    router_->dispatch(std::move(req), self, std::move(sink));
}

// ---- app:// scheme ----------------------------------------------------------------

void GtkRuntime::serve(WebKitURISchemeRequest* request) {
    const gchar* uri = webkit_uri_scheme_request_get_uri(request);
    AssetResponse r;
    if (context_.assets) {
        r = serve_asset(*context_.assets, context_.config.csp, uri ? uri : "");
    } else {
        r.status = 500;
        r.content_type = "text/plain";
        const std::string text = "asset not found: " + asset_path_from_address(uri ? uri : "");
        r.body.assign(text.begin(), text.end());
    }
    GBytes* bytes = g_bytes_new(r.body.data(), r.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.body.size()));
    webkit_uri_scheme_response_set_status(resp, static_cast<guint>(r.status), r.status == 200 ? "OK" : "Internal Server Error");
    webkit_uri_scheme_response_set_content_type(resp, r.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", r.content_type.c_str());
    for (const auto& [name, value] : r.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(resp, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, resp);
    g_object_unref(resp);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

}  // namespace host::gtkb

namespace host {

namespace {
class GtkApp final : public App {
public:
    explicit GtkApp(std::shared_ptr<gtkb::GtkRuntime> rt) : rt_(std::move(rt)) {}
    int run() override { return rt_->run(); }
    ApplicationHandle handle() const override { return ApplicationHandle(rt_); }

private:
    std::shared_ptr<gtkb::GtkRuntime> rt_;
};
}  // namespace

// The builder's last step lives with the backend, so the portable core links
// on its own (unit tests) without a platform.
Result<std::unique_ptr<App>> Builder::build(GeneratedContext context) {
    if (!p_) return Result<std::unique_ptr<App>>::error("the builder has already been used");
    return backend_build(std::move(p_), std::move(context));
}

Result<std::unique_ptr<App>> backend_build(std::unique_ptr<Builder::Parts> parts, GeneratedContext context) {
    if (!gtk_init_check(nullptr, nullptr))
        return Result<std::unique_ptr<App>>::error("failed to create the event loop: cannot open the display");
    auto rt = std::make_shared<gtkb::GtkRuntime>(std::move(parts), std::move(context));
    if (auto r = rt->init_services(); !r) return Result<std::unique_ptr<App>>::error(r.error());
    return std::unique_ptr<App>(std::make_unique<GtkApp>(rt));
}

}  // namespace host
