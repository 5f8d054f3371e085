/*
 * Gives native code handles onto the runtime and collects the parts an app is built from. Window
 * handles hold only a runtime and a label, so every query or change looks the window up again, and
 * all except close refuse to run off the main thread. The application handle runs tasks on the
 * main thread, emits and listens to events, and exits through the runtime. The builder keeps
 * managed state per type, hooks, uniquely named services and byte-list argument keys in its parts.
 */
#include <cxxabi.h>

#include <cstdlib>

#include "internal.hpp"

namespace host {

namespace {
template <class T>
Result<T> main_thread_only(const std::shared_ptr<Runtime>& rt) {
    (void)rt;
    // The runtime argument is unused; the error text is fixed.
    return Result<T>::error("window operations must run on the main thread");
}
}  // namespace

Result<bool> WebviewWindow::is_visible() const {
    if (!rt_->on_main_thread()) return main_thread_only<bool>(rt_);
    return rt_->window_is_visible(label_);
}
Result<bool> WebviewWindow::is_minimized() const {
    if (!rt_->on_main_thread()) return main_thread_only<bool>(rt_);
    return rt_->window_is_minimized(label_);
}
Result<Unit> WebviewWindow::show() const {
    if (!rt_->on_main_thread()) return main_thread_only<Unit>(rt_);
    return rt_->window_show(label_);
}
Result<Unit> WebviewWindow::set_focus() const {
    if (!rt_->on_main_thread()) return main_thread_only<Unit>(rt_);
    return rt_->window_focus(label_);
}
Result<Unit> WebviewWindow::unminimize() const {
    if (!rt_->on_main_thread()) return main_thread_only<Unit>(rt_);
    return rt_->window_unminimize(label_);
}
// Unlike the other window calls, close has no main-thread check.
Result<Unit> WebviewWindow::close() const { return rt_->window_close(label_); }

Result<Unit> ApplicationHandle::run_on_main_thread(std::function<void()> task) const {
    // On the main thread the task runs synchronously before this returns; elsewhere it is queued,
    // and the result is whatever post returns.
    if (rt_->on_main_thread()) {
        task();
        return Unit{};
    }
    return rt_->post(std::move(task));
}

std::optional<WebviewWindow> ApplicationHandle::get_webview_window(std::string_view label) const {
    // Existence is checked only now; a window closed later still leaves a handle with its label.
    if (!rt_->has_webview_window(label)) return std::nullopt;
    return WebviewWindow(rt_, std::string(label));
}

Result<Unit> ApplicationHandle::emit(std::string_view event, const Json& payload) const {
    return rt_->emit(std::nullopt, event, payload);
}

Result<Unit> ApplicationHandle::emit_to(std::string_view target_label, std::string_view event,
                                        const Json& payload) const {
    return rt_->emit(std::string(target_label), event, payload);
}

std::uint64_t ApplicationHandle::listen(std::string event, std::function<void(const Json&)> listener) const {
    return rt_->listen_native(std::move(event), std::move(listener));
}

void ApplicationHandle::unlisten(std::uint64_t id) const { rt_->unlisten_native(id); }

void ApplicationHandle::exit(int code) const { rt_->exit(code); }

std::string readable_type_name(const char* mangled) {
    int status = 0;
    char* plain = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    // On failure the mangled name is used; free accepts the null result.
    std::string out = (status == 0 && plain) ? plain : mangled;
    std::free(plain);
    return out;
}

// ---- builder ------------------------------------------------------------------

Builder::Builder() : p_(std::make_unique<Parts>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;

void Builder::manage_erased(std::type_index t, const char* type_name, std::shared_ptr<const void> value) {
    auto [it, inserted] = p_->state.try_emplace(t, Parts::StateSlot{readable_type_name(type_name), std::move(value)});
    // Each type may be managed once; a second value for it ends the process, naming the type.
    if (!inserted)
        HOST_FATAL("state for type '" + it->second.type_name + "' is already being managed");
}

Builder& Builder::setup(SetupHook hook) {
    p_->setup = std::move(hook);
    return *this;
}

Builder& Builder::on_menu_event(MenuEventHook hook) {
    p_->menu = std::move(hook);
    return *this;
}

Builder& Builder::plugin(std::unique_ptr<Service> service) {
    // A null service is ignored.
    if (!service) return *this;
    const std::string name = service->name();
    for (auto& s : p_->services) {
        if (s->name() == name) {
            s = std::move(service);  // same name: the later one replaces it, in its place
            return *this;
        }
    }
    p_->services.push_back(std::move(service));
    return *this;
}

Builder& Builder::invoke_handler(InvocationHandler handler) {
    p_->invoke = std::move(handler);
    return *this;
}

Builder& Builder::byte_list_argument(std::string command, std::string key) {
    // Keys accumulate per command in a set, so repeated keys collapse into one.
    p_->byte_lists[std::move(command)].insert(std::move(key));
    return *this;
}

}  // namespace host
