// Plain threads of the program: started detached or joinable; a thread that
// the system refuses ends the program ("failed to spawn thread: ...").
#pragma once

#include <functional>
#include <thread>

namespace pelmora {

std::thread spawn_thread(std::function<void()> body);
void spawn_detached(std::function<void()> body);

// Ends the process with `code` once the event loop is over. Detached threads
// (a listener, the watchdog, downloads, GLib pools) may still be running and
// using statics, so no destructor and no exit handler runs; buffered standard
// output and error are written first.
[[noreturn]] void end_process(int code);

}  // namespace pelmora
