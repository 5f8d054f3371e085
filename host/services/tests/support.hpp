// Calling a service the way the host does, and waiting for its answer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/app.hpp"

namespace svctest {

// How long a test waits for an answer that must come: returned from as soon as
// it has come, and long enough that only a hang reaches it on a loaded machine.
inline constexpr std::chrono::milliseconds kPatience = std::chrono::seconds(90);

// Records what the services ask of the host.
class FakeRuntime final : public host::Runtime {
public:
    host::Result<host::Unit> post(std::function<void()> task) override;
    bool on_main_thread() const override { return std::this_thread::get_id() == main_; }
    bool has_webview_window(std::string_view) const override { return true; }
    host::Result<bool> window_is_visible(std::string_view) override { return true; }
    host::Result<bool> window_is_minimized(std::string_view) override { return false; }
    host::Result<host::Unit> window_show(std::string_view) override { return host::Unit{}; }
    host::Result<host::Unit> window_focus(std::string_view) override { return host::Unit{}; }
    host::Result<host::Unit> window_unminimize(std::string_view) override { return host::Unit{}; }
    host::Result<host::Unit> window_close(std::string_view) override { return host::Unit{}; }
    host::Result<host::Unit> emit(std::optional<std::string> target, std::string_view event, const host::Json& payload) override;
    void exit(int code) override { exit_code = code; }
    const void* state_by_type(std::type_index) const override { return nullptr; }

    struct Emitted {
        std::optional<std::string> target;
        std::string event;
        host::Json payload;
    };
    std::mutex m;
    std::vector<Emitted> emitted;
    std::optional<int> exit_code;
    std::thread::id main_ = std::this_thread::get_id();
};

// One answer, waited for from the test's thread.
struct Answer {
    std::mutex m;
    std::condition_variable cv;
    std::optional<host::CommandResult> result;

    // Waits, running the GLib main loop when asked (GTK services answer from it).
    bool wait(std::chrono::milliseconds timeout = kPatience, bool pump_glib = false);
    bool ok() const { return result && result->ok; }
    host::Json value() const { return host::Json::parse(result->json); }
    std::string error() const;  // the error text of a failure
};

struct Caller {
    std::shared_ptr<FakeRuntime> rt = std::make_shared<FakeRuntime>();
    std::string label = "main";

    // Sends the command; the answer comes into the returned record.
    std::shared_ptr<Answer> call(host::Service& service, const std::string& command, host::Json args = host::Json::object(),
                                 std::vector<host::Json> allow = {}, std::vector<host::Json> deny = {},
                                 bool* handled = nullptr);
    // Calls and waits; fails the test on timeout.
    std::shared_ptr<Answer> call_wait(host::Service& service, const std::string& command,
                                      host::Json args = host::Json::object(), std::vector<host::Json> allow = {},
                                      std::vector<host::Json> deny = {}, bool pump_glib = false);
};

// A fresh folder under /tmp, removed with its content at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }
private:
    std::string path_;
};

std::string read_file(const std::string& path);

// An HTTPS server script on loopback (python3, or node for a .mjs one) with a
// certificate made for this run: started as `script cert key [args...]`, it
// prints its port first.
class HttpsTestServer {
public:
    // Empty on success, else what went wrong. With `same_cert`, it serves that
    // server's certificate, so that one trusted file covers both.
    std::string start(const std::string& script, const std::vector<std::string>& args = {},
                      const HttpsTestServer* same_cert = nullptr);
    ~HttpsTestServer();
    int port() const { return port_; }
    const std::string& ca() const { return ca_; }
    std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

private:
    TempDir certs_;
    std::string ca_;
    int pid_ = -1;
    int port_ = 0;
};

}  // namespace svctest
