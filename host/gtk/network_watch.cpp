#include "network_watch.hpp"

namespace host::gtkb {

namespace {

// Reports that come together (a route, then an address, then a second
// route...) make one call.
constexpr guint kSettleMs = 200;

constexpr const char* kLoginName = "org.freedesktop.login1";
constexpr const char* kLoginManager = "org.freedesktop.login1.Manager";
constexpr const char* kLoginPath = "/org/freedesktop/login1";

}  // namespace

struct NetworkWatchCallbacks {
    static void monitor_changed(GNetworkMonitor*, gboolean, gpointer self) { static_cast<NetworkWatch*>(self)->heard(); }
    static gboolean settle(gpointer self) {
        auto* w = static_cast<NetworkWatch*>(self);
        w->settle_timer_ = 0;
        w->settled();
        return G_SOURCE_REMOVE;
    }
    static void bus_got(GObject*, GAsyncResult* result, gpointer self) {
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_finish(result, &error);
        // Cancelled: the watch is gone; no system bus: nothing to hear.
        if (!bus) {
            g_clear_error(&error);
            return;
        }
        static_cast<NetworkWatch*>(self)->system_bus_ready(bus);
    }
    static void owner_appeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer self) {
        static_cast<NetworkWatch*>(self)->login_owner_ = owner ? owner : "";
    }
    static void owner_vanished(GDBusConnection*, const gchar*, gpointer self) {
        static_cast<NetworkWatch*>(self)->login_owner_.clear();
    }
    static void sleep_signal(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
                             GVariant* parameters, gpointer self) {
        static_cast<NetworkWatch*>(self)->sleep_signal(sender, parameters);
    }
};

NetworkWatch::NetworkWatch(std::function<void()> on_change) : on_change_(std::move(on_change)) {
    // Got first on the main thread, the monitor reports in its main context.
    monitor_ = G_NETWORK_MONITOR(g_object_ref(g_network_monitor_get_default()));
    monitor_handler_ = g_signal_connect(monitor_, "network-changed", G_CALLBACK(NetworkWatchCallbacks::monitor_changed), this);
    cancellable_ = g_cancellable_new();
    g_bus_get(G_BUS_TYPE_SYSTEM, cancellable_, NetworkWatchCallbacks::bus_got, this);
}

NetworkWatch::~NetworkWatch() {
    g_cancellable_cancel(cancellable_);
    g_object_unref(cancellable_);
    if (settle_timer_) g_source_remove(settle_timer_);
    g_signal_handler_disconnect(monitor_, monitor_handler_);
    g_object_unref(monitor_);
    if (system_bus_) {
        g_dbus_connection_signal_unsubscribe(system_bus_, sleep_subscription_);
        g_bus_unwatch_name(login_watch_);
        g_object_unref(system_bus_);
    }
}

void NetworkWatch::heard() {
    if (pending_.exchange(true)) return;
    settle_timer_ = g_timeout_add(kSettleMs, NetworkWatchCallbacks::settle, this);
}

void NetworkWatch::settled() {
    pending_ = false;
    on_change_();
}

// Only logind may say the system woke: the subscription names its bus name,
// and a signal sent straight to us by another peer is dropped here, by the
// sender's unique name against the name's owner now.
void NetworkWatch::system_bus_ready(GDBusConnection* bus) {
    system_bus_ = bus;
    login_watch_ = g_bus_watch_name_on_connection(bus, kLoginName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                  NetworkWatchCallbacks::owner_appeared,
                                                  NetworkWatchCallbacks::owner_vanished, this, nullptr);
    sleep_subscription_ = g_dbus_connection_signal_subscribe(bus, kLoginName, kLoginManager, "PrepareForSleep",
                                                             kLoginPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                             NetworkWatchCallbacks::sleep_signal, this, nullptr);
}

void NetworkWatch::sleep_signal(const char* sender, GVariant* parameters) {
    if (!sender || login_owner_.empty() || login_owner_ != sender) return;
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
    gboolean going_to_sleep = TRUE;
    g_variant_get(parameters, "(b)", &going_to_sleep);
    if (!going_to_sleep) heard();  // woke up
}

}  // namespace host::gtkb
