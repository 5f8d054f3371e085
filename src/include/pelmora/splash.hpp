// The managed start instant, the setup step and the splash hand-over.
#pragma once

#include <chrono>
#include <cstdint>

#include "host/app.hpp"

namespace pelmora {

// Seconds and nanoseconds (below 1e9) of the monotonic clock.
struct Duration {
    std::uint64_t secs = 0;
    std::uint32_t nanos = 0;
    bool operator==(const Duration&) const = default;
    std::chrono::nanoseconds to_chrono() const;
};

// The managed start instant, read once by run_app.
struct Started {
    Duration at;
    static Started now();
};

Duration monotonic_now();

inline constexpr Duration minimum_splash_time{1, 600'000'000};
inline constexpr std::chrono::seconds watchdog_delay{10};

// now - start, or zero when now is earlier.
Duration elapsed_between(Duration start, Duration now);
// What is left of the minimum splash time after elapsed (zero when none).
Duration splash_remaining(Duration elapsed);

// Setup step: starts the session prefetch and the watchdog. Never fails.
host::Result<host::Unit> setup_app(const host::ApplicationHandle& app);

// "app_ready": starts the thread that hands over once the minimum splash
// time has passed; answers null at once.
host::CommandResult app_ready(const host::ApplicationHandle& app, const Started& started);

// After the wait (a zero wait only yields), posts finish_splash to the main thread.
void start_splash_timer(const host::ApplicationHandle& app, std::chrono::nanoseconds wait);

// Main thread: shows and focuses "main" when hidden, closes "splash".
// Every failure is ignored.
void finish_splash(const host::ApplicationHandle& app);

// Posts finish_splash as a main-thread task; a failed post is ignored.
void post_finish_splash(const host::ApplicationHandle& app);

}  // namespace pelmora
