// The session commands and the prefetch, with an in-memory store behind the
// entry (the real Secret Service is exercised in keyring_test.cpp).
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <set>

#include "pelmora/session_store.hpp"
#include "session_calls.hpp"

using platform::CredentialError;
using testing_support::call_command;
using testing_support::fails;
using testing_support::ok;
using testing_support::repeat;

namespace {

// In-memory credential backend keyed by (service, user). It counts reads and writes, and each
// operation can be made to fail with a chosen CredentialError. It can also delay only the first
// read, or answer every read with its own sequence number, so a test can tell which read produced
// a given answer.
class MemoryStore : public platform::CredentialBackend {
public:
    // Guards the entries and the settings that read, write and remove consult, since those calls
    // can come from the prefetch thread as well as from command threads.
    std::mutex m;
    std::map<std::pair<std::string, std::string>, std::string> entries;
    // Atomic so that tests can poll the counters while a background read is running, e.g. spinning
    // until reads reaches 1.
    std::atomic<int> writes = 0, reads = 0;
    std::optional<CredentialError> fail_read, fail_write, fail_remove;
    std::chrono::milliseconds first_read_delay{0};
    bool tag_reads = false;  // answer "read-N" instead of the stored text

    // The sequence number, the failure and the delay are captured under the lock, and the sleep
    // happens outside it. A delayed first read therefore holds up neither writes nor later reads:
    // with a 400 ms delay and tag_reads set, a second read can answer "read-2" while the first is
    // still asleep.
    platform::SecretRead read(std::string_view s, std::string_view u) override {
        int n;
        std::optional<CredentialError> fail;
        std::chrono::milliseconds delay{0};
        {
            std::lock_guard l(m);
            n = ++reads;
            fail = fail_read;
            // Only read number 1 is delayed, which is the prefetch's read when the prefetch starts
            // before any command.
            if (n == 1) delay = first_read_delay;
        }
        std::this_thread::sleep_for(delay);
        std::lock_guard l(m);
        // The failure used is the one captured when the read began, so clearing fail_read during
        // the sleep does not rescue that read.
        if (fail) return *fail;
        if (tag_reads) return platform::SecretText("read-" + std::to_string(n));
        auto it = entries.find({std::string(s), std::string(u)});
        // A missing entry answers no_entry, which the commands turn into a null answer, as
        // NothingStored shows.
        if (it == entries.end()) return CredentialError::no_entry();
        return platform::SecretText(it->second);
    }
    platform::CredentialOutcome write(std::string_view s, std::string_view u, std::string_view secret) override {
        std::lock_guard l(m);
        ++writes;
        // A failed write is still counted but leaves the entries untouched, so the previous value
        // survives.
        if (fail_write) return fail_write;
        entries[{std::string(s), std::string(u)}] = std::string(secret);
        return std::nullopt;
    }
    platform::CredentialOutcome remove(std::string_view s, std::string_view u) override {
        std::lock_guard l(m);
        if (fail_remove) return fail_remove;
        // Erasing nothing answers no_entry, yet session_clear on an empty store still answers
        // null.
        if (!entries.erase({std::string(s), std::string(u)})) return CredentialError::no_entry();
        return std::nullopt;
    }
    // Reads the fixed entry that the session commands use, whose service and user
    // FixedServiceAndUser checks.
    std::optional<std::string> stored() {
        std::lock_guard l(m);
        auto it = entries.find({"pro.velbrook.pelmora", "session"});
        if (it == entries.end()) return std::nullopt;
        return it->second;
    }
};

class SessionCommands : public ::testing::Test {
protected:
    // The test's own store is installed last, so the drain and the delete cannot touch it and its
    // read and write counts start at zero.
    void SetUp() override {
        // Drain a prefetch another test may have left, on a throwaway store.
        pelmora::set_credential_backend(std::make_shared<MemoryStore>());
        (void)pelmora::load_session_blocking();
        (void)pelmora::delete_session_blocking();  // and what an earlier test left in memory
        store = std::make_shared<MemoryStore>();
        pelmora::set_credential_backend(store);
    }
    std::shared_ptr<MemoryStore> store;
};

}  // namespace

// With nothing stored, get and clear both succeed with null instead of reporting the store's
// no_entry.
TEST_F(SessionCommands, NothingStored) {
    EXPECT_EQ(call_command("session_get"), ok("null"));
    EXPECT_EQ(call_command("session_clear"), ok("null"));
}

