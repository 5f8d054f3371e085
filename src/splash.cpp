/*
 * Keeps the splash window up for a minimum time, then shows the main window and closes the splash.
 * setup_app starts the session prefetch and a watchdog timer of watchdog_delay. app_ready measures
 * the time since Started on the monotonic clock and starts a second timer for whatever remains.
 * Each timer sleeps on a detached thread and then posts finish_splash to the main thread.
 */
#include "pelmora/splash.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <thread>

#include "pelmora/session_store.hpp"
#include "pelmora/threads.hpp"

namespace pelmora {

std::chrono::nanoseconds Duration::to_chrono() const {
    return std::chrono::seconds(secs) + std::chrono::nanoseconds(nanos);
}

Duration monotonic_now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return {static_cast<std::uint64_t>(ts.tv_sec), static_cast<std::uint32_t>(ts.tv_nsec)};
}

Started Started::now() { return Started{monotonic_now()}; }

Duration elapsed_between(Duration start, Duration now) {
    // Returns zero when now is earlier than start, so the unsigned fields never underflow.
    if (now.secs < start.secs || (now.secs == start.secs && now.nanos < start.nanos)) return {};
    if (now.nanos >= start.nanos) return {now.secs - start.secs, now.nanos - start.nanos};
    // Borrows one second. Example: start 1.9 s and now 3.1 s give secs 3 − 1 − 1 = 1 and nanos
    // 100,000,000 + 1,000,000,000 − 900,000,000 = 200,000,000, that is 1.2 s.
    return {now.secs - start.secs - 1, static_cast<std::uint32_t>(now.nanos + 1'000'000'000u - start.nanos)};
}

Duration splash_remaining(Duration e) {
    const Duration m = minimum_splash_time;
    if (e.secs <= m.secs && e.nanos <= m.nanos) return {m.secs - e.secs, m.nanos - e.nanos};
    if (e.secs == 0) return {0, static_cast<std::uint32_t>(1'000'000'000u + m.nanos - e.nanos)};
    return {};
}

void finish_splash(const host::ApplicationHandle& app) {
    // The main window is shown and focused only while it is hidden; a visible one is left as it
    // is.
    if (auto main = app.get_webview_window("main")) {
        auto visible = main->is_visible();
        if (visible.ok() && !visible.value()) {
            (void)main->show();
            (void)main->set_focus();
        }
    }
    // The splash is closed whether or not a main window was found.
    if (auto splash = app.get_webview_window("splash")) (void)splash->close();
}

// finish_splash works on windows, so timer threads post it to the main thread instead of calling
// it directly.
void post_finish_splash(const host::ApplicationHandle& app) {
    host::ApplicationHandle copy = app;
    (void)app.run_on_main_thread([copy] { finish_splash(copy); });
}

#if PELMORA_TEST_BUILD
// Test builds only: a test that reads the splash names a file in
// PELMORA_SPLASH_HOLD_FILE and removes it once done; until then the splash
// stays, however slow the machine is to reach it.
static void wait_for_splash_hold() {
    // An unset or empty variable skips the wait; otherwise the loop checks every 20 ms whether the
    // file still exists.
    const char* hold = std::getenv("PELMORA_SPLASH_HOLD_FILE");
    struct stat st{};
    while (hold && *hold && ::stat(hold, &st) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}
#endif

void start_splash_timer(const host::ApplicationHandle& app, std::chrono::nanoseconds wait) {
    host::ApplicationHandle copy = app;
    spawn_detached([copy, wait] {
        // A zero or negative wait only yields once, so a late app_ready finishes the splash almost
        // at once.
        if (wait.count() > 0) std::this_thread::sleep_for(wait);
        else std::this_thread::yield();
#if PELMORA_TEST_BUILD
        wait_for_splash_hold();
#endif
        post_finish_splash(copy);
    });
}

host::Result<host::Unit> setup_app(const host::ApplicationHandle& app) {
    start_session_prefetch();
    // This timer finishes the splash after watchdog_delay whether or not app_ready is ever called.
    start_splash_timer(app, watchdog_delay);
    return host::Unit{};
}

host::CommandResult app_ready(const host::ApplicationHandle& app, const Started& started) {
    const Duration remaining = splash_remaining(elapsed_between(started.at, monotonic_now()));
    start_splash_timer(app, remaining.to_chrono());
    return host::CommandResult::success("null");
}

}  // namespace pelmora
