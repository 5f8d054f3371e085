// The way out of the process once the event loop is over: other threads may
// still be running, so nothing of the process is torn down under them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "pelmora/threads.hpp"

namespace {

int marker_fd = -1;

// Stands for the destructor of a static that a running thread still uses.
void static_torn_down() {
    const char text[] = "torn down";
    (void)!::write(marker_fd, text, sizeof text - 1);
}

std::string read_all(int fd) {
    std::string out;
    char buf[256];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    return out;
}

}  // namespace

TEST(EndProcess, EndsWithTheCodeWritesBufferedOutputAndDestroysNothing) {
    int out[2], marker[2];
    ASSERT_EQ(::pipe(out), 0);
    ASSERT_EQ(::pipe(marker), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(out[0]);
        ::close(marker[0]);
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(out[1], STDERR_FILENO);
        marker_fd = marker[1];
        std::atexit(static_torn_down);
        // A detached thread that is still at work.
        static std::atomic<unsigned long> work{0};
        std::thread([] {
            for (;;) work.fetch_add(1);
        }).detach();
        while (work.load() == 0) std::this_thread::yield();
        // Buffered, not yet written: stdout on a pipe is fully buffered.
        std::fputs("last words", stdout);
        std::fputs(" and a report\n", stderr);
        pelmora::end_process(7);
    }
    ::close(out[1]);
    ::close(marker[1]);
    const std::string written = read_all(out[0]);
    const std::string torn = read_all(marker[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(out[0]);
    ::close(marker[0]);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 7);
    EXPECT_NE(written.find("last words"), std::string::npos) << written;
    EXPECT_NE(written.find(" and a report\n"), std::string::npos) << written;
    EXPECT_EQ(torn, "") << "exit handlers and static destructors ran under a running thread";
}
