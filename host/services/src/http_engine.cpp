#include "http_engine.hpp"

#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <locale.h>

namespace host::services::http {
namespace {

constexpr int kMaxRedirects = 20;
// Past libcurl's own bound on the connection it makes (the connect limit),
// so that its failure says what went wrong.
constexpr auto kConnectMargin = std::chrono::seconds(1);
constexpr long kConnectionsPerHost = 6;  // as browsers keep for HTTP/1.1
constexpr long kKeptConnections = 12;    // idle ones in all; left alone, libcurl trims to 4 per running transfer
constexpr long kKeptSeconds = 60;        // a connection idle longer is not used again
constexpr long kIdleWaitMs = 60000;      // nothing to do: the engine sleeps until woken
constexpr long kLineCheckMs = 100;       // how often a line not yet proven alive is looked at

bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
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

std::string idle_failure(std::chrono::milliseconds limit) {
    auto ms = limit.count();
    return "no data received for " + (ms % 1000 ? std::to_string(ms) + " ms" : std::to_string(ms / 1000) + " s");
}

Transfer& of(void* user) { return *static_cast<Transfer*>(user); }

size_t on_header(char* data, size_t size, size_t n, void* user) {
    Transfer& t = of(user);
    Hop& hop = t.hop;
    hop.last_moved = Clock::now();
    hop.answer_began = true;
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
            hop.answered = true;
            t.answer_head({{"status", hop.status}, {"statusText", hop.status_text}, {"url", hop.url},
                           {"headers", pairs}, {"rid", t.rid}});
        }
        return size * n;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return size * n;
    std::string name(line.substr(0, colon));
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    if (lower(name) == "location") hop.location = std::string(value);
    if (lower(name) == "set-cookie") hop.set_cookie = true;
    hop.headers.push_back({std::move(name), std::string(value)});
    return size * n;
}

// Never waits: a body the page leaves unread pauses its own transfer only.
// A cancelled one pauses too, until the engine takes the stop order that
// follows every cancel: failing the write here would end the hop without the
// cut (see Engine::cut), and leave an HTTP/2 stream sending.
size_t on_write(char* data, size_t size, size_t n, void* user) {
    Transfer& t = of(user);
    size_t total = size * n;
    if (!t.hop.answered) return total;  // a redirect's own body is dropped
    bool cancelled = false;
    if (t.deliver(data, total, &cancelled)) {
        t.hop.last_moved = Clock::now();
        return total;
    }
    return CURL_WRITEFUNC_PAUSE;
}

int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) {
    Hop& hop = of(user).hop;
    if (dlnow + ulnow != hop.moved) {
        hop.moved = dlnow + ulnow;
        hop.last_moved = Clock::now();
    }
    if (hop.requests_sent > 0 && ulnow >= ultotal && !hop.request_done) {
        hop.request_done = true;
        hop.last_moved = Clock::now();
    }
    return 0;
}

void set_line_limit(curl_socket_t fd, std::chrono::milliseconds limit) {
    auto ms = static_cast<unsigned>(limit.count());
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &ms, sizeof ms);
}

// The engine's socket of the connection on this local port.
curl_socket_t socket_on_port(const Sockets& sockets, long port) {
    for (curl_socket_t fd : sockets.open) {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) continue;
        long p = addr.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port)
                                            : ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
        if (p == port) return fd;
    }
    return CURL_SOCKET_BAD;
}

// Right before a request goes out. libcurl sends a request again on its own
// when a kept connection fails; whether to is decided here instead.
int on_prereq(void* user, char*, char*, int, int) {
    Hop& hop = of(user).hop;
    if (hop.requests_sent++ > 0) {
        hop.curl_would_retry = true;
        return CURL_PREREQFUNC_ABORT;
    }
    long made = 0;
    curl_easy_getinfo(hop.easy, CURLINFO_NUM_CONNECTS, &made);
    hop.reused = made == 0;
    curl_easy_getinfo(hop.easy, CURLINFO_LOCAL_PORT, &hop.local_port);
    // Until the peer acknowledges it, the request finds out a dead line soon;
    // a kept connection may have had the long bound.
    if (hop.sockets && (hop.socket = socket_on_port(*hop.sockets, hop.local_port)) != CURL_SOCKET_BAD)
        set_line_limit(hop.socket, hop.sockets->first_limit);
    hop.last_moved = Clock::now();
    return CURL_PREREQFUNC_OK;
}

