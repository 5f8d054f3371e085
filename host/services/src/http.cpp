// The pages' HTTP requests, performed natively on libcurl by one transfer
// engine (http_engine.cpp); answers go back through the thread-safe
// responders. Redirects are followed by the engine, not by libcurl, so that
// every hop is checked against the scope before any connection is made.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "http_engine.hpp"
#include "http_transfer.hpp"
#include "internal.hpp"

#ifndef PELMORA_TEST_BUILD
#define PELMORA_TEST_BUILD 0
#endif
#ifndef PELMORA_STANDIN_CA
#define PELMORA_STANDIN_CA ""
#endif

namespace host::services {
namespace {

using http::Header;
using http::Request;
using http::Transfer;

// Rejects CR, LF and NUL, the bytes that could end a header line early.
bool header_text_ok(std::string_view s) {
    for (char c : s)
        if (c == '\r' || c == '\n' || c == '\0') return false;
    return true;
}

// Allows printable ASCII without HTTP separators. For example, "GET" passes, while "GET X" fails
// on the space (0x20) and "" fails as empty.
bool token_ok(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7f || std::string_view("()<>@,;:\\\"/[]?={}").find(c) != std::string_view::npos)
            return false;
    }
    return true;
}

// The page's arguments as a request, or what is wrong with them.
Result<Request> request_of(const ServiceCall& call, const Json& args) {
    using R = Result<Request>;
    // Each check runs in turn, and the first failure is the one reported.
    Request req;
    auto url = string_arg(args, "url");
    if (!url) return R::error("invalid args `url` for command: expected text");
    req.url = *url;
    // The method defaults to GET and is taken as written, with no case change.
    req.method = string_arg(args, "method").value_or("GET");
    if (!token_ok(req.method)) return R::error("invalid HTTP method: " + req.method);
    // Absent or null headers mean none. Otherwise the value must be a list of [name, value] string
    // pairs, such as [["Accept", "text/html"]].
    if (auto h = args.find("headers"); h != args.end() && !h->is_null()) {
        if (!h->is_array()) return R::error("invalid args `headers` for command: expected pairs");
        for (const auto& pair : *h) {
            if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
                return R::error("invalid args `headers` for command: expected pairs");
            Header hd{pair[0].get<std::string>(), pair[1].get<std::string>()};
            // A line break in a header would let a page write its own headers.
            if (!token_ok(hd.name) || !header_text_ok(hd.value)) return R::error("invalid header: " + hd.name);
            req.headers.push_back(std::move(hd));
        }
    }
    if (auto b = args.find("body"); b != args.end() && !b->is_null()) {
        if (b->is_string()) {
            req.body = b->get<std::string>();
        } else if (b->is_array()) {
            std::string bytes;
            for (const auto& v : *b) {
                // Each byte must be an unsigned integer from 0 to 255. For example, [72, 105]
                // gives "Hi", while 256, -1 and 1.5 are rejected.
                if (!v.is_number_unsigned() || v.get<std::uint64_t>() > 255)
                    return R::error("invalid args `body` for command: expected text or bytes");
                bytes.push_back(static_cast<char>(v.get<unsigned>()));
            }
            req.body = std::move(bytes);
        } else {
            return R::error("invalid args `body` for command: expected text or bytes");
        }
    }
    if (auto f = args.find("firstByteMs"); f != args.end() && !f->is_null()) {
        auto ms = uint_arg(args, "firstByteMs");
        // Zero is rejected along with negative, fractional and non-number values.
        if (!ms || *ms == 0) return R::error("invalid args `firstByteMs` for command: expected a positive number");
        req.first_byte = std::chrono::milliseconds(*ms);
    }
    // The scope lists and the webview label come from the call itself, not from the page's
    // arguments.
    req.allow = call.scope_allow;
    req.deny = call.scope_deny;
    req.webview = call.webview.label();
    return req;
}

