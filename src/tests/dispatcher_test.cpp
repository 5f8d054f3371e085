// The command surface: names, argument reading and its error texts, answers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "fake_runtime.hpp"
#include "pelmora/commands.hpp"
#include "pelmora/splash.hpp"

using host::Json;
using testing_support::Call;
using testing_support::FakeRuntime;

namespace {

// Outcome of one dispatch: whether invoke_handler took the name, the answer if one arrived, and
// how many answers the call received.
struct Answer {
    bool handled;
    std::optional<host::CommandResult> result;
    std::size_t count;
};

// Each dispatch gets a fresh FakeRuntime with a main window, so cases share no state.
Answer dispatch(const std::string& name, host::InvokeBody body) {
    auto rt = std::make_shared<FakeRuntime>();
    rt->add_window("main");
    rt->manage(pelmora::Started{{0, 0}});  // long ago: app_ready hands over at once
    Call call;
    bool handled = false;
    {
        // inv is dropped at the end of this block, before the answer is awaited.
        auto inv = call.make(rt, name, std::move(body));
        handled = pelmora::invoke_handler(inv);
    }
    // app_ready's timer posts finish_splash to the main thread, and this runs that one posted
    // task.
    if (handled && name == "app_ready") rt->run_posted(1);
    std::optional<host::CommandResult> r;
    // wait is called only when an answer was counted, so an unhandled name does not block here.
    if (call.count()) r = call.wait();
    FakeRuntime::settle(rt);
    return {handled, r, call.count()};
}

// Captures what the process writes to standard error during f (into a
// file, so a long capture never blocks the writers).
template <class F>
std::string capture_stderr(F f) {
    // mkstemp replaces the X's with a unique suffix and opens the file; unlinking it at once
    // leaves it reachable only through fd.
    char path[] = "/tmp/pelmora-stderr-XXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    unlink(path);
    // Standard error is saved, pointed at the file while f runs, then restored before reading, so
    // nothing written afterwards is captured.
    const int saved = dup(2);
    dup2(fd, 2);
    f();
    dup2(saved, 2);
    close(saved);
    std::string out;
    char buf[65536];
    // Writes through descriptor 2 share fd's offset, so the file is rewound to be read from the
    // start.
    lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    close(fd);
    return out;
}

// Concatenates n copies of unit, for building long messages of a known byte length.
std::string repeat(std::string_view unit, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s.append(unit);
    return s;
}

}  // namespace

TEST(Dispatcher, UnknownNamesAreLeftToTheHostUnanswered) {
    // Matching is exact and case-sensitive: added spaces, other case, a suffix, the empty name and
    // plugin-style names all fall through with no answer.
    for (const char* name : {"Log_js", "log_js ", " log_js", "LOG_JS", "log", "session_get2", "", "plugin:fs|x"}) {
        auto a = dispatch(name, Json::object({{"message", "x"}}));
        EXPECT_FALSE(a.handled) << name;
        EXPECT_EQ(a.count, 0u) << name;
    }
}

