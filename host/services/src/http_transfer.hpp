// One page request of the HTTP service, from `fetch` to the last read of its
// body: what was asked, the answer to `fetch_send`, the body and its
// cancellation, under one lock. The engine's own per-hop state rides along,
// touched by the engine's thread only.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "internal.hpp"

namespace host::services::http {

inline constexpr std::size_t kChunk = 256 * 1024;         // bytes per fetch_read_body answer
inline constexpr std::size_t kBuffered = 4 * 1024 * 1024;  // the transfer pauses above this much unread body
inline constexpr const char* kCancelled = "Request cancelled";

using Clock = std::chrono::steady_clock;

struct Header {
    std::string name, value;
};

// What the page asked for; fixed once `fetch` has answered.
struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<Header> headers;
    std::optional<std::string> body;
    std::vector<Json> allow, deny;
    std::string webview;  // label of the webview whose document asked
    // Longest wait from the end of the request to the first byte of its
    // answer; none: the idle limit.
    std::optional<std::chrono::milliseconds> first_byte;
};

// The scope's refusal of an address, in its words.
std::string scope_refusal(const std::string& url);
// An http(s) address inside the request's scope, read the same way by libcurl.
bool address_allowed(const Request& request, const std::string& url);

// The answer to fetch_send: whichever of the response head and the
// fetch_send call comes second completes the other.
class SendAnswer {
public:
    bool taken() const { return taken_; }
    bool given() const { return given_; }
    // fetch_send has had its answer, and it was a failure
    bool failed_out() const { return answered_ && failed_; }
    // The head or the failure; answers a waiting fetch_send.
    void give(CommandResult r);
    // fetch_send: answered now when the head came first.
    void take(Responder r);
    // A waiting fetch_send hears the cancellation.
    void cancel();
private:
    bool taken_ = false, given_ = false, answered_ = false, failed_ = false;
    std::optional<CommandResult> result_;
    std::optional<Responder> taker_;
};

// The sockets the engine opened for its connections, those of them that the
// system closed on a line that stopped answering (retransmissions or
// keep-alive probes unanswered), and the bound of a line not proven alive.
struct Sockets {
    std::set<curl_socket_t> open, went_silent;
    std::chrono::milliseconds first_limit{0};  // a line's bound until it is proven alive
};

// Engine-thread state of the hop in flight (one request and its answer).
struct Hop {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;  // the multi handle it runs in
    curl_slist* header_list = nullptr;
    char errbuf[CURL_ERROR_SIZE] = {};
    std::string url, method;
    std::optional<std::string> body;
    int number = 0;  // 0 for the page's own address, then one per redirect
    // the answer as it comes
    long status = 0;
    std::string status_text;
    std::vector<Header> headers;
    std::optional<std::string> location;
    bool headers_done = false;
    bool answered = false;      // fetch_send has this hop's head
    bool answer_began = false;  // a byte of the answer arrived
    // the connection and what libcurl made of a failure on it
    int requests_sent = 0;        // libcurl sends again on its own; we decide instead
    bool reused = false;          // the first request went out on a kept connection
    bool curl_would_retry = false;
    bool retried = false;         // sent once more on a new connection already
    // since when the server has refused it or left it unprocessed (GOAWAY, REFUSED_STREAM)
    std::optional<Clock::time_point> refused_since;
    // the line's own bound: short until the peer acknowledged all that was sent
    Sockets* sockets = nullptr;  // the engine's, to find this hop's
    long local_port = 0;
    curl_socket_t socket = CURL_SOCKET_BAD;
    bool line_alive = false;
    // the no-progress bound
    Clock::time_point began = Clock::now();
    // A connection was first begun for it (waiting for a free one is not
    // connecting); kept when a network change moves it before it sent anything.
    std::optional<Clock::time_point> connecting_since;
    Clock::time_point last_moved = Clock::now();
    curl_off_t moved = 0;
    bool request_done = false;    // every byte of the request went out
    bool set_cookie = false;      // its answer set a cookie
};

class Transfer {
public:
    Transfer(std::uint64_t id, Request asked) : rid(id), request(std::move(asked)) {}
    const std::uint64_t rid;
    const Request request;

    // ---- page side, any thread -------------------------------------------
    // Marks it started; true only the first time (the engine must take it).
    bool start();
    // fetch_send: false when it was already taken.
    bool take_answer(Responder&& r);
    // fetch_read_body; *resume: the engine may go on filling the body.
    void read(Responder r, bool* resume);
    // Answers everything waiting with the cancellation and drops the body;
    // false when it was over already.
    bool cancel();
    bool readable() const;  // fetch_send was called: the body may be read

    // ---- engine side --------------------------------------------------------
    bool cancelled() const;
    void answer_head(Json head);
    // Takes body bytes; false: full (the transfer pauses) or cancelled (*cancelled).
    bool deliver(const char* data, std::size_t n, bool* cancelled);
    void finish();  // the body is complete
    void fail(const std::string& text);
    // Called once the transfer is over for the page too (nothing left to read).
    void on_over(std::function<void()> f) { on_over_ = std::move(f); }
    bool paused() const;
    // Unpauses; true when it was paused.
    bool unpause();

    std::size_t buffered() const;
    Hop hop;  // engine thread only

private:
    // With m_ held: answers a waiting read when there is something to say.
    void serve_locked();
    void over_unlocked();

    mutable std::mutex m_;
    bool started_ = false;
    bool cancelled_ = false;
    SendAnswer answer_;
    std::string data_;
    std::size_t read_pos_ = 0;
    bool finished_ = false;
    std::optional<std::string> error_;
    std::optional<Responder> reader_;
    bool over_ = false;  // the last answer went out, or nothing will ever be read
    bool over_told_ = false;
    bool paused_ = false;
    std::function<void()> on_over_;
};

}  // namespace host::services::http
