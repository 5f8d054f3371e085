// The host's public face for a program: builder, application handle, windows,
// command calls and services. The portable core; no platform header here.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <variant>
#include <vector>

#include "host/context.hpp"

namespace host {

// ---- results ---------------------------------------------------------------

// A command's outcome as JSON text: ok carries the value, !ok a JSON string
// holding the error text (both already serialised).
struct CommandResult {
    bool ok = true;
    std::string json = "null";
    static CommandResult success(std::string json_text) { return {true, std::move(json_text)}; }
    static CommandResult failure_text(std::string_view message);  // serialises message as a JSON string
};

// Escapes text as a JSON string literal (quotes, backslash, \b \t \n \f \r,
// other controls as lower-case \u00xx; "/" and non-ASCII unchanged).
std::string json_string(std::string_view text);

// A minimal success-or-error value (the toolchain has no std::expected).
template <class T>
class Result {
public:
    Result(T value) : v_(std::move(value)) {}
    static Result error(std::string message) { Result r; r.v_ = Err{std::move(message)}; return r; }
    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<0>(v_); }
    const T& value() const { return std::get<0>(v_); }
    const std::string& error() const { return std::get<1>(v_).message; }
private:
    struct Err { std::string message; };
    Result() = default;
    std::variant<T, Err> v_;
};
struct Unit {};

// ---- runtime seam ------------------------------------------------------------
// The application handle and windows talk to the running host through this
// interface; the GTK backend implements it and tests may supply their own.

class Runtime;

class WebviewWindow {
public:
    WebviewWindow(std::shared_ptr<Runtime> rt, std::string label) : rt_(std::move(rt)), label_(std::move(label)) {}
    const std::string& label() const { return label_; }
    // Window steps: run at once on the main thread; fail elsewhere.
    Result<bool> is_visible() const;
    Result<bool> is_minimized() const;
    Result<Unit> show() const;
    Result<Unit> set_focus() const;
    Result<Unit> unminimize() const;
    // Always queued to the event loop, even on the main thread.
    Result<Unit> close() const;
private:
    std::shared_ptr<Runtime> rt_;
    std::string label_;
};

class ApplicationHandle {
public:
    explicit ApplicationHandle(std::shared_ptr<Runtime> rt) : rt_(std::move(rt)) {}
    // Runs the task inside the call on the main thread; queues it from any
    // other thread. Fails (task discarded unrun) once the event loop is gone.
    Result<Unit> run_on_main_thread(std::function<void()> task) const;
    // Found only when a webview with the label lives in a window of that label.
    std::optional<WebviewWindow> get_webview_window(std::string_view label) const;
    // Emits to every page that listens for the name, and native listeners.
    Result<Unit> emit(std::string_view event, const Json& payload) const;
    Result<Unit> emit_to(std::string_view target_label, std::string_view event, const Json& payload) const;
    // Native listener for events emitted by pages or native code; returns its id.
    std::uint64_t listen(std::string event, std::function<void(const Json&)> listener) const;
    void unlisten(std::uint64_t id) const;
    // Managed state by type; the value lives as long as the application.
    template <class T> const T& state() const;
    template <class T> const T* try_state() const;
    // Ends the event loop with the code.
    void exit(int code) const;
    const std::shared_ptr<Runtime>& runtime() const { return rt_; }
private:
    std::shared_ptr<Runtime> rt_;
};

// A one-shot answer channel; usable from any thread; a second answer is dropped.
class Responder {
public:
    using Sink = std::function<void(CommandResult)>;
    explicit Responder(Sink sink);
    Responder(Responder&&) noexcept = default;
    Responder& operator=(Responder&&) noexcept = default;
    void respond(CommandResult result);
    void resolve(std::string json_text) { respond(CommandResult::success(std::move(json_text))); }
    void reject(std::string_view message) { respond(CommandResult::failure_text(message)); }
    bool answered() const;
private:
    struct Shared { std::mutex m; Sink sink; bool done = false; };
    std::shared_ptr<Shared> s_;
};

// Body of a command call: JSON arguments, or raw bytes when the page sent a
// binary payload.
using InvokeBody = std::variant<Json, std::vector<std::uint8_t>>;

struct Invocation {
    std::string command;
    InvokeBody body;
    WebviewWindow webview;
    ApplicationHandle app;
    Responder responder;
};