// Each case expects one failing answer whose JSON is the quoted error text: a missing key, a wrong
// JSON type, a bytes payload, or a png element outside 0 to 255, including whole-valued floats
// like 2.0.
TEST(Dispatcher, ArgumentErrorsOfTheSynchronousCommands) {
    struct Case {
        const char* command;
        host::InvokeBody body;
        const char* expected_error;
    };
    const std::vector<Case> cases = {
        {"log_js", Json::object(), "invalid args `message` for command `log_js`: command log_js missing required key message"},
        {"log_js", Json::array(), "invalid args `message` for command `log_js`: command log_js missing required key message"},
        {"log_js", Json(), "invalid args `message` for command `log_js`: command log_js missing required key message"},
        {"log_js", Json{{"message", 5}}, "invalid args `message` for command `log_js`: invalid type: integer `5`, expected a string"},
        {"log_js", Json{{"message", -2}}, "invalid args `message` for command `log_js`: invalid type: integer `-2`, expected a string"},
        {"log_js", Json{{"message", 2.5}}, "invalid args `message` for command `log_js`: invalid type: floating point `2.5`, expected a string"},
        {"log_js", Json{{"message", true}}, "invalid args `message` for command `log_js`: invalid type: boolean `true`, expected a string"},
        {"log_js", Json{{"message", nullptr}}, "invalid args `message` for command `log_js`: invalid type: null, expected a string"},
        {"log_js", Json{{"message", Json::array({1})}}, "invalid args `message` for command `log_js`: invalid type: sequence, expected a string"},
        {"log_js", Json{{"message", Json::object()}}, "invalid args `message` for command `log_js`: invalid type: map, expected a string"},
        {"log_js", std::vector<std::uint8_t>{1, 2},
         "invalid args `message` for command `log_js`: command log_js expected a value for key message but the IPC call used a bytes payload"},
        {"set_menu_lang", Json::object(), "invalid args `lang` for command `set_menu_lang`: command set_menu_lang missing required key lang"},
        {"set_menu_lang", Json{{"lang", 1}}, "invalid args `lang` for command `set_menu_lang`: invalid type: integer `1`, expected a string"},
        {"oauth_listen", Json{{"done", 7}}, "invalid args `done` for command `oauth_listen`: invalid type: integer `7`, expected a string"},
        {"drag_prepare", Json::object(), "invalid args `slug` for command `drag_prepare`: command drag_prepare missing required key slug"},
        {"drag_prepare", Json{{"slug", "a"}}, "invalid args `svg` for command `drag_prepare`: command drag_prepare missing required key svg"},
        {"drag_prepare", Json{{"slug", "a"}, {"svg", "<svg/>"}}, "invalid args `png` for command `drag_prepare`: command drag_prepare missing required key png"},
        {"drag_prepare", Json{{"slug", "a"}, {"svg", "<svg/>"}, {"png", Json::array({1, 256})}},
         "invalid args `png` for command `drag_prepare`: invalid value: integer `256`, expected u8"},
        {"drag_prepare", Json{{"slug", "a"}, {"svg", "<svg/>"}, {"png", Json::array({-1})}},
         "invalid args `png` for command `drag_prepare`: invalid value: integer `-1`, expected u8"},
        {"drag_prepare", Json{{"slug", "a"}, {"svg", "<svg/>"}, {"png", Json::array({1.5})}},
         "invalid args `png` for command `drag_prepare`: invalid type: floating point `1.5`, expected u8"},
        {"drag_prepare", Json{{"slug", "a"}, {"svg", "<svg/>"}, {"png", Json::array({2.0})}},
         "invalid args `png` for command `drag_prepare`: invalid type: floating point `2.0`, expected u8"},
        {"drag_prepare", Json{{"slug", "a"}, {"svg", "<svg/>"}, {"png", Json::array({"a\"b"})}},
         "invalid args `png` for command `drag_prepare`: invalid type: string \"a\\\"b\", expected u8"},
        {"drag_prepare", Json{{"slug", "a"}, {"svg", "<svg/>"}, {"png", "AAAA"}},
         "invalid args `png` for command `drag_prepare`: invalid type: string \"AAAA\", expected a sequence"},
        // The first unreadable argument decides, in reading order.
        {"drag_prepare", Json{{"slug", 1}, {"svg", 2}, {"png", 3}},
         "invalid args `slug` for command `drag_prepare`: invalid type: integer `1`, expected a string"},
    };
    for (const auto& c : cases) {
        auto a = dispatch(c.command, c.body);
        ASSERT_TRUE(a.handled) << c.command;
        ASSERT_EQ(a.count, 1u) << c.expected_error;
        EXPECT_FALSE(a.result->ok) << c.expected_error;
        EXPECT_EQ(a.result->json, host::json_string(c.expected_error));
    }
}

// Unknown keys are ignored and an empty lang is accepted; each case answers a null success.
TEST(Dispatcher, SuccessAnswersAndIgnoredExtras) {
    struct Case {
        const char* command;
        Json body;
    };
    const std::vector<Case> cases = {
        {"set_menu_lang", Json{{"lang", "de"}}},
        {"set_menu_lang", Json{{"lang", ""}, {"other", 1}}},
        {"app_ready", Json::object()},
        {"app_ready", Json{{"whatever", "x"}}},
    };
    for (const auto& c : cases) {
        auto a = dispatch(c.command, c.body);
        ASSERT_TRUE(a.handled);
        ASSERT_EQ(a.count, 1u);
        EXPECT_TRUE(a.result->ok);
        EXPECT_EQ(a.result->json, "null");
    }
}