// Every transfer from its `fetch` until nothing of it is left to read.
class TransferTable {
public:
    std::shared_ptr<Transfer> add(Request req) {
        std::lock_guard lock(m_);
        // The rid is assigned under the lock, starting at 1, so ids are unique for this table.
        auto t = std::make_shared<Transfer>(next_rid_++, std::move(req));
        live_[t->rid] = t;
        return t;
    }
    std::shared_ptr<Transfer> find(std::uint64_t rid) const {
        std::lock_guard lock(m_);
        auto it = live_.find(rid);
        return it == live_.end() ? nullptr : it->second;
    }
    void erase(std::uint64_t rid) {
        std::lock_guard lock(m_);
        live_.erase(rid);
    }
    // Returns a copy so callers can act on the transfers without holding m_.
    std::vector<std::shared_ptr<Transfer>> of_webview(const std::string& label) const {
        std::lock_guard lock(m_);
        std::vector<std::shared_ptr<Transfer>> out;
        for (auto& [rid, t] : live_)
            if (t->request.webview == label) out.push_back(t);
        return out;
    }
    std::vector<std::shared_ptr<Transfer>> all() const {
        std::lock_guard lock(m_);
        std::vector<std::shared_ptr<Transfer>> out;
        for (auto& [rid, t] : live_) out.push_back(t);
        return out;
    }
    std::size_t size() const {
        std::lock_guard lock(m_);
        return live_.size();
    }
private:
    mutable std::mutex m_;
    std::uint64_t next_rid_ = 1;
    std::map<std::uint64_t, std::shared_ptr<Transfer>> live_;
};

// Creates each prefix that ends before a '/', plus the whole path, with mode 0700. For "/a/b" it
// tries "/a" then "/a/b". EEXIST is tolerated, and the final stat confirms the result is a folder,
// because EEXIST also arises for a file.
std::optional<std::string> make_dirs(const std::string& dir) {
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

// Runs from a member initializer, so curl_global_init happens before shared_ and engine_ are
// built, following declaration order.
const char* init_curl() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return nullptr;
}

http::EngineOptions engine_options(HttpOptions& opts) {
    // Only test builds replace an empty CA file with the compiled-in path. trust_peers then skips
    // that file when it cannot be read.
    if (opts.ca_file.empty() && PELMORA_TEST_BUILD) opts.ca_file = PELMORA_STANDIN_CA;
    http::EngineOptions engine{opts.ca_file, opts.idle_limit, opts.silent_line_limit, opts.waiting_line_limit};
    engine.connect_limit = opts.connect_limit;
    return engine;
}

class HttpService final : public Service {
public:
    // opts_ is declared first, so it is initialized before engine_options reads it and may set its
    // CA file.
    explicit HttpService(HttpOptions opts) : opts_(std::move(opts)), engine_(engine_options(opts_), shared_) {}
    ~HttpService() override {
        // Cancels every remaining transfer before the members are destroyed.
        for (auto& t : table_->all()) t->cancel();
    }

    std::string name() const override { return "http"; }

    // The cache folder is the option, else $XDG_CACHE_HOME/<identifier>, else
    // $HOME/.cache/<identifier>. For example, HOME=/home/u with identifier x.y gives
    // /home/u/.cache/x.y.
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
        // Creates the cookie file when it is missing, with mode 0600. Append mode leaves existing
        // cookies intact, and the descriptor is closed before the file is handed to shared_ by
        // name.
        int fd = ::open(cookies.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0) return Result<Unit>::error("http: cannot open cookie file " + cookies + ": " + os_error_text(errno));
        ::close(fd);
        return shared_.open_cookies(cookies);
    }

    bool handle(ServiceCall& call) override {
        const Json& args = call_args(call);
        if (call.command == "fetch") fetch(call, args);
        else if (call.command == "fetch_send") send(call, args);
        else if (call.command == "fetch_read_body") read_body(call, args);
        else if (call.command == "fetch_cancel" || call.command == "fetch_cancel_body") cancel(call, args);
        else return false;
        return true;
    }

    // What the old document started and left unread ends with it.
    void document_committed(const std::string& webview_label) override {
        // Each transfer of that webview is cancelled and then stopped in the engine.
        auto old = table_->of_webview(webview_label);
        for (auto& t : old) stop(t);
        // Test builds say what is left once the engine has let them go.
        if (PELMORA_TEST_BUILD && !old.empty())
            engine_.then([this, label = webview_label, n = old.size()] {
                std::fprintf(stderr, "http: %zu requests of the old document in %s ended; %zu held, %zu running\n", n,
                             label.c_str(), table_->size(), engine_.running());
            });
    }

    void network_changed() override { engine_.forget_connections(); }

    // Reports the transfers still in the table and those the engine is running.
    HttpHeld held() const { return {table_->size(), engine_.running()}; }

