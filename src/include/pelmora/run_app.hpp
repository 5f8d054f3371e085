// The program's start: assembles the application and runs its event loop.
#pragma once

namespace pelmora {

[[noreturn]] void run_app();

}  // namespace pelmora