// A line that stops acknowledging what was sent is dead within the limit,
// and keep-alive probes find out an idle one the same way.
int on_socket(void* user, curl_socket_t fd, curlsocktype purpose) {
    if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKOPT_OK;
    auto ms = static_cast<unsigned>(static_cast<const EngineOptions*>(user)->silent_line_limit.count());
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &ms, sizeof ms);
    return CURL_SOCKOPT_OK;
}

// A connection for the hop's first request. libcurl's own attempt to send
// it again on a new one is refused here, before any handshake: the engine
// decides whether it goes out again, and where.
curl_socket_t on_open_socket(void* user, curlsocktype purpose, curl_sockaddr* address) {
    Hop& hop = of(user).hop;
    if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
    if (hop.requests_sent > 0) {
        hop.curl_would_retry = true;
        return CURL_SOCKET_BAD;
    }
    // A connection begun for this transfer: its wait is bounded from here.
    if (!hop.connecting_since) hop.connecting_since = Clock::now();
    curl_socket_t fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd != CURL_SOCKET_BAD && hop.sockets) {
        hop.sockets->open.insert(fd);
        hop.sockets->went_silent.erase(fd);
    }
    return fd;
}

// The system ended this connection itself with what it sent unanswered:
// the line went silent (its error number was taken by the read that met it).
bool died_silent(curl_socket_t fd) {
    tcp_info info{};
    socklen_t len = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return false;
    return info.tcpi_state == TCP_CLOSE && (info.tcpi_retransmits > 0 || info.tcpi_probes > 0);
}

int on_close_socket(void* user, curl_socket_t fd) {
    auto& sockets = *static_cast<Sockets*>(user);
    sockets.open.erase(fd);
    if (died_silent(fd)) sockets.went_silent.insert(fd);
    return ::close(fd);
}

void reset_answer(Hop& hop) {
    hop.status = 0;
    hop.status_text.clear();
    hop.headers.clear();
    hop.location.reset();
    hop.headers_done = hop.answered = hop.answer_began = false;
    hop.requests_sent = 0;
    hop.reused = hop.curl_would_retry = false;
    hop.local_port = 0;
    hop.socket = CURL_SOCKET_BAD;
    hop.line_alive = false;
    hop.began = hop.last_moved = Clock::now();
    hop.connecting_since.reset();
    hop.moved = 0;
    hop.request_done = false;
    hop.errbuf[0] = '\0';
}

// The next hop after a redirect, or what stops it.
std::optional<std::string> follow_redirect(Transfer& t) {
    Hop& hop = t.hop;
    if (hop.number + 1 > kMaxRedirects) return "too many redirects";
    auto next = resolve_location(hop.url, *hop.location);
    if (!next) return scope_refusal(*hop.location);
    if (!address_allowed(t.request, *next)) return scope_refusal(*next);
    // As browsers do: 303 always, and 301/302 after a POST, go on as GET without a body.
    if ((hop.status == 303 && hop.method != "HEAD") ||
        ((hop.status == 301 || hop.status == 302) && hop.method == "POST")) {
        hop.method = "GET";
        hop.body.reset();
    }
    hop.url = *next;
    ++hop.number;
    hop.retried = false;
    hop.refused_since.reset();
    return std::nullopt;
}

long os_errno_of(const Hop& hop) {
    long e = 0;
    curl_easy_getinfo(hop.easy, CURLINFO_OS_ERRNO, &e);
    return e;
}

