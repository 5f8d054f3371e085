/*
 * Shared helpers for the services: a process-wide set of paths the user picked in a dialog, a
 * stored restart executable path, readers for a call's JSON arguments, base64 conversion on
 * libsodium, and TLS peer checks on a libcurl handle. The chosen paths and the restart path each
 * keep their state behind their own mutex, so they can be read and written from any thread. The
 * save dialog adds to the chosen paths, and the file service checks against them.
 */
#include <curl/curl.h>
#include <sodium.h>
#include <unistd.h>

#include "internal.hpp"

namespace host::services {

// A function-local static, so it is built on first use and there is one instance for the whole
// process.
ChosenPaths& ChosenPaths::instance() {
    static ChosenPaths paths;
    return paths;
}

void ChosenPaths::add(const std::string& path) {
    std::lock_guard lock(m_);
    paths_.insert(path);
}

bool ChosenPaths::contains(const std::string& path) const {
    std::lock_guard lock(m_);
    return paths_.count(path) != 0;
}

namespace {
std::mutex restart_m;
std::optional<std::string> restart_path;
}  // namespace

void set_restart_executable(std::string path) {
    std::lock_guard lock(restart_m);
    restart_path = std::move(path);
}

std::optional<std::string> restart_executable() {
    std::lock_guard lock(restart_m);
    return restart_path;
}

// The body counts only when it holds a JSON object. A missing, non-JSON or non-object body gives a
// shared empty object, so every lookup in it simply finds nothing.
const Json& call_args(const ServiceCall& call) {
    static const Json empty = Json::object();
    if (const Json* j = std::get_if<Json>(&call.body); j && j->is_object()) return *j;
    return empty;
}

// Accepts unsigned numbers and signed ones that are zero or more. For example -1, 2.5 or "3" all
// give nullopt.
std::optional<std::uint64_t> uint_arg(const Json& args, const char* key) {
    auto it = args.find(key);
    if (it == args.end()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
    return std::nullopt;
}

std::optional<std::string> string_arg(const Json& args, const char* key) {
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::string base64_encode(const unsigned char* data, std::size_t size) {
    if (size == 0) return {};
    // The encoded length counts the trailing NUL. For example, 3 bytes give 4 characters plus 1,
    // so the string starts at 5 and is cut back to 4.
    std::string out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

std::optional<std::vector<unsigned char>> base64_decode(std::string_view text) {
    // Each 4 characters decode to at most 3 bytes, and the extra 3 cover a final partial group.
    // For example, 8 characters get 9 bytes of room.
    std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
    std::size_t len = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    // With no ignore set, decoding stops at the first character it cannot use. Requiring the end
    // to reach the text's end makes trailing garbage an error instead of a silently shortened
    // result.
    if (end != text.data() + text.size()) return std::nullopt;
    out.resize(len);
    return out;
}

void trust_peers(void* curl, const std::string& ca_file) {
    CURL* h = curl;
    // A host check of 2 makes the certificate name match the host name, on top of verifying the
    // chain.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // A missing file (no stand-in running) must not break the system store.
    if (!ca_file.empty() && ::access(ca_file.c_str(), R_OK) == 0) curl_easy_setopt(h, CURLOPT_CAINFO, ca_file.c_str());
}

}  // namespace host::services
