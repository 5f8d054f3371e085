// The splash hand-over and the menu events, against a runtime of our own.
#include <gtest/gtest.h>

#include "fake_runtime.hpp"
#include "pelmora/commands.hpp"
#include "pelmora/menu.hpp"
#include "pelmora/session_store.hpp"
#include "pelmora/splash.hpp"

using pelmora::Duration;
using testing_support::Call;
using testing_support::FakeRuntime;
using testing_support::FakeWindow;

// The cases fix the minimum splash time at 1 s 600 000 000 ns and subtract the elapsed time
// exactly, saturating at zero. For example, 0.7 s elapsed borrows a second: 1.6 − 0.7 gives {0,
// 900 000 000}. A very large elapsed time gives zero rather than wrapping.
TEST(SplashRemaining, ExactArithmetic) {
    struct Case {
        Duration elapsed;
        Duration remaining;
    };
    const std::vector<Case> cases = {
        {{0, 0}, {1, 600'000'000}},
        {{0, 300'000'000}, {1, 300'000'000}},
        {{0, 400'000'000}, {1, 200'000'000}},
        {{0, 600'000'000}, {1, 0}},
        {{0, 700'000'000}, {0, 900'000'000}},
        {{0, 999'999'999}, {0, 600'000'001}},
        {{1, 0}, {0, 600'000'000}},
        {{1, 599'999'999}, {0, 1}},
        {{1, 600'000'000}, {0, 0}},
        {{1, 600'000'001}, {0, 0}},
        {{2, 0}, {0, 0}},
        {{1'000'000, 5}, {0, 0}},
    };
    for (const auto& c : cases) {
        const Duration r = pelmora::splash_remaining(c.elapsed);
        EXPECT_EQ(r, c.remaining) << c.elapsed.secs << "s " << c.elapsed.nanos << "ns";
    }
}

// elapsed_between(start, now) answers zero when now is earlier than start. It also borrows across
// seconds: {5, 0.9 s} to {6, 0.1 s} is 0.2 s.
TEST(SplashRemaining, ElapsedSaturatesAndBorrows) {
    EXPECT_EQ(pelmora::elapsed_between({5, 100}, {4, 900}), (Duration{0, 0}));
    EXPECT_EQ(pelmora::elapsed_between({5, 900}, {5, 100}), (Duration{0, 0}));
    EXPECT_EQ(pelmora::elapsed_between({5, 900'000'000}, {6, 100'000'000}), (Duration{0, 200'000'000}));
    EXPECT_EQ(pelmora::elapsed_between({5, 1}, {7, 1}), (Duration{2, 0}));
}

// The visibility of main decides the steps. A hidden main is shown and focused, a visible one is
// left alone, and a visibility error skips both. A failed show still focuses and closes. The
// splash is closed whenever it exists.
TEST(FinishSplash, WindowStates) {
    struct Case {
        const char* name;
        std::optional<FakeWindow> main;
        bool splash;
        std::vector<std::string> steps;
        bool main_visible_after;
        bool splash_after;
    };
    FakeWindow hidden{}, shown{}, broken{}, refuses{};
    shown.visible = true;
    broken.fail_visible = true;
    refuses.fail_show = true;
    const std::vector<Case> cases = {
        {"first hand-over", hidden, true, {"is_visible main", "show main", "focus main", "close splash"}, true, false},
        {"already handed over", shown, false, {"is_visible main"}, true, false},
        {"visible, splash still closing", shown, true, {"is_visible main", "close splash"}, true, false},
        {"splash closed by the user", hidden, false, {"is_visible main", "show main", "focus main"}, true, false},
        {"visibility error leaves main alone", broken, true, {"is_visible main", "close splash"}, false, false},
        {"failed show still focuses and closes", refuses, true,
         {"is_visible main", "show main", "focus main", "close splash"}, false, false},
        {"no main", std::nullopt, true, {"close splash"}, false, false},
    };
    for (const auto& c : cases) {
        auto rt = std::make_shared<FakeRuntime>();
        if (c.main) rt->add_window("main", *c.main);
        if (c.splash) rt->add_window("splash");
        pelmora::finish_splash(host::ApplicationHandle(rt));
        EXPECT_EQ(rt->log(), c.steps) << c.name;
        // The fake runtime only queues the close, so the splash disappears only after the posted
        // tasks run.
        rt->run_posted();  // the queued close
        if (c.main) {
            EXPECT_EQ(rt->window("main")->visible, c.main_visible_after) << c.name;
        }
        EXPECT_EQ(rt->window("splash").has_value(), c.splash_after) << c.name;
    }
}

