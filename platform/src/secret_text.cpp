/*
 * Clears secret buffers with sodium_memzero over their full capacity. SecretText holds its bytes
 * in a vector that is wiped when destroyed and before a move-assignment replaces them. Both moves
 * leave the source empty.
 */
#include "platform/secret_text.hpp"

#include <sodium.h>

namespace platform {

void wipe_memory(void* data, std::size_t size) {
    if (data && size) sodium_memzero(data, size);
}

void wipe_string(std::string& text) {
    // The whole capacity: a shortened text may leave older bytes past size().
    wipe_memory(text.data(), text.capacity());
    text.clear();
}

SecretText::SecretText(std::string_view text) : bytes_(text.begin(), text.end()) {}

// Clearing the source leaves its size zero, whatever the move left behind.
SecretText::SecretText(SecretText&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }

SecretText& SecretText::operator=(SecretText&& other) noexcept {
    if (this != &other) {
        // The old bytes are zeroed before the vector's storage is replaced.
        wipe();
        bytes_ = std::move(other.bytes_);
        other.bytes_.clear();
    }
    return *this;
}

SecretText::~SecretText() { wipe(); }

void SecretText::wipe() {
    wipe_memory(bytes_.data(), bytes_.capacity());
    bytes_.clear();
}

}  // namespace platform
