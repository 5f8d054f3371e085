// The operating system's text for an error number, in the form the pages
// show: its message followed by " (os error N)".
#pragma once

#include <string>

namespace platform {

std::string os_error_text(int code);

}  // namespace platform
