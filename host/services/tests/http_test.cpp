// The HTTP service against a real HTTPS server on loopback, with a
// certificate made for this run.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <fstream>
#include <cstdlib>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "host/services.hpp"
#include "support.hpp"

using host::Json;
using svctest::Answer;
using svctest::Caller;
using svctest::TempDir;

namespace {

class HttpServiceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = new svctest::HttpsTestServer();
        const std::string failed = server_->start(SVC_TEST_SERVER);
        ASSERT_EQ(failed, "");
        ca_ = server_->ca();
        port_ = server_->port();
    }
    static void TearDownTestSuite() {
        delete server_;
    }

    void SetUp() override {
        http_ = host::make_http(host::HttpOptions{ca_, cache_.path()});
        host::GeneratedContext ctx;
        ctx.config.identifier = "com.pelmora.test";
        auto init = http_->initialize(host::ServiceInit{host::ApplicationHandle(caller_.rt), ctx, nullptr});
        ASSERT_TRUE(init) << init.error();
    }

    static std::string origin() { return "https://127.0.0.1:" + std::to_string(port_); }
    static std::vector<Json> scope() { return {Json{{"url", origin() + "/**"}}}; }

    std::shared_ptr<Answer> fetch(const std::string& url, const std::string& method = "GET", Json headers = Json::array(),
                                  Json body = nullptr) {
        return caller_.call_wait(*http_, "fetch", {{"method", method}, {"url", url}, {"headers", headers}, {"body", body}},
                                 scope());
    }
    std::shared_ptr<Answer> send(const Json& rid) { return caller_.call_wait(*http_, "fetch_send", {{"rid", rid}}, scope()); }

    // Reads a body to its end; the number of chunks goes to *chunks.
    std::string read_all(const Json& rid, int* chunks = nullptr) {
        std::string out;
        int n = 0;
        for (;;) {
            auto a = caller_.call_wait(*http_, "fetch_read_body", {{"rid", rid}}, scope());
            if (!a->ok()) {
                ADD_FAILURE() << a->error();
                break;
            }
            auto v = a->value();
            auto bytes = host::services::base64_decode(v["chunk"].get<std::string>());
            EXPECT_TRUE(bytes);
            out.append(bytes->begin(), bytes->end());
            ++n;
            if (v["done"].get<bool>()) break;
        }
        if (chunks) *chunks = n;
        return out;
    }

    // fetch + fetch_send; the send answer.
    std::shared_ptr<Answer> request(const std::string& url, const std::string& method = "GET",
                                    Json headers = Json::array(), Json body = nullptr) {
        auto f = fetch(url, method, headers, body);
        EXPECT_TRUE(f->ok()) << f->error();
        if (!f->ok()) return f;
        return send(f->value());
    }

    static inline svctest::HttpsTestServer* server_ = nullptr;
    static inline std::string ca_;
    static inline int port_ = 0;
    TempDir cache_;
    Caller caller_;
    std::unique_ptr<host::Service> http_;
};

std::string header(const Json& pairs, const std::string& name) {
    for (const auto& p : pairs) {
        std::string n = p[0];
        for (auto& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (n == name) return p[1];
    }
    return "<none>";
}

TEST_F(HttpServiceTest, AnswersStatusHeadersAndJsonBody) {
    auto s = request(origin() + "/json");
    ASSERT_TRUE(s->ok()) << s->error();
    auto v = s->value();
    EXPECT_EQ(v["status"], 200);
    EXPECT_EQ(v["statusText"], "OK");
    EXPECT_EQ(v["url"], origin() + "/json");
    EXPECT_EQ(header(v["headers"], "x-test"), "yes");
    EXPECT_EQ(header(v["headers"], "content-type"), "application/json");
    EXPECT_EQ(Json::parse(read_all(v["rid"])), Json({{"hello", "world"}, {"n", 42}}));
}

TEST_F(HttpServiceTest, ErrorStatusesAreAnswersNotFailures) {
    auto s = request(origin() + "/status?code=404");
    ASSERT_TRUE(s->ok()) << s->error();
    EXPECT_EQ(s->value()["status"], 404);
    EXPECT_EQ(s->value()["statusText"], "Not Found");
    EXPECT_EQ(read_all(s->value()["rid"]), "nope");
}

TEST_F(HttpServiceTest, PostsBodyAndHeaders) {
    auto s = request(origin() + "/echo", "POST", Json::array({{"Content-Type", "application/json"}, {"Authorization", "Bearer t0k"}}),
                     R"({"a":"é"})");
    ASSERT_TRUE(s->ok()) << s->error();
    auto echo = Json::parse(read_all(s->value()["rid"]));
    EXPECT_EQ(echo["method"], "POST");
    EXPECT_EQ(echo["body"], R"({"a":"é"})");
    EXPECT_EQ(echo["headers"]["Content-Type"], "application/json");
    EXPECT_EQ(echo["headers"]["Authorization"], "Bearer t0k");
    // Other methods go out as asked.
    s = request(origin() + "/echo", "DELETE");
    ASSERT_TRUE(s->ok()) << s->error();
    EXPECT_EQ(Json::parse(read_all(s->value()["rid"]))["method"], "DELETE");
}

TEST_F(HttpServiceTest, StreamsALargeBodyInChunks) {
    const std::size_t n = 6 * 1024 * 1024 + 123;
    auto s = request(origin() + "/big?n=" + std::to_string(n));
    ASSERT_TRUE(s->ok()) << s->error();
    int chunks = 0;
    std::string body = read_all(s->value()["rid"], &chunks);
    ASSERT_EQ(body.size(), n);
    EXPECT_GT(chunks, 4);
    for (std::size_t i = 0; i < n; i += 4099)
        ASSERT_EQ(static_cast<unsigned char>(body[i]), (i % (251 * 261)) % 251) << "byte " << i;
}

TEST_F(HttpServiceTest, RefusesAddressesOutsideTheScopeBeforeConnecting) {
    for (std::string url : {std::string("https://example.org/"), "https://127.0.0.1:" + std::to_string(port_ + 1) + "/",
                            "http://127.0.0.1:" + std::to_string(port_) + "/json",
                            "https://127.0.0.1:" + std::to_string(port_) + "@example.org/",
                            std::string("file:///etc/passwd")}) {
        auto f = fetch(url);
        EXPECT_EQ(f->error(), "url not allowed on the configured scope: " + url);
    }
    auto f = caller_.call_wait(*http_, "fetch", {{"method", "GET"}, {"url", origin() + "/json"}});  // no scope at all
    EXPECT_EQ(f->error(), "url not allowed on the configured scope: " + origin() + "/json");
}

TEST_F(HttpServiceTest, FollowsRedirectsOnlyInsideTheScope) {
    auto s = request(origin() + "/redirect?to=/json");
    ASSERT_TRUE(s->ok()) << s->error();
    EXPECT_EQ(s->value()["status"], 200);
    EXPECT_EQ(s->value()["url"], origin() + "/json");
    EXPECT_EQ(Json::parse(read_all(s->value()["rid"]))["hello"], "world");

    std::string outside = "https://localhost:" + std::to_string(port_) + "/json";
    s = request(origin() + "/redirect?to=" + outside);
    EXPECT_EQ(s->error(), "url not allowed on the configured scope: " + outside);

    // 303 after a POST goes on as a GET without the body.
    s = request(origin() + "/redirect?code=303&to=/echo", "POST", Json::array(), "payload");
    ASSERT_TRUE(s->ok()) << s->error();
    auto echo = Json::parse(read_all(s->value()["rid"]));
    EXPECT_EQ(echo["method"], "GET");
    EXPECT_EQ(echo["body"], "");
    // 307 keeps both.
    s = request(origin() + "/redirect?code=307&to=/echo", "POST", Json::array(), "payload");
    ASSERT_TRUE(s->ok()) << s->error();
    echo = Json::parse(read_all(s->value()["rid"]));
    EXPECT_EQ(echo["method"], "POST");
    EXPECT_EQ(echo["body"], "payload");
}

TEST_F(HttpServiceTest, ARefusedConnectionFailsTheSend) {
    // A port nobody listens on: bind one, learn its number, close it.
    int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), len), 0);
    ASSERT_EQ(::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    ::close(sock);
    std::string base = "https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    std::string url = base + "/";
    auto f = caller_.call_wait(*http_, "fetch", {{"method", "GET"}, {"url", url}}, {Json{{"url", base + "/**"}}});
    ASSERT_TRUE(f->ok()) << f->error();
    auto s = caller_.call_wait(*http_, "fetch_send", {{"rid", f->value()}});
    ASSERT_FALSE(s->ok());
    EXPECT_NE(s->error().find("onnect"), std::string::npos) << s->error();
}

