// The system credential store, reduced to what the program needs: one secret
// text per (service, user name) pair. The Secret Service backend is built on
// Linux; a Windows Credential Manager backend (generic credential with target
// user + "." + service, UTF-16 LE blob, enterprise persistence) belongs behind
// the same interface.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/secret_text.hpp"

namespace platform {

struct CredentialError {
    enum class Kind {
        PlatformFailure,   // any other failure of the store
        NoStorageAccess,   // the store cannot be reached or unlocked
        NoService,         // this desktop has no credential store at all
        NoEntry,           // nothing stored under the pair
        BadEncoding,       // the stored bytes are not a UTF-8 text
        TooLong,           // an attribute exceeds the store's limit
    };
    Kind kind = Kind::PlatformFailure;
    std::string detail;      // the store's own text, or the attribute's name
    std::size_t limit = 0;   // TooLong only

    // The text shown to the pages.
    std::string text() const;

    static CredentialError platform_failure(std::string detail) { return {Kind::PlatformFailure, std::move(detail), 0}; }
    static CredentialError no_access(std::string detail) { return {Kind::NoStorageAccess, std::move(detail), 0}; }
    static CredentialError no_service(std::string detail) { return {Kind::NoService, std::move(detail), 0}; }
    static CredentialError no_entry() { return {Kind::NoEntry, {}, 0}; }
    static CredentialError bad_encoding() { return {Kind::BadEncoding, {}, 0}; }
    static CredentialError too_long(std::string attribute, std::size_t limit) {
        return {Kind::TooLong, std::move(attribute), limit};
    }
};

// Either a secret or the store's error.
class SecretRead {
public:
    SecretRead(SecretText text) : v_(std::move(text)) {}
    SecretRead(CredentialError error) : v_(std::move(error)) {}
    bool ok() const { return v_.index() == 0; }
    SecretText& text() { return std::get<0>(v_); }
    const CredentialError& error() const { return std::get<1>(v_); }
private:
    std::variant<SecretText, CredentialError> v_;
};

using CredentialOutcome = std::optional<CredentialError>;  // empty: success

class CredentialBackend {
public:
    virtual ~CredentialBackend() = default;
    virtual SecretRead read(std::string_view service, std::string_view user) = 0;
    virtual CredentialOutcome write(std::string_view service, std::string_view user, std::string_view secret) = 0;
    virtual CredentialOutcome remove(std::string_view service, std::string_view user) = 0;
};

// One entry of the store. Writing enforces the limit that the Windows store
// puts on a secret (2560 bytes of UTF-16, so 1280 units) on every backend,
// so a session that one platform accepts is accepted everywhere.
class CredentialEntry {
public:
    static constexpr std::size_t max_secret_utf16_units = 1280;

    CredentialEntry(std::shared_ptr<CredentialBackend> backend, std::string service, std::string user);
    SecretRead get_password() const;
    CredentialOutcome set_password(std::string_view secret) const;
    CredentialOutcome delete_credential() const;

    const std::string& service() const { return service_; }
    const std::string& user() const { return user_; }

private:
    std::shared_ptr<CredentialBackend> backend_;
    std::string service_;
    std::string user_;
};

// The Secret Service (org.freedesktop.secrets) through libsecret. Entries are
// matched by the attributes "service" and "username" and stored in the
// default collection under the label. No session bus, or a bus on which no
// program provides the service or one that is meant to cannot be started,
// fails with NoService; a service that is there but locked, or that does not
// answer, fails otherwise.
std::shared_ptr<CredentialBackend> secret_service_backend(std::string label);

// Number of UTF-16 code units that the UTF-8 text needs.
std::size_t utf16_length(std::string_view utf8);
bool is_valid_utf8(std::string_view bytes);

}  // namespace platform
