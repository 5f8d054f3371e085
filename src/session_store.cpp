/*
 * Keeps one session secret in a platform credential store, falling back to process memory when the
 * store reports that there is no service. The backend is created on first use and can be replaced
 * with set_credential_backend; reads, writes and deletes all go through session_credential_entry.
 * start_session_prefetch starts a read early on a thread, and load_session_blocking takes that
 * result if one is pending or otherwise reads directly. The session_get, session_set and
 * session_clear commands run the blocking work on the global AsyncRuntime and answer with null,
 * the text as JSON, or a failure whose no_store form is a JSON object.
 */
#include "pelmora/session_store.hpp"

#include <mutex>
#include <shared_mutex>
#include <thread>

#include "pelmora/args.hpp"
#include "pelmora/async_runtime.hpp"
#include "pelmora/threads.hpp"

namespace pelmora {
namespace {

// ---- the store behind the entries -------------------------------------------

std::shared_mutex& backend_lock() {
    // Allocated on the heap and never freed, so it stays usable by threads still running during
    // static destruction.
    static auto* m = new std::shared_mutex;
    return *m;
}
std::shared_ptr<platform::CredentialBackend>& backend_slot() {
    static auto* b = new std::shared_ptr<platform::CredentialBackend>;
    return *b;
}

// Checked twice: under a shared lock for the common case, then under an exclusive lock with a
// recheck, so two first callers create only one backend.
std::shared_ptr<platform::CredentialBackend> current_backend() {
    {
        std::shared_lock lock(backend_lock());
        if (backend_slot()) return backend_slot();
    }
    std::unique_lock lock(backend_lock());
    if (!backend_slot()) backend_slot() = platform::secret_service_backend(session_label);
    return backend_slot();
}

// ---- SESSION_PREFETCH ------------------------------------------------------

struct PrefetchHandle {
    std::thread thread;
    std::shared_ptr<SessionReadResult> result;  // filled by the thread before it ends
};

std::mutex& prefetch_lock() {
    static auto* m = new std::mutex;
    return *m;
}
std::optional<PrefetchHandle>& prefetch_slot() {
    static auto* s = new std::optional<PrefetchHandle>;
    return *s;
}

// no_store is set only for the NoService kind, and failure_answer turns exactly that into the
// no_store answer.
SessionFailure failure_of(const platform::CredentialError& e) {
    return {e.text(), e.kind == platform::CredentialError::Kind::NoService};
}

// ---- the session kept for this run where there is no credential store -------

std::mutex& memory_lock() {
    static auto* m = new std::mutex;
    return *m;
}
std::optional<platform::SecretText>& memory_slot() {
    static auto* s = new std::optional<platform::SecretText>;
    return *s;
}

// Returns a fresh SecretText copy, so the caller's text does not change when the slot is later
// reset or replaced.
std::optional<platform::SecretText> kept_in_memory() {
    std::lock_guard lock(memory_lock());
    if (!memory_slot()) return std::nullopt;
    return platform::SecretText(memory_slot()->view());
}

void keep_in_memory(std::optional<std::string_view> text) {
    std::lock_guard lock(memory_lock());
    if (text) memory_slot().emplace(*text);
    else memory_slot().reset();
}

}  // namespace

platform::CredentialEntry session_credential_entry() {
    return platform::CredentialEntry(current_backend(), session_service, session_user);
}

void set_credential_backend(std::shared_ptr<platform::CredentialBackend> backend) {
    std::unique_lock lock(backend_lock());
    backend_slot() = std::move(backend);
}

SessionReadResult read_session() {
    SessionReadResult r;
    // Only ever filled while the store is missing, and the newer text then.
    if ((r.text = kept_in_memory())) return r;
    auto read = session_credential_entry().get_password();
    if (read.ok()) {
        r.text = std::move(read.text());
    } else if (read.error().kind != platform::CredentialError::Kind::NoEntry) {
        r.ok = false;
        r.error = failure_of(read.error());
    }
    return r;
}

// Each call starts a new read; a still-running earlier thread is detached and its result dropped,
// so only the newest read is kept.
void start_session_prefetch() {
    std::lock_guard lock(prefetch_lock());
    auto result = std::make_shared<SessionReadResult>();
    std::thread t = spawn_thread([result] { *result = read_session(); });
    if (prefetch_slot() && prefetch_slot()->thread.joinable()) prefetch_slot()->thread.detach();
    prefetch_slot() = PrefetchHandle{std::move(t), std::move(result)};
}

// Swapping the slot out under the lock means a prefetch result is consumed by one caller only;
// later calls read the store again.
SessionReadResult load_session_blocking() {
    std::optional<PrefetchHandle> handle;
    {
        std::lock_guard lock(prefetch_lock());
        handle.swap(prefetch_slot());
    }
    if (handle) {
        // The join happens outside the lock, so a slow store does not block
        // start_session_prefetch.
        if (handle->thread.joinable()) handle->thread.join();
        return std::move(*handle->result);
    }
    return read_session();
}

std::optional<SessionFailure> store_session_blocking(std::string_view text) {
    auto e = session_credential_entry().set_password(text);
    if (!e) {
        keep_in_memory(std::nullopt);  // the store holds it now
        return std::nullopt;
    }
    // With no service the text is kept in memory for this run, yet the failure is still returned
    // so the page learns there is no store.
    if (e->kind == platform::CredentialError::Kind::NoService) keep_in_memory(text);
    return failure_of(*e);
}

std::optional<SessionFailure> delete_session_blocking() {
    // Memory is cleared first, so the session is gone even when the store call fails.
    keep_in_memory(std::nullopt);
    auto e = session_credential_entry().delete_credential();
    using Kind = platform::CredentialError::Kind;
    // Nothing to delete, or no store at all, both count as success.
    if (e && e->kind != Kind::NoEntry && e->kind != Kind::NoService) return failure_of(*e);
    return std::nullopt;
}

host::CommandResult failure_answer(const SessionFailure& f) {
    if (!f.no_store) return host::CommandResult::failure_text(f.text);
    // Example: text "x" with no_store gives a failing result whose JSON is
    // {"kind":"no_store","message":"x"}.
    return {false, R"({"kind":"no_store","message":)" + host::json_string(f.text) + "}"};
}

host::CommandResult session_answer(const SessionReadResult& r) {
    if (!r.ok) return failure_answer(r.error);
    if (!r.text) return host::CommandResult::success("null");
    return host::CommandResult::success(host::json_string(r.text->view()));
}

namespace {

host::CommandResult done_or(const std::optional<SessionFailure>& error) {
    return error ? failure_answer(*error) : host::CommandResult::success("null");
}

}  // namespace

// The Invocation is moved into a shared_ptr so the spawned task and the continuation can both hold
// it; the store call runs as blocking work and the answer is sent from the continuation.
void session_get(host::Invocation invocation) {
    auto inv = std::make_shared<host::Invocation>(std::move(invocation));
    auto& rt = AsyncRuntime::global();
    rt.spawn([inv, &rt] {
        rt.blocking_then<std::shared_ptr<SessionReadResult>>(
            [] { return std::make_shared<SessionReadResult>(load_session_blocking()); },
            [inv](std::shared_ptr<SessionReadResult> r) { inv->responder.respond(session_answer(*r)); });
    });
}

void session_set(host::Invocation invocation) {
    auto inv = std::make_shared<host::Invocation>(std::move(invocation));
    auto& rt = AsyncRuntime::global();
    rt.spawn([inv, &rt] {
        auto value = args::text(inv->body, "session_set", "value");
        if (!value) return inv->responder.reject(value.error());
        // text points into the call's arguments, which inv keeps alive until the blocking step has
        // wiped it.
        std::string* text = value.value();
        if (text->size() > session_max_bytes) {
            // Even a rejected secret is wiped before the rejection is sent.
            platform::wipe_string(*text);
            return inv->responder.reject("too long");
        }
        rt.blocking_then<std::optional<SessionFailure>>(
            [inv, text] {
                auto error = store_session_blocking(*text);
                // Our copy of the secret (inside the call's arguments) goes now.
                platform::wipe_string(*text);
                return error;
            },
            [inv](std::optional<SessionFailure> error) { inv->responder.respond(done_or(error)); });
    });
}

void session_clear(host::Invocation invocation) {
    auto inv = std::make_shared<host::Invocation>(std::move(invocation));
    auto& rt = AsyncRuntime::global();
    rt.spawn([inv, &rt] {
        rt.blocking_then<std::optional<SessionFailure>>(
            [] { return delete_session_blocking(); },
            [inv](std::optional<SessionFailure> error) { inv->responder.respond(done_or(error)); });
    });
}

}  // namespace pelmora
