// Secret Service backend of the credential store (libsecret, synchronous
// calls: the callers already run off the main thread).
#include <cstring>

#include <libsecret/secret.h>

#include "platform/credential_store.hpp"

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

// Failures to reach or unlock the service are access errors; the rest are
// failures of the store itself.
CredentialError map_error(GError* error) {
    std::string message = error && error->message ? error->message : "unknown error";
    const bool access = error && (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR ||
                                  (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED));
    if (error) g_error_free(error);
    return access ? CredentialError::no_access(std::move(message))
                  : CredentialError::platform_failure(std::move(message));
}

class SecretServiceBackend final : public CredentialBackend {
public:
    explicit SecretServiceBackend(std::string label) : label_(std::move(label)) {}

    SecretRead read(std::string_view service, std::string_view user) override {
        Attributes attrs(service, user);
        GError* error = nullptr;
        SecretValue* value = secret_password_lookupv_binary_sync(session_schema(), attrs.table, nullptr, &error);
        if (error) return map_error(error);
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
        GError* error = nullptr;
        const gboolean stored = secret_password_storev_binary_sync(session_schema(), attrs.table, SECRET_COLLECTION_DEFAULT,
                                                                   label_.c_str(), value, nullptr, &error);
        secret_value_unref(value);
        if (error) return map_error(error);
        if (!stored) return CredentialError::platform_failure("the secret was not stored");
        remove_foreign_items(attrs);
        return std::nullopt;
    }

    CredentialOutcome remove(std::string_view service, std::string_view user) override {
        Attributes attrs(service, user);
        GError* error = nullptr;
        const gboolean removed = secret_password_clearv_sync(session_schema(), attrs.table, nullptr, &error);
        if (error) return map_error(error);
        if (!removed) return CredentialError::no_entry();
        return std::nullopt;
    }

private:
    // The pair names one entry: items that another program stored under the
    // same attributes (with another schema name) would shadow ours on read.
    // Removed only after our write succeeded, so a failed write loses nothing.
    static void remove_foreign_items(const Attributes& attrs) {
        GError* error = nullptr;
        GList* items = secret_password_searchv_sync(session_schema(), attrs.table, SECRET_SEARCH_ALL, nullptr, &error);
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
            secret_item_delete_sync(item, nullptr, &del);
            if (del) g_error_free(del);
        }
        g_list_free_full(items, g_object_unref);
    }

    std::string label_;
};

}  // namespace

std::shared_ptr<CredentialBackend> secret_service_backend(std::string label) {
    return std::make_shared<SecretServiceBackend>(std::move(label));
}

}  // namespace platform
