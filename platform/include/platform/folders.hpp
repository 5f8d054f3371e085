// The user's folders and plain file writing, as the drag-out files need them.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace platform {

// The system's temporary folder: $TMPDIR when set and not empty, else /tmp.
std::filesystem::path temp_dir();

// Creates the folder and any missing parents; an existing folder is fine.
// On failure, the system's error number.
std::optional<int> create_folders(const std::filesystem::path& path, unsigned mode);

// Creates or truncates the file and writes every byte. Does not follow a
// symbolic link in the file's own name.
std::optional<int> write_whole_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace platform
