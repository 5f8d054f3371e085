// The one-shot loopback listener that ends a browser sign-in. The request
// handling is pure (listener_reply) so it can be tested and fuzzed alone.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/app.hpp"

namespace pelmora {

inline constexpr std::size_t listener_receive_bytes = 8192;
inline constexpr int listener_backlog = 128;
inline constexpr std::chrono::seconds listener_lifetime{600};
inline constexpr std::chrono::milliseconds listener_idle_pause{150};
inline constexpr unsigned listener_receive_timeout_ms = 5000;

extern const std::string_view listener_page;           // the bilingual "connected" page
extern const std::string_view listener_not_found;      // the 404 response

// The done address, kept only when it is one the listener may redirect to.
std::optional<std::string> keep_done_address(std::optional<std::string> done);

// The second white-space separated word, or "/".
std::string request_target(std::string_view text);
// Everything after the first "?", or empty.
std::string_view callback_query(std::string_view target);
// "denied", "error" or "ok".
std::string_view callback_status(std::string_view query);

struct ListenerReply {
    std::string response;             // bytes to send
    bool is_callback = false;
    std::string query;                // callback only
};

// What to answer to the bytes of one receive.
ListenerReply listener_reply(std::string_view received, const std::optional<std::string>& done);

// "oauth_listen": binds, starts the listener thread, answers the port.
host::CommandResult oauth_listen(const host::ApplicationHandle& app, std::optional<std::string> done);

// Lifetime and idle pause are parameters so tests need not wait ten minutes.
struct ListenerTiming {
    std::chrono::milliseconds lifetime = listener_lifetime;
    std::chrono::milliseconds idle_pause = listener_idle_pause;
};
host::CommandResult oauth_listen_with(const host::ApplicationHandle& app, std::optional<std::string> done,
                                      ListenerTiming timing);

}  // namespace pelmora
