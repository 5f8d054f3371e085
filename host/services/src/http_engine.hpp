// The HTTP service's transfer engine: every transfer runs on one curl multi
// handle, driven by one thread of its own. HTTP/2 requests to an origin share
// one connection; HTTP/1.1 keeps up to six per host. Other threads hand it
// work through a queue and wake it.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "http_transfer.hpp"

namespace host::services::http {

struct EngineOptions {
    std::string ca_file;
    std::chrono::milliseconds idle_limit;
    std::chrono::milliseconds silent_line_limit;
    std::chrono::milliseconds waiting_line_limit;
    std::chrono::milliseconds connect_limit = std::chrono::seconds(30);
};

// Cookies and TLS sessions shared by every transfer; the cookies are saved
// to their file by a thread of its own whenever they changed.
class SharedData {
public:
    SharedData();
    ~SharedData();  // saves what is left to save
    Result<Unit> open_cookies(const std::string& path);
    void cookies_changed();  // an answer set a cookie
    CURLSH* share() const { return share_; }
private:
    std::string cookie_text();
    void save_loop();

    CURLSH* share_ = nullptr;
    std::mutex locks_[CURL_LOCK_DATA_LAST];
    CURL* jar_ = nullptr;  // the saver's, once it runs
    std::string path_, written_;
    std::mutex jar_m_;  // guards the two flags
    std::condition_variable wake_;
    bool changed_ = false, quit_ = false;
    std::thread saver_;
};

class Engine {
public:
    Engine(EngineOptions options, SharedData& shared);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    void start(std::shared_ptr<Transfer> t);
    void stop(std::shared_ptr<Transfer> t);
    void resume(std::shared_ptr<Transfer> t);  // its page read some of a full body
    // Kept connections are not used again: the next transfers open new ones.
    void forget_connections();
    // Runs on the engine's thread once the orders given before it are done.
    void then(std::function<void()> step);
    std::size_t running() const { return running_count_.load(); }

private:
    enum class Op { start, stop, resume, forget_connections, then, quit };
    struct Order {
        Op op;
        std::shared_ptr<Transfer> transfer;
        std::function<void()> step = {};
    };
    void post(Order order);
    void loop();
    bool take_orders();  // false once told to quit
    void perform();
    void wait_for_work(long deadline_ms);
    long enforce_limits();  // the milliseconds to the next limit, or -1
    long close_unused_connections();  // likewise
    long watch_lines();               // likewise
    void begin_hop(const std::shared_ptr<Transfer>& t);
    void set_hop_options(Transfer& t);
    void conclude(CURL* easy, CURLcode rc);
    bool send_again(Transfer& t, CURLcode rc);
    void drop(const std::shared_ptr<Transfer>& t);
    void cut(const std::shared_ptr<Transfer>& t);
    void retire_current();
    void send_again_after_change();
    void release_retired();
    CURLM* new_multi();

    EngineOptions opts_;
    SharedData& shared_;
    std::mutex m_;
    std::vector<Order> orders_;
    CURLM* current_ = nullptr;  // written by the engine's thread under m_
    // engine thread only
    std::vector<CURLM*> retired_;  // still finishing what they had begun
    std::map<CURL*, std::shared_ptr<Transfer>> running_;
    Sockets sockets_;  // every connection's, as opened for it
    Clock::time_point last_busy_ = Clock::now();
    bool may_hold_connections_ = false;
    std::atomic<std::size_t> running_count_{0};
    std::thread thread_;
};

}  // namespace host::services::http
