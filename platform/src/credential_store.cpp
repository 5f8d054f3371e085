/*
 * Turns a CredentialError into the text shown to the user, checks and measures UTF-8 text, and
 * passes an entry's reads, writes and deletes to its shared backend along with its service and
 * user. set_password is the only call here that checks its input. It refuses a secret whose UTF-16
 * length is over max_secret_utf16_units before the backend sees it.
 */
#include "platform/credential_store.hpp"

#include <cstdint>

namespace platform {

std::string CredentialError::text() const {
    switch (kind) {
    case Kind::PlatformFailure: return "Platform secure storage failure: " + detail;
    case Kind::NoStorageAccess:
    case Kind::NoService: return "Couldn't access platform secure storage: " + detail;
    case Kind::NoEntry: return "No matching entry found in secure storage";
    case Kind::BadEncoding: return "Data is not UTF-8 encoded";
    case Kind::TooLong:
        return "Attribute '" + detail + "' is longer than platform limit of " + std::to_string(limit) + " chars";
    }
    // Reached only for a kind value outside the cases above.
    return detail;
}

bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        const auto b = static_cast<std::uint8_t>(s[i]);
        if (b < 0x80) { ++i; continue; }
        std::size_t len;
        std::uint32_t min;
        std::uint32_t cp;
        // The lead byte sets the sequence length, the smallest code point that length may carry,
        // and the lead byte's payload bits.
        if ((b & 0xE0) == 0xC0) { len = 2; min = 0x80; cp = b & 0x1Fu; }
        else if ((b & 0xF0) == 0xE0) { len = 3; min = 0x800; cp = b & 0x0Fu; }
        else if ((b & 0xF8) == 0xF0) { len = 4; min = 0x10000; cp = b & 0x07u; }
        else return false;
        // A sequence that would run past the end of the text fails.
        if (i + len > n) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto c = static_cast<std::uint8_t>(s[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (c & 0x3Fu);
        }
        // Rejects overlong forms, values above 0x10FFFF and surrogate halves. For example, C0 80
        // decodes to 0, which is below the two-byte minimum of 0x80, so it is refused.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

// Counts the lead bytes and adds one extra for each four-byte form. For example, C3 A9 counts 1,
// while F0 9F 98 80 counts 2.
std::size_t utf16_length(std::string_view utf8) {
    std::size_t units = 0;
    for (char ch : utf8) {
        const auto b = static_cast<std::uint8_t>(ch);
        if ((b & 0xC0) == 0x80) continue;    // continuation byte
        units += (b >= 0xF0) ? 2 : 1;        // four-byte forms need a surrogate pair
    }
    return units;
}

CredentialEntry::CredentialEntry(std::shared_ptr<CredentialBackend> backend, std::string service, std::string user)
    : backend_(std::move(backend)), service_(std::move(service)), user_(std::move(user)) {}

SecretRead CredentialEntry::get_password() const { return backend_->read(service_, user_); }

CredentialOutcome CredentialEntry::set_password(std::string_view secret) const {
    // The bound is in UTF-16 units, not bytes, and the reported limit is that bound doubled.
    if (utf16_length(secret) > max_secret_utf16_units)
        return CredentialError::too_long("password encoded as UTF-16", max_secret_utf16_units * 2);
    return backend_->write(service_, user_, secret);
}

CredentialOutcome CredentialEntry::delete_credential() const { return backend_->remove(service_, user_); }

}  // namespace platform
