// The host's portable pieces that the program's unit tests need, for builds
// where the host library is not there yet. Behaves as the host's header says.
#include <cstdio>
#include <cstdlib>
#include <pthread.h>

#include "host/app.hpp"

namespace host {

std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
    }
    return out + "\"";
}

// The message is turned into a quoted JSON string, so the json field of a failure always holds
// serialized JSON and never raw text.
CommandResult CommandResult::failure_text(std::string_view message) { return {false, json_string(message)}; }

Result<bool> WebviewWindow::is_visible() const { return rt_->window_is_visible(label_); }
Result<bool> WebviewWindow::is_minimized() const { return rt_->window_is_minimized(label_); }
Result<Unit> WebviewWindow::show() const { return rt_->window_show(label_); }
Result<Unit> WebviewWindow::set_focus() const { return rt_->window_focus(label_); }
Result<Unit> WebviewWindow::unminimize() const { return rt_->window_unminimize(label_); }
Result<Unit> WebviewWindow::close() const { return rt_->window_close(label_); }

// On the main thread the task runs inline and has finished before Unit is returned. On any other
// thread the result is whatever rt_->post reports.
Result<Unit> ApplicationHandle::run_on_main_thread(std::function<void()> task) const {
    if (rt_->on_main_thread()) {
        task();
        return Unit{};
    }
    return rt_->post(std::move(task));
}

// Gives nullopt when the runtime has no window with this label. Otherwise the returned handle
// keeps its own copy of the label and uses the same rt_.
std::optional<WebviewWindow> ApplicationHandle::get_webview_window(std::string_view label) const {
    if (!rt_->has_webview_window(label)) return std::nullopt;
    return WebviewWindow(rt_, std::string(label));
}

// emit passes no target to rt_->emit, and emit_to passes the given target.
Result<Unit> ApplicationHandle::emit(std::string_view event, const Json& payload) const {
    return rt_->emit(std::nullopt, event, payload);
}
Result<Unit> ApplicationHandle::emit_to(std::string_view target, std::string_view event, const Json& payload) const {
    return rt_->emit(std::string(target), event, payload);
}
void ApplicationHandle::exit(int code) const { rt_->exit(code); }

Responder::Responder(Sink sink) : s_(std::make_shared<Shared>()) { s_->sink = std::move(sink); }

// Only the first call has an effect. The done flag is set and the sink is moved out while the lock
// is held, and the sink then runs after the lock is released. A repeated or concurrent call
// returns early, and a sink that calls back into this object does not block on s_->m.
void Responder::respond(CommandResult result) {
    Sink sink;
    {
        std::lock_guard lock(s_->m);
        if (s_->done) return;
        s_->done = true;
        sink = std::move(s_->sink);
    }
    if (sink) sink(std::move(result));
}

bool Responder::answered() const {
    std::lock_guard lock(s_->m);
    return s_->done;
}

// %.*s prints the message using its length, because a string_view need not end in a null.
// std::_Exit ends the process with status 101 without running atexit handlers or static
// destructors.
[[noreturn]] void fatal(std::string_view message, const char* file, int line) {
    char name[32] = "<unnamed>";
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::fprintf(stderr, "thread '%s' panicked at %s:%d:\n%.*s\n", name, file, line, static_cast<int>(message.size()),
                 message.data());
    std::_Exit(101);
}

}  // namespace host