TEST_F(HttpServiceTest, AnUntrustedCertificateFails) {
    TempDir other;
    std::string cert = other.path() + "/c.pem";
    std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=x "
                      "-keyout " + other.path() + "/k.pem -out " + cert + " 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    auto http = host::make_http(host::HttpOptions{cert, other.path()});
    auto f = caller_.call_wait(*http, "fetch", {{"method", "GET"}, {"url", origin() + "/json"}}, scope());
    ASSERT_TRUE(f->ok());
    auto s = caller_.call_wait(*http, "fetch_send", {{"rid", f->value()}});
    ASSERT_FALSE(s->ok());
    EXPECT_NE(s->error().find("certificate"), std::string::npos) << s->error();
}

TEST_F(HttpServiceTest, CancelEndsAWaitingSend) {
    auto f = fetch(origin() + "/hang");
    ASSERT_TRUE(f->ok());
    auto s = caller_.call(*http_, "fetch_send", {{"rid", f->value()}}, scope());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto c = caller_.call_wait(*http_, "fetch_cancel", {{"rid", f->value()}});
    EXPECT_TRUE(c->ok());
    ASSERT_TRUE(s->wait(std::chrono::seconds(10))) << "the cancelled request never answered";
    EXPECT_EQ(s->error(), "Request cancelled");
    // A request cancelled before it was sent is gone.
    auto g = fetch(origin() + "/json");
    caller_.call_wait(*http_, "fetch_cancel", {{"rid", g->value()}});
    EXPECT_FALSE(send(g->value())->ok());
}

TEST_F(HttpServiceTest, AFetchAskedToStartGoesOutBeforeItsSend) {
    auto f = caller_.call_wait(*http_, "fetch", {{"method", "GET"}, {"url", origin() + "/mark?key=early"}, {"start", true}},
                               scope());
    ASSERT_TRUE(f->ok()) << f->error();
    bool arrived = false;
    for (int i = 0; i < 100 && !arrived; ++i) {
        auto s = request(origin() + "/marked?key=early");
        ASSERT_TRUE(s->ok()) << s->error();
        arrived = read_all(s->value()["rid"]) == "1";
        if (!arrived) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(arrived) << "the request waited for fetch_send";
    // fetch_send, however late, takes the answer; once
    auto s = send(f->value());
    ASSERT_TRUE(s->ok()) << s->error();
    EXPECT_EQ(s->value()["status"], 200);
    EXPECT_EQ(read_all(s->value()["rid"]), "marked");
    EXPECT_FALSE(send(f->value())->ok());
}

TEST_F(HttpServiceTest, ARequestStartedAtFetchIsCancelledBeforeOrDuringItsSend) {
    auto start = [&](const std::string& path) {
        auto f = caller_.call_wait(*http_, "fetch", {{"method", "GET"}, {"url", origin() + path}, {"start", true}}, scope());
        EXPECT_TRUE(f->ok()) << f->error();
        return f->value();
    };
    // a send already waiting hears the cancel
    auto during = start("/hang");
    auto s = caller_.call(*http_, "fetch_send", {{"rid", during}}, scope());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(caller_.call_wait(*http_, "fetch_cancel", {{"rid", during}})->ok());
    ASSERT_TRUE(s->wait(std::chrono::seconds(10))) << "the cancelled request never answered";
    EXPECT_EQ(s->error(), "Request cancelled");
    // cancelled before its send, whether its answer came or not: nothing left to take
    for (const char* path : {"/hang", "/json"}) {
        auto before = start(path);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_TRUE(caller_.call_wait(*http_, "fetch_cancel", {{"rid", before}})->ok());
        EXPECT_FALSE(send(before)->ok()) << path;
    }
}

TEST_F(HttpServiceTest, CancelBodyStopsTheStream) {
    auto s = request(origin() + "/trickle");
    ASSERT_TRUE(s->ok()) << s->error();
    auto rid = s->value()["rid"];
    auto first = caller_.call_wait(*http_, "fetch_read_body", {{"rid", rid}});
    ASSERT_TRUE(first->ok()) << first->error();
    EXPECT_FALSE(first->value()["done"].get<bool>());
    // A read waiting for more data is answered when the body is cancelled.
    auto waiting = caller_.call(*http_, "fetch_read_body", {{"rid", rid}});
    EXPECT_TRUE(caller_.call_wait(*http_, "fetch_cancel_body", {{"rid", rid}})->ok());
    ASSERT_TRUE(waiting->wait(std::chrono::seconds(5)));
    if (waiting->ok()) {  // it may have caught a chunk first
        EXPECT_FALSE(waiting->value()["done"].get<bool>());
    }
    EXPECT_FALSE(caller_.call_wait(*http_, "fetch_read_body", {{"rid", rid}})->ok());
    // Cancelling again is harmless.
    EXPECT_TRUE(caller_.call_wait(*http_, "fetch_cancel_body", {{"rid", rid}})->ok());
}

TEST_F(HttpServiceTest, SequentialRequestsShareOneConnection) {
    std::set<std::string> peers;
    for (int i = 0; i < 10; ++i) {
        auto s = request(origin() + "/peer");
        ASSERT_TRUE(s->ok()) << s->error();
        peers.insert(read_all(s->value()["rid"]));
    }
    EXPECT_EQ(peers.size(), 1u) << "ten requests in a row opened " << peers.size() << " connections";
}

// The service with a short no-progress bound, over a cookie folder of its own.
struct BoundedHttp {
    BoundedHttp(const std::string& ca, Caller& on, std::vector<Json> allowed, std::chrono::milliseconds limit)
        : caller(on), scope(std::move(allowed)) {
        host::HttpOptions opts{ca, dir.path()};
        opts.idle_limit = limit;
        make(opts);
    }
    BoundedHttp(Caller& on, std::vector<Json> allowed, host::HttpOptions opts) : caller(on), scope(std::move(allowed)) {
        opts.cache_dir = dir.path();
        make(opts);
    }
    void make(const host::HttpOptions& opts) {
        http = host::make_http(opts);
        host::GeneratedContext ctx;
        EXPECT_TRUE(http->initialize(host::ServiceInit{host::ApplicationHandle(caller.rt), ctx, nullptr}));
    }
    std::shared_ptr<Answer> call(const std::string& command, Json args) {
        return caller.call_wait(*http, command, args, scope);
    }
    // fetch, then fetch_send: its answer, not waited for.
    std::shared_ptr<Answer> send(const std::string& url) {
        auto f = call("fetch", {{"method", "GET"}, {"url", url}});
        EXPECT_TRUE(f->ok()) << f->error();
        return caller.call(*http, "fetch_send", {{"rid", f->value()}}, scope);
    }
    // One read of the body: the bytes it gave; *done when it was the last.
    std::size_t read(const Json& rid, bool* done = nullptr) {
        auto r = call("fetch_read_body", {{"rid", rid}});
        EXPECT_TRUE(r->ok()) << r->error();
        if (!r->ok()) return 0;
        if (done) *done = r->value()["done"].get<bool>();
        return host::services::base64_decode(r->value()["chunk"].get<std::string>())->size();
    }

    Caller& caller;
    std::vector<Json> scope;
    TempDir dir;
    std::unique_ptr<host::Service> http;
};

TEST_F(HttpServiceTest, ASilentServerOnAKeptConnectionFailsAfterTheBound) {
    BoundedHttp b(ca_, caller_, scope(), std::chrono::milliseconds(700));
    auto s = b.send(origin() + "/peer");
    ASSERT_TRUE(s->wait(std::chrono::seconds(10)) && s->ok()) << s->error();
    b.read(s->value()["rid"]);
    // The next request goes out on that warm connection and nothing comes back.
    auto started = std::chrono::steady_clock::now();
    auto hung = b.send(origin() + "/hang");
    ASSERT_TRUE(hung->wait(std::chrono::seconds(10))) << "a silent server held the request past its bound";
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(700));
    ASSERT_FALSE(hung->ok());
    EXPECT_EQ(hung->error(), "no data received for 700 ms");
}

