// The host services the pages call as "plugin:<name>|<command>", and the
// URL-pattern matcher their scopes use.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/app.hpp"

namespace host {

std::unique_ptr<Service> make_process();
std::unique_ptr<Service> make_clipboard();
std::unique_ptr<Service> make_drag();
std::unique_ptr<Service> make_fs();
std::unique_ptr<Service> make_dialog();
std::unique_ptr<Service> make_opener();

struct HttpOptions {
    // Extra certificate authority file trusted besides the system store;
    // empty: the build's default (the stand-in's file in test builds only).
    std::string ca_file;
    // Cache folder holding the cookie file; empty: the per-user cache folder
    // joined with the bundle identifier.
    std::string cache_dir;
    // A request that receives and sends nothing for this long fails as a
    // network failure; transfers that keep moving are never cut.
    std::chrono::milliseconds idle_limit = std::chrono::seconds(30);
    // A connection whose peer leaves sent bytes unacknowledged for this long
    // counts as dead; keep-alive probes go out after this long idle.
    std::chrono::milliseconds silent_line_limit = std::chrono::seconds(5);
    // Once the peer has acknowledged all that was sent, a connection waiting
    // on the service counts as dead only when its keep-alive probes go
    // unanswered for this long, so that a short outage is ridden out.
    std::chrono::milliseconds waiting_line_limit = std::chrono::seconds(30);
    // Longest wait from the moment a connection is begun for a request to the
    // request going out: the connection and its TLS handshake.
    std::chrono::milliseconds connect_limit = std::chrono::seconds(30);
};
std::unique_ptr<Service> make_http();
std::unique_ptr<Service> make_http(HttpOptions options);

// GObject data key under which the GTK backend stores each GtkWindow's label
// (a NUL-terminated char string); the dialog and drag services find the
// calling window by it.
inline constexpr const char* kWindowLabelKey = "host-window-label";

namespace services {

// What the HTTP service holds, for tests: the transfers that pages have not
// finished with, and those its engine runs.
struct HttpHeld {
    std::size_t transfers = 0;
    std::size_t running = 0;
};
HttpHeld http_held(const Service& http);

// An absolute address split the way the matcher compares it. Scheme and host
// are lower-case; a default port (80 for http, 443 for https) is dropped.
struct ParsedUrl {
    std::string scheme;
    bool hierarchical = false;  // "scheme://authority..."
    std::string userinfo;
    std::string host;
    std::optional<unsigned> port;  // absent: the scheme's default
    std::string rest;  // path, query and fragment; for opaque ones all after ':'
    // host plus ":port" when a non-default port is given
    std::string authority() const;
};

// None for text that is not an absolute address this matcher accepts
// (controls, spaces, backslashes, bad port or host characters).
std::optional<ParsedUrl> parse_url(std::string_view url);

// "*" stands for any text; a trailing "/**" for the origin itself or any
// path below it. Scheme and host are compared after normalisation.
bool url_matches(std::string_view pattern, std::string_view url);

// True when the address matches an allow entry and no deny entry. Entries
// are {"url": pattern} objects (a bare pattern string is accepted too).
bool scope_allows(const std::vector<Json>& allow, const std::vector<Json>& deny, std::string_view url);

// Base64 (standard alphabet, padded).
std::string base64_encode(const unsigned char* data, std::size_t size);
std::optional<std::vector<unsigned char>> base64_decode(std::string_view text);

// "<system message> (os error <n>)".
std::string os_error_text(int err);

}  // namespace services
}  // namespace host