private:
    static std::optional<std::uint64_t> rid_arg(const Json& args) { return uint_arg(args, "rid"); }

    void fetch(ServiceCall& call, const Json& args) {
        auto req = request_of(call, args);
        if (!req) return call.responder.reject(req.error());
        // The first URL is checked against the scope before a rid is made, so a refused request
        // leaves nothing behind.
        if (!http::address_allowed(req.value(), req.value().url))
            return call.responder.reject(http::scope_refusal(req.value().url));
        auto t = table_->add(std::move(req.value()));
        // The weak_ptr lets this callback outlive the service harmlessly. When the transfer is
        // over, the table drops its reference.
        t->on_over([table = std::weak_ptr<TransferTable>(table_), rid = t->rid] {
            if (auto live = table.lock()) live->erase(rid);
        });
        // "start": the transfer leaves now, not once the page has had its turn
        // to call fetch_send (a long paint in between would hold it back).
        auto start = args.find("start");
        // engine_.start runs only when t->start() returns true, the same gate fetch_send uses.
        if (start != args.end() && start->is_boolean() && start->get<bool>() && t->start()) engine_.start(t);
        // Resolves with the rid at once. The response itself goes to the responder that fetch_send
        // hands over.
        call.responder.resolve(std::to_string(t->rid));
    }

    void send(ServiceCall& call, const Json& args) {
        auto rid = rid_arg(args);
        if (!rid) return call.responder.reject("invalid args `rid` for command: expected a number");
        auto t = table_->find(*rid);
        if (!t) return call.responder.reject("invalid request id " + std::to_string(*rid));
        // When take_answer returns false, the call is rejected and nothing starts.
        if (!t->take_answer(std::move(call.responder))) return call.responder.reject("request already sent");
        if (t->start()) engine_.start(t);
    }

    void read_body(ServiceCall& call, const Json& args) {
        auto rid = rid_arg(args);
        if (!rid) return call.responder.reject("invalid args `rid` for command: expected a number");
        auto t = table_->find(*rid);
        // An unknown rid and one that is not readable get the same rejection.
        if (!t || !t->readable()) return call.responder.reject("invalid body id " + std::to_string(*rid));
        bool resume = false;
        // read sets resume when the engine must be told to resume this transfer.
        t->read(std::move(call.responder), &resume);
        if (resume) engine_.resume(t);
    }

    void cancel(ServiceCall& call, const Json& args) {
        auto rid = rid_arg(args);
        if (!rid) return call.responder.reject("invalid args `rid` for command: expected a number");
        // An unknown or finished rid still resolves null, so repeated cancels succeed.
        if (auto t = table_->find(*rid)) stop(t);
        call.responder.resolve("null");
    }

    void stop(const std::shared_ptr<Transfer>& t) {
        t->cancel();
        engine_.stop(t);
    }

    HttpOptions opts_;
    // Declared before shared_ and engine_ so that libcurl is initialized before either is built.
    const char* curl_ready_ = init_curl();
    std::shared_ptr<TransferTable> table_ = std::make_shared<TransferTable>();
    http::SharedData shared_;
    http::Engine engine_;
};

}  // namespace

// Any service that is not this http service gives a default HttpHeld.
HttpHeld http_held(const Service& http) {
    auto* s = dynamic_cast<const HttpService*>(&http);
    return s ? s->held() : HttpHeld{};
}

}  // namespace host::services

std::unique_ptr<host::Service> host::make_http() { return make_http(HttpOptions{}); }
std::unique_ptr<host::Service> host::make_http(HttpOptions options) {
    return std::make_unique<services::HttpService>(std::move(options));
}
