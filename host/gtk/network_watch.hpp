// Hears the system say that its network changed (GLib's network monitor) or
// that it woke from sleep (logind on the system bus, where there is one).
#pragma once

#include <gio/gio.h>

#include <atomic>
#include <functional>
#include <string>

namespace host::gtkb {

class NetworkWatch {
public:
    // on_change runs on the main thread, once for a burst of reports.
    explicit NetworkWatch(std::function<void()> on_change);
    ~NetworkWatch();
    NetworkWatch(const NetworkWatch&) = delete;
    NetworkWatch& operator=(const NetworkWatch&) = delete;

private:
    friend struct NetworkWatchCallbacks;
    void heard();  // from any thread
    void settled();
    void system_bus_ready(GDBusConnection* bus);
    void sleep_signal(const char* sender, GVariant* parameters);

    std::function<void()> on_change_;
    GNetworkMonitor* monitor_ = nullptr;
    gulong monitor_handler_ = 0;
    GCancellable* cancellable_ = nullptr;
    GDBusConnection* system_bus_ = nullptr;
    guint sleep_subscription_ = 0;
    guint login_watch_ = 0;
    std::string login_owner_;  // the unique name that owns logind's name now, if any
    std::atomic<bool> pending_{false};
    guint settle_timer_ = 0;
};

}  // namespace host::gtkb
