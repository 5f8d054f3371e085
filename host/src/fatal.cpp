/*
 * Reports an unrecoverable error on standard error, naming the thread, source location and
 * message, then ends the process at once with status 101.
 */
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/app.hpp"

namespace host {

[[noreturn]] void fatal(std::string_view message, const char* file, int line) {
    char name[64] = "<unnamed>";
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0 || name[0] == '\0')
        std::snprintf(name, sizeof name, "<unnamed>");
    std::string report = "thread '" + std::string(name) + "' panicked at " + file + ":" +
                         std::to_string(line) + ":\n" + std::string(message) + "\n";
    // One write, no stdio buffering: the process ends right after.
    ssize_t ignored = ::write(STDERR_FILENO, report.data(), report.size());
    (void)ignored;
    // _Exit skips atexit handlers and static destructors.
    std::_Exit(101);
}

}  // namespace host
