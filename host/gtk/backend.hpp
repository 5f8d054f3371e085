// The GTK/WebKitGTK runtime: windows, the app:// scheme, the command bridge.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <thread>

#include "../src/internal.hpp"
#include "network_watch.hpp"

namespace host::gtkb {

struct WindowEntry {
    std::string label;  // kept alive for g_object_set_data
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* ucm = nullptr;
    bool resizable = true;
    std::optional<std::string> theme;  // set_theme override: "light" or "dark"
    std::string deferred_url;          // a hidden window's page, loaded once the shown ones have painted
    // The address of the document now shown: the last committed load. The
    // view's own address moves to a load's target before that load commits,
    // while the old document still runs and posts messages.
    std::string committed_url;
    // When the page's process last ended unasked, and how many times in a row
    // it did so soon after the page was loaded again.
    gint64 last_process_end_us = 0;
    int quick_process_ends = 0;
    bool stopped_shown = false;  // the stopped page is loaded in place of the page that kept ending
    std::string own_url;       // the window's own page
    std::string stopped_page;  // the record's page for a page that keeps ending
};

class GtkRuntime final : public Runtime, public std::enable_shared_from_this<GtkRuntime> {
public:
    GtkRuntime(std::unique_ptr<Builder::Parts> parts, GeneratedContext context);
    ~GtkRuntime() override;

    // Runtime
    Result<Unit> post(std::function<void()> task) override;
    bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
    bool has_webview_window(std::string_view label) const override;
    Result<bool> window_is_visible(std::string_view label) override;
    Result<bool> window_is_minimized(std::string_view label) override;
    Result<Unit> window_show(std::string_view label) override;
    Result<Unit> window_focus(std::string_view label) override;
    Result<Unit> window_unminimize(std::string_view label) override;
    Result<Unit> window_close(std::string_view label) override;
    Result<Unit> emit(std::optional<std::string> target, std::string_view event, const Json& payload) override;
    void exit(int code) override;
    const void* state_by_type(std::type_index t) const override;
    Result<Unit> call_page_callback(std::string_view label, std::uint64_t callback_id, const Json& payload) override;
    std::uint64_t listen_native(std::string event, std::function<void(const Json&)> listener) override;
    void unlisten_native(std::uint64_t id) override;

    Result<Unit> init_services();
    int run();

    // main thread only
    WindowEntry* entry(std::string_view label);
    const GeneratedContext& context() const { return context_; }
    GtkSettings* settings() const;
    bool system_prefers_dark() const { return system_dark_; }
    void evaluate(WindowEntry& w, const std::string& script);

private:
    friend struct Callbacks;
    void first_ready();
    void page_loaded(WebKitWebView* view);
    void page_process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason reason);
    void show_stopped_page(WindowEntry& w);
    void page_committed(WindowEntry& w);
    WindowEntry& create_window(const WindowRecord& record, bool automated, bool defer_load = false);
    void start_deferred_loads();
    WebKitWebView* create_automation_view();
    void window_destroyed(GtkWidget* widget);
    void handle_message(WindowEntry& w, JSCValue* value, WebKitScriptMessageReply* reply);
    void serve(WebKitURISchemeRequest* request);
    void tell_network_changed();

    std::unique_ptr<Builder::Parts> parts_;
    GeneratedContext context_;
    std::thread::id main_thread_;
    std::atomic<bool> alive_{true};
    int exit_code_ = 0;
    bool exit_requested_ = false;
    bool automation_ = false;
    bool handed_main_to_driver_ = false;
    bool startup_marks_ = false;  // test builds: print start-up times on request
    bool cpu_rendering_ = false;
    bool deferred_started_ = false;
    guint deferred_timer_ = 0;

    WebKitWebContext* web_context_ = nullptr;
    std::vector<std::string> page_scripts_;
    std::shared_ptr<EventHub> hub_;
    std::unique_ptr<CommandRouter> router_;
    std::vector<std::unique_ptr<Service>> core_services_;
    std::unique_ptr<NetworkWatch> network_watch_;

    mutable std::mutex windows_m_;  // guards the map's shape; entries are used on the main thread
    std::map<std::string, std::unique_ptr<WindowEntry>, std::less<>> windows_;
    std::vector<GtkWidget*> automation_windows_;
    bool system_dark_ = false;
};

std::unique_ptr<Service> make_window_service(GtkRuntime& rt);

// The injected scripts: window.__HOST__ in the page's world, and the side
// that holds the message handler in the host's own world. Both, like every
// page script, go only into documents of the application's origin.
extern const char* const kBridgeScript;
extern const char* const kBridgeWorldScript;
inline constexpr const char* kMessageHandler = "__host_ipc";
// Starts every answer the host sends back as an error message, so the host's
// world takes it for the answer and a real failure stays a failure.
#define HOST_ANSWER_PREFIX "host-answer:"
inline constexpr const char* kAnswerPrefix = HOST_ANSWER_PREFIX;
inline constexpr const char* kBridgeWorld = "host-bridge";
inline constexpr const char* kAppPages = "app://localhost/*";

// The script, run in the host's world, that hands a payload to a page callback.
std::string page_callback_script(std::uint64_t callback_id, const Json& payload);

}  // namespace host::gtkb
