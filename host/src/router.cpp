// Routes one page call: "plugin:" names to host services after the permission
// check, all others to the program's handler.
#include "internal.hpp"

namespace host {

namespace {

// Keeps the first answer; an Invocation dropped unanswered still settles the
// page's promise, so no call hangs forever.
class ReplyOnce {
public:
    // The command name is kept only to word the failure sent on destruction when nothing answered.
    ReplyOnce(Responder::Sink sink, std::string command) : sink_(std::move(sink)), command_(std::move(command)) {}
    ~ReplyOnce() {
        // exchange lets exactly one of send and the destructor flip done_ first, so the sink runs
        // at most once even across threads.
        if (!done_.exchange(true) && sink_)
            sink_(CommandResult::failure_text("Command " + command_ + " was dropped without an answer"));
    }
    void send(CommandResult r) {
        if (!done_.exchange(true) && sink_) sink_(std::move(r));
    }
    bool done() const { return done_.load(); }

private:
    Responder::Sink sink_;
    std::string command_;
    std::atomic<bool> done_{false};
};

}  // namespace

void CommandRouter::add_service(Service* service) {
    // A service replaces any earlier one of the same name; null is ignored.
    if (service) services_[service->name()] = service;
}

Service* CommandRouter::service(std::string_view name) const {
    auto it = services_.find(name);
    return it == services_.end() ? nullptr : it->second;
}

void CommandRouter::dispatch(CommandRequest req, const std::shared_ptr<Runtime>& runtime,
                             Responder::Sink reply) const {
    // Shared so the Responder handed to the handler can outlive dispatch; when its last owner lets
    // go unanswered, the destructor sends the dropped-call failure.
    auto once = std::make_shared<ReplyOnce>(std::move(reply), req.command);
    // Copied before req is moved into route, so the catch blocks can still name the command.
    const std::string command = req.command;
    // A throwing handler must not unwind into the webview's callback (that
    // ends the process); the call is answered with the failure instead.
    try {
        route(std::move(req), runtime, once);
    } catch (const std::exception& e) {
        // Does nothing if the handler already answered before throwing.
        once->send(CommandResult::failure_text("Command " + command + " failed: " + e.what()));
    } catch (...) {
        once->send(CommandResult::failure_text("Command " + command + " failed"));
    }
}

void CommandRouter::route(CommandRequest req, const std::shared_ptr<Runtime>& runtime,
                          const std::shared_ptr<void>& once_erased) const {
    auto once = std::static_pointer_cast<ReplyOnce>(once_erased);
    Responder responder([once](CommandResult r) { once->send(std::move(r)); });
    WebviewWindow webview(runtime, req.webview_label);
    ApplicationHandle app(runtime);
    const std::string& name = req.command;

    constexpr std::string_view prefix = "plugin:";
    // rfind from position 0 is a prefix test: 'plugin:svc|ping' goes to a service, 'known' to the
    // program's handler.
    if (name.rfind(prefix, 0) == 0) {
        const AclDecision acl = check_command(tables_, name, req.origin, req.window_label, req.webview_label);
        if (!acl.allowed) {
            once->send(CommandResult::failure_text(acl_refusal_text(name)));
            return;
        }
        const std::string_view rest = std::string_view(name).substr(prefix.size());
        const auto bar = rest.find('|');
        // Text before the first bar names the service, the rest the command: 'svc|ping' gives
        // 'svc' and 'ping'; no bar means not found.
        Service* svc = bar == std::string_view::npos ? nullptr : service(rest.substr(0, bar));
        if (!svc) {
            once->send(CommandResult::failure_text(not_found_text(name)));
            return;
        }
        ServiceCall call{std::string(rest.substr(bar + 1)), std::move(req.body), webview, app, std::move(responder), {},
                         {}};
        // Fills the call's allow and deny lists from the grants that let it through and from the
        // service's global scopes.
        gather_scopes(tables_, rest.substr(0, bar), acl.grants, call.scope_allow, call.scope_deny);
        if (!svc->handle(call)) once->send(CommandResult::failure_text(not_found_text(name)));
        return;
    }

    // Program commands from the app origin skip the check unless app_check is set; other origins
    // are always checked.
    if (!req.origin.local || tables_.app_check) {
        const AclDecision acl = check_command(tables_, name, req.origin, req.window_label, req.webview_label);
        if (!acl.allowed) {
            once->send(CommandResult::failure_text(acl_refusal_text(name)));
            return;
        }
    }
    Invocation inv{name, std::move(req.body), webview, app, std::move(responder)};
    // No handler, or one returning false, gives the not-found failure.
    if (!handler_ || !handler_(inv)) once->send(CommandResult::failure_text(not_found_text(name)));
}

}  // namespace host