// Entries are prefixed "[interface] " and end with one newline, and embedded newlines pass
// through. Messages are cut at 2000 scalar values, never inside one: 2500 x's keep 2000, 2001
// four-byte values keep 2000 (8000 bytes), and 1999 two-byte values plus "ab" keep the 1999 values
// and "a".
TEST(LogJs, WritesOneEntryAndAnswersNull) {
    struct Case {
        std::string message;
        std::string written;
    };
    const std::string four = "\xF0\x9F\x98\x80";  // one scalar value, four bytes
    const std::vector<Case> cases = {
        {"abc", "[interface] abc\n"},
        {"", "[interface] \n"},
        {"Error: x\n    at f (a.js:1)", "[interface] Error: x\n    at f (a.js:1)\n"},
        {repeat("x", 2500), "[interface] " + repeat("x", 2000) + "\n"},
        {repeat(four, 2000), "[interface] " + repeat(four, 2000) + "\n"},
        {repeat(four, 2001), "[interface] " + repeat(four, 2000) + "\n"},
        {repeat("\xC3\xA9", 1999) + "ab", "[interface] " + repeat("\xC3\xA9", 1999) + "a\n"},
    };
    for (const auto& c : cases) {
        Answer a{};
        // The extra level key is ignored by log_js.
        const std::string out = capture_stderr([&] { a = dispatch("log_js", Json{{"message", c.message}, {"level", 3}}); });
        ASSERT_TRUE(a.handled);
        EXPECT_EQ(a.result->json, "null");
        EXPECT_EQ(out, c.written);
    }
}

TEST(LogJs, ArgumentErrorWritesNothing) {
    // A rejected argument means nothing is written at all, not even an empty entry.
    const std::string out = capture_stderr([] { dispatch("log_js", Json{{"message", 5}}); });
    EXPECT_EQ(out, "");
}

TEST(LogJs, AnswersNullWithoutStandardError) {
    const int saved = dup(2);
    close(2);
    // With descriptor 2 closed, the command must still answer null.
    auto a = dispatch("log_js", Json{{"message", "lost"}});
    dup2(saved, 2);
    close(saved);
    ASSERT_TRUE(a.handled);
    EXPECT_EQ(a.result->json, "null");
}

// 8 threads × 20 entries make 160 lines, each "[interface] " (12 bytes) plus 1500 copies of one
// letter; a line of another length or with mixed letters means entries interleaved.
TEST(LogJs, ConcurrentEntriesDoNotInterleave) {
    const std::string out = capture_stderr([] {
        std::vector<std::thread> writers;
        for (int t = 0; t < 8; ++t)
            writers.emplace_back([t] {
                for (int i = 0; i < 20; ++i) pelmora::log_js(std::string(1500, static_cast<char>('a' + t)));
            });
        for (auto& w : writers) w.join();
    });
    std::size_t lines = 0;
    for (std::size_t pos = 0; pos < out.size();) {
        const auto end = out.find('\n', pos);
        ASSERT_NE(end, std::string::npos);
        const std::string line = out.substr(pos, end - pos);
        ASSERT_EQ(line.size(), 12u + 1500u);
        EXPECT_EQ(line.substr(12), std::string(1500, line[12]));
        pos = end + 1;
        ++lines;
    }
    EXPECT_EQ(lines, 160u);
}

TEST(JsonAnswers, ErrorTextsAreEscaped) {
    // Quotes, backslashes and controls in a text reach the page as JSON escapes.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {std::string("\b\t\n\f\r\x01\x1f", 7), "\"\\b\\t\\n\\f\\r\\u0001\\u001f\""},
        {"C:\\Temp/x é", "\"C:\\\\Temp/x é\""},
    };
    for (const auto& [text, json] : cases) EXPECT_EQ(host::json_string(text), json);
}
