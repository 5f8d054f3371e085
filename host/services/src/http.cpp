// The pages' HTTP requests, performed natively on libcurl. Each request runs
// on a worker thread of its own; answers go back through the thread-safe
// responders. Redirects are followed here, not by libcurl, so that every hop
// is checked against the scope before any connection is made.
//
// Finished requests give their curl handle back to a small pool, so the next
// request to the same origin goes out on the connection (and TLS session)
// the last one left open instead of paying for a new handshake.
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "internal.hpp"

#ifndef PELMORA_TEST_BUILD
#define PELMORA_TEST_BUILD 0
#endif
#ifndef PELMORA_STANDIN_CA
#define PELMORA_STANDIN_CA ""
#endif

namespace host::services {
namespace {

constexpr std::size_t kChunk = 256 * 1024;          // bytes per fetch_read_body answer
constexpr std::size_t kBuffered = 4 * 1024 * 1024;   // worker waits above this much unread body
constexpr int kMaxRedirects = 20;
constexpr long kConnectSeconds = 30;                 // connection and TLS handshake
constexpr std::size_t kPooled = 6;                   // idle handles kept, as many as concurrent loads
constexpr const char* kScopeRefusal = "url not allowed on the configured scope: ";
constexpr const char* kCancelled = "Request cancelled";

std::string scope_refusal(const std::string& url) { return kScopeRefusal + url; }

struct Header {
    std::string name, value;
};

// The body of one response, filled by the worker and drained by the page.
struct BodyState {
    std::mutex m;
    std::condition_variable space;
    std::deque<unsigned char> data;
    bool finished = false;
    std::optional<std::string> error;
    std::optional<Responder> reader;  // a read waiting for data
    bool ended = false;                 // the last answer (done or error) went out
    std::atomic<bool> cancelled{false};

