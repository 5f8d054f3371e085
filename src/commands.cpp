/*
 * Dispatches the native commands by name: each reads its arguments with the args readers, and the
 * first that fails is answered with its text instead of calling the command. The three session
 * commands instead take the invocation itself and answer from their own tasks. write_log_entry
 * serialises its writes to standard error under one process-wide lock.
 */
#include "pelmora/commands.hpp"

#include <cerrno>
#include <mutex>
#include <unistd.h>

#include "pelmora/args.hpp"
#include "pelmora/drag_files.hpp"
#include "pelmora/oauth_listener.hpp"
#include "pelmora/session_store.hpp"
#include "pelmora/splash.hpp"
#include "pelmora/text.hpp"

namespace pelmora {
namespace {

std::mutex& stderr_lock() {
    // Allocated and never freed, so the lock stays usable even while statics are being destroyed.
    static auto* m = new std::mutex;
    return *m;
}

void answer(host::Invocation& inv, host::CommandResult result) { inv.responder.respond(std::move(result)); }

}  // namespace

void write_log_entry(int fd, std::string_view message) {
    std::string entry = "[interface] ";
    // The cut counts scalar values, not bytes.
    entry.append(first_scalars(message, log_max_scalars));
    entry.push_back('\n');
    // Held across the whole loop so entries from two threads never interleave within a line
    // through this function.
    std::lock_guard lock(stderr_lock());
    std::size_t done = 0;
    while (done < entry.size()) {
        const ssize_t n = ::write(fd, entry.data() + done, entry.size() - done);
        // A write cut short by a signal is retried, and a partial write continues from done; any
        // other error or a zero count drops the rest.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // no standard error: the entry is dropped
        done += static_cast<std::size_t>(n);
    }
}

host::CommandResult log_js(std::string_view message) {
    write_log_entry(STDERR_FILENO, message);
    return host::CommandResult::success("null");
}

host::CommandResult set_menu_lang(const host::ApplicationHandle&, std::string_view) {
    // No native menu on this platform: the language changes nothing.
    return host::CommandResult::success("null");
}

bool invoke_handler(host::Invocation& inv) {
    const std::string& name = inv.command;
    if (name == "log_js") {
        auto message = args::text(inv.body, name, "message");
        answer(inv, message ? log_js(*message.value()) : host::CommandResult::failure_text(message.error()));
    } else if (name == "set_menu_lang") {
        auto lang = args::text(inv.body, name, "lang");
        answer(inv, lang ? set_menu_lang(inv.app, *lang.value()) : host::CommandResult::failure_text(lang.error()));
    } else if (name == "app_ready") {
        const Started* started = inv.app.try_state<Started>();
        // Without stored Started state, a default zero instant is passed.
        answer(inv, app_ready(inv.app, started ? *started : Started{}));
    } else if (name == "oauth_listen") {
        auto done = args::optional_text(inv.body, name, "done");
        answer(inv, done ? oauth_listen(inv.app, std::move(done.value()))
                         : host::CommandResult::failure_text(done.error()));
    } else if (name == "drag_prepare") {
        auto slug = args::text(inv.body, name, "slug");
        // The comma answers, then returns true, since the call was handled even though it failed.
        if (!slug) return answer(inv, host::CommandResult::failure_text(slug.error())), true;
        auto svg = args::text(inv.body, name, "svg");
        if (!svg) return answer(inv, host::CommandResult::failure_text(svg.error())), true;
        auto png = args::byte_list(inv.body, name, "png");
        if (!png) return answer(inv, host::CommandResult::failure_text(png.error())), true;
        answer(inv, drag_prepare(*slug.value(), *svg.value(), png.value()));
    } else if (name == "session_get") {
        // The invocation is moved out; inv must not be used after this.
        session_get(std::move(inv));
    } else if (name == "session_set") {
        session_set(std::move(inv));
    } else if (name == "session_clear") {
        session_clear(std::move(inv));
    } else {
        return false;
    }
    return true;
}

}  // namespace pelmora
