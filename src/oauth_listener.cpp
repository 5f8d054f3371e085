#include "pelmora/oauth_listener.hpp"

#include <memory>
#include <thread>

#include "pelmora/text.hpp"
#include "pelmora/threads.hpp"
#include "platform/socket.hpp"

namespace pelmora {

// Served when no done address is kept; listener_reply sets Content-Length from its byte size, so
// each escaped multi-byte character counts as several bytes.
const std::string_view listener_page =
    "<!doctype html><html><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
    "content=\"width=device-width,initial-scale=1\"><title>Pelmora</title><style>body{margin:0;min-height:100vh;"
    "display:grid;place-items:center;font:16px/1.55 -apple-system,BlinkMacSystemFont,\"Segoe UI\",Inter,"
    "sans-serif;background:#f3f7ff;color:#101828}main{max-width:420px;padding:32px;text-align:center}"
    "h1{margin:0 0 8px;font-size:22px}p{margin:0;color:#475467}</style></head><body><main><h1>Connected "
    "\xE2\x9C\x93 / Connect\xC3\xA9 \xE2\x9C\x93</h1><p>You can close this tab and go back to Pelmora.<br>"
    "Vous pouvez fermer cet onglet et revenir \xC3\xA0 Pelmora.</p></main></body></html>";

// Sent for any request whose target does not start with /callback; the loop then keeps listening
// for the real callback.
const std::string_view listener_not_found = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

std::optional<std::string> keep_done_address(std::optional<std::string> done) {
    if (!done) return std::nullopt;
    const std::string& d = *done;
    const bool prefix = d.starts_with("https://") || d.starts_with("http://localhost") ||
                        d.starts_with("http://127.0.0.1");
    if (!prefix || d.size() > 299 || d.find_first_of("\r\n") != std::string::npos) return std::nullopt;
    return done;
}

// Takes the second whitespace-separated word, the target in a request line like "GET
// /callback?code=x HTTP/1.1"; with fewer than two words it falls back to "/", which then gets the
// 404.
std::string request_target(std::string_view text) {
    auto words = split_white_space(text);
    if (words.size() < 2) return "/";
    return std::string(words[1]);
}

// Returns everything after the first '?', or an empty view when there is none; the view points
// into target, so target must outlive it.
std::string_view callback_query(std::string_view target) {
    const auto q = target.find('?');
    return q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
}

// Classifies by substring search in a fixed order: access_denied wins over any other error, an
// error wins over a code, and a query with neither counts as an error. Example: "code=1&error=x"
// has no access_denied, then matches "error=", giving "error".
std::string_view callback_status(std::string_view query) {
    if (query.find("error=access_denied") != std::string_view::npos) return "denied";
    if (query.find("error=") != std::string_view::npos) return "error";
    if (query.find("code=") != std::string_view::npos) return "ok";
    return "error";
}

// Builds the complete HTTP response for one received chunk; is_callback tells the loop whether to
// stop.
ListenerReply listener_reply(std::string_view received, const std::optional<std::string>& done) {
    ListenerReply reply;
    const std::string text = decode_utf8_lossy(received);
    const std::string target = request_target(text);
    if (!target.starts_with("/callback")) {
        reply.response = listener_not_found;
        return reply;
    }
    reply.is_callback = true;
    // The query is kept as received, without decoding, and this raw text is what gets emitted to
    // the page.
    reply.query = std::string(callback_query(target));
    const std::string_view status = callback_status(reply.query);
    if (done) {
        const char* sep = done->find('?') != std::string::npos ? "&" : "?";
        reply.response = "HTTP/1.1 303 See Other\r\nLocation: " + *done + sep + "status=" + std::string(status) +
                         "\r\nCache-Control: no-store\r\nReferrer-Policy: no-referrer\r\nContent-Length: 0\r\n"
                         "Connection: close\r\n\r\n";
    } else {
        reply.response = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
                         "Content-Length: " + std::to_string(listener_page.size()) +
                         "\r\nConnection: close\r\n\r\n" + std::string(listener_page);
    }
    return reply;
}

namespace {

// Holds everything the detached thread needs; it is owned through a shared_ptr, so it stays alive
// for as long as the thread runs after oauth_listen_with returns.
struct ListenerJob {
    host::ApplicationHandle app;
    std::optional<std::string> done;
    platform::TcpListener socket;
    ListenerTiming timing;
};

// Brings "main" forward if it is on screen; a hidden window stays hidden.
void restore_main(const host::ApplicationHandle& app) {
    // The handle is copied into the closure because the task runs later on the main thread.
    host::ApplicationHandle copy = app;
    (void)app.run_on_main_thread([copy] {
        auto main = copy.get_webview_window("main");
        if (!main) return;
        auto visible = main->is_visible();
        if (!visible.ok() || !visible.value()) return;
        (void)main->unminimize();
        (void)main->set_focus();
    });
}

// The deadline is checked only between connections, so one slow client can keep the loop past
// lifetime by up to the receive timeout.
void oauth_listener_loop(ListenerJob& job) {
    const auto deadline = std::chrono::steady_clock::now() + job.timing.lifetime;
    while (std::chrono::steady_clock::now() < deadline) {
        auto accepted = job.socket.accept();
        // accept yields a variant; an error and an empty optional are both treated as nothing to
        // do, and the loop sleeps idle_pause.
        auto* conn = std::get_if<std::optional<platform::TcpStream>>(&accepted);
        if (!conn || !*conn) {
            std::this_thread::sleep_for(job.timing.idle_pause);
            continue;
        }
        platform::TcpStream& stream = **conn;
        (void)stream.set_nonblocking(false);
        (void)stream.set_receive_timeout_ms(listener_receive_timeout_ms);
        // Only one receive of at most listener_receive_bytes is made, and the request is parsed
        // from whatever that receive returns.
        std::string buffer(listener_receive_bytes, '\0');
        std::size_t got = 0;
        // A failed or timed-out receive leaves got at 0, which parses to target "/" and gets the
        // 404.
        if (auto n = stream.receive(buffer.data(), buffer.size()); auto* count = std::get_if<std::size_t>(&n))
            got = *count;
        ListenerReply reply = listener_reply(std::string_view(buffer.data(), got), job.done);
        (void)stream.send_all(reply.response);
        if (!reply.is_callback) continue;  // the stream closes as it goes out of scope
        (void)job.app.emit("oauth-callback", host::Json(reply.query));
        restore_main(job.app);
        stream.close();
        // One callback ends the listener, so the port stops answering once the socket closes
        // below.
        break;
    }
    // Reached either at the deadline or after the callback; in both cases the listening port is
    // released.
    job.socket.close();
}

}  // namespace

host::CommandResult oauth_listen_with(const host::ApplicationHandle& app, std::optional<std::string> done,
                                      ListenerTiming timing) {
    // An unacceptable done is dropped here, so the thread only ever sees a filtered address or
    // nothing.
    done = keep_done_address(std::move(done));
    auto bound = platform::TcpListener::bind("127.0.0.1", 0, listener_backlog);
    if (auto* e = std::get_if<platform::SocketError>(&bound)) return host::CommandResult::failure_text(e->text());
    auto& socket = std::get<platform::TcpListener>(bound);
    auto port = socket.local_port();
    if (auto* e = std::get_if<platform::SocketError>(&port)) return host::CommandResult::failure_text(e->text());
    // Nonblocking, so the loop's accept returns at once and the deadline can be checked.
    if (auto e = socket.set_nonblocking(true)) return host::CommandResult::failure_text(e->text());
    const std::uint16_t number = std::get<std::uint16_t>(port);
    // The socket is moved into the job, and from here on only the thread uses it.
    auto job = std::make_shared<ListenerJob>(ListenerJob{app, std::move(done), std::move(socket), timing});
    spawn_detached([job] {
        // Nothing inside the thread may end the program.
        try {
            oauth_listener_loop(*job);
        } catch (...) {
        }
    });
    // The port goes back as a decimal string while the thread keeps listening.
    return host::CommandResult::success(std::to_string(number));
}

host::CommandResult oauth_listen(const host::ApplicationHandle& app, std::optional<std::string> done) {
    return oauth_listen_with(app, std::move(done), ListenerTiming{});
}

}  // namespace pelmora
