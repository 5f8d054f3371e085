// Fuzzes the loopback listener's request handling: any bytes a local client
// sends must give one of the three responses, a UTF-8 query, and never a
// header line that the client wrote.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pelmora/oauth_listener.hpp"
#include "platform/credential_store.hpp"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

std::size_t count_crlf(const std::string& s) {
    std::size_t n = 0;
    for (std::size_t p = 0; (p = s.find("\r\n", p)) != std::string::npos; p += 2) ++n;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    // The received request, with and without a done address.
    for (const std::optional<std::string>& done :
         {std::optional<std::string>(), std::optional<std::string>("https://127.0.0.1:47615/connected?app=desktop")}) {
        const auto reply = pelmora::listener_reply(bytes.substr(0, pelmora::listener_receive_bytes), done);
        if (!reply.is_callback) {
            check(reply.response == pelmora::listener_not_found);
            continue;
        }
        check(platform::is_valid_utf8(reply.query));
        check(reply.query.find_first_of(" \t\r\n") == std::string::npos);
        (void)host::Json(reply.query).dump();  // must not throw
        if (done) {
            check(reply.response.starts_with("HTTP/1.1 303 See Other\r\n"));
            check(count_crlf(reply.response) == 7);
        } else {
            check(reply.response.starts_with("HTTP/1.1 200 OK\r\n"));
            check(reply.response.ends_with(pelmora::listener_page));
        }
    }

    // The same bytes as a done address: a kept one can never split a header.
    const auto kept = pelmora::keep_done_address(std::string(bytes));
    if (kept) {
        check(kept->find_first_of("\r\n") == std::string::npos && kept->size() <= 299);
        const auto reply = pelmora::listener_reply("GET /callback?code=1 HTTP/1.1\r\n\r\n", kept);
        check(count_crlf(reply.response) == 7);
    }
    return 0;
}