// A line that stopped answering, as the system reports it: its number,
// never its text, which follows the language.
bool went_silent(const Hop& hop, CURLcode rc) {
    bool closed_silent = hop.sockets && hop.socket != CURL_SOCKET_BAD && hop.sockets->went_silent.count(hop.socket);
    return rc == CURLE_OPERATION_TIMEDOUT || closed_silent || os_errno_of(hop) == ETIMEDOUT;
}

// The system's words for an error number, the same in every language.
std::string system_text(long e) {
    static const locale_t plain = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return plain ? strerror_l(static_cast<int>(e), plain) : "error " + std::to_string(e);
}

bool write_all(int fd, const std::string& text) {
    for (std::size_t at = 0; at < text.size();) {
        ssize_t n = ::write(fd, text.data() + at, text.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += static_cast<std::size_t>(n);
    }
    return true;
}

// A plain file is replaced whole, so that a crash leaves the old one or the
// new; anything else in its place (a link, a pipe) is written through.
bool write_file_whole(const std::string& path, const std::string& text) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0) return false;
        bool ok = write_all(fd, text);
        return ::close(fd) == 0 && ok;
    }
    std::string tmp = path + ".XXXXXX";
    int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = write_all(fd, text);
    ok = ::close(fd) == 0 && ok && ::rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(tmp.c_str());
    return ok;
}

std::string failure_text(const Hop& hop, CURLcode rc) {
    if (went_silent(hop, rc) && rc != CURLE_OPERATION_TIMEDOUT) return system_text(ETIMEDOUT);
    // What libcurl would have sent again is what the server never processed.
    if (hop.curl_would_retry) return "the server did not process the request";
    // libcurl's text holds the system's in the user's language.
    if (long e = os_errno_of(hop)) return std::string(curl_easy_strerror(rc)) + ": " + system_text(e);
    return hop.errbuf[0] ? std::string(hop.errbuf) : std::string(curl_easy_strerror(rc));
}

}  // namespace

// ---- shared data -----------------------------------------------------------

SharedData::SharedData() {
    share_ = curl_share_init();
    if (!share_) return;
    // Name lookups are not shared: each multi handle keeps its own, so that
    // the one made after a network change looks names up again.
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, +[](CURL*, curl_lock_data d, curl_lock_access, void* u) {
        static_cast<SharedData*>(u)->locks_[d].lock();
    });
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, +[](CURL*, curl_lock_data d, void* u) {
        static_cast<SharedData*>(u)->locks_[d].unlock();
    });
}

SharedData::~SharedData() {
    if (saver_.joinable()) {
        {
            std::lock_guard lock(jar_m_);
            quit_ = true;
        }
        wake_.notify_one();
        saver_.join();
    }
    if (jar_) curl_easy_cleanup(jar_);
    if (share_) curl_share_cleanup(share_);
}

Result<Unit> SharedData::open_cookies(const std::string& path) {
    std::lock_guard lock(jar_m_);
    if (!share_ || jar_) return Result<Unit>::error("http: cannot set up the cookie store");
    jar_ = curl_easy_init();
    if (!jar_) return Result<Unit>::error("http: cannot set up the cookie store");
    curl_easy_setopt(jar_, CURLOPT_SHARE, share_);
    curl_easy_setopt(jar_, CURLOPT_COOKIEFILE, path.c_str());
    curl_easy_setopt(jar_, CURLOPT_COOKIELIST, "RELOAD");
    path_ = path;
    written_ = cookie_text();
    try {
        saver_ = std::thread([this] { save_loop(); });
    } catch (const std::system_error&) {
        return Result<Unit>::error("http: cannot start the cookie writer");
    }
    return Unit{};
}

void SharedData::cookies_changed() {
    {
        std::lock_guard lock(jar_m_);
        changed_ = true;
    }
    wake_.notify_one();
}

// The cookies as their file holds them (libcurl lists them in its lines).
std::string SharedData::cookie_text() {
    curl_slist* list = nullptr;
    curl_easy_getinfo(jar_, CURLINFO_COOKIELIST, &list);
    std::string text = "# Netscape HTTP Cookie File\n";
    for (curl_slist* l = list; l; l = l->next) text.append(l->data).push_back('\n');
    curl_slist_free_all(list);
    return text;
}

