// A text holding a secret. Our copy is overwritten with zeros before its
// memory goes back, so a stored session never lingers in freed memory.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class SecretText {
public:
    SecretText() = default;
    explicit SecretText(std::string_view text);
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    SecretText(SecretText&& other) noexcept;
    SecretText& operator=(SecretText&& other) noexcept;
    ~SecretText();

    std::string_view view() const { return {bytes_.data(), bytes_.size()}; }
    std::size_t size() const { return bytes_.size(); }

private:
    void wipe();
    std::vector<char> bytes_;
};

// Zeros a buffer in a way the compiler may not drop.
void wipe_memory(void* data, std::size_t size);
void wipe_string(std::string& text);

}  // namespace platform
