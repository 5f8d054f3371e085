// Calls the session commands through the dispatcher and waits for the answer.
#pragma once

#include "fake_runtime.hpp"
#include "pelmora/commands.hpp"

namespace testing_support {

// The FakeRuntime with its "main" window is a function-local static. It is built on the first call
// and shared by every later call in the test process.
inline host::CommandResult call_command(const std::string& name, host::Json body = host::Json::object()) {
    static auto rt = [] {
        auto r = std::make_shared<FakeRuntime>();
        r->add_window("main");
        return r;
    }();
    Call call;
    auto inv = call.make(rt, name, std::move(body));
    // These error payloads are quoted so that json always holds a valid JSON string.
    if (!pelmora::invoke_handler(inv)) return {false, "\"not handled\""};
    auto r = call.wait(std::chrono::seconds(30));
    if (!r) return {false, "\"no answer\""};
    // The 1 ms pause leaves room for a late second response to arrive before count() is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (call.count() != 1) return {false, "\"answered more than once\""};
    return *r;
}

inline host::CommandResult ok(std::string json) { return {true, std::move(json)}; }
inline host::CommandResult fails(std::string_view text) { return host::CommandResult::failure_text(text); }

// The JSON is compared as raw text, so equivalent JSON with different spacing or key order counts
// as unequal.
inline bool operator==(const host::CommandResult& a, const host::CommandResult& b) {
    return a.ok == b.ok && a.json == b.json;
}
inline std::ostream& operator<<(std::ostream& os, const host::CommandResult& r) {
    return os << (r.ok ? "ok " : "error ") << r.json;
}

// repeat("ab", 3) gives "ababab", and n == 0 gives an empty string.
inline std::string repeat(std::string_view unit, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s.append(unit);
    return s;
}

}  // namespace testing_support

namespace host {
using testing_support::operator==;
using testing_support::operator<<;
}  // namespace host
