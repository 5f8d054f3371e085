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

FolderTrust trust_of(const struct stat& st) {
    if (!S_ISDIR(st.st_mode)) return FolderTrust::not_a_folder;
    if (st.st_uid != ::geteuid()) return FolderTrust::not_owned;
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return FolderTrust::writable_by_others;
    return FolderTrust::ok;
}

}  // namespace

std::filesystem::path user_private_dir(std::string_view name) {
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run == '/') {
        struct stat st {};
        if (::stat(run, &st) == 0 && trust_of(st) == FolderTrust::ok) return std::filesystem::path(run) / name;
    }
    return temp_dir() / (std::string(name) + "-" + std::to_string(::geteuid()));
}

std::variant<FolderTrust, int> folder_trust(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno;
    return trust_of(st);
}

std::optional<int> create_folders(const std::filesystem::path& path, unsigned mode) {
    std::filesystem::path current;
    for (const auto& part : path) {
        current /= part;
        if (current == current.root_path() || part.empty()) continue;
        if (::mkdir(current.c_str(), static_cast<mode_t>(mode)) == 0) continue;
        const int e = errno;
        struct stat st {};
        // An existing folder (or a link to one) is fine; anything else under
        // that name is the original error.
        if (e == EEXIST && ::stat(current.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        return e;
    }
    return std::nullopt;
}

std::optional<int> write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return errno;
    std::size_t done = 0;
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
    if (::close(fd) < 0) return errno;
    return std::nullopt;
}

}  // namespace platform
