/*
 * Starts threads and turns a failed start into a fatal host error instead of an exception.
 * end_process flushes stdio and then ends the process at once.
 */
#include "pelmora/threads.hpp"

#include <cstdio>
#include <system_error>
#include <unistd.h>

#include "host/app.hpp"

namespace pelmora {

std::thread spawn_thread(std::function<void()> body) {
    try {
        return std::thread(std::move(body));
    } catch (const std::system_error& e) {
        HOST_FATAL("failed to spawn thread: " + e.code().message());
    }
}

void spawn_detached(std::function<void()> body) { spawn_thread(std::move(body)).detach(); }

void end_process(int code) {
    // ::_exit neither flushes stdio buffers nor runs atexit handlers, so every open output stream
    // is flushed first.
    std::fflush(nullptr);
    ::_exit(code);
}

}  // namespace pelmora
