// The command dispatcher: the program's eight native commands.
#pragma once

#include <string_view>

#include "host/app.hpp"

namespace pelmora {

// True for the eight names (the call is answered, now or by its task);
// false leaves the call unanswered for the host.
bool invoke_handler(host::Invocation& invocation);

// "log_js": one entry "[interface] " + the first 2000 characters + "\n".
host::CommandResult log_js(std::string_view message);
// The same entry written to the descriptor (tests pass their own).
void write_log_entry(int fd, std::string_view message);
inline constexpr std::size_t log_max_scalars = 2000;

host::CommandResult set_menu_lang(const host::ApplicationHandle& app, std::string_view lang);

}  // namespace pelmora