// Writes the file whenever the cookies differ from what it holds, away from
// the engine's thread: a slow home folder holds back no transfer.
void SharedData::save_loop() {
    std::unique_lock lock(jar_m_);
    for (bool last = false; !last;) {
        wake_.wait(lock, [&] { return changed_ || quit_; });
        last = quit_;
        changed_ = false;
        lock.unlock();
        std::string text = cookie_text();
        if (text != written_ && write_file_whole(path_, text)) written_ = text;
        lock.lock();
    }
}

// ---- engine ------------------------------------------------------------------

Engine::Engine(EngineOptions options, SharedData& shared) : opts_(std::move(options)), shared_(shared) {
    sockets_.first_limit = opts_.silent_line_limit;
    current_ = new_multi();
    if (!current_) HOST_FATAL("unable to set up the HTTP transfer engine");
    try {
        thread_ = std::thread([this] { loop(); });
    } catch (const std::system_error&) {
        HOST_FATAL("unable to create the HTTP transfer thread");
    }
}

Engine::~Engine() {
    post({Op::quit, nullptr});
    thread_.join();
}

CURLM* Engine::new_multi() {
    CURLM* m = curl_multi_init();
    if (!m) return nullptr;
    curl_multi_setopt(m, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    curl_multi_setopt(m, CURLMOPT_MAX_HOST_CONNECTIONS, kConnectionsPerHost);
    curl_multi_setopt(m, CURLMOPT_MAXCONNECTS, kKeptConnections);
    return m;
}

void Engine::start(std::shared_ptr<Transfer> t) { post({Op::start, std::move(t)}); }
void Engine::stop(std::shared_ptr<Transfer> t) { post({Op::stop, std::move(t)}); }
void Engine::resume(std::shared_ptr<Transfer> t) { post({Op::resume, std::move(t)}); }
void Engine::forget_connections() { post({Op::forget_connections, nullptr}); }
void Engine::then(std::function<void()> step) { post({Op::then, nullptr, std::move(step)}); }

void Engine::post(Order order) {
    std::lock_guard lock(m_);
    orders_.push_back(std::move(order));
    curl_multi_wakeup(current_);
}

void Engine::loop() {
    while (take_orders()) {
        perform();
        long next = enforce_limits();
        long unused = close_unused_connections();
        if (next < 0 || (unused >= 0 && unused < next)) next = unused;
        long lines = watch_lines();
        if (next < 0 || (lines >= 0 && lines < next)) next = lines;
        release_retired();
        wait_for_work(next);
    }
    for (auto& [easy, t] : running_) {
        curl_multi_remove_handle(t->hop.multi, easy);
        curl_easy_cleanup(easy);
        curl_slist_free_all(t->hop.header_list);
        t->cancel();
    }
    running_.clear();
    running_count_ = 0;
    for (CURLM* m : retired_) curl_multi_cleanup(m);
    curl_multi_cleanup(current_);
}

bool Engine::take_orders() {
    std::vector<Order> orders;
    {
        std::lock_guard lock(m_);
        orders.swap(orders_);
    }
    for (auto& o : orders) {
        switch (o.op) {
            case Op::quit: return false;
            case Op::start: begin_hop(o.transfer); break;
            case Op::stop: cut(o.transfer); break;
            case Op::forget_connections:
                retire_current();
                send_again_after_change();
                break;
            case Op::then: o.step(); break;
            case Op::resume: {
                Hop& hop = o.transfer->hop;
                if (hop.easy && running_.count(hop.easy) && o.transfer->unpause()) {
                    hop.last_moved = Clock::now();
                    curl_easy_pause(hop.easy, CURLPAUSE_CONT);
                }
                break;
            }
        }
    }
    return true;
}

void Engine::perform() {
    std::vector<CURLM*> multis = retired_;
    multis.push_back(current_);
    for (CURLM* m : multis) {
        int still = 0;
        curl_multi_perform(m, &still);
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(m, &left))
            if (msg->msg == CURLMSG_DONE) conclude(msg->easy_handle, msg->data.result);
    }
    sockets_.went_silent.clear();  // told to the hops that ended on them
}

