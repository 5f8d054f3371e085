// Secret Service backend of the credential store (libsecret, synchronous
// calls: the callers already run off the main thread).
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <libsecret/secret.h>

#include "platform/credential_store.hpp"
#include "secret_error.hpp"

namespace platform {
namespace {

const SecretSchema* session_schema() {
    // Matched by attributes only, so entries written under another schema
    // name with the same two attributes are found too.
    static const SecretSchema schema = [] {
        SecretSchema s;
        std::memset(&s, 0, sizeof s);
        s.name = "pro.velbrook.pelmora.Credential";
        s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        s.attributes[0].name = "service";
        s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        s.attributes[1].name = "username";
        s.attributes[1].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        return s;
    }();
    return &schema;
}

struct Attributes {
    GHashTable* table;
    Attributes(std::string_view service, std::string_view user)
        : table(g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free)) {
        g_hash_table_insert(table, const_cast<char*>("service"), g_strndup(service.data(), service.size()));
        g_hash_table_insert(table, const_cast<char*>("username"), g_strndup(user.data(), user.size()));
    }
    ~Attributes() { g_hash_table_unref(table); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
};

// How long one operation may take: long enough for an unlock prompt that the
// user sees, but bounded, because a service without a usable collection and
// without a prompter never answers a write (it cancels its own prompt and
// keeps the call waiting).
constexpr std::chrono::milliseconds operation_bound{120'000};

std::chrono::milliseconds bound() {
#if PELMORA_TEST_BUILD
    // Test builds only: tests shorten the bound with PELMORA_KEYRING_TIMEOUT_MS.
    if (const char* ms = std::getenv("PELMORA_KEYRING_TIMEOUT_MS"); ms && *ms) {
        char* end = nullptr;
        const long long n = std::strtoll(ms, &end, 10);
        if (*end == '\0' && n > 0) return std::chrono::milliseconds(n);
    }
#endif
    return operation_bound;
}

std::string bound_text(std::chrono::milliseconds b) {
    if (b.count() % 1000 == 0) return std::to_string(b.count() / 1000) + " s";
    return std::to_string(b.count()) + " ms";
}

// Cancels the operation it is given to once the bound has passed.
class Deadline {
public:
    Deadline() : limit_(bound()), cancellable_(g_cancellable_new()), watch_([this] { run(); }) {}
    ~Deadline() {
        {
            std::lock_guard lock(m_);
            done_ = true;
        }
        cv_.notify_all();
        watch_.join();
        g_object_unref(cancellable_);
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    GCancellable* cancellable() const { return cancellable_; }
    bool passed() const {
        std::lock_guard lock(m_);
        return passed_;
    }
    // The platform failure of an operation that ran out of time.
    CredentialError error() const {
        return CredentialError::platform_failure("the credential store did not answer within " + bound_text(limit_));
    }

private:
    void run() {
        std::unique_lock lock(m_);
        if (cv_.wait_for(lock, limit_, [this] { return done_; })) return;
        passed_ = true;
        g_cancellable_cancel(cancellable_);
    }

    const std::chrono::milliseconds limit_;
    GCancellable* const cancellable_;
    mutable std::mutex m_;
    std::condition_variable cv_;
    bool done_ = false;
    bool passed_ = false;
    std::thread watch_;
};

// No service on the bus (or no bus) is told apart from the rest, since the
// program then keeps the session for this run only; failures to reach or
// unlock a service that is there are access errors; the rest are failures of
// the store itself.
CredentialError map_error(GError* error) {
    std::string message = error && error->message ? error->message : "unknown error";
    const bool none = error && (names_no_secret_service(error) ||
                                (error->domain == G_IO_ERROR && !session_bus_reachable()));
    const bool access = error && (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR ||
                                  (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED));
    if (error) g_error_free(error);
    if (none) return CredentialError::no_service(std::move(message));
    return access ? CredentialError::no_access(std::move(message))
                  : CredentialError::platform_failure(std::move(message));
}

class SecretServiceBackend final : public CredentialBackend {
public:
    explicit SecretServiceBackend(std::string label) : label_(std::move(label)) {}

    SecretRead read(std::string_view service, std::string_view user) override {
        Attributes attrs(service, user);
        Deadline deadline;
        GError* error = nullptr;
        SecretValue* value =
            secret_password_lookupv_binary_sync(session_schema(), attrs.table, deadline.cancellable(), &error);
        if (error) return failure(error, deadline);
        if (!value) return CredentialError::no_entry();
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        std::string_view view(bytes, length);
        SecretRead result = is_valid_utf8(view) ? SecretRead(SecretText(view)) : SecretRead(CredentialError::bad_encoding());
        // libsecret keeps the value in its own non-pageable memory and clears it.
        secret_value_unref(value);
        return result;
    }

    CredentialOutcome write(std::string_view service, std::string_view user, std::string_view secret) override {
        Attributes attrs(service, user);
        SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
        Deadline deadline;
        GError* error = nullptr;
        const gboolean stored = secret_password_storev_binary_sync(session_schema(), attrs.table, SECRET_COLLECTION_DEFAULT,
                                                                   label_.c_str(), value, deadline.cancellable(), &error);
        secret_value_unref(value);
        if (error) return failure(error, deadline);
        if (!stored) return CredentialError::platform_failure("the secret was not stored");
        remove_foreign_items(attrs, deadline);
        return std::nullopt;
    }

    CredentialOutcome remove(std::string_view service, std::string_view user) override {
        Attributes attrs(service, user);
        Deadline deadline;
        GError* error = nullptr;
        const gboolean removed = secret_password_clearv_sync(session_schema(), attrs.table, deadline.cancellable(), &error);
        if (error) return failure(error, deadline);
        if (!removed) return CredentialError::no_entry();
        return std::nullopt;
    }

private:
    static CredentialError failure(GError* error, const Deadline& deadline) {
        if (!deadline.passed()) return map_error(error);
        g_error_free(error);
        return deadline.error();
    }

    // The pair names one entry: items that another program stored under the
    // same attributes (with another schema name) would shadow ours on read.
    // Removed only after our write succeeded, so a failed write loses nothing.
    static void remove_foreign_items(const Attributes& attrs, const Deadline& deadline) {
        GError* error = nullptr;
        GList* items =
            secret_password_searchv_sync(session_schema(), attrs.table, SECRET_SEARCH_ALL, deadline.cancellable(), &error);
        if (error) g_error_free(error);
        for (GList* l = items; l; l = l->next) {
            if (!SECRET_IS_ITEM(l->data)) continue;
            auto* item = SECRET_ITEM(l->data);
            GHashTable* a = secret_item_get_attributes(item);
            const auto* schema = static_cast<const char*>(g_hash_table_lookup(a, "xdg:schema"));
            const bool ours = schema && std::strcmp(schema, session_schema()->name) == 0;
            g_hash_table_unref(a);
            if (ours) continue;
            GError* del = nullptr;
            secret_item_delete_sync(item, deadline.cancellable(), &del);
            if (del) g_error_free(del);
        }
        g_list_free_full(items, g_object_unref);
    }

    std::string label_;
};

}  // namespace

bool names_no_secret_service(const GError* error) {
    if (!error || error->domain != G_DBUS_ERROR) return false;
    switch (error->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:       // no program provides the name, nor any activation file
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:     // nobody owns it and the bus would not start one
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:     // an activation file names a program that cannot be
    case G_DBUS_ERROR_SPAWN_FORK_FAILED:     // started, or that ends before it takes the name
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
    case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
    case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
    case G_DBUS_ERROR_SPAWN_FILE_INVALID:
    case G_DBUS_ERROR_SPAWN_NO_MEMORY:
        return true;
    default:
        return false;
    }
}

bool session_bus_reachable() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (error) g_error_free(error);
    if (!bus) return false;
    g_object_unref(bus);
    return true;
}

std::shared_ptr<CredentialBackend> secret_service_backend(std::string label) {
    return std::make_shared<SecretServiceBackend>(std::move(label));
}

}  // namespace platform
