/*
 * Assembles and runs the host application. A Builder gets the start time, the setup hook, the menu
 * handler, optional service plugins, the command handler and a byte-list argument rule. It is then
 * built from a generated context and run, and the run's result is passed to end_process. The
 * context is made on a separate pthread with a fixed large stack and joined before build.
 */
#include "pelmora/run_app.hpp"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <pthread.h>

#include "config/app_context.hpp"
#include "host/app.hpp"
#include "pelmora/commands.hpp"
#include "pelmora/menu.hpp"
#include "pelmora/splash.hpp"
#include "pelmora/threads.hpp"
#if PELMORA_HAVE_SERVICES
#include "host/services.hpp"
#include "host/updater.hpp"
#endif

namespace pelmora {
namespace {

// 8 MiB, that is 8 × 1024 × 1024 bytes.
constexpr std::size_t context_stack_bytes = 8'388'608;

// Carries the context out of the builder thread; it stays empty until that thread fills it.
struct ContextBuilderJob {
    std::optional<host::GeneratedContext> result;
};

// Entry point for pthread_create; it names the thread and builds the context into the job passed
// as data.
void* context_builder_thread(void* data) {
    pthread_setname_np(pthread_self(), "gen-context");
    auto* job = static_cast<ContextBuilderJob*>(data);
    job->result.emplace(build_app_context());
    return nullptr;
}

// The generated context is large; it is built on a thread with a stack of
// its own so that never depends on the main thread's stack size.
host::GeneratedContext build_context_on_big_stack() {
    ContextBuilderJob job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int rc = pthread_attr_setstacksize(&attr, context_stack_bytes);
    pthread_t thread{};
    if (rc == 0) rc = pthread_create(&thread, &attr, context_builder_thread, &job);
    pthread_attr_destroy(&attr);
    // A failure either in setting the stack size or in creating the thread stops the program, so
    // the join below never runs on an unset handle.
    if (rc != 0) HOST_FATAL(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
    // Joining here keeps job, which lives on this stack, valid while the thread writes into it.
    pthread_join(thread, nullptr);
    return std::move(*job.result);
}

}  // namespace

void run_app() {
    host::Builder builder;
    builder.manage(Started::now());
    builder.setup(setup_app);
    builder.on_menu_event(handle_menu_event);
#if PELMORA_HAVE_SERVICES
    // These plugins are registered only in builds where PELMORA_HAVE_SERVICES is set.
    builder.plugin(host::make_updater());
    builder.plugin(host::make_process());
    builder.plugin(host::make_clipboard());
    builder.plugin(host::make_drag());
    builder.plugin(host::make_fs());
    builder.plugin(host::make_dialog());
    builder.plugin(host::make_http());
    builder.plugin(host::make_opener());
#endif
    builder.invoke_handler(invoke_handler);
    // A drag image's PNG comes as one number per byte.
    builder.byte_list_argument("drag_prepare", "png");

    host::GeneratedContext context = build_context_on_big_stack();
    auto app = builder.build(std::move(context));
    if (!app) HOST_FATAL("error while running Pelmora: " + app.error());
    end_process(app.value()->run());
}

}  // namespace pelmora