TEST_F(HttpServiceTest, TheBoundCutsNoTransferThatKeepsMoving) {
    BoundedHttp b(ca_, caller_, scope(), std::chrono::milliseconds(300));
    // A body that trickles in for longer than the bound.
    auto s = b.send(origin() + "/trickle");
    ASSERT_TRUE(s->wait(std::chrono::seconds(10)) && s->ok()) << s->error();
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    std::size_t got = 0;
    while (std::chrono::steady_clock::now() < until) got += b.read(s->value()["rid"]);
    EXPECT_GT(got, 0u);
    b.call("fetch_cancel_body", {{"rid", s->value()["rid"]}});
    // A page that leaves a large body unread for a while holds the transfer
    // back; that wait is not the server's silence.
    const std::size_t n = 6 * 1024 * 1024;
    s = b.send(origin() + "/big?n=" + std::to_string(n));
    ASSERT_TRUE(s->wait(std::chrono::seconds(10)) && s->ok()) << s->error();
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    std::size_t total = 0;
    for (bool done = false; !done && !::testing::Test::HasFailure();) total += b.read(s->value()["rid"], &done);
    EXPECT_EQ(total, n);
}

TEST_F(HttpServiceTest, KeepsCookiesInTheCookieFile) {
    auto s = request(origin() + "/setcookie");
    ASSERT_TRUE(s->ok()) << s->error();
    read_all(s->value()["rid"]);
    s = request(origin() + "/cookie");
    ASSERT_TRUE(s->ok()) << s->error();
    EXPECT_EQ(read_all(s->value()["rid"]), "sid=abc123");
    EXPECT_NE(svctest::read_file(cache_.path() + "/.cookies").find("abc123"), std::string::npos);
    // A new service over the same folder starts with the saved cookie.
    http_ = host::make_http(host::HttpOptions{ca_, cache_.path()});
    host::GeneratedContext ctx;
    ASSERT_TRUE(http_->initialize(host::ServiceInit{host::ApplicationHandle(caller_.rt), ctx, nullptr}));
    s = request(origin() + "/cookie");
    ASSERT_TRUE(s->ok()) << s->error();
    EXPECT_EQ(read_all(s->value()["rid"]), "sid=abc123");
}

TEST_F(HttpServiceTest, RefusesHeaderInjectionAndBadArguments) {
    auto f = fetch(origin() + "/echo", "GET", Json::array({{"X-A", "1\r\nX-Injected: 2"}}));
    EXPECT_FALSE(f->ok());
    f = fetch(origin() + "/echo", "GET", Json::array({{"Bad Name", "1"}}));
    EXPECT_FALSE(f->ok());
    f = fetch(origin() + "/echo", "GET\r\nX: 1");
    EXPECT_FALSE(f->ok());
    EXPECT_FALSE(send(12345)->ok());
    EXPECT_FALSE(caller_.call_wait(*http_, "fetch_read_body", {{"rid", 12345}})->ok());
    bool handled = true;
    caller_.call(*http_, "fetch_everything", Json::object(), {}, {}, &handled);
    EXPECT_FALSE(handled);
}

