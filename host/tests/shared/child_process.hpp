// Runs a piece of a test in a child process of its own, for what must not
// touch the test process (a namespace, a memory limit, a crash).
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

namespace test_child {

struct Outcome {
    int status = 0;    // as waitpid gives it
    std::string text;  // what the child's piece answered
    bool exited(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
};

// Exit status of a child whose piece answered nothing.
inline constexpr int kNothing = 77;

// Forks; the child runs `piece`, hands its text back through a pipe and
// ends with status 0, or kNothing when the piece answers nothing.
inline Outcome run_in_child(const std::function<std::optional<std::string>()>& piece) {
    Outcome o;
    int out[2];
    if (::pipe(out) != 0) return {-1, "no pipe"};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(out[0]);
        const auto text = piece();
        if (!text) ::_exit(kNothing);
        for (std::size_t done = 0; done < text->size();) {
            const ssize_t n = ::write(out[1], text->data() + done, text->size() - done);
            if (n <= 0) ::_exit(1);
            done += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(out[1]);
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) o.text.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    if (pid < 0 || ::waitpid(pid, &o.status, 0) != pid) return {-1, "no child process"};
    return o;
}

}  // namespace test_child
