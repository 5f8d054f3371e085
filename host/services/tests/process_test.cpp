// Restart replaces the running program by a fresh copy with the same
// arguments. The test binary itself is the program here: a probe run at
// start notes that it was restarted and leaves at once.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "host/services.hpp"
#include "support.hpp"

namespace {

struct RestartProbe {
    RestartProbe() {
        const char* out = std::getenv("SVC_RESTART_PROBE");
        if (!out) return;
        std::ifstream in("/proc/self/cmdline", std::ios::binary);
        std::string args((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream(out) << "restarted " << args.size() << " " << args;
        std::_Exit(0);
    }
} probe;

TEST(ProcessService, RestartRunsTheSameProgramWithTheSameArguments) {
    svctest::TempDir dir;
    std::string out = dir.path() + "/probe";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("SVC_RESTART_PROBE", out.c_str(), 1);
        auto process = host::make_process();
        svctest::Caller c;
        auto a = c.call(*process, "restart");
        std::_Exit(a->result ? 3 : 4);  // only reached when the exec failed
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string mine((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(svctest::read_file(out), "restarted " + std::to_string(mine.size()) + " " + mine);
}

TEST(ProcessService, ExitAsksTheLoopToEnd) {
    auto process = host::make_process();
    svctest::Caller c;
    auto a = c.call_wait(*process, "exit", {{"code", 3}});
    EXPECT_TRUE(a->ok());
    EXPECT_EQ(c.rt->exit_code, 3);
}

}  // namespace
