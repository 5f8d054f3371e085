// Event listeners of pages and native code, and the core services "event"
// and "app".
#include <algorithm>
#include <cctype>

#include "internal.hpp"

namespace host {

// Names must be non-empty and use only characters isalnum accepts plus '-', '/', ':' and '_':
// "app:ready" passes, while "a b" fails.
bool valid_event_name(std::string_view name) {
    if (name.empty()) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '/' || c == ':' || c == '_';
    });
}

// Compact output with non-ASCII kept as is; the replace handler substitutes invalid UTF-8 instead
// of throwing.
std::string to_json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::uint64_t EventHub::listen(std::string label, std::string event, std::uint64_t handler) {
    std::lock_guard<std::mutex> lock(m_);
    // Page and native listeners draw ids from one counter starting at 1, so their ids do not
    // collide within a hub.
    const std::uint64_t id = next_++;
    pages_.push_back({id, std::move(label), std::move(event), handler});
    return id;
}

void EventHub::unlisten(std::string_view label, std::string_view event, std::uint64_t id) {
    std::lock_guard<std::mutex> lock(m_);
    // Id, label and event must all match, so a page cannot remove another page's listener by id
    // alone; no match is a no-op.
    std::erase_if(pages_, [&](const PageListener& l) { return l.id == id && l.label == label && l.event == event; });
}

void EventHub::forget_page(std::string_view label) {
    std::lock_guard<std::mutex> lock(m_);
    // Drops every listener the page registered.
    std::erase_if(pages_, [&](const PageListener& l) { return l.label == label; });
}

std::uint64_t EventHub::listen_native(std::string event, NativeListener fn) {
    std::lock_guard<std::mutex> lock(m_);
    const std::uint64_t id = next_++;
    natives_.push_back({id, {std::move(event), std::move(fn)}});
    return id;
}

void EventHub::unlisten_native(std::uint64_t id) {
    std::lock_guard<std::mutex> lock(m_);
    std::erase_if(natives_, [&](const auto& n) { return n.first == id; });
}

std::vector<EventHub::PageListener> EventHub::page_listeners(std::string_view event,
                                                             const std::optional<std::string>& target) const {
    std::lock_guard<std::mutex> lock(m_);
    // Copies are returned so delivery runs without the hub's lock held.
    std::vector<PageListener> out;
    for (const auto& l : pages_)
        if (l.event == event && (!target || l.label == *target)) out.push_back(l);
    return out;
}

std::vector<EventHub::NativeListener> EventHub::native_listeners(std::string_view event) const {
    std::lock_guard<std::mutex> lock(m_);
    std::vector<NativeListener> out;
    for (const auto& n : natives_)
        if (n.second.first == event) out.push_back(n.second.second);
    return out;
}

Result<Unit> deliver_event(Runtime& rt, EventHub& hub, std::optional<std::string> target, std::string_view event,
                           const Json& payload) {
    // The name is checked before any listener runs.
    if (!valid_event_name(event))
        return Result<Unit>::error("invalid event name: only alphanumeric characters, `-`, `/`, `:` and `_` are permitted");
    std::string first_error;
    // Every matching page listener is called even after one fails. Only the first error is kept,
    // and it is reported after the native listeners have run.
    for (const auto& l : hub.page_listeners(event, target)) {
        // Each page callback receives its own listener id along with the event name and payload.
        Json message = {{"event", std::string(event)}, {"id", l.id}, {"payload", payload}};
        auto r = rt.call_page_callback(l.label, l.handler, message);
        if (!r && first_error.empty()) first_error = r.error();
    }
    // An emit to one window stays there; native listeners hear untargeted ones.
    // They run outside the hub's lock, so they may listen or emit in turn.
    if (!target)
        for (const auto& fn : hub.native_listeners(event)) fn(payload);
    if (!first_error.empty()) return Result<Unit>::error(first_error);
    return Unit{};
}

Result<std::string> calling_window_label(const ServiceCall& call) {
    const std::string& own = call.webview.label();
    // A missing or null "label" means the caller's own window; a non-string is rejected, and
    // another window's label is refused. A binary or non-object body counts as no label.
    if (const Json* args = std::get_if<Json>(&call.body); args && args->is_object()) {
        auto it = args->find("label");
        if (it != args->end() && !it->is_null()) {
            if (!it->is_string()) return Result<std::string>::error("invalid args `label`: expected a string");
            if (it->get<std::string>() != own) return Result<std::string>::error(kOtherWindowRefused);
        }
    }
    return own;
}