TEST_F(SessionCommands, SetGetClearUnderTheFixedEntry) {
    // The value contains an escaped quote and a backslash. It must be stored byte for byte and
    // come back from get as a JSON string of that text; the extra argument is ignored.
    const std::string record = R"({"access":"a\"b","refresh":"c\\d","exp":1})";
    EXPECT_EQ(call_command("session_set", {{"value", record}, {"extra", 1}}), ok("null"));
    EXPECT_EQ(store->stored(), record);
    EXPECT_EQ(call_command("session_get"), ok(host::json_string(record)));
    EXPECT_EQ(call_command("session_clear"), ok("null"));
    EXPECT_EQ(store->stored(), std::nullopt);
    EXPECT_EQ(call_command("session_get"), ok("null"));
}

// Judging by the cases, up to 1280 UTF-16 units reach the store. Beyond that, up to 4096 bytes,
// the value is refused with the store's length text; past 4096 bytes it is refused as "too long".
// For example, 700 four-byte characters make 2800 bytes but 1400 units, so the store text applies.
// 1366 three-byte characters make 4098 bytes, which gives "too long".
TEST_F(SessionCommands, Limits) {
    const std::string too_big_for_store = "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars";
    struct Case {
        std::string value;
        host::CommandResult answer;
        bool reaches_store;
    };
    const std::vector<Case> cases = {
        {repeat("a", 1280), ok("null"), true},
        {repeat("a", 1281), fails(too_big_for_store), false},
        {repeat("a", 4096), fails(too_big_for_store), false},
        {repeat("a", 4097), fails("too long"), false},
        {repeat("\xC3\xA9", 1280), ok("null"), true},               // 2560 bytes, 1280 units
        {repeat("\xF0\x9F\x98\x80", 640), ok("null"), true},         // 2560 bytes, 1280 units
        {repeat("\xF0\x9F\x98\x80", 700), fails(too_big_for_store), false},  // 1400 units
        {repeat("\xE2\x9C\x93", 1366) , fails("too long"), false},   // 4098 bytes
    };
    for (const auto& c : cases) {
        // Each case starts from "earlier", so a rejected value shows up as an unchanged entry.
        store->entries[{"pro.velbrook.pelmora", "session"}] = "earlier";
        const int writes = store->writes;
        EXPECT_EQ(call_command("session_set", {{"value", c.value}}), c.answer) << c.value.size();
        // A zero write delta shows that rejected values are stopped before the backend is called.
        EXPECT_EQ(store->writes - writes, c.reaches_store ? 1 : 0) << c.value.size();
        EXPECT_EQ(store->stored(), c.reaches_store ? c.value : "earlier") << c.value.size();
    }
}

// Bad arguments get the host's argument error text and never reach the store.
TEST_F(SessionCommands, ArgumentErrors) {
    EXPECT_EQ(call_command("session_set", host::Json::object()),
              fails("invalid args `value` for command `session_set`: command session_set missing required key value"));
    EXPECT_EQ(call_command("session_set", {{"value", nullptr}}),
              fails("invalid args `value` for command `session_set`: invalid type: null, expected a string"));
    EXPECT_EQ(store->writes, 0);
}

// Each CredentialError kind maps to its own message. Failed writes and removes leave the existing
// entry in place.
TEST_F(SessionCommands, StoreFailuresBecomeTheirTexts) {
    store->entries[{"pro.velbrook.pelmora", "session"}] = "kept";
    store->fail_write = CredentialError::no_access("locked");
    EXPECT_EQ(call_command("session_set", {{"value", "new"}}), fails("Couldn't access platform secure storage: locked"));
    EXPECT_EQ(store->stored(), "kept");
    store->fail_write = CredentialError::platform_failure("disk full");
    EXPECT_EQ(call_command("session_set", {{"value", "new"}}), fails("Platform secure storage failure: disk full"));
    store->fail_write = CredentialError::no_entry();
    EXPECT_EQ(call_command("session_set", {{"value", "new"}}), fails("No matching entry found in secure storage"));

    store->fail_remove = CredentialError::platform_failure("busy");
    EXPECT_EQ(call_command("session_clear"), fails("Platform secure storage failure: busy"));
    EXPECT_EQ(store->stored(), "kept");

    store->fail_read = CredentialError::bad_encoding();
    EXPECT_EQ(call_command("session_get"), fails("Data is not UTF-8 encoded"));
}

