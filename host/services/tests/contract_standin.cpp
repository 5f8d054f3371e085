// The few contract functions the services call, for builds without the host
// library (its own implementation replaces this file when it is there).
#include <cstdio>
#include <cstdlib>

#include "host/app.hpp"

namespace host {

Responder::Responder(Sink sink) : s_(std::make_shared<Shared>()) { s_->sink = std::move(sink); }

// Only the first call delivers. The done flag is set and the sink moved out under the lock, so a
// later or concurrent call returns without invoking anything. The sink runs after the lock is
// released, so it may call answered() without blocking on the same mutex.
void Responder::respond(CommandResult result) {
    if (!s_) return;
    Sink sink;
    {
        std::lock_guard<std::mutex> lock(s_->m);
        if (s_->done) return;
        s_->done = true;
        sink = std::move(s_->sink);
    }
    if (sink) sink(std::move(result));
}

bool Responder::answered() const {
    // A responder with no shared state counts as answered, so nothing waits on it.
    if (!s_) return true;
    std::lock_guard<std::mutex> lock(s_->m);
    return s_->done;
}

CommandResult CommandResult::failure_text(std::string_view message) { return {false, Json(std::string(message)).dump()}; }

std::string json_string(std::string_view text) { return Json(std::string(text)).dump(); }

Result<Unit> ApplicationHandle::run_on_main_thread(std::function<void()> task) const {
    // On the main thread the task runs inline and has finished before this returns. Otherwise it
    // goes to the runtime's post and runs later.
    if (rt_->on_main_thread()) {
        task();
        return Unit{};
    }
    return rt_->post(std::move(task));
}

Result<Unit> ApplicationHandle::emit(std::string_view event, const Json& payload) const {
    return rt_->emit(std::nullopt, event, payload);
}

Result<Unit> ApplicationHandle::emit_to(std::string_view target, std::string_view event, const Json& payload) const {
    return rt_->emit(std::string(target), event, payload);
}

void ApplicationHandle::exit(int code) const { rt_->exit(code); }

void fatal(std::string_view message, const char* file, int line) {
    std::fprintf(stderr, "fatal at %s:%d: %.*s\n", file, line, static_cast<int>(message.size()), message.data());
    // Ends the process at once, without running exit handlers or destructors.
    std::_Exit(134);
}

}  // namespace host