namespace {

// Binary and non-object bodies give null, so every argument reads as missing.
const Json* args_of(const ServiceCall& call) {
    const Json* a = std::get_if<Json>(&call.body);
    return (a && a->is_object()) ? a : nullptr;
}

std::optional<std::string> string_arg(const ServiceCall& call, const char* key) {
    const Json* a = args_of(call);
    if (!a) return std::nullopt;
    auto it = a->find(key);
    if (it == a->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::uint64_t> number_arg(const ServiceCall& call, const char* key) {
    const Json* a = args_of(call);
    if (!a) return std::nullopt;
    auto it = a->find(key);
    // Accepts unsigned integers or non-negative signed ones; -1, 2.5 and "3" give nullopt.
    if (it == a->end() || !it->is_number_unsigned()) {
        if (it != a->end() && it->is_number_integer() && it->get<std::int64_t>() >= 0)
            return static_cast<std::uint64_t>(it->get<std::int64_t>());
        return std::nullopt;
    }
    return it->get<std::uint64_t>();
}

std::string missing(const ServiceCall& call, const char* key) {
    return "invalid args `" + std::string(key) + "` for command `" + call.command + "`: command " + call.command +
           " missing required key " + key;
}

class EventService final : public Service {
public:
    explicit EventService(std::shared_ptr<EventHub> hub) : hub_(std::move(hub)) {}
    std::string name() const override { return "event"; }

    bool handle(ServiceCall& call) override {
        // Read once up front; each command still reports a missing event itself.
        const auto event = string_arg(call, "event");
        if (call.command == "listen") {
            const auto handler = number_arg(call, "handler");
            // Checks run in the order event, handler, name validity, so only the first problem is
            // reported.
            if (!event) return reject(call, missing(call, "event"));
            if (!handler) return reject(call, missing(call, "handler"));
            if (!valid_event_name(*event)) return reject(call, bad_name());
            // The new listener id is sent back as a JSON number.
            call.responder.resolve(std::to_string(hub_->listen(call.webview.label(), *event, *handler)));
            return true;
        }
        if (call.command == "unlisten") {
            const auto id = number_arg(call, "eventId");
            if (!event) return reject(call, missing(call, "event"));
            if (!id) return reject(call, missing(call, "eventId"));
            // No name check here: an invalid name simply matches nothing.
            hub_->unlisten(call.webview.label(), *event, *id);
            call.responder.resolve("null");
            return true;
        }
        if (call.command == "emit" || call.command == "emit_to") {
            if (!event) return reject(call, missing(call, "event"));
            Json payload = nullptr;
            if (const Json* a = args_of(call); a && a->contains("payload")) payload = (*a)["payload"];
            std::optional<std::string> target;
            // Accepted target forms: a label string, an object with a string "label", or an object
            // with kind "Any", which leaves the emit untargeted. Anything else is reported as a
            // missing target.
            if (call.command == "emit_to") {
                const Json* a = args_of(call);
                const Json* t = (a && a->contains("target")) ? &(*a)["target"] : nullptr;
                if (t && t->is_string()) target = t->get<std::string>();
                else if (t && t->is_object() && t->contains("label") && (*t)["label"].is_string())
                    target = (*t)["label"].get<std::string>();
                else if (!(t && t->is_object() && t->value("kind", "") == "Any"))
                    return reject(call, missing(call, "target"));
            }
            // Goes through the runtime's emit, the same call ApplicationHandle uses.
            auto r = call.app.runtime()->emit(target, *event, payload);
            if (!r) return reject(call, r.error());
            call.responder.resolve("null");
            return true;
        }
        // False means the command is not this service's; the rejects above return true because the
        // call was answered.
        return false;
    }

private:
    static std::string bad_name() {
        return "invalid event name: only alphanumeric characters, `-`, `/`, `:` and `_` are permitted";
    }
    static bool reject(ServiceCall& call, const std::string& text) {
        call.responder.reject(text);
        return true;
    }
    std::shared_ptr<EventHub> hub_;
};

class AppService final : public Service {
public:
    std::string name() const override { return "app"; }
    Result<Unit> initialize(const ServiceInit& init) override {
        // An empty product name falls back to the package name.
        name_ = init.context.config.product_name.empty() ? init.context.package.name : init.context.config.product_name;
        version_ = init.context.config.version;
        identifier_ = init.context.config.identifier;
        return Unit{};
    }
    bool handle(ServiceCall& call) override {
        // Each answer is JSON text; an unknown command returns false without answering.
        if (call.command == "name") call.responder.resolve(json_string(name_));
        else if (call.command == "version") call.responder.resolve(json_string(version_));
        else if (call.command == "identifier") call.responder.resolve(json_string(identifier_));
        else if (call.command == "app_host_version") call.responder.resolve(json_string("1.0.0"));
        else if (call.command == "supports_multiple_windows") call.responder.resolve("true");
        else return false;
        return true;
    }

private:
    std::string name_, version_, identifier_;
};

}  // namespace

// The service shares the hub it is given, so listeners registered through it are the ones
// deliver_event reads.
std::unique_ptr<Service> make_event_service(std::shared_ptr<EventHub> hub) {
    return std::make_unique<EventService>(std::move(hub));
}
std::unique_ptr<Service> make_app_service() { return std::make_unique<AppService>(); }

}  // namespace host