// app_ready answers null at once and posts nothing yet. The hand-over is posted by a timer once
// the minimum time has passed since Started.
TEST(AppReady, AnswersAtOnceAndHandsOverAfterTheMinimumTime) {
    auto rt = std::make_shared<FakeRuntime>();
    rt->add_window("main");
    rt->add_window("splash", FakeWindow{true, false, false, false});
    const auto called = std::chrono::steady_clock::now();
    rt->manage(pelmora::Started::now());  // started "just now": 1.6 s to wait

    Call call;
    auto inv = call.make(rt, "app_ready", host::Json::object());
    ASSERT_TRUE(pelmora::invoke_handler(inv));
    ASSERT_EQ(call.count(), 1u);
    EXPECT_EQ(call.wait()->json, "null");
    EXPECT_EQ(rt->queued(), 0u);

    // run_posted waits for the first task and then drains the queue. The hand-over queues the
    // close while running, which makes the count 2.
    ASSERT_EQ(rt->run_posted(1), 2u);  // the hand-over, then the queued close
    const auto waited = std::chrono::steady_clock::now() - called;
    // The bound sits 50 ms under 1.6 s, measured from before Started::now.
    EXPECT_GE(waited, std::chrono::milliseconds(1550));
    EXPECT_LT(waited, std::chrono::seconds(10));  // its own time, not the watchdog's
    EXPECT_TRUE(rt->window("main")->visible);
    EXPECT_FALSE(rt->window("splash"));

    // A second call finds the work done: main stays, nothing more is shown.
    Call again;
    auto inv2 = again.make(rt, "app_ready", host::Json::object());
    ASSERT_TRUE(pelmora::invoke_handler(inv2));
    // On the second call main is already visible, so no second show is logged.
    ASSERT_GE(rt->run_posted(1), 1u);
    auto log = rt->log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "show main"), 1);
}

// A start at zero on the monotonic clock makes the remaining time zero. The hand-over is posted at
// once, and with no splash there is only that one task.
TEST(AppReady, LateCallHandsOverPromptly) {
    auto rt = std::make_shared<FakeRuntime>();
    rt->add_window("main");
    rt->manage(pelmora::Started{{0, 0}});  // long ago on the monotonic clock
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(pelmora::app_ready(host::ApplicationHandle(rt), pelmora::Started{{0, 0}}).json, "null");
    ASSERT_EQ(rt->run_posted(1), 1u);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1550));  // not the minimum time again
    EXPECT_TRUE(rt->window("main")->visible);
}

// A zero-delay timer posts to a loop that has ended. The post is refused, so main is never shown.
TEST(AppReady, PostAfterTheLoopEndedIsDropped) {
    auto rt = std::make_shared<FakeRuntime>();
    rt->add_window("main");
    rt->end_loop();
    pelmora::start_splash_timer(host::ApplicationHandle(rt), std::chrono::nanoseconds(0));
    // The timer did post its step, and the ended loop turned it away.
    ASSERT_TRUE(rt->wait_refused_posts(1)) << "the timer never posted";
    EXPECT_EQ(rt->queued(), 0u);
    EXPECT_FALSE(rt->window("main")->visible);
}

// Item ids must match exactly, including case and spaces. They only emit while main exists, and
// each emits one untargeted "menu" event with its payload.
TEST(MenuEvents, OnlyTheTwoItemsWhileMainExists) {
    struct Case {
        const char* id;
        bool main;
        std::optional<std::string> payload;
    };
    const std::vector<Case> cases = {
        {"new_qr", true, "new"},
        {"toggle_sidebar", true, "sidebar"},
        {"New_qr", true, std::nullopt},
        {"new_qr ", true, std::nullopt},
        {"TOGGLE_SIDEBAR", true, std::nullopt},
        {"quit", true, std::nullopt},
        {"", true, std::nullopt},
        {"new_qr", false, std::nullopt},
        {"toggle_sidebar", false, std::nullopt},
    };
    for (const auto& c : cases) {
        auto rt = std::make_shared<FakeRuntime>();
        if (c.main) rt->add_window("main");
        rt->add_window("splash");
        pelmora::handle_menu_event(host::ApplicationHandle(rt), c.id);
        auto e = rt->emissions();
        if (!c.payload) {
            EXPECT_TRUE(e.empty()) << c.id;
            continue;
        }
        ASSERT_EQ(e.size(), 1u) << c.id;
        EXPECT_EQ(e[0].event, "menu");
        EXPECT_FALSE(e[0].target.has_value());  // every listener, not only "main"
        EXPECT_EQ(e[0].payload, host::Json(*c.payload));
    }
}

// No app_ready is ever called, so the ten-second fallback performs the hand-over. setup_app also
// starts the session prefetch.
TEST(SetupStep, WatchdogHandsOverTenSecondsLater) {
    // An in-memory store keeps the prefetch away from any real keyring.
    struct Empty : platform::CredentialBackend {
        platform::SecretRead read(std::string_view, std::string_view) override {
            return platform::CredentialError::no_entry();
        }
        platform::CredentialOutcome write(std::string_view, std::string_view, std::string_view) override { return {}; }
        platform::CredentialOutcome remove(std::string_view, std::string_view) override { return {}; }
    };
    // This store answers every read with no_entry.
    pelmora::set_credential_backend(std::make_shared<Empty>());
    auto rt = std::make_shared<FakeRuntime>();
    rt->add_window("main");
    rt->add_window("splash");
    const auto t0 = std::chrono::steady_clock::now();
    // setup_app succeeds without posting anything straight away.
    EXPECT_TRUE(pelmora::setup_app(host::ApplicationHandle(rt)).ok());
    EXPECT_EQ(rt->queued(), 0u);
    ASSERT_EQ(rt->run_posted(1), 2u);  // the hand-over, then the close
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    EXPECT_TRUE(rt->window("main")->visible);
    EXPECT_FALSE(rt->window("splash"));
    // The prefetch left its result for the first read.
    auto first = pelmora::load_session_blocking();
    EXPECT_TRUE(first.ok);
    EXPECT_FALSE(first.text);
}