void Engine::wait_for_work(long deadline_ms) {
    long timeout = deadline_ms >= 0 ? deadline_ms : kIdleWaitMs;
    // The retired handles' sockets are watched along with the current one's.
    std::vector<curl_waitfd> extra;
    for (CURLM* m : retired_) {
        fd_set r, w, e;
        FD_ZERO(&r);
        FD_ZERO(&w);
        FD_ZERO(&e);
        int max_fd = -1;
        curl_multi_fdset(m, &r, &w, &e, &max_fd);
        for (int fd = 0; fd <= max_fd; ++fd) {
            short events = static_cast<short>((FD_ISSET(fd, &r) ? CURL_WAIT_POLLIN : 0) |
                                              (FD_ISSET(fd, &w) ? CURL_WAIT_POLLOUT : 0) |
                                              (FD_ISSET(fd, &e) ? CURL_WAIT_POLLPRI : 0));
            if (events) extra.push_back({fd, events, 0});
        }
        long t = -1;
        curl_multi_timeout(m, &t);
        if (t >= 0) timeout = std::min(timeout, t);
    }
    {
        std::lock_guard lock(m_);
        if (!orders_.empty()) timeout = 0;
    }
    curl_multi_poll(current_, extra.data(), static_cast<unsigned>(extra.size()),
                    static_cast<int>(std::min<long>(timeout, INT_MAX)), nullptr);
}

long Engine::enforce_limits() {
    auto now = Clock::now();
    long next = -1;
    std::vector<std::shared_ptr<Transfer>> idle;
    for (auto& [easy, t] : running_) {
        Hop& hop = t->hop;
        // Connecting, or waiting for a connection another transfer makes:
        // libcurl bounds its own attempt only, so a wait gets one bound in all,
        // from the first connection begun for it. Waiting for a free one is
        // bounded by the transfers that hold them.
        bool waiting = hop.requests_sent == 0;
        if (waiting && !hop.connecting_since) continue;
        if (!waiting && t->paused()) {
            hop.last_moved = now;  // waiting for the page is not the server's silence
            continue;
        }
        auto limit = waiting ? opts_.connect_limit + kConnectMargin
                     : hop.request_done && !hop.answer_began ? t->request.first_byte.value_or(opts_.idle_limit)
                                                             : opts_.idle_limit;
        auto from = waiting ? *hop.connecting_since : hop.last_moved;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(from + limit - now).count();
        if (left > 0) {
            if (next < 0 || left < next) next = left;
            continue;
        }
        idle.push_back(t);
        t->fail(waiting ? curl_easy_strerror(CURLE_OPERATION_TIMEDOUT) : idle_failure(limit));
    }
    for (auto& t : idle) cut(t);
    return next;
}

// What a hop sent, until its peer acknowledged all of it, finds out a dead
// line within the short bound. A line proven alive gets the long one: a
// wait on the service then rides out a short outage, probed meanwhile.
long Engine::watch_lines() {
    long next = -1;
    for (auto& [easy, t] : running_) {
        Hop& hop = t->hop;
        if (hop.requests_sent == 0 || hop.line_alive || hop.local_port == 0) continue;
        if (hop.socket == CURL_SOCKET_BAD) {
            hop.socket = socket_on_port(sockets_, hop.local_port);
            if (hop.socket == CURL_SOCKET_BAD) continue;
            set_line_limit(hop.socket, opts_.silent_line_limit);
        }
        // Written out (libcurl's count) and nothing of it left in the
        // socket's queue, neither unsent nor unacknowledged.
        long written = 0;
        curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &written);
        int queued = -1;
        if (hop.request_done && written > 0 && ::ioctl(hop.socket, SIOCOUTQ, &queued) == 0 && queued == 0) {
            set_line_limit(hop.socket, std::max(opts_.waiting_line_limit, opts_.silent_line_limit));
            hop.line_alive = true;
            continue;
        }
        next = kLineCheckMs;
    }
    return next;
}

