// The HTTP service against a real nginx with hard rules: HTTP/2 over TLS on a
// loopback port, three requests per connection, after which nginx sends
// GOAWAY and leaves the streams above its last one unprocessed. nginx runs as
// this test's own process with a configuration and logs in a folder of its
// own, in front of the test server, which holds each answer a while so that
// the calls made at once are all on the line together.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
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

int free_port() {
    // Binding to port 0 on loopback makes the kernel pick a free port, which getsockname reads
    // back before the socket is closed.
    int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(sock, reinterpret_cast<sockaddr*>(&addr), len);
    ::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(sock);
    return ntohs(addr.sin_port);
}

// True when something on loopback accepts a TCP connection on the port. start uses it to wait
// until nginx listens.
bool accepts(int port) {
    int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = ::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(sock);
    return ok;
}

// nginx passing every request to an upstream server, logging each with the
// connection it came on.
class Nginx {
public:
    // Empty on success, else what went wrong.
    std::string start(int keepalive_requests, int upstream_port) {
        const std::string d = dir_.path();
        cert_ = d + "/cert.pem";
        std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                          "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " + d + "/key.pem -out " +
                          cert_ + " 2>/dev/null";
        if (std::system(cmd.c_str()) != 0) return "openssl could not make the test certificate";
        port_ = free_port();
        std::ofstream conf(d + "/nginx.conf");
        conf << "worker_processes 1;\n"
             << (::geteuid() == 0 ? "user root;\n" : "")
             << "error_log " << d << "/error.log info;\n"
             << "events { worker_connections 256; }\n"
             << "http {\n"
             << "  client_body_temp_path " << d << "/body; proxy_temp_path " << d << "/proxy;\n"
             << "  fastcgi_temp_path " << d << "/fastcgi; uwsgi_temp_path " << d << "/uwsgi; scgi_temp_path " << d
             << "/scgi;\n"
             << "  log_format counted '$request_method $arg_key $status $connection';\n"
             << "  server {\n"
             << "    listen 127.0.0.1:" << port_ << " ssl http2;\n"
             << "    ssl_certificate " << cert_ << "; ssl_certificate_key " << d << "/key.pem;\n"
             << "    keepalive_requests " << keepalive_requests << ";\n"
             << "    location = /status { access_log off; stub_status; }\n"
             << "    location / { access_log " << d << "/access.log counted;\n"
             << "                 proxy_pass https://127.0.0.1:" << upstream_port << "; }\n"
             << "  }\n"
             << "}\n";
        conf.close();
        std::string prefix = d + "/", conf_path = d + "/nginx.conf", err = d + "/error.log",
                    globals = "daemon off; pid " + d + "/nginx.pid;";
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execlp("nginx", "nginx", "-p", prefix.c_str(), "-c", conf_path.c_str(), "-e", err.c_str(), "-g",
                     globals.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Polls up to 200 times, 25 ms apart (about 5 s), and returns as soon as the port accepts.
        // A child that has already exited is reaped, and its error log is returned instead.
        for (int i = 0; i < 200; ++i) {
            if (accepts(port_)) return "";
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return "nginx did not start: " + svctest::read_file(err);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return "nginx did not listen";
    }
    ~Nginx() {
        // SIGTERM and then waitpid, so the child is reaped before the folder is removed.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
    const std::string& ca() const { return cert_; }
    // What nginx logged: one line per request, "method key status connection".
    std::vector<std::string> requests() const {
        std::vector<std::string> out;
        std::istringstream in(svctest::read_file(dir_.path() + "/access.log"));
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    const std::string& dir() const { return dir_.path(); }

private:
    TempDir dir_;
    std::string cert_;
    int port_ = 0;
    int pid_ = -1;
};

// Connections nginx has accepted so far, from its status page (asked over a
// connection of its own, counted too).
long accepted(const Nginx& nginx) {
    // Fetches stub_status over a connection of its own and skips words up to "handled". It then
    // reads "requests" and the first figure after it, the accepts count. It returns -1 when curl
    // fails or the text differs. The /status location logs nothing, so this query never shows in
    // requests().
    std::string out = nginx.dir() + "/status.txt";
    std::string cmd = "curl -s --cacert " + nginx.ca() + " " + nginx.origin() + "/status > " + out;
    if (std::system(cmd.c_str()) != 0) return -1;
    std::istringstream in(svctest::read_file(out));
    std::string word;
    while (in >> word && word != "handled") {}
    long accepts = -1;
    in >> word >> accepts;  // "requests" then the figures: accepts handled requests
    if (word != "requests") return -1;
    return accepts;
}

TEST(HttpNginxTest, StreamsLeftUnprocessedAtGoawayAreSentAgainAndEachIsAppliedOnce) {
    svctest::HttpsTestServer upstream;
    ASSERT_EQ(upstream.start(SVC_TEST_SERVER), "");
    Nginx nginx;
    ASSERT_EQ(nginx.start(3, upstream.port()), "");
    TempDir cache;
    Caller caller;
    auto http = host::make_http(host::HttpOptions{nginx.ca(), cache.path()});
    host::GeneratedContext ctx;
    ASSERT_TRUE(http->initialize(host::ServiceInit{host::ApplicationHandle(caller.rt), ctx, nullptr}));
    std::vector<Json> scope{Json{{"url", nginx.origin() + "/**"}}};
    // With keepalive_requests at 3, ten calls at once need several connections. PATCH and POST are
    // mixed in with GET, so a non-idempotent request that was applied twice would show up as a
    // duplicate key in the log.
    const char* methods[] = {"GET", "PATCH", "GET", "POST", "GET", "PATCH", "GET", "POST", "GET", "PATCH"};
    std::map<std::string, std::string> asked;  // key -> method
    long before = accepted(nginx);
    ASSERT_GE(before, 0) << "nginx's status page";
    for (int round = 0; round < 3; ++round) {
        std::vector<std::pair<std::string, std::shared_ptr<Answer>>> sends;
        for (int i = 0; i < 10; ++i) {
            std::string key = "r" + std::to_string(round) + "c" + std::to_string(i), method = methods[i];
            // GET carries a null body, and the other methods send a JSON text with their index.
            Json body = method == "GET" ? Json(nullptr) : Json("{\"n\":" + std::to_string(i) + "}");
            // fetch is waited on and answers a rid. fetch_send is not waited on, so all ten sends
            // are on the line together while the upstream holds each one for 300 ms.
            auto f = caller.call_wait(*http, "fetch",
                                      {{"method", method}, {"url", nginx.origin() + "/held?ms=300&key=" + key}, {"body", body}},
                                      scope);
            ASSERT_TRUE(f->ok()) << f->error();
            asked[key] = method;
            sends.emplace_back(key, caller.call(*http, "fetch_send", {{"rid", f->value()}}, scope));
        }
        for (auto& [key, s] : sends) {
            ASSERT_TRUE(s->wait(std::chrono::seconds(30))) << key << ": no answer";
            EXPECT_TRUE(s->ok()) << asked[key] << " " << key << ": " << s->error();
            if (!s->ok()) continue;
            EXPECT_EQ(s->value()["status"], 200) << key;
            auto r = caller.call_wait(*http, "fetch_read_body", {{"rid", s->value()["rid"]}}, scope);
            ASSERT_TRUE(r->ok()) << r->error();
            auto bytes = host::services::base64_decode(r->value()["chunk"].get<std::string>());
            // The body must read the method and key of its own call, so an answer that came back
            // for the wrong request fails here.
            EXPECT_EQ(std::string(bytes->begin(), bytes->end()), asked[key] + " " + key);
        }
    }
    // Each call reached nginx once, and each connection it accepted carried requests.
    std::map<std::string, int> reached;
    std::set<std::string> connections;
    std::string log;
    for (const auto& line : nginx.requests()) {
        log += line + "\n";
        std::istringstream in(line);
        std::string method, key, status, connection;
        in >> method >> key >> status >> connection;
        EXPECT_EQ(method, asked[key]) << line;
        EXPECT_EQ(status, "200") << line;
        ++reached[key];
        connections.insert(connection);
    }
    // Each key appears exactly once in the log: every call was applied, and none twice.
    for (const auto& [key, method] : asked) EXPECT_EQ(reached[key], 1) << method << " " << key;
    long after = accepted(nginx);
    // after - before counts the connections accepted in between, including the one the second
    // status query uses, hence the 1. For example, with before 1, after 6 and 4 distinct
    // connection numbers in the log: 6 - 1 - 1 = 4.
    EXPECT_EQ(after - before - 1, static_cast<long>(connections.size()))
        << "connections accepted besides those that carried requests; nginx saw:\n" << log;
}

}  // namespace
