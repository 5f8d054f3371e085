// A Runtime without windows or loop, for core tests.
#pragma once

#include <mutex>

#include "host/app.hpp"

namespace host::testing {

// Window operations succeed without effect, while posted tasks and page callbacks are only
// recorded, for a test to inspect or run.
class FakeRuntime final : public Runtime {
public:
    struct PageCall {
        std::string label;
        std::uint64_t id;
        Json payload;
    };
    // The labels this fake treats as open windows; a test can edit the list to make a label
    // missing.
    std::vector<std::string> windows{"main", "splash"};
    std::vector<PageCall> page_calls;
    std::vector<std::function<void()>> posted;

    // Stores the task without running it; a test runs the entries of posted itself, which fixes
    // the order.
    Result<Unit> post(std::function<void()> task) override {
        posted.push_back(std::move(task));
        return Unit{};
    }
    // Always true, so code that checks for the main thread takes its direct path.
    bool on_main_thread() const override { return true; }
    bool has_webview_window(std::string_view label) const override {
        for (const auto& w : windows)
            if (w == label) return true;
        return false;
    }
    Result<bool> window_is_visible(std::string_view) override { return true; }
    Result<bool> window_is_minimized(std::string_view) override { return false; }
    Result<Unit> window_show(std::string_view) override { return Unit{}; }
    Result<Unit> window_focus(std::string_view) override { return Unit{}; }
    Result<Unit> window_unminimize(std::string_view) override { return Unit{}; }
    Result<Unit> window_close(std::string_view) override { return Unit{}; }
    Result<Unit> emit(std::optional<std::string>, std::string_view, const Json&) override { return Unit{}; }
    void exit(int) override {}
    const void* state_by_type(std::type_index) const override { return nullptr; }
    // An unknown label fails with "window not found" and records nothing; a known label such as
    // "main" appends one PageCall.
    Result<Unit> call_page_callback(std::string_view label, std::uint64_t id, const Json& payload) override {
        if (!has_webview_window(label)) return Result<Unit>::error("window not found");
        page_calls.push_back({std::string(label), id, payload});
        return Unit{};
    }
};

}  // namespace host::testing