// Connections left unused for as long as they may be kept are closed, so that
// an idle program sends no keep-alive probes.
long Engine::close_unused_connections() {
    auto now = Clock::now();
    if (!running_.empty()) {
        last_busy_ = now;
        return -1;
    }
    if (!may_hold_connections_) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(last_busy_ + std::chrono::seconds(kKeptSeconds) - now);
    if (left.count() > 0) return left.count();
    retire_current();
    may_hold_connections_ = false;
    return -1;
}

void Engine::begin_hop(const std::shared_ptr<Transfer>& t) {
    if (t->cancelled()) return;
    Hop& hop = t->hop;
    if (hop.url.empty()) {  // the first hop
        hop.url = t->request.url;
        hop.method = t->request.method;
        hop.body = t->request.body;
    }
    reset_answer(hop);
    hop.sockets = &sockets_;
    hop.easy = curl_easy_init();
    if (!hop.easy) return t->fail("cannot start the request");
    set_hop_options(*t);
    hop.multi = current_;
    may_hold_connections_ = true;
    running_[hop.easy] = t;
    running_count_ = running_.size();
    curl_multi_add_handle(current_, hop.easy);
}

void Engine::set_hop_options(Transfer& t) {
    Hop& hop = t.hop;
    CURL* h = hop.easy;
    curl_easy_setopt(h, CURLOPT_PRIVATE, &t);
    curl_easy_setopt(h, CURLOPT_URL, hop.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    trust_peers(h, opts_.ca_file);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(opts_.connect_limit.count()));
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, hop.errbuf);
    // One connection per origin for HTTP/2; a transfer that starts while it
    // is being made waits for it rather than opening another.
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2TLS);
    curl_easy_setopt(h, CURLOPT_PIPEWAIT, 1L);
    curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, kKeptSeconds);
    long probe = std::max(1L, static_cast<long>(opts_.silent_line_limit.count() / 1000));
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, probe);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, probe);
    curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, on_socket);
    curl_easy_setopt(h, CURLOPT_SOCKOPTDATA, &opts_);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &t);
    curl_easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, on_close_socket);
    curl_easy_setopt(h, CURLOPT_CLOSESOCKETDATA, &sockets_);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, on_prereq);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &t);
    if (CURLSH* share = shared_.share()) {
        curl_easy_setopt(h, CURLOPT_SHARE, share);
        curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");
    }
    if (hop.method == "HEAD") curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    else if (hop.method != "GET") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
    if (hop.body) {
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.body->size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, hop.body->data());
    }
    curl_slist* list = nullptr;
    bool has_ct = false;
    for (auto& hd : t.request.headers) {
        std::string lname = lower(hd.name);
        if (lname == "content-type") has_ct = true;
        if (!hop.body && (lname == "content-type" || lname == "content-length") && hop.number > 0) continue;
        // "Name;" is libcurl's way of sending a header with an empty value.
        list = curl_slist_append(list, (hd.name + (hd.value.empty() ? ";" : ": " + hd.value)).c_str());
    }
    if (hop.body && !has_ct) list = curl_slist_append(list, "Content-Type: text/plain;charset=UTF-8");
    list = curl_slist_append(list, "Expect:");
    hop.header_list = list;
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
}

// A hop has ended: the transfer is over, goes on to the next hop, or is
// sent once more.
void Engine::conclude(CURL* easy, CURLcode rc) {
    auto it = running_.find(easy);
    if (it == running_.end()) return;
    std::shared_ptr<Transfer> t = it->second;
    Hop& hop = t->hop;
    if (t->cancelled()) return drop(t);
    if (rc != CURLE_OK) {
        bool again = send_again(*t, rc);
        std::string failure = failure_text(hop, rc);
        drop(t);
        if (again) {
            hop.retried = true;
            return begin_hop(t);
        }
        return t->fail(failure);
    }
    if (hop.answered) {
        drop(t);
        return t->finish();
    }
    if (is_redirect(hop.status) && hop.location) {  // a redirect without one was answered as it is
        auto stop = follow_redirect(*t);
        drop(t);
        if (stop) return t->fail(*stop);
        return begin_hop(t);
    }
    drop(t);
    t->fail("the server sent no answer");
}

