/*
 * Runs jobs on two GLib thread pools made once for the process: workers sized to the CPU count and
 * a blocking pool of up to 512 threads. spawn and spawn_blocking box each job on the heap and push
 * it; run_job runs and frees it. A pool that cannot be made or fed ends the program.
 */
#include "pelmora/async_runtime.hpp"

#include <glib.h>
#include <thread>

#include "host/app.hpp"

namespace pelmora {

struct AsyncRuntime::Pools {
    GThreadPool* workers = nullptr;
    GThreadPool* blocking = nullptr;
};

namespace {

void run_job(gpointer data, gpointer) {
    // Takes ownership of the box made by push, so it is freed once the job returns.
    std::unique_ptr<std::function<void()>> job(static_cast<std::function<void()>*>(data));
    (*job)();
}

GThreadPool* new_pool(int max_threads) {
    GError* error = nullptr;
    GThreadPool* pool = g_thread_pool_new(run_job, nullptr, max_threads, FALSE, &error);
    if (!pool) HOST_FATAL(std::string("OS can't spawn worker thread: ") + (error ? error->message : "unknown error"));
    return pool;
}

void push(GThreadPool* pool, std::function<void()> job) {
    auto* heap = new std::function<void()>(std::move(job));
    GError* error = nullptr;
    if (!g_thread_pool_push(pool, heap, &error)) {
        // The pool keeps queued jobs; a refusal means no thread could start.
        HOST_FATAL(std::string("OS can't spawn worker thread: ") + (error ? error->message : "unknown error"));
    }
}

}  // namespace

AsyncRuntime::AsyncRuntime() : pools_(new Pools) {
    // hardware_concurrency gives 0 when the count is unknown; the floor keeps at least one worker.
    const unsigned cpus = std::max(1u, std::thread::hardware_concurrency());
    pools_->workers = new_pool(static_cast<int>(cpus));
    pools_->blocking = new_pool(512);
}

AsyncRuntime& AsyncRuntime::global() {
    // Never destroyed: tasks may still run while the process exits.
    static AsyncRuntime* rt = new AsyncRuntime();
    return *rt;
}

void AsyncRuntime::spawn(std::function<void()> task) { push(pools_->workers, std::move(task)); }
void AsyncRuntime::spawn_blocking(std::function<void()> job) { push(pools_->blocking, std::move(job)); }

}  // namespace pelmora
