// The user's folders and plain file writing, as the drag-out files need them.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

namespace platform {

// The system's temporary folder: $TMPDIR when set and not empty, else /tmp.
std::filesystem::path temp_dir();

// A folder of this user's own for `name`: inside the per-user runtime folder
// ($XDG_RUNTIME_DIR, when it is set, absolute, a folder owned by this user and
// closed to others) as `name`, else in the temporary folder, which every user
// shares, as `name` + "-" + the user's id.
std::filesystem::path user_private_dir(std::string_view name);

// Why a folder cannot hold files that only this user may read or replace.
enum class FolderTrust { ok, not_a_folder, not_owned, open_to_others };

// A folder opened once. Its files are made through the descriptor, so a name
// swapped after the folder was checked changes nothing.
class OpenFolder {
public:
    OpenFolder() = default;
    OpenFolder(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    OpenFolder(OpenFolder&& other) noexcept : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}
    OpenFolder& operator=(OpenFolder&& other) noexcept;
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;
    ~OpenFolder();

    const std::filesystem::path& path() const { return path_; }

    // Creates (mode 0600) or truncates the file `name` in the folder and
    // writes every byte; a link in its place is not followed. On failure, the
    // system's error number.
    std::optional<int> write_file(std::string_view name, std::string_view bytes) const;

private:
    int fd_ = -1;
    std::filesystem::path path_;
};

// Opens `path` as a folder that only this user may enter, read or change,
// creating it (mode 0700, with any missing parents) when it is not there.
// Refuses a link or anything but a folder in its place, a folder of another
// user, and one with any group or other access bit. On failure to create or
// open it, the system's error number.
std::variant<OpenFolder, FolderTrust, int> open_private_folder(const std::filesystem::path& path);

// The same checks on a folder that is already there; nothing is created.
std::variant<OpenFolder, FolderTrust, int> open_existing_private_folder(const std::filesystem::path& path);

// A new folder of mode 0700 in the temporary folder (made when missing),
// named `prefix` followed by six random characters. On failure, the system's
// error number.
std::variant<OpenFolder, int> make_private_folder(std::string_view prefix);

}  // namespace platform