    // With the lock held: answers a waiting reader when there is something to say.
    void serve_locked() {
        if (!reader) return;
        if (!data.empty()) {
            std::size_t n = std::min(kChunk, data.size());
            std::vector<unsigned char> piece(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
            data.erase(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
            bool done = finished && !error && data.empty();
            ended = done;
            Json answer = {{"chunk", base64_encode(piece.data(), piece.size())}, {"done", done}};
            Responder r = std::move(*reader);
            reader.reset();
            r.resolve(answer.dump());
            space.notify_all();
        } else if (error) {
            Responder r = std::move(*reader);
            reader.reset();
            ended = true;
            r.reject(*error);
        } else if (finished) {
            Responder r = std::move(*reader);
            reader.reset();
            ended = true;
            r.resolve(R"({"chunk":"","done":true})");
        }
    }
};

// The answer to fetch_send of a request that fetch started itself: whichever
// of the head and the fetch_send call comes second completes the other.
struct Head {
    std::mutex m;
    std::optional<CommandResult> result;
    std::optional<Responder> taker;
    std::uint64_t body_rid = 0;

    void give(CommandResult r) {
        std::optional<Responder> waiting;
        {
            std::lock_guard lock(m);
            if (taker) {
                waiting = std::move(taker);
                taker.reset();
            } else {
                result = std::move(r);
            }
        }
        if (waiting) waiting->respond(std::move(r));
    }
    void take(Responder r) {
        std::optional<CommandResult> ready;
        {
            std::lock_guard lock(m);
            if (result) {
                ready = std::move(result);
                result.reset();
            } else {
                taker.emplace(std::move(r));
            }
        }
        if (ready) r.respond(std::move(*ready));
    }
};

struct Request {
    std::string method;
    std::string url;
    std::vector<Header> headers;
    std::optional<std::string> body;
    std::vector<Json> allow, deny;
    std::atomic<bool> cancelled{false};
    std::atomic<bool> sent{false};
    std::shared_ptr<BodyState> body_state = std::make_shared<BodyState>();
};

bool header_text_ok(std::string_view s) {
    for (char c : s)
        if (c == '\r' || c == '\n' || c == '\0') return false;
    return true;
}

bool token_ok(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7f || std::string_view("()<>@,;:\\\"/[]?={}").find(c) != std::string_view::npos)
            return false;
    }
    return true;
}

// Our parse and libcurl's must agree on where a request goes.
bool curl_agrees(const std::string& url, const ParsedUrl& ours) {
    CURLU* h = curl_url();
    if (!h) return false;
    bool ok = false;
    if (curl_url_set(h, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* scheme = nullptr;
        char* hostname = nullptr;
        char* port = nullptr;
        curl_url_get(h, CURLUPART_SCHEME, &scheme, 0);
        curl_url_get(h, CURLUPART_HOST, &hostname, 0);
        curl_url_get(h, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT);
        if (scheme && hostname && port) {
            std::string ch = hostname;
            for (auto& c : ch) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            unsigned our_port = ours.port ? *ours.port : (ours.scheme == "https" ? 443u : 80u);
            ok = ours.scheme == scheme && ours.host == ch && std::to_string(our_port) == port;
        }
        curl_free(scheme);
        curl_free(hostname);
        curl_free(port);
    }
    curl_url_cleanup(h);
    return ok;
}

bool address_allowed(const Request& req, const std::string& url) {
    auto parsed = parse_url(url);
    if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) return false;
    if (!scope_allows(req.allow, req.deny, url)) return false;
    return curl_agrees(url, *parsed);
}

// Resolves a Location header against the address that answered it.
std::optional<std::string> resolve_location(const std::string& base, const std::string& location) {
    CURLU* h = curl_url();
    if (!h) return std::nullopt;
    std::optional<std::string> out;
    if (curl_url_set(h, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
        curl_url_set(h, CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
        char* full = nullptr;
        if (curl_url_get(h, CURLUPART_URL, &full, 0) == CURLUE_OK && full) out = std::string(full);
        curl_free(full);
    }
    curl_url_cleanup(h);
    return out;
}

bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

class HttpService;

// One hop of a transfer: what the header and write callbacks see.
struct Hop {
    Request* req = nullptr;
    std::optional<Responder>* send_responder = nullptr;
    std::uint64_t body_rid = 0;
    std::string url;
    long status = 0;
    std::string status_text;
    std::vector<Header> headers;
    std::optional<std::string> location;
    bool headers_done = false;
    bool answered = false;  // fetch_send has its answer
    // The no-progress bound: when bytes last moved either way.
    std::chrono::milliseconds idle_limit{0};
    std::chrono::steady_clock::time_point last_moved = std::chrono::steady_clock::now();
    curl_off_t moved = 0;
    bool idled_out = false;
};

class HttpService final : public Service {
public:
    explicit HttpService(HttpOptions opts) : opts_(std::move(opts)) {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        if (opts_.ca_file.empty() && PELMORA_TEST_BUILD) opts_.ca_file = PELMORA_STANDIN_CA;
    }
    ~HttpService() override {
        // Workers hold a reference to the service's shared core only.
        core_->shutting_down = true;
        std::unique_lock lock(core_->m);
        for (auto& [rid, req] : core_->requests) req->cancelled = true;
        for (auto& [rid, body] : core_->bodies) {
            std::lock_guard bl(body->m);
            body->cancelled = true;
            body->space.notify_all();
        }
        core_->idle.wait(lock, [&] { return core_->workers == 0; });
    }

    std::string name() const override { return "http"; }

    Result<Unit> initialize(const ServiceInit& init) override {
        std::string dir = opts_.cache_dir;
        if (dir.empty()) {
            const char* xdg = std::getenv("XDG_CACHE_HOME");
            const char* home = std::getenv("HOME");
            std::string base = xdg && *xdg ? xdg : (home && *home ? std::string(home) + "/.cache" : "");
            if (base.empty()) return Result<Unit>::error("http: no per-user cache folder (HOME is not set)");
            dir = base + "/" + init.context.config.identifier;
        }
        if (auto err = make_dirs(dir)) return Result<Unit>::error("http: cannot create cache folder " + dir + ": " + *err);
        std::string cookies = dir + "/.cookies";
        int fd = ::open(cookies.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0) return Result<Unit>::error("http: cannot open cookie file " + cookies + ": " + os_error_text(errno));
        ::close(fd);
        return core_->open_cookies(cookies);
    }

    bool handle(ServiceCall& call) override {
        const Json& args = call_args(call);
        if (call.command == "fetch") fetch(call, args);
        else if (call.command == "fetch_send") send(call, args);
        else if (call.command == "fetch_read_body") read_body(call, args);
        else if (call.command == "fetch_cancel") cancel(call, args);
        else if (call.command == "fetch_cancel_body") cancel_body(call, args);
        else return false;
        return true;
    }

private:
    static std::optional<std::string> make_dirs(const std::string& dir) {
        for (std::size_t i = 1; i <= dir.size(); ++i) {
            if (i != dir.size() && dir[i] != '/') continue;
            std::string part = dir.substr(0, i);
            if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return os_error_text(errno);
        }
        struct stat st {};
        if (::stat(dir.c_str(), &st) != 0) return os_error_text(errno);
        if (!S_ISDIR(st.st_mode)) return os_error_text(ENOTDIR);
        return std::nullopt;
    }

    static std::optional<std::uint64_t> rid_arg(const Json& args) { return uint_arg(args, "rid"); }

    void fetch(ServiceCall& call, const Json& args) {
        auto req = std::make_shared<Request>();
        auto url = string_arg(args, "url");
        if (!url) return call.responder.reject("invalid args `url` for command: expected text");
        req->url = *url;
        req->method = string_arg(args, "method").value_or("GET");
        if (!token_ok(req->method)) return call.responder.reject("invalid HTTP method: " + req->method);
        if (auto h = args.find("headers"); h != args.end() && !h->is_null()) {
            if (!h->is_array()) return call.responder.reject("invalid args `headers` for command: expected pairs");
            for (const auto& pair : *h) {
                if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
                    return call.responder.reject("invalid args `headers` for command: expected pairs");
                Header hd{pair[0].get<std::string>(), pair[1].get<std::string>()};
                // A line break in a header would let a page write its own headers.
                if (!token_ok(hd.name) || !header_text_ok(hd.value))
                    return call.responder.reject("invalid header: " + hd.name);
                req->headers.push_back(std::move(hd));
            }
        }
        if (auto b = args.find("body"); b != args.end() && !b->is_null()) {
            if (b->is_string()) {
                req->body = b->get<std::string>();
            } else if (b->is_array()) {
                std::string bytes;
                for (const auto& v : *b) {
                    if (!v.is_number_unsigned() || v.get<std::uint64_t>() > 255)
                        return call.responder.reject("invalid args `body` for command: expected text or bytes");
                    bytes.push_back(static_cast<char>(v.get<unsigned>()));
                }
                req->body = std::move(bytes);
            } else {
                return call.responder.reject("invalid args `body` for command: expected text or bytes");
            }
        }
        req->allow = call.scope_allow;
        req->deny = call.scope_deny;
        if (!address_allowed(*req, req->url)) return call.responder.reject(scope_refusal(req->url));
        // "start": the transfer leaves now, not once the page has had its turn
        // to call fetch_send (a long paint in between would hold it back).
        auto start = args.find("start");
        bool now = start != args.end() && start->is_boolean() && start->get<bool>();
        std::uint64_t rid, body_rid = 0;
        auto head = now ? std::make_shared<Head>() : nullptr;
        {
            std::lock_guard lock(core_->m);
            rid = core_->next_rid++;
            core_->requests[rid] = req;
            if (head) {
                req->sent = true;
                body_rid = begin_locked(req);
                head->body_rid = body_rid;
                core_->heads[rid] = head;
            }
        }
        if (head) run(req, rid, body_rid, Responder([head](CommandResult r) { head->give(std::move(r)); }));
        call.responder.resolve(std::to_string(rid));
    }

    // With core_->m held: the body's id, and one more worker to wait for.
    std::uint64_t begin_locked(const std::shared_ptr<Request>& req) {
        std::uint64_t body_rid = core_->next_rid++;
        core_->bodies[body_rid] = req->body_state;
        ++core_->workers;
        return body_rid;
    }

    // The transfer on a thread of its own; `answer` gets the head or the failure.
    void run(const std::shared_ptr<Request>& req, std::uint64_t rid, std::uint64_t body_rid, Responder answer) {
        auto core = core_;
        std::string ca = opts_.ca_file;
        auto idle_limit = opts_.idle_limit;
        try {
            std::thread([core, req, rid, body_rid, ca, idle_limit, r = std::move(answer)]() mutable {
                core->perform(*req, body_rid, ca, idle_limit, std::move(r));
                std::lock_guard lock(core->m);
                core->requests.erase(rid);
                if (--core->workers == 0) core->idle.notify_all();
            }).detach();
        } catch (const std::system_error&) {
            HOST_FATAL("unable to create the HTTP request thread");
        }
    }

    void send(ServiceCall& call, const Json& args) {
        auto rid = rid_arg(args);
        if (!rid) return call.responder.reject("invalid args `rid` for command: expected a number");
        std::shared_ptr<Request> req;
        std::shared_ptr<Head> head;
        std::uint64_t body_rid = 0;
        {
            std::lock_guard lock(core_->m);
            if (auto h = core_->heads.find(*rid); h != core_->heads.end()) {
                head = h->second;
                core_->heads.erase(h);
            } else {
                auto it = core_->requests.find(*rid);
                if (it == core_->requests.end()) return call.responder.reject("invalid request id " + std::to_string(*rid));
                req = it->second;
                if (req->sent.exchange(true)) return call.responder.reject("request already sent");
                body_rid = begin_locked(req);
            }
        }
        if (head) return head->take(std::move(call.responder));
        run(req, *rid, body_rid, std::move(call.responder));
    }

    void read_body(ServiceCall& call, const Json& args) {
        auto rid = rid_arg(args);
        if (!rid) return call.responder.reject("invalid args `rid` for command: expected a number");
        auto body = core_->body(*rid);
        if (!body) return call.responder.reject("invalid body id " + std::to_string(*rid));
        bool ended;
        {
            std::lock_guard lock(body->m);
            if (body->reader) return call.responder.reject("a read of this body is already waiting");
            body->reader.emplace(std::move(call.responder));
            body->serve_locked();
            ended = body->ended;
        }
        if (ended) core_->forget_body(*rid);
    }

    void cancel(ServiceCall& call, const Json& args) {
        auto rid = rid_arg(args);
        if (!rid) return call.responder.reject("invalid args `rid` for command: expected a number");
        std::lock_guard lock(core_->m);
        auto it = core_->requests.find(*rid);
        if (it != core_->requests.end()) {
            it->second->cancelled = true;
            std::lock_guard bl(it->second->body_state->m);
            it->second->body_state->space.notify_all();
            if (!it->second->sent) core_->requests.erase(it);
        }
        // Started at fetch and never taken: its body is nobody's to read.
        if (auto h = core_->heads.find(*rid); h != core_->heads.end()) {
            if (auto b = core_->bodies.find(h->second->body_rid); b != core_->bodies.end()) {
                std::lock_guard bl(b->second->m);
                b->second->cancelled = true;
                b->second->space.notify_all();
                core_->bodies.erase(b);
            }
            core_->heads.erase(h);
        }
        call.responder.resolve("null");
    }

    void cancel_body(ServiceCall& call, const Json& args) {
        auto rid = rid_arg(args);
        if (!rid) return call.responder.reject("invalid args `rid` for command: expected a number");
        if (auto body = core_->body(*rid)) {
            std::lock_guard lock(body->m);
            body->cancelled = true;
            body->data.clear();
            if (!body->error && !body->finished) body->error = kCancelled;
            body->serve_locked();
            body->space.notify_all();
        }
        core_->forget_body(*rid);
        call.responder.resolve("null");
    }

    // What the detached workers share with the service.
    struct Core {
        std::mutex m;
        std::condition_variable idle;
        int workers = 0;
        std::atomic<bool> shutting_down{false};
        std::uint64_t next_rid = 1;
        std::map<std::uint64_t, std::shared_ptr<Request>> requests;
        std::map<std::uint64_t, std::shared_ptr<BodyState>> bodies;
        // Requests started at fetch whose fetch_send has not come yet.
        std::map<std::uint64_t, std::shared_ptr<Head>> heads;
        // Cookies, TLS sessions and name lookups are shared by all requests;
        // cookies are saved after each one.
        CURLSH* share = nullptr;
        CURL* jar = nullptr;
        std::mutex share_locks[CURL_LOCK_DATA_LAST];
        std::mutex jar_m;
        // Idle handles with their open connections, the latest used last.
        std::mutex pool_m;
        std::vector<CURL*> pool;

        ~Core() {
            for (CURL* h : pool) curl_easy_cleanup(h);
            if (jar) curl_easy_cleanup(jar);
            if (share) curl_share_cleanup(share);
        }

        CURL* take_handle() {
            {
                std::lock_guard lock(pool_m);
                if (!pool.empty()) {
                    CURL* h = pool.back();
                    pool.pop_back();
                    return h;
                }
            }
            return curl_easy_init();
        }
        void give_back(CURL* h) {
            {
                std::lock_guard lock(pool_m);
                if (!shutting_down && pool.size() < kPooled) {
                    pool.push_back(h);
                    return;
                }
            }
            curl_easy_cleanup(h);
        }

        Result<Unit> open_cookies(const std::string& path) {
            share = curl_share_init();
            if (!share) return Result<Unit>::error("http: cannot set up the cookie store");
            curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
            curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
            curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
            curl_share_setopt(share, CURLSHOPT_USERDATA, this);
            curl_share_setopt(share, CURLSHOPT_LOCKFUNC, +[](CURL*, curl_lock_data d, curl_lock_access, void* u) {
                static_cast<Core*>(u)->share_locks[d].lock();
            });
            curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, +[](CURL*, curl_lock_data d, void* u) {
                static_cast<Core*>(u)->share_locks[d].unlock();
            });
            jar = curl_easy_init();
            if (!jar) return Result<Unit>::error("http: cannot set up the cookie store");
            curl_easy_setopt(jar, CURLOPT_SHARE, share);
            curl_easy_setopt(jar, CURLOPT_COOKIEFILE, path.c_str());
            curl_easy_setopt(jar, CURLOPT_COOKIEJAR, path.c_str());
            curl_easy_setopt(jar, CURLOPT_COOKIELIST, "RELOAD");
            return Unit{};
        }

        void save_cookies() {
            if (!jar) return;
            std::lock_guard lock(jar_m);
            curl_easy_setopt(jar, CURLOPT_COOKIELIST, "FLUSH");
        }

        std::shared_ptr<BodyState> body(std::uint64_t rid) {
            std::lock_guard lock(m);
            auto it = bodies.find(rid);
            return it == bodies.end() ? nullptr : it->second;
        }
        void forget_body(std::uint64_t rid) {
            std::lock_guard lock(m);
            bodies.erase(rid);
        }

        void perform(Request& req, std::uint64_t body_rid, const std::string& ca, std::chrono::milliseconds idle_limit,
                     Responder responder);
    };

    HttpOptions opts_;
    std::shared_ptr<Core> core_ = std::make_shared<Core>();
};

size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto& hop = *static_cast<Hop*>(user);
    hop.last_moved = std::chrono::steady_clock::now();
    std::string_view line(data, size * n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.substr(0, 5) == "HTTP/") {
        // A new status line: an interim 1xx answer may have come before.
        hop.headers.clear();
        hop.location.reset();
        hop.headers_done = false;
        auto sp = line.find(' ');
        if (sp != std::string_view::npos) {
            hop.status = std::strtol(std::string(line.substr(sp + 1, 3)).c_str(), nullptr, 10);
            auto sp2 = line.find(' ', sp + 1);
            hop.status_text = sp2 == std::string_view::npos ? "" : std::string(line.substr(sp2 + 1));
        }
        return size * n;
    }
    if (line.empty()) {
        if (hop.status >= 200) hop.headers_done = true;
        bool followed = is_redirect(hop.status) && hop.location;
        if (hop.headers_done && !followed && !hop.answered) {
            Json pairs = Json::array();
            for (auto& h : hop.headers) pairs.push_back({h.name, h.value});
            Json answer = {{"status", hop.status}, {"statusText", hop.status_text}, {"url", hop.url},
                           {"headers", pairs}, {"rid", hop.body_rid}};
            hop.answered = true;
            Responder r = std::move(**hop.send_responder);
            hop.send_responder->reset();
            r.resolve(answer.dump());
        }
        return size * n;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return size * n;
    std::string name(line.substr(0, colon));
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    std::string lname = name;
    for (auto& c : lname) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lname == "location") hop.location = std::string(value);
    hop.headers.push_back({std::move(name), std::string(value)});
    return size * n;
}

size_t on_write(char* data, size_t size, size_t n, void* user) {
    auto& hop = *static_cast<Hop*>(user);
    size_t total = size * n;
    if (hop.req->cancelled) return 0;
    if (!hop.answered) return total;  // a redirect's own body is dropped
    BodyState& body = *hop.req->body_state;
    std::unique_lock lock(body.m);
    // Back-pressure: a page that reads slowly holds the transfer back.
    body.space.wait(lock, [&] { return body.cancelled || hop.req->cancelled || body.data.size() < kBuffered; });
    if (body.cancelled || hop.req->cancelled) return 0;
    // Time spent waiting for the page is not time the server kept silent.
    hop.last_moved = std::chrono::steady_clock::now();
    body.data.insert(body.data.end(), data, data + total);
    body.serve_locked();
    return total;
}

int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto& hop = *static_cast<Hop*>(user);
    if (hop.req->cancelled || hop.req->body_state->cancelled) return 1;
    auto now = std::chrono::steady_clock::now();
    if (dlnow + ulnow != hop.moved) {
        hop.moved = dlnow + ulnow;
        hop.last_moved = now;
    } else if (now - hop.last_moved >= hop.idle_limit) {
        hop.idled_out = true;
        return 1;
    }
    return 0;
}

std::string idle_failure(std::chrono::milliseconds limit) {
    auto ms = limit.count();
    return "no data received for " + (ms % 1000 ? std::to_string(ms) + " ms" : std::to_string(ms / 1000) + " s");
}

void HttpService::Core::perform(Request& req, std::uint64_t body_rid, const std::string& ca,
                                std::chrono::milliseconds idle_limit, Responder responder) {
    std::optional<Responder> send_responder(std::move(responder));
    std::string url = req.url;
    std::string method = req.method;
    std::optional<std::string> body = req.body;
    char errbuf[CURL_ERROR_SIZE];
    std::optional<std::string> failure;
    CURL* h = take_handle();
    if (!h) failure = "cannot start the request";

    for (int hop_no = 0; h; ++hop_no) {
        if (req.cancelled) {
            failure = kCancelled;
            break;
        }
        if (!address_allowed(req, url)) {
            failure = scope_refusal(url);
            break;
        }
        // Options go back to their defaults; the open connections stay.
        curl_easy_reset(h);
        Hop hop;
        hop.req = &req;
        hop.send_responder = &send_responder;
        hop.body_rid = body_rid;
        hop.url = url;
        hop.idle_limit = idle_limit;
        errbuf[0] = '\0';
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
        // Trusted on top of the system's folder of authorities; a missing file
        // (no stand-in running) must not break the system store.
        if (!ca.empty() && ::access(ca.c_str(), R_OK) == 0) curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
        curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &hop);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_write);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &hop);
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &hop);
        if (share) {
            curl_easy_setopt(h, CURLOPT_SHARE, share);
            curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");
        }
        if (method == "HEAD") curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
        else if (method != "GET") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
        if (body) {
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, body->data());
        }
        curl_slist* list = nullptr;
        bool has_ct = false;
        for (auto& hd : req.headers) {
            std::string lname = hd.name;
            for (auto& c : lname) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (lname == "content-type") has_ct = true;
            if (!body && (lname == "content-type" || lname == "content-length") && hop_no > 0) continue;
            // "Name;" is libcurl's way of sending a header with an empty value.
            list = curl_slist_append(list, (hd.name + (hd.value.empty() ? ";" : ": " + hd.value)).c_str());
        }
        if (body && !has_ct) list = curl_slist_append(list, "Content-Type: text/plain;charset=UTF-8");
        list = curl_slist_append(list, "Expect:");
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);

        CURLcode rc = curl_easy_perform(h);
        // The handle's list of cookie files outlives a reset; it is set again each time.
        curl_easy_setopt(h, CURLOPT_COOKIEFILE, nullptr);
        curl_slist_free_all(list);
        save_cookies();

        if (rc != CURLE_OK) {
            if (req.cancelled || req.body_state->cancelled) failure = kCancelled;
            else if (hop.idled_out) failure = idle_failure(idle_limit);
            else failure = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
            break;
        }
        if (hop.answered) break;
        if (is_redirect(hop.status) && hop.location) {  // a redirect without one was answered as it is
            if (hop_no + 1 > kMaxRedirects) {
                failure = "too many redirects";
                break;
            }
            auto next = resolve_location(url, *hop.location);
            if (!next) {
                failure = scope_refusal(*hop.location);
                break;
            }
            url = *next;
            // As browsers do: 303 always, and 301/302 after a POST, go on as GET without a body.
            if ((hop.status == 303 && method != "HEAD") || ((hop.status == 301 || hop.status == 302) && method == "POST")) {
                method = "GET";
                body.reset();
            }
            continue;
        }
        failure = "the server sent no answer";
        break;
    }
    if (h) {
        curl_easy_reset(h);  // drops the pointers into this request
        give_back(h);
    }

    bool ended;
    {
        std::lock_guard lock(req.body_state->m);
        if (failure) {
            if (send_responder) {
                send_responder->reject(*failure);
                req.body_state->ended = true;  // no body will ever be read
            } else if (!req.body_state->error) {
                req.body_state->error = *failure;
            }
        }
        req.body_state->finished = true;
        req.body_state->serve_locked();
        ended = req.body_state->ended;
    }
    if (ended) forget_body(body_rid);
}

}  // namespace
}  // namespace host::services

std::unique_ptr<host::Service> host::make_http() { return make_http(HttpOptions{}); }
std::unique_ptr<host::Service> host::make_http(HttpOptions options) {
    return std::make_unique<services::HttpService>(std::move(options));
}