// Waits (within a generous guard) until the service holds no more than asked.
bool holds_at_most(const host::Service& http, std::size_t transfers, std::size_t running) {
    for (int i = 0; i < 400; ++i) {
        auto held = host::services::http_held(http);
        if (held.transfers <= transfers && held.running <= running) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

TEST_F(HttpServiceTest, HttpOneKeepsAtMostSixConnectionsPerHostAndReusesThem) {
    auto peers_of = [&](int n) {
        std::vector<std::shared_ptr<Answer>> sends;
        for (int i = 0; i < n; ++i) {
            auto f = fetch(origin() + "/peer?wait=300");
            EXPECT_TRUE(f->ok()) << f->error();
            sends.push_back(caller_.call(*http_, "fetch_send", {{"rid", f->value()}}, scope()));
        }
        std::set<std::string> peers;
        for (auto& s : sends) {
            EXPECT_TRUE(s->wait(std::chrono::seconds(20)) && s->ok()) << s->error();
            if (s->ok()) peers.insert(read_all(s->value()["rid"]));
        }
        return peers;
    };
    auto first = peers_of(8);
    EXPECT_LE(first.size(), 6u);
    // The connections the eighth and seventh waited for stay open for the next ones.
    auto again = peers_of(6);
    for (auto& p : again) EXPECT_EQ(first.count(p), 1u) << "a new connection " << p;
}

TEST_F(HttpServiceTest, AnUnreadBodyHoldsBackItsOwnTransferOnly) {
    const std::size_t n = 9 * 1024 * 1024;
    auto big = request(origin() + "/big?n=" + std::to_string(n));
    ASSERT_TRUE(big->ok()) << big->error();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Requests made meanwhile are answered, though that body waits for its reader.
    for (int i = 0; i < 3; ++i) {
        auto s = request(origin() + "/json");
        ASSERT_TRUE(s->ok()) << s->error();
        EXPECT_EQ(Json::parse(read_all(s->value()["rid"]))["n"], 42);
    }
    EXPECT_EQ(read_all(big->value()["rid"]).size(), n);
    EXPECT_TRUE(holds_at_most(*http_, 0, 0));
}

TEST_F(HttpServiceTest, CancelLeavesNothingBehindInEveryState) {
    const std::string big = "/big?n=" + std::to_string(9 * 1024 * 1024);
    auto fetch_started = [&](const std::string& path) {
        auto f = caller_.call_wait(*http_, "fetch", {{"method", "GET"}, {"url", origin() + path}, {"start", true}}, scope());
        EXPECT_TRUE(f->ok()) << f->error();
        return f->value();
    };
    struct Case {
        const char* state;
        std::function<Json()> reach;  // the id to cancel
    };
    std::vector<Case> cases = {
        {"made, never sent", [&] { return fetch(origin() + "/json")->value(); }},
        {"sent, head awaited", [&] {
             auto f = fetch(origin() + "/hang");
             caller_.call(*http_, "fetch_send", {{"rid", f->value()}}, scope());
             return f->value();
         }},
        {"started at fetch, never sent, body held back", [&] { return fetch_started(big); }},
        {"started at fetch, answer waiting", [&] { return fetch_started("/json"); }},
        {"body held back, partly read", [&] {
             auto s = request(origin() + big);
             caller_.call_wait(*http_, "fetch_read_body", {{"rid", s->value()["rid"]}});
             return s->value()["rid"];
         }},
        {"body trickling, a read waiting", [&] {
             auto s = request(origin() + "/trickle");
             caller_.call_wait(*http_, "fetch_read_body", {{"rid", s->value()["rid"]}});
             caller_.call(*http_, "fetch_read_body", {{"rid", s->value()["rid"]}});
             return s->value()["rid"];
         }},
    };
    for (const char* command : {"fetch_cancel", "fetch_cancel_body"}) {
        for (auto& c : cases) {
            Json rid = c.reach();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            EXPECT_TRUE(caller_.call_wait(*http_, command, {{"rid", rid}})->ok());
            EXPECT_TRUE(holds_at_most(*http_, 0, 0)) << command << ": " << c.state;
            EXPECT_FALSE(caller_.call_wait(*http_, "fetch_read_body", {{"rid", rid}})->ok()) << c.state;
        }
    }
}

// What a page document leaves behind ends when its view commits the next one.
TEST_F(HttpServiceTest, ADocumentCommittedEndsWhatTheOldOneStarted) {
    const std::string big = "/big?n=" + std::to_string(12 * 1024 * 1024);
    auto started = [&](const std::string& path) {
        auto f = caller_.call_wait(*http_, "fetch", {{"method", "GET"}, {"url", origin() + path}, {"start", true}}, scope());
        EXPECT_TRUE(f->ok()) << f->error();
        return f->value();
    };
    started(big + "&key=never-sent");
    auto read_a_bit = started(big + "&key=partly-read");
    auto s = send(read_a_bit);
    ASSERT_TRUE(s->ok()) << s->error();
    ASSERT_TRUE(caller_.call_wait(*http_, "fetch_read_body", {{"rid", s->value()["rid"]}})->ok());
    // answered only by the cancellation
    auto waiting = caller_.call(*http_, "fetch_send", {{"rid", started("/hang")}}, scope());
    fetch(origin() + "/json");  // made, never sent
    // Another view's transfer goes on.
    caller_.label = "other";
    auto other = request(origin() + "/json");
    caller_.label = "main";
    ASSERT_TRUE(other->ok()) << other->error();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    http_->document_committed("main");
    ASSERT_TRUE(waiting->wait(std::chrono::seconds(10)));
    EXPECT_EQ(waiting->error(), "Request cancelled");
    EXPECT_TRUE(holds_at_most(*http_, 1, 0)) << "transfers of the old document are left";
    // The server saw both bodies cut off, not sent to their end.
    for (const char* key : {"never-sent", "partly-read"}) {
        std::string ended;
        for (int i = 0; i < 200 && ended.empty(); ++i) {
            auto e = request(origin() + "/ended?key=" + key);
            ended = read_all(e->value()["rid"]);
            if (ended.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_EQ(ended, "cut") << key;
    }
    EXPECT_EQ(Json::parse(read_all(other->value()["rid"]))["n"], 42);
    EXPECT_TRUE(holds_at_most(*http_, 0, 0));
}

TEST_F(HttpServiceTest, ANetworkChangeClosesKeptConnections) {
    auto peer = [&] {
        auto s = request(origin() + "/peer");
        EXPECT_TRUE(s->ok()) << s->error();
        return s->ok() ? read_all(s->value()["rid"]) : std::string();
    };
    std::string kept = peer();
    EXPECT_EQ(peer(), kept);
    http_->network_changed();
    std::string fresh = peer();
    EXPECT_NE(fresh, kept);
    EXPECT_EQ(peer(), fresh);
}

// When a request on a kept connection goes out once more.
TEST_F(HttpServiceTest, SendsAgainOnANewConnectionOnlyWhatCannotHaveBeenApplied) {
    struct Case {
        const char* method;
        const char* path;
        bool kept;        // a warm connection first
        bool answered;    // the page gets the second answer
        int seen;         // times the server saw it
    };
    const Case cases[] = {
        {"GET", "/close-once", true, true, 2},
        {"POST", "/close-once", true, true, 2},
        {"DELETE", "/close-once", true, true, 2},
        // a new connection closed unanswered is no race of an idle close
        {"POST", "/close-once", false, false, 1},
        {"GET", "/close-once", false, false, 1},
    };
    int n = 0;
    for (const auto& c : cases) {
        BoundedHttp b(ca_, caller_, scope(), std::chrono::milliseconds(700));
        if (c.kept) {
            auto warm = b.send(origin() + "/peer");
            ASSERT_TRUE(warm->wait(std::chrono::seconds(10)) && warm->ok()) << warm->error();
            b.read(warm->value()["rid"]);
        }
        std::string key = "retry" + std::to_string(n++);
        Json body = std::string(c.method) == "GET" ? Json(nullptr) : Json("x=1");
        auto f = b.call("fetch", {{"method", c.method}, {"url", origin() + c.path + "?key=" + key}, {"body", body}});
        ASSERT_TRUE(f->ok()) << f->error();
        auto s = b.caller.call(*b.http, "fetch_send", {{"rid", f->value()}}, b.scope);
        ASSERT_TRUE(s->wait(std::chrono::seconds(15))) << c.method << " " << c.path;
        EXPECT_EQ(s->ok(), c.answered) << c.method << " " << c.path << " kept " << c.kept << ": " << s->error();
        if (c.answered && s->ok()) {
            EXPECT_EQ(s->value()["status"], 200);
        }
        auto seen = request(origin() + "/seen?key=" + key);
        EXPECT_EQ(read_all(seen->value()["rid"]), std::to_string(c.seen)) << c.method << " " << c.path;
    }
}

TEST_F(HttpServiceTest, FirstByteWaitsLongerThanTheIdleLimitWhenAsked) {
    BoundedHttp b(ca_, caller_, scope(), std::chrono::milliseconds(400));
    auto late = [&](Json first_byte) {
        Json args = {{"method", "GET"}, {"url", origin() + "/late?ms=1000"}};
        if (!first_byte.is_null()) args["firstByteMs"] = first_byte;
        auto f = b.call("fetch", args);
        EXPECT_TRUE(f->ok()) << f->error();
        auto s = b.caller.call(*b.http, "fetch_send", {{"rid", f->value()}}, b.scope);
        EXPECT_TRUE(s->wait(std::chrono::seconds(15)));
        return s;
    };
    auto waited = late(5000);
    ASSERT_TRUE(waited->ok()) << waited->error();
    bool done = false;
    EXPECT_EQ(b.read(waited->value()["rid"], &done), 4u);
    auto plain = late(nullptr);
    ASSERT_FALSE(plain->ok());
    EXPECT_EQ(plain->error(), "no data received for 400 ms");
    EXPECT_FALSE(b.call("fetch", {{"method", "GET"}, {"url", origin() + "/json"}, {"firstByteMs", "soon"}})->ok());
}

// A port that takes connections and never answers: a TLS handshake with it
// never ends.
struct MuteListener {
    MuteListener() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
        EXPECT_EQ(::listen(fd, 64), 0);
        EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
        origin = "https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    }
    ~MuteListener() { ::close(fd); }
    int fd = -1;
    std::string origin;
};

// Network changes reported again and again (a flapping Wi-Fi, a VPN that
// retries) move a transfer that has sent nothing to new connections; its
// wait for one is bounded once, across the moves.
TEST_F(HttpServiceTest, OneBoundCoversAConnectWaitAcrossNetworkChanges) {
    MuteListener mute;
    host::HttpOptions opts;
    opts.connect_limit = std::chrono::seconds(1);
    BoundedHttp b(caller_, {Json{{"url", mute.origin + "/**"}}}, opts);
    auto started = std::chrono::steady_clock::now();
    auto s = b.send(mute.origin + "/");
    while (!s->wait(std::chrono::milliseconds(200)) && std::chrono::steady_clock::now() - started < std::chrono::seconds(15))
        b.http->network_changed();
    ASSERT_TRUE(s->result) << "the wait for a connection never ended";
    EXPECT_FALSE(s->ok());
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
}

// Over HTTP/1.1 a request queued behind six live ones waits for a free
// connection, as long as they take: that is not connecting.
TEST_F(HttpServiceTest, WaitingForAFreeConnectionIsNotConnecting) {
    host::HttpOptions opts{ca_, ""};
    opts.connect_limit = std::chrono::seconds(1);
    BoundedHttp b(caller_, scope(), opts);
    std::vector<std::shared_ptr<Answer>> slow;
    for (int i = 0; i < 6; ++i) slow.push_back(b.send(origin() + "/late?ms=3000"));
    auto seventh = b.send(origin() + "/json");
    ASSERT_TRUE(seventh->wait(std::chrono::seconds(20)));
    EXPECT_TRUE(seventh->ok()) << seventh->error();
    for (auto& s : slow) EXPECT_TRUE(s->wait(std::chrono::seconds(20)) && s->ok()) << s->error();
}

// The cookie file is written when a cookie changed, and never by the
// engine's thread: a file that takes its time to write (here a pipe nobody
// reads yet) holds back no transfer.
TEST_F(HttpServiceTest, WritesTheCookieFileOnlyWhenACookieChangedAndAside) {
    const std::string file = cache_.path() + "/.cookies";
    auto touched = [&] {
        struct stat st {};
        ::stat(file.c_str(), &st);
        return std::to_string(st.st_ino) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
               std::to_string(st.st_mtim.tv_nsec) + ":" + std::to_string(st.st_size);
    };
    auto body_of = [&](const std::string& path) {
        auto s = caller_.call(*http_, "fetch", {{"method", "GET"}, {"url", origin() + path}}, scope());
        EXPECT_TRUE(s->wait(std::chrono::seconds(5)));
        auto a = caller_.call(*http_, "fetch_send", {{"rid", s->value()}}, scope());
        if (!a->wait(std::chrono::seconds(5)) || !a->ok()) return std::string("<no answer>");
        auto r = caller_.call(*http_, "fetch_read_body", {{"rid", a->value()["rid"]}}, scope());
        if (!r->wait(std::chrono::seconds(5)) || !r->ok()) return std::string("<no body>");
        auto bytes = host::services::base64_decode(r->value()["chunk"].get<std::string>());
        return std::string(bytes->begin(), bytes->end());
    };
    std::string before = touched();
    EXPECT_EQ(body_of("/json").size(), 24u);
    EXPECT_EQ(body_of("/cookie"), "");
    EXPECT_EQ(touched(), before) << "written with no cookie changed";

    ASSERT_EQ(::unlink(file.c_str()), 0);
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    EXPECT_EQ(body_of("/setcookie"), "ok");
    // its writer waits for a reader, and transfers go on meanwhile
    EXPECT_EQ(body_of("/cookie"), "sid=abc123");
    EXPECT_EQ(body_of("/json").size(), 24u);
    int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string saved;
    bool writer_came = false;
    for (int i = 0; i < 400; ++i) {
        char buf[4096];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            saved.append(buf, static_cast<std::size_t>(n));
            writer_came = true;
        } else if (n == 0 && writer_came) {
            break;  // written whole and closed
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    }
    ::close(fd);
    ::unlink(file.c_str());
    EXPECT_NE(saved.find("abc123"), std::string::npos) << saved;
}

// The same service against an HTTP/2 server.
struct Http2Client {
    explicit Http2Client(svctest::HttpsTestServer& on) : server(on) {
        host::HttpOptions opts{server.ca(), cache.path()};
        opts.idle_limit = std::chrono::seconds(5);
        http = host::make_http(opts);
        host::GeneratedContext ctx;
        EXPECT_TRUE(http->initialize(host::ServiceInit{host::ApplicationHandle(caller.rt), ctx, nullptr}));
    }
    std::vector<Json> scope() const { return {Json{{"url", server.origin() + "/**"}}}; }
    std::shared_ptr<Answer> send(const std::string& path, const std::string& method = "GET") {
        auto f = caller.call_wait(*http, "fetch", {{"method", method}, {"url", server.origin() + path}}, scope());
        EXPECT_TRUE(f->ok()) << f->error();
        return caller.call(*http, "fetch_send", {{"rid", f->value()}}, scope());
    }
    std::string text(const std::shared_ptr<Answer>& s) {
        EXPECT_TRUE(s->wait(std::chrono::seconds(20)) && s->ok()) << s->error();
        if (!s->ok()) return "";
        std::string out;
        for (bool done = false; !done;) {
            auto r = caller.call_wait(*http, "fetch_read_body", {{"rid", s->value()["rid"]}});
            if (!r->ok()) return "<" + r->error() + ">";
            auto bytes = host::services::base64_decode(r->value()["chunk"].get<std::string>());
            out.append(bytes->begin(), bytes->end());
            done = r->value()["done"].get<bool>();
        }
        return out;
    }
    int sessions() { return std::stoi(text(send("/sessions"))); }

    svctest::HttpsTestServer& server;
    TempDir cache;
    Caller caller;
    std::unique_ptr<host::Service> http;
};

class Http2Test : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = new svctest::HttpsTestServer();
        ASSERT_EQ(server_->start(SVC_H2_SERVER), "");
    }
    static void TearDownTestSuite() { delete server_; }
    std::shared_ptr<Answer> send(const std::string& path, const std::string& method = "GET") {
        return client_.send(path, method);
    }
    std::string text(const std::shared_ptr<Answer>& s) { return client_.text(s); }
    int sessions() { return client_.sessions(); }

    static inline svctest::HttpsTestServer* server_ = nullptr;
    Http2Client client_{*server_};
    std::unique_ptr<host::Service>& http_ = client_.http;
};

TEST_F(Http2Test, TenRequestsAtOnceShareOneConnection) {
    // Counted through a service of its own, so that this one starts cold.
    Http2Client counter(*server_);
    int before = counter.sessions();
    std::vector<std::shared_ptr<Answer>> sends;
    for (int i = 0; i < 10; ++i) sends.push_back(send("/peer?wait=300"));
    std::set<std::string> peers;
    for (auto& s : sends) peers.insert(text(s));
    EXPECT_EQ(peers.size(), 1u) << "ten requests at once took " << peers.size() << " connections";
    EXPECT_EQ(counter.sessions(), before + 1);
}

TEST_F(Http2Test, AnUnreadBodyHoldsBackOnlyItsOwnStream) {
    const std::size_t n = 9 * 1024 * 1024;
    auto big = send("/big?n=" + std::to_string(n));
    ASSERT_TRUE(big->wait(std::chrono::seconds(10)) && big->ok()) << big->error();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (int i = 0; i < 3; ++i) EXPECT_NE(text(send("/peer")), "");
    EXPECT_EQ(text(big).size(), n);
}

// What a body left unread holds in the program: the host's own buffer, and
// what libcurl takes in for a paused HTTP/2 stream while the connection is
// read for others (docs/host-protocol.md says why it is more than the first).
std::size_t heap_in_use() {
    struct mallinfo2 m = ::mallinfo2();
    return m.uordblks + m.hblkhd;
}

TEST_F(Http2Test, ABodyLeftUnreadHoldsAtMostTheDocumentedBound) {
    const std::size_t n = 64 * 1024 * 1024;
    // 4 MiB unread in the host (in a buffer grown to at most twice that), a
    // 32 MiB stream window in libcurl
    const std::size_t bound = 40 * 1024 * 1024;
    text(send("/peer"));
    std::size_t before = heap_in_use();
    auto big = send("/big?n=" + std::to_string(n));
    ASSERT_TRUE(big->wait(std::chrono::seconds(10)) && big->ok()) << big->error();
    // Siblings keep the shared connection read while the body waits.
    std::size_t held = 0;
    for (int i = 0; i < 40; ++i) {
        text(send("/peer"));
        held = std::max(held, heap_in_use() - std::min(before, heap_in_use()));
    }
    std::printf("held by a paused stream of %zu bytes: %.1f MiB\n", n, static_cast<double>(held) / 1048576.0);
    EXPECT_LE(held, bound + 2 * 1024 * 1024);
    EXPECT_EQ(text(big).size(), n);
}

TEST_F(Http2Test, ARefusedStreamIsSentAgain) {
    text(send("/peer"));
    int n = 0;
    for (const char* method : {"GET", "POST"}) {
        std::string key = "refused" + std::to_string(n++);
        EXPECT_EQ(text(send("/refuse?key=" + key, method)), "second") << method;
        EXPECT_EQ(text(send("/seen?key=" + key)), "2") << method;
    }
}

// How the server saw a keyed body end, asked on a connection of its own (the
// service's would drive the old one); "" while it is still being sent.
std::string ended_at_server(Http2Client& checker, const std::string& key) {
    std::string ended;
    for (int i = 0; i < 200 && ended.empty(); ++i) {
        ended = checker.text(checker.send("/ended?key=" + key));
        if (ended.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ended;
}

TEST_F(Http2Test, ADocumentCommittedEndsItsStreams) {
    Http2Client checker(*server_);
    // a body on the move, a read waiting for it
    auto moving = send("/trickle?key=committed");
    ASSERT_TRUE(moving->wait(std::chrono::seconds(10)) && moving->ok()) << moving->error();
    auto rid = moving->value()["rid"];
    ASSERT_TRUE(client_.caller.call_wait(*http_, "fetch_read_body", {{"rid", rid}})->ok());
    auto waiting = client_.caller.call(*http_, "fetch_read_body", {{"rid", rid}});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    http_->document_committed("main");
    ASSERT_TRUE(waiting->wait(std::chrono::seconds(10)));
    EXPECT_TRUE(holds_at_most(*http_, 0, 0));
    EXPECT_EQ(ended_at_server(checker, "committed"), "cut");
    // The next document's requests are answered.
    EXPECT_NE(text(send("/peer")), "");
}

// A cancel ends the stream at the server at once, whatever its transfer was
// doing when it came: here a body on the move, a read waiting for it.
TEST_F(Http2Test, ACancelCutsAStreamOnTheMove) {
    Http2Client checker(*server_);
    for (int round = 0; round < 4; ++round) {
        {
            std::string key = "cancelled" + std::to_string(round);
            auto s = send("/trickle?key=" + key);
            ASSERT_TRUE(s->wait(std::chrono::seconds(10)) && s->ok()) << s->error();
            auto rid = s->value()["rid"];
            ASSERT_TRUE(client_.caller.call_wait(*http_, "fetch_read_body", {{"rid", rid}})->ok());
            client_.caller.call(*http_, "fetch_read_body", {{"rid", rid}});
            EXPECT_TRUE(client_.caller.call_wait(*http_, "fetch_cancel_body", {{"rid", rid}})->ok());
            EXPECT_EQ(ended_at_server(checker, key), "cut") << key;
        }
    }
    EXPECT_TRUE(holds_at_most(*http_, 0, 0));
}

// A line that dies under kept connections: the kernel drops every packet of
// the connections open so far while new ones pass, as after a Wi-Fi or VPN
// switch. Runs in a network of its own (tools/isolated), where the firewall
// rules touch nothing else; there it runs or fails, unless
// PELMORA_NO_FIREWALL_TESTS says otherwise. Every case runs in English and in
// French: the system's error texts follow the language, the service must not.
class HttpDeadLineTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        if (std::getenv("PELMORA_NO_FIREWALL_TESTS")) GTEST_SKIP() << "PELMORA_NO_FIREWALL_TESTS is set";
        ASSERT_TRUE(std::getenv("PELMORA_ISOLATED")) << "needs a network of its own: run it through tools/isolated";
        ASSERT_EQ(std::system("nft add table inet deadline && "
                              "nft add chain inet deadline out '{ type filter hook output priority 0; }'"),
                  0)
            << "nftables cannot be set up here (scripts/setup installs it)";
        ASSERT_NE(std::setlocale(LC_ALL, GetParam()), nullptr) << GetParam() << " is missing (scripts/setup makes it)";
        ASSERT_EQ(server_.start(SVC_TEST_SERVER), "");
        host::HttpOptions plain{server_.ca(), probe_dir_.path()};
        probe_ = host::make_http(plain);
        host::GeneratedContext ctx;
        ASSERT_TRUE(probe_->initialize(host::ServiceInit{host::ApplicationHandle(caller_.rt), ctx, nullptr}));
        restart(std::chrono::seconds(2));
    }
    void TearDown() override {
        std::setlocale(LC_ALL, "C");
        if (std::getenv("PELMORA_ISOLATED") && std::system("nft delete table inet deadline 2>/dev/null") != 0) {
        }
    }
    // A service of its own with these bounds on the line.
    void restart(std::chrono::milliseconds silent, std::chrono::milliseconds waiting = std::chrono::seconds(30)) {
        host::HttpOptions opts{server_.ca(), dir_.path()};
        opts.silent_line_limit = silent;
        opts.waiting_line_limit = waiting;
        http_ = host::make_http(opts);
        host::GeneratedContext ctx;
        ASSERT_TRUE(http_->initialize(host::ServiceInit{host::ApplicationHandle(caller_.rt), ctx, nullptr}));
    }
    std::vector<Json> scope() const { return {Json{{"url", server_.origin() + "/**"}}}; }
    std::shared_ptr<Answer> start(const std::string& method, const std::string& path) {
        Json body = method == "GET" ? Json(nullptr) : Json("x=1");
        auto f = caller_.call_wait(*http_, "fetch", {{"method", method}, {"url", server_.origin() + path}, {"body", body}},
                                   scope());
        return caller_.call(*http_, "fetch_send", {{"rid", f->value()}}, scope());
    }
    // The answer's first chunk, or "failed: " and the failure.
    std::string text(host::Service& http, const std::shared_ptr<Answer>& s) {
        EXPECT_TRUE(s->wait(std::chrono::seconds(60))) << "no answer";
        if (!s->ok()) return "failed: " + s->error();
        auto r = caller_.call_wait(http, "fetch_read_body", {{"rid", s->value()["rid"]}}, scope());
        if (!r->ok()) return "failed: " + r->error();
        auto bytes = host::services::base64_decode(r->value()["chunk"].get<std::string>());
        return std::string(bytes->begin(), bytes->end());
    }
    std::string call(const std::string& method, const std::string& path) { return text(*http_, start(method, path)); }
    // How often the server has seen the key, asked on a service of its own.
    std::string seen(const std::string& key) {
        auto f = caller_.call_wait(*probe_, "fetch", {{"method", "GET"}, {"url", server_.origin() + "/seen?key=" + key}},
                                   scope());
        return text(*probe_, caller_.call(*probe_, "fetch_send", {{"rid", f->value()}}, scope()));
    }
    void wait_until_seen(const std::string& key) {
        for (int i = 0; i < 200 && seen(key) == "0"; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        ASSERT_EQ(seen(key), "1") << key;
    }
    // Drops every packet of the connection from this local port.
    void kill_line(const std::string& port) {
        std::string rules = "nft add rule inet deadline out tcp sport " + port + " drop && "
                            "nft add rule inet deadline out tcp dport " + port + " drop";
        ASSERT_EQ(std::system(rules.c_str()), 0);
    }
    // Drops every packet of the connections open to the server now.
    void kill_open_lines() {
        std::string cmd = "ss -tnH state established '( dport = :" + std::to_string(server_.port()) + " )'";
        FILE* p = ::popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        char line[512];
        int n = 0;
        while (std::fgets(line, sizeof line, p)) {
            std::string l(line), local;
            std::istringstream in(l);
            std::string recvq, sendq;
            in >> recvq >> sendq >> local;
            kill_line(local.substr(local.rfind(':') + 1));
            ++n;
        }
        ::pclose(p);
        ASSERT_GT(n, 0) << "no connection open to the server";
        probe_->network_changed();  // its own kept ones died too
    }
    // Every packet to and from the server dropped for this long, then let through again.
    void outage(std::chrono::milliseconds length) {
        std::string port = std::to_string(server_.port());
        ASSERT_EQ(std::system(("nft add rule inet deadline out tcp dport " + port + " drop && "
                               "nft add rule inet deadline out tcp sport " + port + " drop").c_str()),
                  0);
        std::this_thread::sleep_for(length);
        ASSERT_EQ(std::system("nft flush chain inet deadline out"), 0);
        probe_->network_changed();
    }

    svctest::HttpsTestServer server_;
    TempDir dir_, probe_dir_;
    Caller caller_;
    std::unique_ptr<host::Service> http_, probe_;
};

TEST_P(HttpDeadLineTest, GetsAfterTheLineDiedAreAnsweredOnANewConnection) {
    std::string kept = call("GET", "/peer");
    kill_line(kept);
    std::string fresh = call("GET", "/peer");
    EXPECT_NE(fresh, kept);
    EXPECT_EQ(fresh.rfind("failed", 0), std::string::npos) << fresh;
    // The ones after it take the new connection.
    EXPECT_EQ(call("GET", "/peer"), fresh);
    EXPECT_EQ(call("GET", "/peer"), fresh);
}

TEST_P(HttpDeadLineTest, AWriteMetBySilenceEndsInTheNetworkErrorAndIsNotSentAgain) {
    kill_line(call("GET", "/peer"));
    std::string write = call("POST", "/mark?key=after-silence");
    EXPECT_EQ(write.rfind("failed: ", 0), 0u) << write;
    EXPECT_NE(write.find("timed out"), std::string::npos) << write;
    EXPECT_EQ(call("GET", "/marked?key=after-silence"), "0");
}

// The line of a kept connection dies once the server has the request and
// before it answers: a GET goes out again on a new connection; a write, which
// the server may have applied, fails with the network error.
TEST_P(HttpDeadLineTest, ARequestWhoseLineDiesOnceTheServerHasItIsSentAgainOnlyWhenIdempotent) {
    restart(std::chrono::seconds(2), std::chrono::seconds(3));
    struct Case {
        const char* method;
        bool answered;
        const char* seen;
    };
    const Case cases[] = {{"GET", true, "2"}, {"POST", false, "1"}, {"PATCH", false, "1"}, {"DELETE", false, "1"}};
    int n = 0;
    for (const auto& c : cases) {
        call("GET", "/peer");  // a kept connection for it
        std::string key = "silent" + std::to_string(n++);
        auto s = start(c.method, "/silent?once=1&key=" + key);
        wait_until_seen(key);
        kill_open_lines();
        std::string got = text(*http_, s);
        if (c.answered) {
            EXPECT_EQ(got, "second") << c.method;
        } else {
            EXPECT_EQ(got.rfind("failed: ", 0), 0u) << c.method << ": " << got;
            EXPECT_NE(got.find("timed out"), std::string::npos) << c.method << ": " << got;
        }
        EXPECT_EQ(seen(key), c.seen) << c.method;
        ASSERT_EQ(std::system("nft flush chain inet deadline out"), 0);
    }
}

// A 7 s outage 1.5 s after the service began making a 15 s answer: the
// connection waits it out, on a new connection or a kept one; nothing fails
// and nothing goes out twice.
TEST_P(HttpDeadLineTest, AShortOutageWhileTheServiceMakesTheAnswerIsRiddenOut) {
    int n = 0;
    for (bool kept : {false, true}) {
        restart(std::chrono::seconds(2));
        if (kept) call("GET", "/peer");
        std::string key = "outage" + std::to_string(n++);
        auto s = start("GET", "/late?ms=15000&key=" + key);
        wait_until_seen(key);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        outage(std::chrono::seconds(7));
        EXPECT_EQ(text(*http_, s), "late") << (kept ? "kept connection" : "new connection");
        EXPECT_EQ(seen(key), "1") << (kept ? "kept connection" : "new connection");
    }
}

// A network change reported while requests wait on the dead line: the GET
// goes out again at once (the line itself would tell only after a minute
// here), the write does not.
TEST_P(HttpDeadLineTest, ANetworkChangeSendsAgainTheGetsWaitingOnTheOldLine) {
    restart(std::chrono::seconds(60));
    // Two kept connections, one for each request to come; both lines die.
    auto warm = {start("GET", "/peer?wait=300"), start("GET", "/peer?wait=300")};
    for (auto& w : warm) kill_line(text(*http_, w));
    auto get = start("GET", "/peer");
    auto write = start("POST", "/mark?key=at-the-change");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    http_->network_changed();
    ASSERT_TRUE(get->wait(std::chrono::seconds(15))) << "the GET stayed on the dead line";
    ASSERT_TRUE(get->ok()) << get->error();
    EXPECT_FALSE(write->wait(std::chrono::milliseconds(500))) << write->error();
    EXPECT_EQ(call("GET", "/marked?key=at-the-change"), "0");
}

TEST_P(HttpDeadLineTest, ANetworkChangeReportedAtTheDropLeavesTheDeadConnectionUnused) {
    std::string kept = call("GET", "/peer");
    kill_line(kept);
    http_->network_changed();
    std::string fresh = call("GET", "/peer");
    EXPECT_NE(fresh, kept);
    EXPECT_EQ(call("GET", "/peer"), fresh);
}

// After a network change names are looked up again: behind a VPN the same
// name may lead elsewhere. The name is this test's own, in a hosts file laid
// over the system's inside the test's own mounts.
TEST_P(HttpDeadLineTest, ANetworkChangeLooksNamesUpAgain) {
    svctest::HttpsTestServer beside;
    ASSERT_EQ(beside.start(SVC_TEST_SERVER, {"127.0.0.2", std::to_string(server_.port())}, &server_), "");
    TempDir etc;
    const std::string hosts = etc.path() + "/hosts";
    auto name_leads_to = [&](const std::string& address) {
        std::ofstream(hosts, std::ios::trunc) << address << " pelmora.test\n";
    };
    name_leads_to("127.0.0.1");
    ASSERT_EQ(std::system(("mount --bind " + hosts + " /etc/hosts").c_str()), 0);
    const std::string origin = "https://pelmora.test:" + std::to_string(server_.port());
    std::vector<Json> scope{Json{{"url", origin + "/**"}}};
    auto address = [&] {
        auto f = caller_.call_wait(*http_, "fetch", {{"method", "GET"}, {"url", origin + "/address"}}, scope);
        auto s = caller_.call_wait(*http_, "fetch_send", {{"rid", f->value()}}, scope);
        if (!s->ok()) return "failed: " + s->error();
        auto r = caller_.call_wait(*http_, "fetch_read_body", {{"rid", s->value()["rid"]}}, scope);
        auto bytes = host::services::base64_decode(r->value()["chunk"].get<std::string>());
        return std::string(bytes->begin(), bytes->end());
    };
    EXPECT_EQ(address(), "127.0.0.1");
    name_leads_to("127.0.0.2");
    http_->network_changed();
    EXPECT_EQ(address(), "127.0.0.2");
    EXPECT_EQ(std::system("umount /etc/hosts"), 0);
}

INSTANTIATE_TEST_SUITE_P(Languages, HttpDeadLineTest, ::testing::Values("C.UTF-8", "fr_FR.UTF-8"),
                         [](const ::testing::TestParamInfo<const char*>& language) {
                             return std::string(language.param).rfind("fr", 0) == 0 ? "French" : "English";
                         });

TEST(HttpServiceInit, CreatesTheCacheFolderAndCookieFile) {
    TempDir home;
    std::string cache = home.path() + "/cache";
    ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    auto http = host::make_http(host::HttpOptions{});
    host::GeneratedContext ctx;
    ctx.config.identifier = "com.pelmora.desktop";
    Caller c;
    auto r = http->initialize(host::ServiceInit{host::ApplicationHandle(c.rt), ctx, nullptr});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(::access((cache + "/com.pelmora.desktop/.cookies").c_str(), F_OK), 0);

    // A plain file where the folder should be fails the start, naming the service.
    std::string blocked = home.path() + "/file";
    std::fclose(std::fopen(blocked.c_str(), "w"));
    ::setenv("XDG_CACHE_HOME", blocked.c_str(), 1);
    auto http2 = host::make_http(host::HttpOptions{});
    r = http2->initialize(host::ServiceInit{host::ApplicationHandle(c.rt), ctx, nullptr});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("http: ", 0), 0u) << r.error();
    ::unsetenv("XDG_CACHE_HOME");
}

}  // namespace
