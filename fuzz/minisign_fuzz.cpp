// Fuzzes the update signature and public-key readers. The input is the
// public-key file, the signature file and the package, separated by NUL
// bytes; the readers get each file as the configuration and the endpoint
// give it (Base64), and the raw bytes as if they were Base64 themselves.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/services.hpp"
#include "host/updater.hpp"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

std::string b64(std::string_view s) {
    return host::services::base64_encode(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

// Every refusal is one of the texts the page is given.
bool known_refusal(const std::string& e) {
    return e == "The update signature is not a minisign signature" || e == "The signature verification failed" ||
           e == "The signature was created with a different key than the one provided" ||
           e.starts_with("The update was signed for version ");
}

bool known_key_refusal(const std::string& e) {
    return e == "the updater public key is not valid Base64" || e == "the updater public key is not a minisign public key";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    const std::size_t a = in.find('\0');
    const std::string_view key_file = in.substr(0, a);
    const std::string_view rest = a == std::string_view::npos ? std::string_view{} : in.substr(a + 1);
    const std::size_t b = rest.find('\0');
    const std::string_view sig_file = rest.substr(0, b);
    const std::string_view package = b == std::string_view::npos ? std::string_view{} : rest.substr(b + 1);
    const std::span<const unsigned char> bytes(reinterpret_cast<const unsigned char*>(package.data()), package.size());

    for (const std::string& key_text : {b64(key_file), std::string(key_file)}) {
        auto key = host::updater::read_public_key(key_text);
        if (!key) {
            check(known_key_refusal(key.error()));
            continue;
        }
        for (const std::string& sig_text : {b64(sig_file), std::string(sig_file)}) {
            auto r = host::updater::verify_package(bytes, sig_text, key.value(), "1.2.0");
            if (!r) check(known_refusal(r.error()));
        }
    }
    return 0;
}
