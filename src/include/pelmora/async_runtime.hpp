// The asynchronous runtime of the session commands: a small pool of worker
// threads for tasks and a larger blocking pool for calls that may block
// (GLib thread pools). A task hands its blocking part to the pool and is
// continued on a worker when it ends, so no worker waits.
#pragma once

#include <functional>
#include <memory>

namespace pelmora {

class AsyncRuntime {
public:
    static AsyncRuntime& global();

    void spawn(std::function<void()> task);
    void spawn_blocking(std::function<void()> job);

    // Runs job on the blocking pool, then then(result) as a task.
    template <class R>
    void blocking_then(std::function<R()> job, std::function<void(R)> then) {
        spawn_blocking([this, job = std::move(job), then = std::move(then)]() mutable {
            auto result = std::make_shared<R>(job());
            spawn([then = std::move(then), result]() mutable { then(std::move(*result)); });
        });
    }

    AsyncRuntime(const AsyncRuntime&) = delete;
    AsyncRuntime& operator=(const AsyncRuntime&) = delete;

private:
    AsyncRuntime();
    struct Pools;
    Pools* pools_;  // lives as long as the process
};

}  // namespace pelmora
