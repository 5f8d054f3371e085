#include <csignal>
#include <pthread.h>

#include "pelmora/run_app.hpp"

int main() {
    // Fatal reports name the thread they come from.
    pthread_setname_np(pthread_self(), "main");
    // A closed pipe on standard error or a socket is an error to handle, not a signal.
    std::signal(SIGPIPE, SIG_IGN);
    pelmora::run_app();
}
