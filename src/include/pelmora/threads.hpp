// Plain threads of the program: started detached or joinable; a thread that
// the system refuses ends the program ("failed to spawn thread: ...").
#pragma once

#include <functional>
#include <thread>

namespace pelmora {

std::thread spawn_thread(std::function<void()> body);
void spawn_detached(std::function<void()> body);

}  // namespace pelmora
