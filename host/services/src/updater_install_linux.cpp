// Installing an update on Linux. The package is the new executable itself;
// it replaces the running program's file in one rename, so a crash halfway
// leaves either the old or the new program, never a torn one. The running
// process keeps its old image until the page asks for a restart, which then
// starts the file now at that path.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <thread>

extern char** environ;

#include "host/updater.hpp"
#include "internal.hpp"

namespace host::updater {
namespace {

std::string error_text(const char* what, int err) { return std::string(what) + ": " + services::os_error_text(err); }

bool write_all(int fd, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Write access for this user. The superuser's override does not count for a
// file or folder that no one may write: a read-only install stays read-only.
bool user_may_write(const std::string& path, const struct stat& st) {
    if (::access(path.c_str(), W_OK) != 0) return false;
    return ::geteuid() != 0 || (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
}

bool under_usr(const std::string& path) { return path == "/usr" || path.starts_with("/usr/"); }

// Runs the query with the path as its last argument, output discarded, and
// answers whether it exited with status 0 within the bound.
bool query_says_owned(const std::vector<std::string>& query, const std::string& path, std::chrono::milliseconds bound) {
    if (query.empty()) return false;
    std::vector<char*> argv;
    for (const auto& a : query) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(const_cast<char*>(path.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    if (posix_spawn_file_actions_init(&files) != 0) return false;
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        posix_spawn_file_actions_addopen(&files, fd, "/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    if (spawned != 0) return false;
    const auto until = std::chrono::steady_clock::now() + bound;
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (done < 0 && errno != EINTR) return false;
        if (std::chrono::steady_clock::now() >= until) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return false;
}

bool package_managers_own(const std::string& path, const ReplaceRules& rules) {
    if (under_usr(path)) return true;
    for (const auto& q : rules.owner_queries)
        if (query_says_owned(q, path, rules.query_bound)) return true;
    return false;
}

}  // namespace

ReplaceRules this_process_rules() {
    ReplaceRules rules;
    rules.superuser = ::geteuid() == 0;
    rules.owner_queries = {{"/usr/bin/dpkg", "-S"}, {"/usr/bin/rpm", "-qf"}};
    return rules;
}

std::string running_executable() {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    std::string path(buf, static_cast<std::size_t>(n));
    // Once the file has been replaced the kernel names the old image so.
    constexpr std::string_view deleted = " (deleted)";
    if (path.ends_with(deleted)) path.resize(path.size() - deleted.size());
    return path;
}

Result<Unit> check_replaceable(const std::string& target_path) {
    return check_replaceable(target_path, this_process_rules());
}

Result<Unit> check_replaceable(const std::string& target_path, const ReplaceRules& rules) {
    using R = Result<Unit>;
    if (target_path.empty() || target_path[0] != '/') return R::error("the program's own path is unknown");
    const auto slash = target_path.rfind('/');
    const std::string dir = slash == 0 ? "/" : target_path.substr(0, slash);
    struct stat st{};
    bool ok = ::stat(dir.c_str(), &st) == 0 && user_may_write(dir, st) && ::access(dir.c_str(), X_OK) == 0;
    // A program file that is not there yet leaves only its folder to check.
    if (ok && ::stat(target_path.c_str(), &st) == 0) ok = user_may_write(target_path, st);
    if (ok && rules.superuser) ok = !package_managers_own(target_path, rules);
    if (ok) return Unit{};
    return R::error("This program cannot update itself: " + target_path +
                    " cannot be replaced by this user. It is updated by the system's package manager.");
}

Result<Unit> install_package(std::span<const unsigned char> package, const std::string& target_path) {
    using R = Result<Unit>;
    static constexpr unsigned char elf[] = {0x7f, 'E', 'L', 'F'};
    if (package.size() < sizeof elf || std::memcmp(package.data(), elf, sizeof elf) != 0)
        return R::error("the update package is not an executable for this system");
    if (target_path.empty() || target_path[0] != '/') return R::error("the program's own path is unknown");

    auto slash = target_path.rfind('/');
    std::string dir = slash == 0 ? "/" : target_path.substr(0, slash);
    std::string name = target_path.substr(slash + 1);

    mode_t mode = 0755;
    struct stat st{};
    if (::stat(target_path.c_str(), &st) == 0) mode = st.st_mode & 07777 & ~static_cast<mode_t>(S_ISUID | S_ISGID);
    mode |= S_IRUSR | S_IXUSR;

    // Same folder as the target, so the rename stays on one file system.
    std::string temp = dir + "/." + name + ".update-XXXXXX";
    int fd = ::mkstemp(temp.data());
    if (fd < 0) return R::error(error_text("cannot write the update", errno));
    bool ok = write_all(fd, package.data(), package.size()) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    int err = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        return R::error(error_text("cannot write the update", err));
    }
    if (::rename(temp.c_str(), target_path.c_str()) != 0) {
        err = errno;
        ::unlink(temp.c_str());
        return R::error(error_text("cannot put the update in place", err));
    }
    // The rename itself must reach the disk before the program says it is done.
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return Unit{};
}

}  // namespace host::updater
