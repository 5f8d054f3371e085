// The user's folders and plain file writing, as the drag-out files need them.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <variant>

namespace platform {

// The system's temporary folder: $TMPDIR when set and not empty, else /tmp.
std::filesystem::path temp_dir();

// A folder of this user's own for `name`: inside the per-user runtime folder
// ($XDG_RUNTIME_DIR, when it is set, absolute, a folder owned by this user and
// not writable by others) as `name`, else in the temporary folder, which
// every user shares, as `name` + "-" + the user's id.
std::filesystem::path user_private_dir(std::string_view name);

// Whether a folder can hold files only this user may read or replace.
enum class FolderTrust { ok, not_a_folder, not_owned, writable_by_others };

// Looks at the folder itself (a symbolic link in its place is not a folder);
// on failure to look, the system's error number.
std::variant<FolderTrust, int> folder_trust(const std::filesystem::path& path);

// Creates the folder and any missing parents; an existing folder is fine.
// On failure, the system's error number.
std::optional<int> create_folders(const std::filesystem::path& path, unsigned mode);

// Creates or truncates the file and writes every byte. Does not follow a
// symbolic link in the file's own name.
std::optional<int> write_whole_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace platform