// When the store fails with no_service, errors carry kind no_store. A failed set still keeps its
// value in memory, so later gets answer it. Clear empties that memory, and then get fails again.
TEST_F(SessionCommands, WithoutACredentialStoreTheSessionIsKeptInMemoryUntilTheStoreIsBack) {
    const host::CommandResult no_store{false, R"({"kind":"no_store","message":"Couldn't access platform secure storage: no \"secrets\""})"};
    store->fail_read = store->fail_write = store->fail_remove = CredentialError::no_service(R"(no "secrets")");
    EXPECT_EQ(call_command("session_get"), no_store);
    EXPECT_EQ(call_command("session_set", {{"value", "kept"}}), no_store);
    EXPECT_EQ(call_command("session_get"), ok("\"kept\""));
    EXPECT_EQ(call_command("session_get"), ok("\"kept\""));
    EXPECT_EQ(call_command("session_clear"), ok("null"));
    EXPECT_EQ(call_command("session_get"), no_store);

    // Once a store answers again, what it holds is the session, not an older memory.
    EXPECT_EQ(call_command("session_set", {{"value", "kept"}}), no_store);
    store->fail_read = store->fail_write = store->fail_remove = std::nullopt;
    // Once the store accepts writes again, set goes to the store. A later no_service read then
    // answers no_store rather than the remembered "kept".
    EXPECT_EQ(call_command("session_set", {{"value", "stored"}}), ok("null"));
    EXPECT_EQ(store->stored(), "stored");
    store->fail_read = CredentialError::no_service("gone");
    EXPECT_EQ(call_command("session_get"), (host::CommandResult{false, R"({"kind":"no_store","message":"Couldn't access platform secure storage: gone"})"}));

    // Other failures keep their plain text and keep nothing in memory.
    store->fail_read = std::nullopt;
    // no_access is not no_service: set fails with plain text, nothing is kept in memory, and get
    // reads the store's "stored".
    store->fail_write = CredentialError::no_access("locked");
    EXPECT_EQ(call_command("session_set", {{"value", "new"}}), fails("Couldn't access platform secure storage: locked"));
    EXPECT_EQ(call_command("session_get"), ok("\"stored\""));
}

// The prefetch reads "before" before the set runs. The first get hands over that stale prefetched
// value, and the second does its own read, making two reads in total.
TEST_F(SessionCommands, FirstGetCollectsThePrefetchLaterOnesReadAfresh) {
    store->entries[{"pro.velbrook.pelmora", "session"}] = "before";
    pelmora::start_session_prefetch();
    while (store->reads < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(call_command("session_set", {{"value", "after"}}), ok("null"));
    EXPECT_EQ(call_command("session_get"), ok("\"before\""));
    EXPECT_EQ(call_command("session_get"), ok("\"after\""));
    EXPECT_EQ(store->reads, 2);
}

// A failed prefetch is delivered to the first get even though the store has recovered. Only the
// next get reads the store again.
TEST_F(SessionCommands, PrefetchFailureIsAnsweredOnce) {
    store->fail_read = CredentialError::no_access("no bus");
    pelmora::start_session_prefetch();
    while (store->reads < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    store->fail_read.reset();
    store->entries[{"pro.velbrook.pelmora", "session"}] = "x";
    EXPECT_EQ(call_command("session_get"), fails("Couldn't access platform secure storage: no bus"));
    EXPECT_EQ(call_command("session_get"), ok("\"x\""));
}

// The prefetch's read is held for 400 ms while two gets run at once. Its result goes to exactly
// one caller, and the other caller makes read number 2.
TEST_F(SessionCommands, TwoGetsAtOnceWhileThePrefetchReads) {
    store->tag_reads = true;
    store->first_read_delay = std::chrono::milliseconds(400);
    pelmora::start_session_prefetch();
    std::multiset<std::string> answers;
    std::mutex m;
    std::vector<std::thread> callers;
    for (int i = 0; i < 2; ++i)
        callers.emplace_back([&] {
            auto r = call_command("session_get");
            std::lock_guard l(m);
            answers.insert(r.json);
        });
    for (auto& c : callers) c.join();
    // One waited for the prefetch, the other read the store itself.
    EXPECT_EQ(answers, (std::multiset<std::string>{"\"read-1\"", "\"read-2\""}));
}

// The session lives under one fixed service and user, the same pair that stored() looks up.
TEST(SessionEntry, FixedServiceAndUser) {
    auto entry = pelmora::session_credential_entry();
    EXPECT_EQ(entry.service(), "pro.velbrook.pelmora");
    EXPECT_EQ(entry.user(), "session");
}
