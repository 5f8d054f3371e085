// A host runtime for tests: windows are flags, posted tasks wait in a queue
// until the test runs them as the "main thread", emissions are recorded.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <typeindex>
#include <vector>

#include "host/app.hpp"

namespace testing_support {

// How long a test waits for what must come: returned from as soon as it has
// come, and long enough that only a hang reaches it on a loaded machine.
inline constexpr std::chrono::milliseconds kPatience = std::chrono::seconds(60);

struct FakeWindow {
    bool visible = false;
    bool minimized = false;
    bool fail_visible = false;   // is_visible answers an error
    bool fail_show = false;
};

class FakeRuntime : public host::Runtime {
public:
    FakeRuntime() : main_(std::this_thread::get_id()) {}

    // ---- set-up and inspection (test thread) ----
    void add_window(const std::string& label, FakeWindow w = {}) {
        std::lock_guard l(m_);
        windows_[label] = w;
    }
    std::optional<FakeWindow> window(const std::string& label) {
        std::lock_guard l(m_);
        auto it = windows_.find(label);
        if (it == windows_.end()) return std::nullopt;
        return it->second;
    }
    std::vector<std::string> log() {
        std::lock_guard l(m_);
        return log_;
    }
    struct Emission { std::optional<std::string> target; std::string event; host::Json payload; };
    std::vector<Emission> emissions() {
        std::lock_guard l(m_);
        return emitted_;
    }
    template <class T> void manage(T value) {
        auto p = std::make_shared<const T>(std::move(value));
        state_[std::type_index(typeid(T))] = p;
    }
    void end_loop() {
        std::lock_guard l(m_);
        loop_gone_ = true;
    }
    // Runs queued tasks on this (the main) thread; waits up to timeout for
    // at least `at_least` of them.
    std::size_t run_posted(std::size_t at_least = 0, std::chrono::milliseconds timeout = kPatience) {
        std::size_t ran = 0;
        auto until = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock l(m_);
                if (queue_.empty()) {
                    if (ran >= at_least) return ran;
                    if (cv_.wait_until(l, until) == std::cv_status::timeout && queue_.empty()) return ran;
                    continue;
                }
                task = std::move(queue_.front());
                queue_.pop_front();
            }
            task();
            ++ran;
        }
    }
    // Drops queued tasks unrun, as a host does when its loop has gone
    // (they hold application handles, which would otherwise keep this alive).
    void discard_queued() {
        std::deque<std::function<void()>> dropped;
        {
            std::lock_guard l(m_);
            dropped.swap(queue_);
        }
    }
    // Waits (briefly) for the command threads that still hold handles to this
    // runtime to let go, dropping what they post; a task left in the queue
    // would hold the runtime alive past the test.
    static void settle(std::shared_ptr<FakeRuntime>& rt,
                       std::chrono::milliseconds patience = std::chrono::seconds(1)) {
        const auto until = std::chrono::steady_clock::now() + patience;
        for (;;) {
            rt->discard_queued();
            if (rt.use_count() <= 1 || std::chrono::steady_clock::now() >= until) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // Waits up to timeout until `n` posts have been refused by the ended loop.
    bool wait_refused_posts(std::size_t n, std::chrono::milliseconds timeout = kPatience) {
        std::unique_lock l(m_);
        return cv_.wait_for(l, timeout, [&] { return refused_posts_ >= n; });
    }
    std::size_t queued() {
        std::lock_guard l(m_);
        return queue_.size();
    }

    // ---- host::Runtime ----
    host::Result<host::Unit> post(std::function<void()> task) override {
        std::lock_guard l(m_);
        if (loop_gone_) {
            ++refused_posts_;
            cv_.notify_all();
            return host::Result<host::Unit>::error("event loop closed");
        }
        queue_.push_back(std::move(task));
        cv_.notify_all();
        return host::Unit{};
    }
    bool on_main_thread() const override { return std::this_thread::get_id() == main_; }
    bool has_webview_window(std::string_view label) const override {
        std::lock_guard l(m_);
        return windows_.count(std::string(label)) > 0;
    }
    host::Result<bool> window_is_visible(std::string_view label) override {
        std::lock_guard l(m_);
        if (!on_main_thread()) return host::Result<bool>::error("not on main thread");
        auto it = windows_.find(std::string(label));
        if (it == windows_.end()) return host::Result<bool>::error("no window");
        log_.push_back("is_visible " + std::string(label));
        if (it->second.fail_visible) return host::Result<bool>::error("visibility failed");
        return it->second.visible;
    }
    host::Result<bool> window_is_minimized(std::string_view label) override {
        std::lock_guard l(m_);
        auto it = windows_.find(std::string(label));
        if (it == windows_.end()) return host::Result<bool>::error("no window");
        return it->second.minimized;
    }
    host::Result<host::Unit> window_show(std::string_view label) override {
        return step(label, "show", [](FakeWindow& w) {
            if (w.fail_show) return false;
            w.visible = true;
            return true;
        });
    }
    host::Result<host::Unit> window_focus(std::string_view label) override {
        return step(label, "focus", [](FakeWindow&) { return true; });
    }
    host::Result<host::Unit> window_unminimize(std::string_view label) override {
        return step(label, "unminimize", [](FakeWindow& w) { w.minimized = false; return true; });
    }
    host::Result<host::Unit> window_close(std::string_view label) override {
        std::lock_guard l(m_);
        log_.push_back("close " + std::string(label));
        if (loop_gone_) {
            ++refused_posts_;
            cv_.notify_all();
            return host::Result<host::Unit>::error("event loop closed");
        }
        // Queued: the window goes once the current step has ended.
        std::string name(label);
        queue_.push_back([this, name] {
            std::lock_guard l2(m_);
            windows_.erase(name);
        });
        cv_.notify_all();
        return host::Unit{};
    }
    host::Result<host::Unit> emit(std::optional<std::string> target, std::string_view event,
                                  const host::Json& payload) override {
        std::lock_guard l(m_);
        emitted_.push_back({std::move(target), std::string(event), payload});
        cv_.notify_all();
        return host::Unit{};
    }
    void exit(int) override {}
    const void* state_by_type(std::type_index t) const override {
        auto it = state_.find(t);
        return it == state_.end() ? nullptr : it->second.get();
    }

    // Waits until at least n emissions were recorded.
    bool wait_emissions(std::size_t n, std::chrono::milliseconds timeout = kPatience) {
        std::unique_lock l(m_);
        return cv_.wait_for(l, timeout, [&] { return emitted_.size() >= n; });
    }

private:
    template <class F>
    host::Result<host::Unit> step(std::string_view label, const char* what, F f) {
        std::lock_guard l(m_);
        if (!on_main_thread()) return host::Result<host::Unit>::error("not on main thread");
        auto it = windows_.find(std::string(label));
        if (it == windows_.end()) return host::Result<host::Unit>::error("no window");
        log_.push_back(std::string(what) + " " + std::string(label));
        if (!f(it->second)) return host::Result<host::Unit>::error(std::string(what) + " failed");
        return host::Unit{};
    }

    std::thread::id main_;
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::map<std::string, FakeWindow> windows_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::string> log_;
    std::vector<Emission> emitted_;
    std::map<std::type_index, std::shared_ptr<const void>> state_;
    bool loop_gone_ = false;
    std::size_t refused_posts_ = 0;
};

// An invocation whose answers are collected.
struct Call {
    struct Answers {
        std::mutex m;
        std::condition_variable cv;
        std::vector<host::CommandResult> results;
    };
    std::shared_ptr<Answers> answers = std::make_shared<Answers>();

    host::Invocation make(std::shared_ptr<FakeRuntime> rt, std::string command, host::InvokeBody body,
                          std::string window = "main") {
        auto a = answers;
        host::Responder responder([a](host::CommandResult r) {
            std::lock_guard l(a->m);
            a->results.push_back(std::move(r));
            a->cv.notify_all();
        });
        return host::Invocation{std::move(command), std::move(body), host::WebviewWindow(rt, std::move(window)),
                                host::ApplicationHandle(rt), std::move(responder)};
    }
    // Waits for the first answer.
    std::optional<host::CommandResult> wait(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock l(answers->m);
        if (!answers->cv.wait_for(l, timeout, [&] { return !answers->results.empty(); })) return std::nullopt;
        return answers->results.front();
    }
    std::size_t count() {
        std::lock_guard l(answers->m);
        return answers->results.size();
    }
};

}  // namespace testing_support
