/*
 * Finds the temporary and per-user folders and opens folders that only the effective user may use.
 * Each folder is checked on its open descriptor, and its files are then written through that
 * descriptor with openat. open_private_folder creates any missing parents and the folder itself,
 * then hands off to open_existing_private_folder. make_private_folder makes a folder with mkdtemp
 * and applies the same check. Failures come back as an errno value or as a FolderTrust reason.
 */
#include <cerrno>
#include <cstdlib>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/folders.hpp"

namespace platform {

std::filesystem::path temp_dir() {
    const char* t = std::getenv("TMPDIR");
    if (t && *t) return std::filesystem::path(t);
    return "/tmp";
}

namespace {

// Any group or other bit, whether read, write or search, is enough to refuse a folder.
constexpr mode_t kOthersBits = S_IRWXG | S_IRWXO;

// The order of the checks decides the reason given: a file owned by someone else is reported as
// not_a_folder.
FolderTrust trust_of(const struct stat& st) {
    if (!S_ISDIR(st.st_mode)) return FolderTrust::not_a_folder;
    if (st.st_uid != ::geteuid()) return FolderTrust::not_owned;
    if (st.st_mode & kOthersBits) return FolderTrust::open_to_others;
    return FolderTrust::ok;
}

// Creates the folder and any missing parents; an existing folder is fine.
std::optional<int> create_folders(const std::filesystem::path& path, mode_t mode) {
    std::filesystem::path current;
    for (const auto& part : path) {
        current /= part;
        // Iterating "/a/b/" yields "/", "a", "b" and "". So mkdir runs only for /a and /a/b, never
        // for the root or the empty trailing part.
        if (current == current.root_path() || part.empty()) continue;
        // The mode applies only to folders this call creates, and the umask still applies to it.
        // Existing parents keep their own modes.
        if (::mkdir(current.c_str(), mode) == 0) continue;
        const int e = errno;
        struct stat st {};
        // An existing folder (or a link to one) is fine; anything else under
        // that name is the original error.
        if (e == EEXIST && ::stat(current.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        return e;
    }
    return std::nullopt;
}

}  // namespace

// The folder at `path`, opened without following a link in its place, and
// checked on the descriptor.
std::variant<OpenFolder, FolderTrust, int> open_existing_private_folder(const std::filesystem::path& path) {
    // O_NOFOLLOW makes a link at the final name fail with ELOOP, and O_DIRECTORY makes a
    // non-folder fail with ENOTDIR. Both are reported as not_a_folder.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        if (e == ELOOP || e == ENOTDIR) return FolderTrust::not_a_folder;
        return e;
    }
    // Wrapping the descriptor first means every early return below closes it.
    OpenFolder folder(fd, path);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return errno;
    if (const FolderTrust t = trust_of(st); t != FolderTrust::ok) return t;
    return folder;
}

std::filesystem::path user_private_dir(std::string_view name) {
    // Only an absolute value is considered. stat follows links, so a link to a suitable folder is
    // accepted.
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run == '/') {
        struct stat st {};
        if (::stat(run, &st) == 0 && trust_of(st) == FolderTrust::ok) return std::filesystem::path(run) / name;
    }
    // With TMPDIR unset, the name "x" and an effective uid of 1000, the result is "/tmp/x-1000".
    return temp_dir() / (std::string(name) + "-" + std::to_string(::geteuid()));
}

OpenFolder& OpenFolder::operator=(OpenFolder&& other) noexcept {
    if (this != &other) {
        // The previous descriptor is closed before the other one is taken. The self-assignment
        // guard stops it from closing the descriptor it keeps.
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

OpenFolder::~OpenFolder() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<int> OpenFolder::write_file(std::string_view name, std::string_view bytes) const {
    const std::string file(name);
    // The name is resolved inside the held folder, and a link at that name fails with ELOOP. Mode
    // 0600 applies only when the file is created.
    const int fd = ::openat(fd_, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return errno;
    // A file left by an earlier version may be open to others.
    if (::fchmod(fd, 0600) != 0) {
        const int e = errno;
        ::close(fd);
        return e;
    }
    std::size_t done = 0;
    // Short writes continue from where they stopped, and EINTR retries. An empty input leaves the
    // file truncated to zero bytes.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int e = errno;
            ::close(fd);
            return e;
        }
        done += static_cast<std::size_t>(n);
    }
    // A failing close is returned as the result, even though every byte was written.
    if (::close(fd) < 0) return errno;
    return std::nullopt;
}

std::variant<OpenFolder, FolderTrust, int> open_private_folder(const std::filesystem::path& path) {
    if (path.has_parent_path())
        if (auto e = create_folders(path.parent_path(), 0700)) return *e;
    // EEXIST is accepted whatever sits at the name. The open that follows refuses anything that is
    // not a private folder.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    return open_existing_private_folder(path);
}

std::variant<OpenFolder, int> make_private_folder(std::string_view prefix) {
    if (auto e = create_folders(temp_dir(), 0700)) return *e;
    // mkdtemp replaces the trailing XXXXXX in place, so it needs the string's writable buffer. For
    // example, "/tmp/d-XXXXXX" becomes "/tmp/d-" plus six random characters.
    std::string name = (temp_dir() / (std::string(prefix) + "XXXXXX")).string();
    if (!::mkdtemp(name.data())) return errno;
    auto opened = open_existing_private_folder(name);
    if (auto* folder = std::get_if<OpenFolder>(&opened)) return std::move(*folder);
    // Made just now with mode 0700: only a change under way since refuses it.
    if (const int* e = std::get_if<int>(&opened)) return *e;
    // A FolderTrust refusal has no errno of its own, so it is reported as EACCES.
    return EACCES;
}

}  // namespace platform
