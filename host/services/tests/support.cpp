/*
 * Stands in for the host in service tests. FakeRuntime puts posted tasks on the default GLib
 * context and records emitted events under its mutex. Caller builds a ServiceCall whose responder
 * fills a shared Answer, and Answer::wait either blocks on the Answer's condition variable or runs
 * the GLib loop until the result arrives or the deadline passes. Posted tasks run only while
 * something iterates the default context, such as wait with pump_glib. TempDir makes and removes a
 * scratch folder; HttpsTestServer makes a self-signed certificate, starts a script under python3
 * or node, and reads the port that the script prints first.
 */
#include "support.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace svctest {

host::Result<host::Unit> FakeRuntime::post(std::function<void()> task) {
    // The task is moved to the heap because the idle source outlives this call; the destroy
    // callback passed last deletes it when the source is removed.
    auto* t = new std::function<void()>(std::move(task));
    g_idle_add_full(G_PRIORITY_DEFAULT, [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        // Returning G_SOURCE_REMOVE makes each posted task run once.
        return G_SOURCE_REMOVE;
    }, t, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
    return host::Unit{};
}

host::Result<host::Unit> FakeRuntime::emit(std::optional<std::string> target, std::string_view event,
                                           const host::Json& payload) {
    // Services may emit from their own threads, so each record is appended under the same mutex
    // that tests lock to read `emitted`.
    std::lock_guard lock(m);
    emitted.push_back({std::move(target), std::string(event), payload});
    return host::Unit{};
}

bool Answer::wait(std::chrono::milliseconds timeout, bool pump_glib) {
    // The deadline is fixed once, so wakeups and loop rounds never extend it.
    auto until = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(m);
    while (!result) {
        if (std::chrono::steady_clock::now() >= until) return false;
        if (pump_glib) {
            // The lock is released while GLib runs because the responder, which may run from a
            // dispatched source, locks m to store the result; holding it here would deadlock.
            lock.unlock();
            while (g_main_context_iteration(nullptr, FALSE)) {}
            // The 2 ms pause keeps the loop from spinning between polls while the deadline is
            // checked each round.
            g_usleep(2000);
            lock.lock();
        } else {
            // A spurious or early wakeup just goes round the loop again, which checks the result
            // first.
            cv.wait_until(lock, until);
        }
    }
    return true;
}

std::string Answer::error() const {
    if (!result || result->ok) return "<no error>";
    // A failure's json is normally a JSON string, which is returned unquoted; any other shape is
    // returned as the raw text.
    auto j = host::Json::parse(result->json);
    return j.is_string() ? j.get<std::string>() : result->json;
}

std::shared_ptr<Answer> Caller::call(host::Service& service, const std::string& command, host::Json args,
                                     std::vector<host::Json> allow, std::vector<host::Json> deny, bool* handled) {
    auto answer = std::make_shared<Answer>();
    // The responder holds the Answer through a shared_ptr, so an answer sent later from another
    // thread still has a live record to fill.
    host::Responder responder([answer](host::CommandResult r) {
        std::lock_guard lock(answer->m);
        answer->result = std::move(r);
        answer->cv.notify_all();
    });
    host::ServiceCall c{command, host::InvokeBody{std::move(args)}, host::WebviewWindow(rt, label),
                        host::ApplicationHandle(rt), std::move(responder), std::move(allow), std::move(deny)};
    // handle tells only whether the service took the command; the answer itself may come later.
    bool h = service.handle(c);
    if (handled) *handled = h;
    return answer;
}

std::shared_ptr<Answer> Caller::call_wait(host::Service& service, const std::string& command, host::Json args,
                                          std::vector<host::Json> allow, std::vector<host::Json> deny, bool pump_glib) {
    auto a = call(service, command, std::move(args), std::move(allow), std::move(deny));
    // EXPECT rather than ASSERT, so the record is still returned and the test goes on to report
    // what is missing.
    EXPECT_TRUE(a->wait(kPatience, pump_glib)) << "no answer to " << command;
    return a;
}

TempDir::TempDir() {
    // mkdtemp replaces the XXXXXX in place, so the template must be a writable array rather than a
    // string literal.
    char tmpl[] = "/tmp/pelmora-svc-XXXXXX";
    path_ = mkdtemp(tmpl);
}
TempDir::~TempDir() {
    std::error_code ec;
    // Owner bits are added first so that folders a test made read-only can be emptied; errors go
    // to ec so the destructor never throws.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace svctest

namespace svctest {

std::string HttpsTestServer::start(const std::string& script, const std::vector<std::string>& args,
                                   const HttpsTestServer* same_cert) {
    // With same_cert, the files are read from the other server's folder, where its start already
    // wrote them.
    const std::string dir = same_cert ? same_cert->certs_.path() : certs_.path();
    const std::string cert = dir + "/cert.pem", key = dir + "/key.pem";
    const std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                            "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1,DNS:pelmora.test -keyout " + key +
                            " -out " + cert + " 2>/dev/null";
    if (!same_cert && std::system(cmd.c_str()) != 0) return "openssl could not make the test certificate";
    ca_ = cert;
    // A node script for what Python's standard library does not speak (HTTP/2).
    const bool node = script.size() > 4 && script.compare(script.size() - 4, 4, ".mjs") == 0;
    const char* interpreter = node ? "node" : "python3";
    std::vector<std::string> argv_s{interpreter, script, cert, key};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The argv pointers point into argv_s, which stays alive through the fork, so the child can
    // pass them to execvp.
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (::pipe(out) != 0) return "pipe failed";
    pid_ = ::fork();
    // The child's stdout becomes the pipe's write end; exit code 127 marks an exec that failed.
    if (pid_ == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::execvp(interpreter, argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    // The parent's write end is closed first, so fscanf sees end of file if the child ends without
    // printing, instead of blocking.
    FILE* f = ::fdopen(out[0], "r");
    // Only the first integer is read: the port the script prints before anything else.
    const bool read = std::fscanf(f, "%d", &port_) == 1;
    std::fclose(f);
    return read ? std::string() : "the test server did not start";
}

HttpsTestServer::~HttpsTestServer() {
    // pid_ stays -1 when start never forked, so nothing is killed; otherwise the server is stopped
    // and reaped.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

}  // namespace svctest
