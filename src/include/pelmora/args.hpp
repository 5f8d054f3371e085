// Reading a command's named arguments from its JSON object, with the error
// texts that the pages receive.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/app.hpp"

namespace pelmora::args {

// "invalid args `key` for command `cmd`: detail"
std::string invalid_args(std::string_view command, std::string_view key, std::string_view detail);

// The reader's description of a mismatch, e.g. "invalid type: integer `5`, expected a string".
std::string invalid_type(const host::Json& found, std::string_view expected);
std::string describe(const host::Json& value);

// A JSON string; the pointer refers into the invocation's arguments.
host::Result<std::string*> text(host::InvokeBody& body, std::string_view command, std::string_view key);
// A JSON string, or none for null / absent / arguments that are not an object.
host::Result<std::optional<std::string>> optional_text(const host::InvokeBody& body, std::string_view command,
                                                       std::string_view key);
// A JSON array of integers 0 to 255.
host::Result<std::vector<std::uint8_t>> byte_list(const host::InvokeBody& body, std::string_view command,
                                                  std::string_view key);

}  // namespace pelmora::args