class Runtime {
public:
    virtual ~Runtime() = default;
    virtual Result<Unit> post(std::function<void()> task) = 0;        // queue to loop
    virtual bool on_main_thread() const = 0;
    virtual bool has_webview_window(std::string_view label) const = 0;
    virtual Result<bool> window_is_visible(std::string_view label) = 0;
    virtual Result<bool> window_is_minimized(std::string_view label) = 0;
    virtual Result<Unit> window_show(std::string_view label) = 0;
    virtual Result<Unit> window_focus(std::string_view label) = 0;
    virtual Result<Unit> window_unminimize(std::string_view label) = 0;
    virtual Result<Unit> window_close(std::string_view label) = 0;     // queued
    virtual Result<Unit> emit(std::optional<std::string> target, std::string_view event, const Json& payload) = 0;
    virtual void exit(int code) = 0;
    virtual const void* state_by_type(std::type_index t) const = 0;
    // Calls the page callback `callback_id` (from window.__HOST__.transformCallback)
    // in the page of the webview `label` with one JSON payload. From any thread;
    // queued to the main thread when needed.
    virtual Result<Unit> call_page_callback(std::string_view label, std::uint64_t callback_id, const Json& payload) {
        (void)label; (void)callback_id; (void)payload;
        return Result<Unit>::error("page callbacks are not supported by this runtime");
    }
    // Native listeners for emitted events; the id ends the listening.
    virtual std::uint64_t listen_native(std::string event, std::function<void(const Json&)> listener) {
        (void)event; (void)listener;
        return 0;
    }
    virtual void unlisten_native(std::uint64_t id) { (void)id; }
};

template <class T> const T* ApplicationHandle::try_state() const {
    return static_cast<const T*>(rt_->state_by_type(std::type_index(typeid(T))));
}
template <class T> const T& ApplicationHandle::state() const { return *try_state<T>(); }

// ---- services ----------------------------------------------------------------

// One host-service command call, after the permission check.
struct ServiceCall {
    std::string command;  // the part after "plugin:<name>|"
    InvokeBody body;
    WebviewWindow webview;
    ApplicationHandle app;
    Responder responder;
    // Allow and deny entries of the matching grants' scopes and the
    // service's global scope ({"url": pattern} objects).
    std::vector<Json> scope_allow;
    std::vector<Json> scope_deny;
};

struct ServiceInit {
    ApplicationHandle app;
    const GeneratedContext& context;
    const Json* config;  // the service's plug-in section, if any
};

class Service {
public:
    virtual ~Service() = default;
    virtual std::string name() const = 0;
    // Called in registration order while the application is built;
    // an error fails the build ("error while running ...").
    virtual Result<Unit> initialize(const ServiceInit&) { return Unit{}; }
    // Scripts injected into every page, in registration order.
    virtual std::vector<std::string> page_scripts() const { return {}; }
    // False: unknown command ("Command <name> not found").
    virtual bool handle(ServiceCall& call) = 0;
    // On the main thread: the webview of this label committed a new document;
    // whatever the old document started and left unfinished ends with it.
    virtual void document_committed(const std::string& /*webview_label*/) {}
    // On the main thread: the system's network changed, or it woke from
    // sleep; connections kept open may lead nowhere now.
    virtual void network_changed() {}
};

// ---- builder -----------------------------------------------------------------

using SetupHook = std::function<Result<Unit>(const ApplicationHandle&)>;
using MenuEventHook = std::function<void(const ApplicationHandle&, std::string menu_id)>;
// True when handled (answered now or later); false releases it unanswered.
using InvocationHandler = std::function<bool(Invocation&)>;

class App {
public:
    virtual ~App() = default;
    // Runs the event loop; returns its exit code.
    virtual int run() = 0;
    virtual ApplicationHandle handle() const = 0;
};

class Builder {
public:
    Builder();
    ~Builder();
    Builder(Builder&&) noexcept;
    template <class T> Builder& manage(T value) {
        manage_erased(std::type_index(typeid(T)), typeid(T).name(),
                      std::shared_ptr<const void>(std::make_shared<const T>(std::move(value))));
        return *this;
    }
    Builder& setup(SetupHook hook);
    Builder& on_menu_event(MenuEventHook hook);
    Builder& plugin(std::unique_ptr<Service> service);
    Builder& invoke_handler(InvocationHandler handler);
    // The argument `key` of the program's command `command` is a list of
    // bytes: when it holds only integers 0 to 255, the host reads it straight
    // into bytes and the handler finds a binary JSON value in its place.
    Builder& byte_list_argument(std::string command, std::string key);
    // Creates the event loop on the calling thread and initialises services.
    Result<std::unique_ptr<App>> build(GeneratedContext context);

    struct Parts;  // for the backend
private:
    void manage_erased(std::type_index t, const char* type_name, std::shared_ptr<const void> value);
    std::unique_ptr<Parts> p_;
};

// Fatal error: one report on standard error (thread, location, message), then
// the process ends at once, without unwinding.
[[noreturn]] void fatal(std::string_view message, const char* file, int line);
#define HOST_FATAL(msg) ::host::fatal((msg), __FILE__, __LINE__)

}  // namespace host