// A request that failed before any byte of its answer. What libcurl would
// have sent again on a line that did not go silent was not processed (the
// server refused the stream, left it above a GOAWAY's last stream, or closed
// a kept connection before reading it): any method goes out again, for as
// long as the transfer's bound allows. On a kept connection that failed
// otherwise, a GET or HEAD goes out once more; a write that met silence may
// have been applied and does not. The connections kept with a failed one
// probably lead nowhere or go away too: none is used again.
bool Engine::send_again(Transfer& t, CURLcode rc) {
    Hop& hop = t.hop;
    if (hop.answer_began || hop.requests_sent == 0) return false;
    bool unprocessed = hop.curl_would_retry && !went_silent(hop, rc);
    if (!unprocessed && !hop.reused) return false;
    if (hop.multi == current_) retire_current();
    if (unprocessed) {
        auto now = Clock::now();
        if (!hop.refused_since) hop.refused_since = now;
        return now - *hop.refused_since < opts_.idle_limit;
    }
    if (hop.retried) return false;
    return hop.method == "GET" || hop.method == "HEAD";
}

// After a network change the connections kept from before probably lead
// nowhere: what has not gone out yet, and a GET or HEAD still waiting for the
// first byte of its answer, go out again on new connections.
void Engine::send_again_after_change() {
    std::vector<std::shared_ptr<Transfer>> again;
    for (auto& [easy, t] : running_) {
        const Hop& hop = t->hop;
        if (hop.multi == current_ || hop.answer_began) continue;
        bool idempotent = hop.method == "GET" || hop.method == "HEAD";
        if (hop.requests_sent == 0 || (idempotent && !hop.retried)) again.push_back(t);
    }
    for (auto& t : again) {
        bool sent = t->hop.requests_sent > 0;
        auto connecting = t->hop.connecting_since;
        cut(t);
        t->hop.retried = t->hop.retried || sent;
        begin_hop(t);
        if (!sent) t->hop.connecting_since = connecting;  // one bound for its whole wait
    }
}

// Ends a transfer before its end. libcurl leaves an HTTP/2 stream's reset
// unsent until its connection is driven again, which an idle one never is:
// the connection goes with the transfer (once no other uses it), so that
// the server stops sending at once.
void Engine::cut(const std::shared_ptr<Transfer>& t) {
    if (t->hop.easy && running_.count(t->hop.easy)) curl_easy_setopt(t->hop.easy, CURLOPT_FORBID_REUSE, 1L);
    drop(t);
}

void Engine::drop(const std::shared_ptr<Transfer>& t) {
    Hop& hop = t->hop;
    if (!hop.easy) return;
    auto it = running_.find(hop.easy);
    if (it == running_.end()) return;
    curl_multi_remove_handle(hop.multi, hop.easy);
    curl_easy_cleanup(hop.easy);
    curl_slist_free_all(hop.header_list);
    hop.header_list = nullptr;
    hop.easy = nullptr;
    if (hop.set_cookie) shared_.cookies_changed();
    hop.set_cookie = false;
    running_.erase(it);
    running_count_ = running_.size();
}

void Engine::retire_current() {
    CURLM* fresh = new_multi();
    if (!fresh) return;
    CURLM* old;
    {
        std::lock_guard lock(m_);
        old = current_;
        current_ = fresh;
    }
    retired_.push_back(old);  // released by the loop, once nothing runs on it
}

// A retired handle closes its connections once nothing runs on it.
void Engine::release_retired() {
    std::erase_if(retired_, [&](CURLM* m) {
        bool busy = std::any_of(running_.begin(), running_.end(), [&](auto& r) { return r.second->hop.multi == m; });
        if (!busy) curl_multi_cleanup(m);
        return !busy;
    });
}

}  // namespace host::services::http
